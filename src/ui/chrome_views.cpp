/*
 * Implements the painting, fading and event plumbing behind the window's small widgets. Each
 * widget draws itself from its current geometry, so a resize needs no bookkeeping. A Fader owns
 * one opacity animation and at most one pending callback, and starting a fade or setting an alpha
 * drops the callback before it. The free functions at the end build fonts and labels whose colour
 * travels through the palette to the label's own painting.
 */
#include "ui/chrome_views.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <cmath>

// ElidedLabel ------------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  // Plain text keeps QLabel's size hints measuring the same characters that paintEvent draws, even
  // when a name looks like markup.
  setTextFormat(Qt::PlainText);
}

QSize ElidedLabel::minimumSizeHint() const {
  QSize s = QLabel::minimumSizeHint();
  // QLabel would ask for the width of the whole text here. Giving that up lets a layout squeeze
  // the label, while an explicit minimum width still holds.
  s.setWidth(std::max(minimumWidth(), 0));
  return s;
}

void ElidedLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRect r = contentsRect();
  // Shortened anew on each paint from the full text(), so no cut string is stored that could go
  // stale after a resize.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width());
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  p.drawText(r, int(alignment()) | Qt::TextSingleLine, shown);
}

// Fader ------------------------------------------------------------------------------------------

Fader::Fader(QWidget *target, double alpha)
    : QObject(target), m_effect(new QGraphicsOpacityEffect(target)), m_target(alpha) {
  m_effect->setOpacity(alpha);
  target->setGraphicsEffect(m_effect);
  m_animation = new QPropertyAnimation(m_effect, "opacity", this);
  m_animation->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_animation, &QPropertyAnimation::finished, this, [this] {
    // The callback is moved out and the member cleared before the call, because the callback may
    // itself start a fade and store a new one.
    auto done = std::move(m_done);
    m_done = nullptr;
    if (done) done();
  });
}

double Fader::alpha() const { return m_effect->opacity(); }
bool Fader::fading() const { return m_animation->state() == QAbstractAnimation::Running; }

void Fader::setAlpha(double alpha) {
  m_done = nullptr;
  m_animation->stop();
  m_target = alpha;
  m_effect->setOpacity(alpha);
}

void Fader::fadeTo(double alpha, double seconds, std::function<void()> done) {
  // Dropped before stop(), so the replaced fade cannot report. The new fade then starts from the
  // opacity reached so far, without a jump.
  m_done = nullptr;
  m_animation->stop();
  m_target = alpha;
  m_done = std::move(done);
  m_animation->setStartValue(m_effect->opacity());
  m_animation->setEndValue(alpha);
  // At least one millisecond: 0.25 s gives 250, while 0 s gives 1, so the end is reported from the
  // event loop and not from inside start().
  m_animation->setDuration(std::max(1, int(std::lround(seconds * 1000))));
  m_animation->start();
}

// GlassView --------------------------------------------------------------------------------------

GlassView::GlassView(QWidget *parent) : QWidget(parent) {}

QColor GlassView::material() { return QColor::fromRgbF(18 / 255.0, 18 / 255.0, 20 / 255.0, 0.45); }
QColor GlassView::tint() { return QColor::fromRgbF(24 / 255.0, 24 / 255.0, 28 / 255.0, 0.55); }
QColor GlassView::edge() { return QColor::fromRgbF(1, 1, 1, 0.1); }

void GlassView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(panel, material());
  // The two layers add up: 0.45 and then 0.55 over it leave 0.55 × 0.45, about 0.25, of what lies
  // behind.
  p.fillPath(panel, tint());
  // The border lies inside the panel, like a layer border.
  QPainterPath border;
  // Insetting by half a pixel puts the one-pixel pen on pixel centres, and the radius shrinks by
  // the same half to stay concentric with the fill.
  border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
  p.setPen(QPen(edge(), 1));
  p.drawPath(border);
}

void GlassView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (onShow) onShow();
}

// OutlineBox -------------------------------------------------------------------------------------

OutlineBox::OutlineBox(const QColor &outline, double radius, QWidget *parent)
    : FillView(parent), m_outline(outline), m_outlineRadius(radius) {}

void OutlineBox::paintEvent(QPaintEvent *event) {
  // The base class finishes with its painter before the second one opens, since a widget takes one
  // active painter at a time. The outline then lies over the fill.
  FillView::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(m_outline, 1));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_outlineRadius, m_outlineRadius);
}

// EventHook --------------------------------------------------------------------------------------

EventHook::EventHook(QObject *watched, std::function<bool(QEvent *)> handler)
    : QObject(watched), m_handler(std::move(handler)) {}

EventHook *EventHook::install(QObject *watched, std::function<bool(QEvent *)> handler) {
  auto *hook = new EventHook(watched, std::move(handler));
  watched->installEventFilter(hook);
  return hook;
}

bool EventHook::eventFilter(QObject *watched, QEvent *event) {
  // Returning true stops the event before the watched object sees it.
  if (watched == parent() && m_handler && m_handler(event)) return true;
  return QObject::eventFilter(watched, event);
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

// Fonts and labels -------------------------------------------------------------------------------

QFont uiFont(double pixelSize, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  f.setWeight(weight);
  return f;
}

ElidedLabel *uiLabel(const QString &text, double pixelSize, QFont::Weight weight, const QColor &color,
                     QWidget *parent) {
  auto *label = new ElidedLabel(text, parent);
  label->setFont(uiFont(pixelSize, weight));
  QPalette pal = label->palette();
  // Sets the colour for all palette groups, so a disabled label keeps it too.
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  return label;
}
