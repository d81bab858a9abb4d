/*
 * Turns a slider's bounds and values into rectangles for painting and pointer tests, and keeps no
 * state between calls. Horizontal positions go through one path: a value becomes a fraction, and
 * xForFraction maps that onto the lane, so bar, knob and marks line up for equal fractions. Times
 * outside the medium are held at the lane's ends, not dropped.
 */
#include "media/timeline_geometry.h"

#include <algorithm>

QColor TimelineCell::amber(double alpha) {
  QColor c(255, 209, 102);
  c.setAlphaF(float(alpha));
  return c;
}

TimelineLane TimelineCell::lane(const QRectF &bounds) {
  // The width is never below 1, so fractionForX can divide by it even when the control is narrower
  // than 14 px.
  return {bounds.x() + 7, bounds.y() + bounds.height() / 2, std::max(bounds.width() - 14, 1.0)};
}

double TimelineCell::xForFraction(const TimelineLane &lane, double fraction) {
  return lane.x + std::clamp(fraction, 0.0, 1.0) * lane.width;
}

double TimelineCell::fractionForX(const TimelineLane &lane, double x) {
  return std::clamp((x - lane.x) / lane.width, 0.0, 1.0);
}

double TimelineCell::fraction(double value, double minimum, double maximum) {
  const double span = maximum - minimum;
  // Written as a negation so that a NaN span also gives 0. The result is not clamped: 15 in the
  // range 0 to 10 gives 1.5, which xForFraction later limits to 1.
  if (!(span > 0)) return 0;
  return (value - minimum) / span;
}

TimelineBar TimelineCell::bar(const QRectF &bounds, double fraction, bool hot) {
  const TimelineLane l = lane(bounds);
  const double t = hot ? 6 : 4;
  const double r = t / 2;
  TimelineBar b;
  b.radius = r;
  // The track reaches one radius past both lane ends: bounds 100 px wide at x 0 give a lane from 7
  // to 93 and, when not hot, a track from 5 to 95.
  b.track = QRectF(l.x - r, l.y - r, l.width + t, t);
  const double w = xForFraction(l, fraction) - (l.x - r);
  if (w > 0) b.played = QRectF(l.x - r, l.y - r, w, t);
  return b;
}

double TimelineCell::knobDiameter(bool hot) { return hot ? 14 : 12; }

QRectF TimelineCell::knob(const QRectF &bounds, double fraction, bool hot) {
  const TimelineLane l = lane(bounds);
  const double d = knobDiameter(hot);
  return QRectF(xForFraction(l, fraction) - d / 2, l.y - d / 2, d, d);
}

QList<SegmentMark> TimelineCell::segmentMarks(const QRectF &bounds, qint64 duration,
                                              const QList<QPair<qint64, qint64>> &segments,
                                              bool active) {
  QList<SegmentMark> marks;
  if (duration <= 0) return marks;
  const TimelineLane l = lane(bounds);
  const double c = bounds.y() + bounds.height() / 2;
  const double len = double(duration);
  marks.reserve(segments.size());
  for (const auto &[s, e] : segments) {
    const double x1 = xForFraction(l, double(s) / len);
    const double x2 = xForFraction(l, double(e) / len);
    SegmentMark m;
    // A very short segment stays visible as a 2 px body, while its ticks keep the true positions.
    m.body = QRectF(x1, c - 3, std::max(x2 - x1, 2.0), 6);
    m.startTick = QRectF(x1 - 1, c - 7, 2, 14);
    m.endTick = QRectF(x2 - 1, c - 7, 2, 14);
    m.bodyAlpha = active ? 0.6 : 0.3;
    m.tickAlpha = active ? 1.0 : 0.5;
    marks.append(m);
  }
  return marks;
}

std::optional<QRectF> TimelineCell::startMarkRect(const QRectF &bounds, qint64 duration,
                                                  qint64 startMark) {
  if (duration <= 0 || startMark < 0) return std::nullopt;
  const double c = bounds.y() + bounds.height() / 2;
  const double x = xForFraction(lane(bounds), double(startMark) / double(duration));
  return QRectF(x - 1, c - 8, 2, 16);
}

QList<CutStartTick> TimelineCell::cutStartTicks(const QRectF &bounds, qint64 duration,
                                                const QList<QPair<qint64, qint64>> &segments,
                                                const QList<qint64> &cutStarts) {
  QList<CutStartTick> ticks;
  if (duration <= 0) return ticks;
  const TimelineLane l = lane(bounds);
  const double c = bounds.y() + bounds.height() / 2;
  // Entries pair up by index, and a surplus in the longer list is ignored.
  for (qsizetype i = 0; i < segments.size() && i < cutStarts.size(); ++i) {
    const qint64 key = cutStarts.at(i), start = segments.at(i).first;
    // With a start of 5000, a key of 4999 is skipped and 4998 gets a tick. A key after the start
    // is skipped too.
    if (key < 0 || start - key <= 1) continue;
    const double kx = xForFraction(l, double(key) / double(duration));
    const double sx = xForFraction(l, double(start) / double(duration));
    CutStartTick t;
    t.tick = QRectF(kx - 0.5, c - 6, 1, 12);
    // At least 6 px wide around the tick, so that it can be found with the pointer.
    t.region = QRectF(kx - 3, bounds.y(), std::max(sx - kx + 3, 6.0), bounds.height());
    t.ms = key;
    ticks.append(t);
  }
  return ticks;
}
