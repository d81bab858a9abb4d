/*
 * Computes the hover panel's rectangles, position, times and buckets from the arguments alone,
 * keeping no state between calls.
 */
#include "media/hover_geometry.h"

#include <algorithm>
#include <cmath>

namespace hovering {

HoverLayout layout(bool picture, QSizeF aspect) {
  HoverLayout l;
  l.picture = picture;
  if (!picture) {
    l.panel = QSize(74, 28);
    l.caption = QRect(0, 28 - 5 - 17, 74, 17);
    return l;
  }
  const double r = aspect.width() > 0 && aspect.height() > 0 ? aspect.height() / aspect.width() : 0.5625;
  // A 16:9 aspect gives a = 108 and a 192 × 108 frame. With 9:16, a = 341 exceeds 144, so the
  // height is pinned there and b = 81 becomes the width. With 4:1, a = 48 is raised to 72, so the
  // frame no longer has the picture's shape.
  const long a = std::lround(kMaxPictureWidth * r);
  const long b = std::lround(kMaxPictureHeight / r);
  int width = kMaxPictureWidth, height = int(std::max<long>(kMinPictureHeight, a));
  if (a > kMaxPictureHeight) {
    width = int(b);
    height = kMaxPictureHeight;
  }
  l.panel = QSize(width + 10, height + 30);
  // The caption runs along the bottom, the picture sits above it, 5 points in from the edges.
  l.frame = QRect(5, l.panel.height() - 25 - height, width, height);
  l.caption = QRect(0, l.panel.height() - 5 - 16, l.panel.width(), 16);
  return l;
}

int panelX(double pointerX, int panelWidth, int windowX, int windowWidth) {
  double x = pointerX - panelWidth / 2.0;
  x = std::min(x, double(windowX + windowWidth - panelWidth - kWindowMargin));
  x = std::max(x, double(windowX + kWindowMargin));
  return int(std::lround(x));
}

qint64 timeAt(qint64 duration, double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  // At fraction 1 the product equals the duration, one past the last millisecond, hence the cap.
  return std::min(duration - 1, qint64(double(duration) * f));
}

qint64 bucketOf(qint64 t, qint64 step) { return step > 0 ? t - t % step : t; }

qint64 localStep(qint64 duration) { return std::max<qint64>(1000, duration / 240); }

std::optional<qint64> nearestBucket(const QSet<qint64> &available, qint64 b, qint64 step) {
  std::optional<qint64> below, above;
  // A QSet has no order, so the closest bucket on each side takes a full scan.
  for (qint64 t : available) {
    if (t <= b) {
      if (!below || t > *below) below = t;
    } else if (!above || t < *above) {
      above = t;
    }
  }
  std::optional<qint64> best = below;
  // Testing !best first keeps an empty below from being dereferenced. For b = 10000, 8000 beats
  // 13000.
  if (!best || (above && *above - b < b - *below)) best = above;
  if (!best) return std::nullopt;
  const qint64 limit = step > 0 ? kNearestSteps * step : kNearestSteps * 1000;
  if (std::abs(*best - b) > limit) return std::nullopt;
  return best;
}

}  // namespace hovering
