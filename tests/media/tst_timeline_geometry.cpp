/*
 * Pins down the pixel arithmetic of a horizontal bar with a knob, segment marks and a start mark,
 * using hand-computed numbers. The lane is the base: a value becomes a fraction, the fraction
 * becomes an x on the lane, and the bar, the knob and the marks are placed from there. Qt Test
 * calls a _data slot first and then runs its partner once per row, so column names and types must
 * match the QFETCH lines. Most cases use bounds 400 wide and 20 high, where the lane runs from 7
 * to 393.
 */
#include "media/timeline_geometry.h"
#include "support/test_env.h"

#include <QtTest>

using Segments = QList<QPair<qint64, qint64>>;
// Lets QTest keep an optional rectangle in a data column, so that startMark can expect no mark as
// well as a particular one.
Q_DECLARE_METATYPE(std::optional<QRectF>)

class TimelineGeometryTest : public QObject {
  Q_OBJECT
 private slots:
  void lane_data();
  void lane();
  void xForFraction_data();
  void xForFraction();
  void fractionForX_data();
  void fractionForX();
  void fraction_data();
  void fraction();
  void bar_data();
  void bar();
  void knob_data();
  void knob();
  void segmentMarks_data();
  void segmentMarks();
  void noMarksWithoutDuration();
  void startMark_data();
  void startMark();
  void cellDefaults();
};

// The lane is inset by 7 on both sides and lies on the vertical middle: 400 wide leaves 386, and
// bounds at (5, 3) sized 100 by 30 give x 12, y 18, width 86. Where the insets leave nothing, as
// with 10 - 14 = -4, the width is held at 1, so dividing by it stays possible.
void TimelineGeometryTest::lane_data() {
  QTest::addColumn<QRectF>("bounds");
  QTest::addColumn<double>("x");
  QTest::addColumn<double>("y");
  QTest::addColumn<double>("width");
  QTest::newRow("timeline") << QRectF(0, 0, 400, 20) << 7.0 << 10.0 << 386.0;
  QTest::newRow("volume") << QRectF(0, 0, 84, 20) << 7.0 << 10.0 << 70.0;
  QTest::newRow("offset bounds") << QRectF(5, 3, 100, 30) << 12.0 << 18.0 << 86.0;
  QTest::newRow("narrower than the insets") << QRectF(0, 0, 10, 20) << 7.0 << 10.0 << 1.0;
  QTest::newRow("no control") << QRectF() << 7.0 << 0.0 << 1.0;
}

void TimelineGeometryTest::lane() {
  QFETCH(QRectF, bounds);
  QFETCH(double, x);
  QFETCH(double, y);
  QFETCH(double, width);
  const TimelineLane l = TimelineCell::lane(bounds);
  QCOMPARE(l.x, x);
  QCOMPARE(l.y, y);
  QCOMPARE(l.width, width);
}

void TimelineGeometryTest::xForFraction_data() {
  QTest::addColumn<double>("fraction");
  QTest::addColumn<double>("x");
  QTest::newRow("start") << 0.0 << 7.0;
  // Fractions span the lane and not the bounds: 7 + 0.5 * 386 = 200.
  QTest::newRow("middle") << 0.5 << 200.0;
  QTest::newRow("end") << 1.0 << 393.0;
  QTest::newRow("below range clamps") << -0.25 << 7.0;
  QTest::newRow("above range clamps") << 1.75 << 393.0;
}

void TimelineGeometryTest::xForFraction() {
  QFETCH(double, fraction);
  QFETCH(double, x);
  QCOMPARE(TimelineCell::xForFraction(TimelineCell::lane(QRectF(0, 0, 400, 20)), fraction), x);
}

void TimelineGeometryTest::fractionForX_data() {
  QTest::addColumn<double>("x");
  QTest::addColumn<double>("fraction");
  QTest::newRow("left of the lane") << 0.0 << 0.0;
  QTest::newRow("lane start") << 7.0 << 0.0;
  // The inverse mapping: (103.5 - 7) / 386 = 96.5 / 386 = 0.25. Positions in the insets clamp to 0
  // or 1.
  QTest::newRow("quarter") << 103.5 << 0.25;
  QTest::newRow("lane end") << 393.0 << 1.0;
  QTest::newRow("right of the lane") << 399.0 << 1.0;
}

void TimelineGeometryTest::fractionForX() {
  QFETCH(double, x);
  QFETCH(double, fraction);
  QCOMPARE(TimelineCell::fractionForX(TimelineCell::lane(QRectF(0, 0, 400, 20)), x), fraction);
}

void TimelineGeometryTest::fraction_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<double>("minimum");
  QTest::addColumn<double>("maximum");
  QTest::addColumn<double>("fraction");
  QTest::newRow("timeline start") << 0.0 << 0.0 << 1e6 << 0.0;
  QTest::newRow("timeline middle") << 5e5 << 0.0 << 1e6 << 0.5;
  QTest::newRow("volume 70") << 70.0 << 0.0 << 100.0 << 0.7;
  QTest::newRow("shifted range") << 15.0 << 10.0 << 20.0 << 0.5;
  // A range whose maximum is not above its minimum has no usable span. The result is 0 instead of
  // a division by zero or, for the inverted row, a fraction from a negative span.
  QTest::newRow("empty range") << 5.0 << 5.0 << 5.0 << 0.0;
  QTest::newRow("inverted range") << 3.0 << 10.0 << 2.0 << 0.0;
}

void TimelineGeometryTest::fraction() {
  QFETCH(double, value);
  QFETCH(double, minimum);
  QFETCH(double, maximum);
  QFETCH(double, fraction);
  QCOMPARE(TimelineCell::fraction(value, minimum, maximum), fraction);
}

// The track reaches half its thickness beyond the lane at both ends: cold it starts at 7 - 2 = 5
// and is 386 + 4 = 390 wide. The played part shares that left edge but stops at the fraction's x,
// so at 0 it is still 2 wide, and at 1 when hot it is 393 - 4 = 389, short of the track's 392.
void TimelineGeometryTest::bar_data() {
  QTest::addColumn<double>("fraction");
  QTest::addColumn<bool>("hot");
  QTest::addColumn<QRectF>("track");
  QTest::addColumn<QRectF>("played");
  QTest::addColumn<double>("radius");
  // Lane 7 … 393 on the middle line y 10; thickness 4 cold, 6 hot.
  QTest::newRow("cold, start") << 0.0 << false << QRectF(5, 8, 390, 4) << QRectF(5, 8, 2, 4) << 2.0;
  QTest::newRow("cold, middle") << 0.5 << false << QRectF(5, 8, 390, 4) << QRectF(5, 8, 195, 4)
                                << 2.0;
  QTest::newRow("hot, middle") << 0.5 << true << QRectF(4, 7, 392, 6) << QRectF(4, 7, 196, 6)
                               << 3.0;
  QTest::newRow("hot, end") << 1.0 << true << QRectF(4, 7, 392, 6) << QRectF(4, 7, 389, 6) << 3.0;
}

void TimelineGeometryTest::bar() {
  QFETCH(double, fraction);
  QFETCH(bool, hot);
  QFETCH(QRectF, track);
  QFETCH(QRectF, played);
  QFETCH(double, radius);
  const TimelineBar b = TimelineCell::bar(QRectF(0, 0, 400, 20), fraction, hot);
  QCOMPARE(b.track, track);
  // A failed QVERIFY returns from the test, so the optional is not dereferenced when empty.
  QVERIFY(b.played.has_value());
  QCOMPARE(*b.played, played);
  QCOMPARE(b.radius, radius);
}

// The disc is centred on the fraction's x and the middle line, 12 across when cold and 14 when
// hot. Cold at 0 its left edge is 7 - 6 = 1; a fraction of 3 clamps to the lane end, giving 393 -
// 7 = 386.
void TimelineGeometryTest::knob_data() {
  QTest::addColumn<double>("fraction");
  QTest::addColumn<bool>("hot");
  QTest::addColumn<QRectF>("disc");
  QTest::newRow("cold at start") << 0.0 << false << QRectF(1, 4, 12, 12);
  QTest::newRow("cold in the middle") << 0.5 << false << QRectF(194, 4, 12, 12);
  QTest::newRow("hot in the middle") << 0.5 << true << QRectF(193, 3, 14, 14);
  QTest::newRow("hot past the end") << 3.0 << true << QRectF(386, 3, 14, 14);
}

void TimelineGeometryTest::knob() {
  QFETCH(double, fraction);
  QFETCH(bool, hot);
  QFETCH(QRectF, disc);
  QCOMPARE(TimelineCell::knob(QRectF(0, 0, 400, 20), fraction, hot), disc);
  QCOMPARE(TimelineCell::knobDiameter(hot), disc.width());
}

// Times map to x through the lane: 5,000 ms is 7 + 50 = 57 and 15,000 ms is 157. Activity changes
// only the two alphas, not the rectangles.
void TimelineGeometryTest::segmentMarks_data() {
  QTest::addColumn<QRectF>("bounds");
  QTest::addColumn<qint64>("start");
  QTest::addColumn<qint64>("end");
  QTest::addColumn<bool>("active");
  QTest::addColumn<QRectF>("body");
  QTest::addColumn<double>("x2");
  QTest::addColumn<double>("bodyAlpha");
  QTest::addColumn<double>("tickAlpha");
  // 400 wide: lane 7 … 393, 386 px for 38,600 ms, so 100 ms per pixel; middle line y 10.
  const QRectF b(0, 0, 400, 20);
  QTest::newRow("active") << b << qint64(5000) << qint64(15000) << true << QRectF(57, 7, 100, 6)
                          << 157.0 << 0.6 << 1.0;
  QTest::newRow("inactive") << b << qint64(5000) << qint64(15000) << false
                            << QRectF(57, 7, 100, 6) << 157.0 << 0.3 << 0.5;
  // 50 ms is half a pixel, so the body is widened to 2, while the end tick stays at the true end,
  // 107.5.
  QTest::newRow("shorter than 2 px") << b << qint64(10000) << qint64(10050) << true
                                     << QRectF(107, 7, 2, 6) << 107.5 << 0.6 << 1.0;
  // The end clamps to the lane end, 393, which leaves a body of 393 - 307 = 86.
  QTest::newRow("end past the duration") << b << qint64(30000) << qint64(90000) << true
                                         << QRectF(307, 7, 86, 6) << 393.0 << 0.6 << 1.0;
  QTest::newRow("offset bounds") << QRectF(0, 6, 400, 30) << qint64(0) << qint64(38600) << false
                                 << QRectF(7, 18, 386, 6) << 393.0 << 0.3 << 0.5;
}

void TimelineGeometryTest::segmentMarks() {
  QFETCH(QRectF, bounds);
  QFETCH(qint64, start);
  QFETCH(qint64, end);
  QFETCH(bool, active);
  QFETCH(QRectF, body);
  QFETCH(double, x2);
  QFETCH(double, bodyAlpha);
  QFETCH(double, tickAlpha);
  const auto marks = TimelineCell::segmentMarks(bounds, 38600, {{start, end}}, active);
  QCOMPARE(marks.size(), 1);
  const SegmentMark &m = marks.first();
  QCOMPARE(m.body, body);
  // Ticks are 2 wide and 14 high, centred on the body's middle line and on the segment's edges.
  // The end edge comes from x2 and not from the body, whose right side differs for very short
  // segments.
  const double c = body.center().y();
  QCOMPARE(m.startTick, QRectF(body.x() - 1, c - 7, 2, 14));
  QCOMPARE(m.endTick, QRectF(x2 - 1, c - 7, 2, 14));
  QCOMPARE(m.bodyAlpha, bodyAlpha);
  QCOMPARE(m.tickAlpha, tickAlpha);
}

// Zero and negative durations give no scale to place segments on, so the list is empty. The same
// segments with a real duration give one mark apiece in input order; the second starts at 7 + 2000
// / 100 = 27.
void TimelineGeometryTest::noMarksWithoutDuration() {
  const Segments segments{{0, 1000}, {2000, 3000}};
  QVERIFY(TimelineCell::segmentMarks(QRectF(0, 0, 400, 20), 0, segments, true).isEmpty());
  QVERIFY(TimelineCell::segmentMarks(QRectF(0, 0, 400, 20), -5, segments, true).isEmpty());
  const auto marks = TimelineCell::segmentMarks(QRectF(0, 0, 400, 20), 38600, segments, true);
  QCOMPARE(marks.size(), 2);
  QCOMPARE(marks.at(1).body.x(), 27.0);
}

void TimelineGeometryTest::startMark_data() {
  QTest::addColumn<qint64>("duration");
  QTest::addColumn<qint64>("mark");
  QTest::addColumn<std::optional<QRectF>>("rect");
  QTest::newRow("in the middle") << qint64(38600) << qint64(19300)
                                 << std::optional<QRectF>(QRectF(199, 2, 2, 16));
  // Zero is a real position and gets a mark; the negative value in the "none" row means there is
  // none. The mark is 2 wide and centred on its x, so here it starts at 7 - 1 = 6.
  QTest::newRow("at zero") << qint64(38600) << qint64(0)
                           << std::optional<QRectF>(QRectF(6, 2, 2, 16));
  QTest::newRow("past the end") << qint64(38600) << qint64(50000)
                                << std::optional<QRectF>(QRectF(392, 2, 2, 16));
  QTest::newRow("none") << qint64(38600) << qint64(-1) << std::optional<QRectF>();
  QTest::newRow("no duration") << qint64(0) << qint64(100) << std::optional<QRectF>();
}

void TimelineGeometryTest::startMark() {
  QFETCH(qint64, duration);
  QFETCH(qint64, mark);
  QFETCH(std::optional<QRectF>, rect);
  QCOMPARE(TimelineCell::startMarkRect(QRectF(0, 0, 400, 20), duration, mark), rect);
}

void TimelineGeometryTest::cellDefaults() {
  const TimelineCell cell;
  QVERIFY(!cell.hot);
  QCOMPARE(cell.fillColor, QColor(255, 122, 69));
  // rgb() leaves out the alpha, which the next check compares in whole percent because QColor
  // stores it rounded to its own integer steps.
  QCOMPARE(cell.trackColor.rgb(), QColor(Qt::white).rgb());
  QCOMPARE(qRound(cell.trackColor.alphaF() * 100), 28);
  QCOMPARE(TimelineCell::amber().rgba(), QColor(255, 209, 102).rgba());
  QCOMPARE(qRound(TimelineCell::amber(0.3).alphaF() * 100), 30);
}

NAVELTA_TEST_GUILESS_MAIN(TimelineGeometryTest)
#include "tst_timeline_geometry.moc"
