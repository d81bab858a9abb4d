#pragma once
#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QSizeF>

// A flat button showing a symbol, a text title, or a symbol followed by a title, on a rounded
// background that changes while the pointer is over it. Colours that are not valid (QColor())
// mean "none": no base colour draws no background. The button never takes keyboard focus and
// never leaves its hover colour on after it is hidden.
class HoverButton : public QPushButton {
  Q_OBJECT
 public:
  // A plain button: no background, hover colour white at alpha 0.14, white symbol tint, radius 0.
  explicit HoverButton(QWidget *parent = nullptr);

  // A symbol button of a fixed box size. `label` becomes tooltip and accessible name; `symbol`
  // may be empty for a button that gets a text later; `size` is the symbol's point size. The
  // corner radius follows radiusForBox (callers may set another one afterwards).
  static HoverButton *symbol(const QString &symbol, const QString &label, double size, QSizeF box,
                             QWidget *parent = nullptr);
  // Half the box height for boxes whose smaller side is at least 40, else 8.
  static double radiusForBox(QSizeF box);

  // Shows the named symbol. "captions.bubble" falls back to "text.bubble" when it is not drawn.
  void setSymbol(const QString &name);
  QString symbolName() const { return m_symbol; }
  void setSymbolSize(double pointSize);
  double symbolSize() const { return m_symbolSize; }
  void setTint(const QColor &color);
  QColor tint() const { return m_tint; }

  // Removes the symbol and shows `text` centred, bold, in `color` at `size` points.
  using QPushButton::setText;
  void setText(const QString &text, const QColor &color, double size);
  // A title beside the symbol (the symbol comes first and hugs the title).
  void setTitle(const QString &text, const QColor &color, double size,
                QFont::Weight weight = QFont::DemiBold);
  QString title() const { return m_title; }

  void setBaseColor(const QColor &color);
  QColor baseColor() const { return m_base; }
  void setHoverColor(const QColor &color);
  QColor hoverColor() const { return m_hover; }
  void setRadius(double radius);
  double radius() const { return m_radius; }

  bool inside() const { return m_inside; }
  // The colour the background is drawn in now (invalid when it is clear).
  QColor background() const { return m_background; }
  // Applies background and corner radius from the pointer state, the enabled state and colours.
  void refresh();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  QFont titleFont() const;

  QString m_symbol;
  double m_symbolSize = 15;
  QColor m_tint = Qt::white;
  QString m_title;
  QColor m_titleColor = Qt::white;
  double m_titleSize = 13;
  QFont::Weight m_titleWeight = QFont::Bold;
  QColor m_base;
  QColor m_hover;
  QColor m_background;
  double m_radius = 0;
  bool m_inside = false;
};
