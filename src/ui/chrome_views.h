#pragma once
#include "ui/fill_view.h"

#include <QColor>
#include <QLabel>
#include <QObject>
#include <functional>

class QEvent;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

// Small pieces of the main window's chrome: a label that shortens its text in the middle, the
// fading of overlays, the translucent transport-bar panel, the outlined badge box, and a hook that
// runs code on events of a widget (placing children by hand where the layout is not a box).

// A single-line label that draws its text shortened in the middle ("abc…xyz") when it is narrower
// than the text, so it can be squeezed to any width. text() keeps the whole text.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// Fades a widget and its children through an opacity effect. `done` runs when a fade reaches its
// end; a fade replaced by another one never reports.
class Fader : public QObject {
  Q_OBJECT
 public:
  explicit Fader(QWidget *target, double alpha = 1.0);
  double alpha() const;
  void setAlpha(double alpha);  // at once, ending a running fade
  double target() const { return m_target; }
  bool fading() const;
  void fadeTo(double alpha, double seconds, std::function<void()> done = {});

 private:
  QGraphicsOpacityEffect *m_effect;
  QPropertyAnimation *m_animation;
  double m_target;
  std::function<void()> m_done;
};

// The transport bar's panel: a dark translucent rounded rectangle (radius 14) with a thin light
// border. `onShow` runs whenever the panel is shown.
class GlassView : public QWidget {
 public:
  explicit GlassView(QWidget *parent = nullptr);
  static constexpr double kRadius = 14;
  static QColor material();  // the dark glass under the tint
  static QColor tint();      // (24, 24, 28) at alpha 0.55
  static QColor edge();      // white at alpha 0.1
  std::function<void()> onShow;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
};

// A FillView with a one-pixel rounded outline all around (the resolution badge's box).
class OutlineBox : public FillView {
 public:
  explicit OutlineBox(const QColor &outline, double radius, QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QColor m_outline;
  double m_outlineRadius;
};

// Runs `handler` for every event the watched object receives; the handler answers whether it
// consumed the event. The hook lives as long as the watched object.
class EventHook : public QObject {
 public:
  static EventHook *install(QObject *watched, std::function<bool(QEvent *)> handler);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  EventHook(QObject *watched, std::function<bool(QEvent *)> handler);
  std::function<bool(QEvent *)> m_handler;
};

// The window's colours (sRGB out of 255).
namespace colors {
inline const QColor window{18, 18, 20};
inline const QColor panel{25, 25, 29};  // header and sidebar
inline const QColor divider{42, 42, 48};
inline const QColor hoverFill{38, 38, 44};
inline const QColor outline{58, 58, 66};
inline const QColor primary{242, 242, 245};
inline const QColor secondary{161, 161, 170};
inline const QColor timeText{228, 228, 231};
inline const QColor accent{255, 122, 69};
inline const QColor accentHover{255, 143, 97};
inline const QColor accentLight{255, 138, 91};  // current, active and status texts
inline const QColor amber{255, 209, 102};       // cut button and segment marks
inline const QColor glass{20, 20, 22};          // dark glass (big play button, toast)
}  // namespace colors

// `color` with its alpha replaced.
QColor withAlpha(QColor color, double alpha);

// A system font of this pixel size and weight (the window's sizes are in logical pixels).
QFont uiFont(double pixelSize, QFont::Weight weight = QFont::Normal);
// A middle-eliding label with font and text colour set.
ElidedLabel *uiLabel(const QString &text, double pixelSize, QFont::Weight weight, const QColor &color,
                     QWidget *parent = nullptr);
