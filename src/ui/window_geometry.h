#pragma once
#include <QRectF>
#include <QSizeF>
#include <QtGlobal>

// The main window's size and layout rules as plain functions of sizes in logical pixels, so they
// can be checked without a window.
namespace wingeo {

inline constexpr double kMinimumWidth = 720;
inline constexpr double kMinimumHeight = 440;
inline constexpr double kSidebarWidth = 300;
inline constexpr double kHUDMaxWidth = 720;
inline constexpr double kHUDMargin = 20;       // from the stage's sides and bottom
inline constexpr double kCompactFirst = 600;   // below this bar width: volume, previous, next go
inline constexpr double kCompactSecond = 470;  // below this: speed, segment, audio-track buttons go
inline constexpr double kActivityMargin = 12;  // around the bar, the pointer counts as on it
inline constexpr double kIdleSeconds = 2.5;

// The first window's content size on a screen whose usable area is `visible` (empty without a
// screen): 92 % of the width up to 1180, 90 % of the height up to 720.
QSizeF firstContentSize(const QRectF &visible);

// The picture size the presets scale: the engine's size when both sides are known, else 1280 × 720.
QSizeF presetVideoSize(unsigned width, unsigned height);

// Scale of the video part for presets 2 (fit 90 % of the screen), 3 (1:1), 4 (3/4), 5 (1/2).
double presetScale(qint64 preset, const QRectF &visible, const QSizeF &video);

// The window frame for presets 2 to 5: the scaled video plus `extraWidth` (the sidebar) and
// `extraHeight` (everything above the stage), at least 720 × 440, at most the visible area,
// centred in it.
QRectF presetFrame(qint64 preset, const QRectF &visible, const QSizeF &video, double extraHeight,
                   double extraWidth);

// The transport bar's width on a stage of this width: 720, or the stage width minus 40 below 760.
double hudWidth(double stageWidth);

// Which groups of transport-bar controls the compact layout hides at this bar width.
struct Compact {
  bool hideFirst = false;   // volume slider, previous and next buttons
  bool hideSecond = false;  // speed, segment and audio-track buttons
  friend bool operator==(const Compact &, const Compact &) = default;
};
Compact compactFor(double barWidth);

// What the chrome update does with the transport bar on one tick.
enum class Chrome { Keep, Hide, Show };
struct ChromeState {
  bool hasItem = false;   // an item is current
  bool playing = false;   // the engine reports playing
  bool hudShown = false;  // the bar is meant to be visible
  bool over = false;      // the pointer is on the bar (with its margin) in the key window
  bool menuOpen = false;  // a pop-up menu is open
  double idle = 0;        // seconds since the last activity
};
Chrome chromeAction(const ChromeState &s);

// The zone around the bar's frame where the pointer keeps the bar up.
QRectF activityZone(const QRectF &barFrame);

// Where the centre group of the control row starts: centred in a row of `rowWidth`, but never
// closer than `gap` to the right group (which starts at `rightStart`) nor, before that, to the end
// of the left group (`leftEnd`).
double centreGroupX(double rowWidth, double centreWidth, double leftEnd, double rightStart,
                    double gap);

// Where the header's title group goes: centred in the header, between `leading` and
// `trailingLimit`; `group` is its preferred size and the result's width what it gets.
QRectF titleGroupRect(double headerWidth, double headerHeight, QSizeF group, double leading,
                      double trailingLimit);

}  // namespace wingeo
