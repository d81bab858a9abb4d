/*
 * Paints a flat panel from stored colours, an edge and a radius. The setters only store a value
 * and schedule a repaint, and paintEvent puts the border line over the fill.
 */
#include "ui/fill_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

FillView::FillView(QWidget *parent) : QWidget(parent) {}

void FillView::setFill(const QColor &color) {
  m_fill = color;
  update();
}

void FillView::setBorder(const QColor &color) {
  m_border = color;
  update();
}

void FillView::setBorderEdge(quint64 edge) {
  m_edge = edge;
  update();
}

void FillView::setRadius(double radius) {
  m_radius = radius;
  update();
}

QRectF FillView::borderRect(const QRectF &b, quint64 edge) {
  switch (edge) {
    case Leading: return QRectF(0, 0, 1, b.height());
    case Top: return QRectF(0, 0, b.width(), 1);
    // For a panel 200 wide and 40 high this is x 199, one pixel wide, 40 high.
    case Trailing: return QRectF(b.x() + b.width() - 1, 0, 1, b.height());
    default: return QRectF(0, b.y() + b.height() - 1, b.width(), 1);
  }
}

void FillView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRectF b = rect();
  if (m_fill.isValid()) {
    if (m_radius > 0) {
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(b, m_radius, m_radius);
      p.fillPath(path, m_fill);
      // Only the rounded fill needs smoothing; the border line is drawn without it.
      p.setRenderHint(QPainter::Antialiasing, false);
    } else {
      p.fillRect(b, m_fill);
    }
  }
  if (m_border.isValid()) p.fillRect(borderRect(b, m_edge), m_border);
}

void FillView::mousePressEvent(QMouseEvent *event) {
  if (m_draggable && event->button() == Qt::LeftButton) {
    // The native window belongs to the top-level widget, and the window system carries out the
    // move from here.
    if (QWindow *w = window()->windowHandle()) w->startSystemMove();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);  // ignores it, so the parent sees the press
}
