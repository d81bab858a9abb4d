// The hover panel's rules: layouts for picture shapes and caption mode, placement inside the
// window, hovered time and bucket, the local step and the stand-in frame's bucket.
#include <QTest>

#include "core/formats.h"
#include "media/hover_geometry.h"
#include "support/test_env.h"

// Table-driven checks of pure calculations: Qt Test calls a slot ending in _data first, then runs
// the slot of the same name once per row. Values are streamed in the order of the addColumn calls
// and fetched by name, so a column's name and type must agree with its QFETCH. The class keeps no
// state, so rows and slots don't depend on each other and can run singly or in another order.
class HoverGeometryTest : public QObject {
  Q_OBJECT
 private slots:
  void layouts_data() {
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QSizeF>("aspect");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("caption");
    // The height adds up as 5 + 108 + 4 + 16 + 5 = 138: margin, frame, gap, caption, margin. The
    // width is 192 + 10, and the caption spans all of it.
    QTest::newRow("16:9") << true << QSizeF(1920, 1080) << QSize(202, 138) << QRect(5, 5, 192, 108)
                          << QRect(0, 117, 202, 16);
    QTest::newRow("4:3") << true << QSizeF(640, 480) << QSize(202, 174) << QRect(5, 5, 192, 144)
                         << QRect(0, 153, 202, 16);
    // Height limits this one: 144 * 9 / 16 = 81 wide, and the panel shrinks with it to 81 + 10 =
    // 91.
    QTest::newRow("9:16") << true << QSizeF(1080, 1920) << QSize(91, 174) << QRect(5, 5, 81, 144)
                          << QRect(0, 153, 91, 16);
    // True proportions would give 192 / 4 = 48, so the frame rectangle is taller than the
    // picture's shape asks for.
    QTest::newRow("4:1 keeps 72 of height") << true << QSizeF(400, 100) << QSize(202, 102)
                                            << QRect(5, 5, 192, 72) << QRect(0, 81, 202, 16);
    QTest::newRow("unknown shape is 16:9") << true << QSizeF(0, 0) << QSize(202, 138) << QRect(5, 5, 192, 108)
                                           << QRect(0, 117, 202, 16);
    // The aspect is a valid one on purpose: without a picture it must not affect the size, and the
    // frame stays a null rectangle.
    QTest::newRow("caption only") << false << QSizeF(1920, 1080) << QSize(74, 28) << QRect() << QRect(0, 6, 74, 17);
  }
  void layouts() {
    QFETCH(bool, picture);
    QFETCH(QSizeF, aspect);
    QFETCH(QSize, panel);
    QFETCH(QRect, frame);
    QFETCH(QRect, caption);
    const HoverLayout l = hovering::layout(picture, aspect);
    QCOMPARE(l.picture, picture);
    QCOMPARE(l.panel, panel);
    QCOMPARE(l.frame, frame);
    QCOMPARE(l.caption, caption);
  }

  void placement_data() {
    QTest::addColumn<double>("pointer");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("windowX");
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("x");
    // 500 - 202 / 2 = 399, with both the pointer and the result in the same coordinates as
    // windowX.
    QTest::newRow("centred") << 500.0 << 202 << 100 << 800 << 399;
    // Centring gives 779, but the last allowed x is 100 + 800 - 6 - 202 = 692.
    QTest::newRow("right edge: 6 inside") << 880.0 << 202 << 100 << 800 << 692;
    QTest::newRow("left edge: 6 inside") << 120.0 << 202 << 100 << 800 << 106;
    // The limits cross here: the right one is 100 + 150 - 6 - 202 = 42, the left one 100 + 6 =
    // 106. The left limit has to be applied last to give 106.
    QTest::newRow("narrow window: left wins") << 150.0 << 202 << 100 << 150 << 106;
  }
  void placement() {
    QFETCH(double, pointer);
    QFETCH(int, width);
    QFETCH(int, windowX);
    QFETCH(int, windowWidth);
    QFETCH(int, x);
    QCOMPARE(hovering::panelX(pointer, width, windowX, windowWidth), x);
  }

  void timesAndBuckets_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<qint64>("bucket");
    QTest::addColumn<QString>("caption");
    // The end maps to duration - 1, so the time stays inside the file; 59999 / 2000 is 29 whole
    // steps, hence 58000. The qint64 casts are needed because a plain int doesn't match the
    // column's type.
    QTest::newRow("end of a minute") << qint64(60000) << 1.0 << qint64(2000) << qint64(59999) << qint64(58000)
                                     << "0:59";
    QTest::newRow("start") << qint64(60000) << 0.0 << qint64(1000) << qint64(0) << qint64(0) << "0:00";
    QTest::newRow("beyond the end clamps") << qint64(60000) << 1.7 << qint64(1000) << qint64(59999) << qint64(59000)
                                           << "0:59";
    QTest::newRow("an hour") << qint64(7200000) << 0.5 << qint64(30000) << qint64(3600000) << qint64(3600000)
                             << "1:00:00";
  }
  void timesAndBuckets() {
    QFETCH(qint64, duration);
    QFETCH(double, fraction);
    QFETCH(qint64, step);
    QFETCH(qint64, time);
    QFETCH(qint64, bucket);
    QFETCH(QString, caption);
    const qint64 t = hovering::timeAt(duration, fraction);
    QCOMPARE(t, time);
    QCOMPARE(hovering::bucketOf(t, step), bucket);
    // The caption comes from the exact time, not the bucket: in the first row the bucket 58000
    // would read 0:58.
    QCOMPARE(timeText(t), caption);
  }

  void localStep_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("step");
    QTest::newRow("short") << qint64(60000) << qint64(1000);
    // The expected value fits 3601000 / 240 = 15004.17 without its fraction; a step rounded to
    // whole seconds would fail here.
    QTest::newRow("an hour: not whole seconds") << qint64(3601000) << qint64(15004);
  }
  void localStep() {
    QFETCH(qint64, duration);
    QFETCH(qint64, step);
    QCOMPARE(hovering::localStep(duration), step);
  }

  void nearest_data() {
    QTest::addColumn<QList<qint64>>("available");
    QTest::addColumn<qint64>("bucket");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<qint64>("nearest");  // -1: none
    QTest::newRow("tie goes to the lower") << QList<qint64>{0, 10000} << qint64(5000) << qint64(1000) << qint64(0);
    // One millisecond past the middle tips the choice: 5001 below against 4999 above.
    QTest::newRow("closer above") << QList<qint64>{0, 10000} << qint64(5001) << qint64(1000) << qint64(10000);
    QTest::newRow("too far") << QList<qint64>{0} << qint64(30000) << qint64(1000) << qint64(-1);
    QTest::newRow("exactly 24 steps") << QList<qint64>{0} << qint64(24000) << qint64(1000) << qint64(0);
    // With step 0 the reach is a fixed 24000 ms, and 24001 lies just outside it.
    QTest::newRow("no step: 24 s") << QList<qint64>{0} << qint64(24001) << qint64(0) << qint64(-1);
    QTest::newRow("only above") << QList<qint64>{9000, 12000} << qint64(3000) << qint64(1000) << qint64(9000);
    QTest::newRow("itself") << QList<qint64>{3000} << qint64(3000) << qint64(1000) << qint64(3000);
    QTest::newRow("nothing") << QList<qint64>{} << qint64(3000) << qint64(1000) << qint64(-1);
  }
  void nearest() {
    QFETCH(QList<qint64>, available);
    QFETCH(qint64, bucket);
    QFETCH(qint64, step);
    QFETCH(qint64, nearest);
    // QSet has no defined order, so the tie row passes reliably only if the lower bucket is chosen
    // explicitly, not because it was met first.
    const auto found = hovering::nearestBucket(QSet<qint64>(available.begin(), available.end()), bucket, step);
    QCOMPARE(found.value_or(-1), nearest);
  }
};

NAVELTA_TEST_GUILESS_MAIN(HoverGeometryTest)
#include "tst_hover_geometry.moc"
