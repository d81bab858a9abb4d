#pragma once
#include <QRect>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QtGlobal>
#include <optional>

// The rules of the timeline's hover panel as plain functions: its layout for a picture or a caption
// only, where it goes on the screen, which time and bucket the pointer names, and which cached
// frame stands in while the wanted one is on its way. Rectangles are in the panel's own
// coordinates, y growing downwards.
struct HoverLayout {
  bool picture = false;  // picture mode (a frame above the caption) or caption mode
  QSize panel;
  QRect frame;    // empty in caption mode
  QRect caption;
};

namespace hovering {

constexpr int kMaxPictureWidth = 192;
constexpr int kMaxPictureHeight = 144;
constexpr int kMinPictureHeight = 72;
constexpr int kWindowMargin = 6;   // the panel keeps this far inside the window
constexpr int kGap = 6;            // between the panel's bottom and the timeline's top
constexpr double kRequestSpacing = 0.08;  // seconds between frame requests
constexpr int kNearestSteps = 24;  // a stand-in frame is at most this many steps away
constexpr int kMemoryFrames = 300;

// Picture mode fits the aspect (width and height of the last frame; 16:9 when either is not
// positive) into 192 × 144 with at least 72 of height; caption mode is 74 × 28.
HoverLayout layout(bool picture, QSizeF aspect);

// The panel's left edge for a pointer at screen x: centred, then kept 6 points inside the window
// on the right and then on the left (the left bound wins in a narrow window).
int panelX(double pointerX, int panelWidth, int windowX, int windowWidth);

// The hovered time: min(duration − 1, integer part of duration × fraction), fraction clamped.
qint64 timeAt(qint64 duration, double fraction);
// The bucket of a time: t − (t mod step).
qint64 bucketOf(qint64 t, qint64 step);
// The step used for one hover when the store gave none: max(1000, duration / 240).
qint64 localStep(qint64 duration);

// The available bucket nearest to b (the lower one on a tie), if it lies within 24 steps
// (24,000 ms while the step is 0).
std::optional<qint64> nearestBucket(const QSet<qint64> &available, qint64 b, qint64 step);

}  // namespace hovering
