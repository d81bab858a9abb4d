/*
 * Paints the hover card from three stored pieces, layout, caption and picture, which the setters
 * replace independently of each other. Changes are only scheduled through update(), so several
 * made together normally share one paint. paintEvent then draws back to front: card, picture area,
 * caption.
 */
#include "media/hover_panel.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

HoverPanel::HoverPanel(QWidget *window) : QWidget(window) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  resize(202, 142);  // replaced by the first layout
}

void HoverPanel::applyLayout(const HoverLayout &layout) {
  m_layout = layout;
  // The repaint below is requested even at an unchanged size, since the rectangles inside may have
  // moved.
  if (size() != layout.panel) resize(layout.panel);
  update();
}

void HoverPanel::setCaption(const QString &text) {
  if (m_caption == text) return;
  m_caption = text;
  update();
}

void HoverPanel::setFrame(const QImage &image) {
  m_frame = image;
  update();
}

void HoverPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);

  // The card: panel fill at 0.96, corner radius 10, a 1-point border of white at 0.14.
  QPainterPath card;
  // The half-point inset centres the 1-point pen inside the widget, so its edge is not cut off.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(card, QColor(25, 25, 29, qRound(0.96 * 255)));
  p.setPen(QPen(QColor(255, 255, 255, qRound(0.14 * 255)), 1));
  p.drawPath(card);

  // A picture kept from earlier stays stored in caption mode but is not drawn.
  if (m_layout.picture && !m_layout.frame.isEmpty()) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(m_layout.frame), 6, 6);
    p.fillPath(clip, Qt::black);
    if (!m_frame.isNull()) {
      // Aspect fill: the part of the picture with the rectangle's shape, centred.
      const QSizeF target = m_layout.frame.size();
      // For example, a 400 × 300 picture in a 192 × 108 rectangle expands to 192 × 144; scale is
      // 400 / 192, so the cut is 400 × 225, starting 37.5 down.
      QSizeF source = QSizeF(m_frame.size()).scaled(target, Qt::KeepAspectRatioByExpanding);
      const double scale = m_frame.width() / source.width();
      const QSizeF cut(target.width() * scale, target.height() * scale);
      const QRectF from((m_frame.width() - cut.width()) / 2, (m_frame.height() - cut.height()) / 2, cut.width(),
                        cut.height());
      // Restoring afterwards lifts the clip, which would otherwise hide the caption.
      p.save();
      p.setClipPath(clip);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(m_layout.frame), m_frame, from);
      p.restore();
    }
  }

  QFont font = QApplication::font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  font.setStyleHint(QFont::SansSerif);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(m_layout.caption, Qt::AlignCenter, m_caption);
}
