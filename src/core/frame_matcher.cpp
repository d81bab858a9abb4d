#include "core/frame_matcher.h"

#include "core/video_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Better than this mean difference per byte, a frame is the picture; decoders and colour
// conversions of the same frame stay within a few levels, other frames of the numbered and of
// natural video lie far above.
constexpr double kSamePicture = 12.0;
// Frames within this much of the best one look the same (a picture held for a few frames). Only
// these are chosen among by the expected time: neighbouring frames of slow movement differ by
// little more, and the expected time (the reading) may lie several frames off.
constexpr double kLookAlike = 0.2;
// The best frame must beat every frame more than kApartFrames intervals away from it by this much
// plus kMarginShare of its own difference: neighbouring frames of moving video differ by far more,
// while a still scene, a fade to black or a repeated passage offers far frames nearly as close.
constexpr double kMargin = 1.5;
constexpr double kMarginShare = 0.15;
constexpr qint64 kApartFrames = 3;

ImageGenerator::Settings matcherSettings(const std::atomic<bool> &cancelled) {
  ImageGenerator::Settings s;
  s.abandoned = [&cancelled] { return cancelled.load(); };
  s.maximumSize = QSize(4 * FrameMatcher::kWidth, 4 * FrameMatcher::kHeight);
  s.appliesPreferredTrackTransform = true;  // the engine turns its pictures as the file asks
  s.timeLimitMs = 8000;
  return s;
}

QImage reduced(const QImage &image) {
  return image.scaled(FrameMatcher::kWidth, FrameMatcher::kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

FrameMatcher::FrameMatcher(const QString &path) : file(path) {}

QImage FrameMatcher::thumbnail(const VideoPicture &picture) {
  // Four times the compared size first: the scaler's filter then averages what the final
  // reduction leaves out, as the decoded frames' reduction does.
  return thumbnail(pictureImage(picture, QSize(4 * kWidth, 4 * kHeight)));
}

QImage FrameMatcher::thumbnail(const QImage &image) {
  if (image.isNull()) return {};
  if (image.width() > 4 * kWidth || image.height() > 4 * kHeight)
    return reduced(image.scaled(4 * kWidth, 4 * kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return reduced(image);
}

double FrameMatcher::difference(const QImage &a, const QImage &b) {
  if (a.size() != b.size() || a.isNull()) return 255.0;
  qint64 sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto *pa = reinterpret_cast<const uchar *>(a.constScanLine(y));
    const auto *pb = reinterpret_cast<const uchar *>(b.constScanLine(y));
    for (int x = 0; x < a.width() * 4; x += 4)
      sum += std::abs(pa[x] - pb[x]) + std::abs(pa[x + 1] - pb[x + 1]) + std::abs(pa[x + 2] - pb[x + 2]);
  }
  return double(sum) / double(a.width() * a.height() * 3);
}

FrameMatcher::Found FrameMatcher::find(const QImage &thumb, qint64 fromMs, qint64 toMs, qint64 expectMs) {
  struct Seen {
    qint64 ms;
    double difference;
  };
  std::vector<Seen> seen;
  // A decoder of its own for each find, closed after it: between finds (minutes apart while a
  // file plays on) its frame pool would only hold memory.
  ImageGenerator frames(file, matcherSettings(cancelled));
  const ImageGenerator::Result r = frames.sweep(fromMs, toMs, [&](const QImage &frame, qint64 ms) {
    seen.push_back({ms, difference(thumb, reduced(frame))});
    return true;
  });
  Found found;
  found.cancelled = r.cancelled;
  if (r.cancelled) return found;
  if (seen.empty()) {
    found.error = r.error.isEmpty() ? QStringLiteral("no frames there") : r.error;
    return found;
  }
  // The typical interval: the median step between the frames seen. Frames of a variable frame
  // rate (steps more than a third apart from it) have none: the clock then follows the wall time.
  std::vector<qint64> steps;
  for (size_t i = 1; i < seen.size(); ++i)
    if (seen[i].ms > seen[i - 1].ms) steps.push_back(seen[i].ms - seen[i - 1].ms);
  if (!steps.empty()) {
    const auto [shortest, longest] = std::minmax_element(steps.begin(), steps.end());
    const qint64 lo = *shortest, hi = *longest;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const qint64 median = steps[steps.size() / 2];
    // (Timestamps in milliseconds round a 25 fps step to 40 ms, a 29.97 fps one to 33 or 34 ms.)
    const bool even = 3 * (hi - median) <= median + 3 && 3 * (median - lo) <= median + 3;
    found.intervalMs = even ? median : 0;
  }
  const Seen *bestSeen = &*std::min_element(seen.begin(), seen.end(),
                                            [](const Seen &a, const Seen &b) { return a.difference < b.difference; });
  const double best = bestSeen->difference;
  found.difference = best;
  const qint64 apart = kApartFrames * (found.intervalMs > 0 ? found.intervalMs : 40) + 1;
  for (const Seen &s : seen)
    if (std::llabs(s.ms - bestSeen->ms) > apart) found.runnerUp = std::min(found.runnerUp, s.difference);
  if (best > kSamePicture || found.runnerUp < best + kMargin + kMarginShare * best) return found;
  const Seen *pick = nullptr;
  for (const Seen &s : seen)
    if (std::llabs(s.ms - bestSeen->ms) <= apart && s.difference <= best + kLookAlike &&
        (!pick || std::llabs(s.ms - expectMs) < std::llabs(pick->ms - expectMs)))
      pick = &s;
  found.ms = pick->ms;
  return found;
}
