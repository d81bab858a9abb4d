/*
 * Draws a push button entirely by hand, from a symbol, a title and a background colour of its own.
 * Pointer, enabled and hide events lead to refresh(), which picks the background that paintEvent
 * then uses. Changes of symbol, tint or title leave the background alone and only ask for a
 * repaint. The title is kept apart from QPushButton's own text.
 */
#include "ui/hover_button.h"

#include "ui/symbols.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

HoverButton::HoverButton(QWidget *parent) : QPushButton(parent) {
  setFlat(true);
  setAutoDefault(false);
  // A click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  m_hover = QColor(255, 255, 255);
  m_hover.setAlphaF(0.14f);
  refresh();
}

HoverButton *HoverButton::symbol(const QString &symbol, const QString &label, double size,
                                 QSizeF box, QWidget *parent) {
  auto *button = new HoverButton(parent);
  button->setToolTip(label);
  button->setAccessibleName(label);
  button->m_symbolSize = size;
  if (!symbol.isEmpty()) button->setSymbol(symbol);
  button->setFixedSize(int(std::lround(box.width())), int(std::lround(box.height())));
  button->setRadius(radiusForBox(box));
  return button;
}

double HoverButton::radiusForBox(QSizeF box) {
  // A 52 by 52 box gets 26, a full circle; a 60 by 32 box has a smaller side of 32 and gets 8.
  return std::min(box.width(), box.height()) >= 40 ? box.height() / 2 : 8;
}

void HoverButton::setSymbol(const QString &name) {
  if (!symbols::has(name) && name == QLatin1String("captions.bubble"))
    m_symbol = QStringLiteral("text.bubble");
  else
    m_symbol = name;
  update();
}

void HoverButton::setSymbolSize(double pointSize) {
  m_symbolSize = pointSize;
  update();
}

void HoverButton::setTint(const QColor &color) {
  m_tint = color;
  update();
}

void HoverButton::setText(const QString &text, const QColor &color, double size) {
  // Without a symbol the title is centred alone. A later setSymbol() would put a symbol in front
  // of the title, which stays.
  m_symbol.clear();
  setTitle(text, color, size, QFont::Bold);
}

void HoverButton::setTitle(const QString &text, const QColor &color, double size,
                           QFont::Weight weight) {
  m_title = text;
  m_titleColor = color;
  m_titleSize = size;
  m_titleWeight = weight;
  updateGeometry();
  update();
}

void HoverButton::setBaseColor(const QColor &color) {
  m_base = color;
  refresh();
}

void HoverButton::setHoverColor(const QColor &color) {
  m_hover = color;
  refresh();
}

void HoverButton::setRadius(double radius) {
  m_radius = radius;
  refresh();
}

void HoverButton::refresh() {
  // An invalid hover colour falls through to the base colour, so such a button does not react to
  // the pointer.
  if (m_inside && isEnabled() && m_hover.isValid())
    m_background = m_hover;
  else
    m_background = m_base;  // invalid: clear
  update();
}

QFont HoverButton::titleFont() const {
  QFont f = font();
  // sizeHint and paintEvent both measure with this font, so the reserved width matches the drawn
  // one.
  f.setPixelSize(std::max(1, int(std::lround(m_titleSize))));
  f.setWeight(m_titleWeight);
  return f;
}

QSize HoverButton::sizeHint() const {
  double w = 0, h = 0;
  if (!m_symbol.isEmpty()) w = h = symbols::side(m_symbolSize);
  if (!m_title.isEmpty()) {
    const QFontMetricsF fm(titleFont());
    w += fm.horizontalAdvance(m_title);
    h = std::max(h, fm.height());
  }
  // Leaves 8 on the left and right and 5 above and below. A symbol side of 20 with a title 30.2
  // wide gives 51 + 16 = 67.
  return QSize(int(std::ceil(w)) + 16, int(std::ceil(h)) + 10);
}

void HoverButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  // Painted before the opacity is set, so only the content dims.
  if (m_background.isValid() && m_background.alpha() > 0) {
    QPainterPath path;
    path.addRoundedRect(r, m_radius, m_radius);
    p.fillPath(path, m_background);
  }

  // Content dims while disabled and while pressed, as flat buttons do.
  p.setOpacity(!isEnabled() ? 0.35 : isDown() ? 0.7 : 1.0);
  const bool hasSymbol = !m_symbol.isEmpty();
  const double s = hasSymbol ? symbols::side(m_symbolSize) : 0;
  double textWidth = 0;
  QFont f;
  if (!m_title.isEmpty()) {
    f = titleFont();
    textWidth = QFontMetricsF(f).horizontalAdvance(m_title);
  }
  // Symbol and title are centred as one block: around x 50, a side of 20 and a text width of 40
  // start at 20, and the text follows at 40.
  const double left = r.center().x() - (s + textWidth) / 2;
  if (hasSymbol)
    symbols::paint(p, QRectF(left, r.center().y() - s / 2, s, s), m_symbol, m_tint, m_symbolSize);
  if (!m_title.isEmpty()) {
    p.setFont(f);
    p.setPen(m_titleColor);
    p.drawText(QRectF(left + s, r.top(), textWidth + 1, r.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_title);
  }
}

void HoverButton::enterEvent(QEnterEvent *event) {
  // Set before refresh(), which reads it.
  m_inside = true;
  refresh();
  QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent *event) {
  m_inside = false;
  refresh();
  QPushButton::leaveEvent(event);
}

void HoverButton::hideEvent(QHideEvent *event) {
  // A hidden button gets no leave event; forget the pointer so it reappears in its base colour.
  m_inside = false;
  refresh();
  QPushButton::hideEvent(event);
}

void HoverButton::changeEvent(QEvent *event) {
  // The pointer state is kept, so a button enabled again under the pointer regains its hover
  // colour.
  if (event->type() == QEvent::EnabledChange) refresh();
  QPushButton::changeEvent(event);
}
