#pragma once
#include <QColor>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QtGlobal>
#include <optional>

// The look of the thin sliders (timeline and volume): the state that changes their drawing and the
// geometry of lane, bar, knob and timeline marks, as plain functions of the control's bounds so
// they can be checked without a widget. Coordinates are the control's, in logical pixels.

// The horizontal line the knob travels along: 7 px in from both ends, on the middle line.
struct TimelineLane {
  double x = 0;
  double y = 0;
  double width = 1;
};

// The played/unplayed bar: the whole track and its played part, both rounded with `radius`.
struct TimelineBar {
  QRectF track;
  std::optional<QRectF> played;  // none when nothing lies left of the knob
  double radius = 0;
};

// One segment drawn over the bar: its body and the two edge ticks, with their alphas.
struct SegmentMark {
  QRectF body;
  QRectF startTick;
  QRectF endTick;
  double bodyAlpha = 0;
  double tickAlpha = 0;
};

// Where a plain cut of a segment really starts, when that is not the segment's start: a faint
// tick at the keyframe, and the region from it to the segment's start that hovering explains.
struct CutStartTick {
  QRectF tick;
  QRectF region;
  qint64 ms = 0;  // the keyframe's time
};

class TimelineCell {
 public:
  bool hot = false;                              // pointer over the control: thicker bar, bigger knob
  QColor fillColor = QColor(255, 122, 69);       // played part
  QColor trackColor = QColor::fromRgbF(1, 1, 1, 0.28);  // whole bar

  static constexpr double kBodyRadius = 3;       // corner radius of a segment body
  static QColor amber(double alpha = 1.0);       // colour of segments and the start mark

  static TimelineLane lane(const QRectF &bounds);
  static double xForFraction(const TimelineLane &lane, double fraction);
  static double fractionForX(const TimelineLane &lane, double x);
  // (value − minimum) / (maximum − minimum); 0 for an empty or inverted range.
  static double fraction(double value, double minimum, double maximum);

  static TimelineBar bar(const QRectF &bounds, double fraction, bool hot);
  static double knobDiameter(bool hot);
  static QRectF knob(const QRectF &bounds, double fraction, bool hot);  // the disc's bounding box

  // Marks for segments given in ms on a medium of `duration` ms; none when duration ≤ 0.
  static QList<SegmentMark> segmentMarks(const QRectF &bounds, qint64 duration,
                                         const QList<QPair<qint64, qint64>> &segments, bool active);
  // Ticks for the plain cut's real starts (one entry per segment, -1 unknown); none where the
  // keyframe is the segment's start itself (within 1 ms) or duration ≤ 0.
  static QList<CutStartTick> cutStartTicks(const QRectF &bounds, qint64 duration,
                                           const QList<QPair<qint64, qint64>> &segments, const QList<qint64> &cutStarts);
  // The pending start mark; none when duration ≤ 0 or startMark < 0.
  static std::optional<QRectF> startMarkRect(const QRectF &bounds, qint64 duration, qint64 startMark);
};
