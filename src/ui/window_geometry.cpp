/*
 * Turns plain sizes into rectangles, scales and show-or-hide decisions for the window, its
 * transport bar and its header. No function here keeps state or touches a widget, so results
 * depend on the arguments and the header's constants alone. The preset functions build on each
 * other: the caller picks a video size with presetVideoSize and hands it to presetFrame, which
 * gets its factor from presetScale. Where limits conflict, the order of the min and max calls
 * decides which one wins.
 */
#include "ui/window_geometry.h"

#include <algorithm>

namespace wingeo {

QSizeF firstContentSize(const QRectF &visible) {
  if (visible.isEmpty()) return QSizeF(0, 0);
  return QSizeF(std::min(0.92 * visible.width(), 1180.0), std::min(0.9 * visible.height(), 720.0));
}

QSizeF presetVideoSize(unsigned width, unsigned height) {
  if (width == 0 || height == 0) return QSizeF(1280, 720);
  return QSizeF(width, height);
}

double presetScale(qint64 preset, const QRectF &visible, const QSizeF &video) {
  switch (preset) {
    case 2:
      if (video.width() <= 0 || video.height() <= 0) return 1.0;
      // The tighter side decides: a 1280 × 720 video on a 1920 × 1080 area gives min(1728 / 1280,
      // 972 / 720) = 1.35.
      return std::min(0.9 * visible.width() / video.width(), 0.9 * visible.height() / video.height());
    case 3: return 1.0;
    case 4: return 0.75;
    default: return 0.5;
  }
}

QRectF presetFrame(qint64 preset, const QRectF &visible, const QSizeF &video, double extraHeight,
                   double extraWidth) {
  const double s = presetScale(preset, visible, video);
  // The minimum is applied first and the visible area last, so on a screen narrower than 720 the
  // frame shrinks to the screen.
  const double w = std::min(std::max(s * video.width() + extraWidth, kMinimumWidth), visible.width());
  const double h = std::min(std::max(s * video.height() + extraHeight, kMinimumHeight), visible.height());
  return QRectF(visible.x() + visible.width() / 2 - w / 2, visible.y() + visible.height() / 2 - h / 2, w, h);
}

double hudWidth(double stageWidth) {
  return std::max(0.0, std::min(kHUDMaxWidth, stageWidth - 2 * kHUDMargin));
}

Compact compactFor(double b) {
  // A width of 0 or less hides nothing; 500 hides the first group and 470 still keeps the second.
  return Compact{b > 0 && b < kCompactFirst, b > 0 && b < kCompactSecond};
}

Chrome chromeAction(const ChromeState &s) {
  if (!s.hasItem) return Chrome::Keep;
  if (s.hudShown && s.playing && !s.over) {
    if (s.menuOpen) return Chrome::Keep;
    return s.idle > kIdleSeconds ? Chrome::Hide : Chrome::Keep;
  }
  // A bar hidden during playback stays hidden here; a pause brings it back.
  if (!s.hudShown && !s.playing) return Chrome::Show;
  return Chrome::Keep;
}

QRectF activityZone(const QRectF &barFrame) {
  if (barFrame.isEmpty()) return QRectF();
  return barFrame.adjusted(-kActivityMargin, -kActivityMargin, kActivityMargin, kActivityMargin);
}

double centreGroupX(double rowWidth, double centreWidth, double leftEnd, double rightStart, double gap) {
  double x = (rowWidth - centreWidth) / 2;
  x = std::min(x, rightStart - gap - centreWidth);
  // Applied last, so the left limit wins when both gaps cannot be kept.
  return std::max(x, leftEnd + gap);
}

QRectF titleGroupRect(double headerWidth, double headerHeight, QSizeF group, double leading,
                      double trailingLimit) {
  // Centring is stronger than the title's wish to show in full: a long title is shortened on both
  // sides of the centre rather than moved off it.
  const double cx = headerWidth / 2;
  // For a header 800 wide with limits 80 and 600, the sides have 320 and 200, so the title gets at
  // most 400.
  const double halfRoom = std::min(cx - leading, trailingLimit - cx);
  if (halfRoom <= 0) {
    const double w = std::min(group.width(), std::max(0.0, trailingLimit - leading));
    return QRectF(leading, (headerHeight - group.height()) / 2, w, group.height());
  }
  const double w = std::min(group.width(), 2 * halfRoom);
  return QRectF(cx - w / 2, (headerHeight - group.height()) / 2, w, group.height());
}

}  // namespace wingeo
