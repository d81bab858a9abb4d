// The passes of each segment and the hold between two: which segment plays after each end for
// every repeat count, where the spare stands ready for it, and which ends count as a pass's end.
#include "segments/segment_passes.h"
#include "segments/segment_playback.h"
#include "test_env.h"

#include <QtTest>

using namespace seg;

namespace {
const SegmentList kTwo{{10000, 20000}, {40000, 50000}};
// Chapters pasted from a list: each ends a millisecond before the next begins.
const SegmentList kAdjacent{{10000, 19999}, {20000, 30000}};

EnforceInput input(const SegmentList &list, qint64 t, qint64 active) {
  EnforceInput in;
  in.t = t;
  in.now = 100.0;
  in.segments = &list;
  in.on = true;
  in.activeSegment = active;
  return in;
}

// What the loop does at every segment end: the segment the spare is prepared for, the decision,
// and the count. Answers the segments played, one per pass, starting with segment 0.
QList<qint64> passOrder(const SegmentList &list, const Practice &practice, int passes, bool spare) {
  SegmentPasses p;
  qint64 active = 0;
  QList<qint64> order{active};
  while (order.size() < passes) {
    const qint64 following = anotherPassDue(p, active, practice) ? active : -1;
    EnforceInput in = input(list, list.at(active).end + 10, active);
    in.following = following;
    in.holdAtEnd = practice.pause > 0;
    const SpareGoal goal = spareGoal(list, 0, 0, -1, -1, -1, active, following);
    if (spare && goal.valid) {
      in.spareExists = true;
      in.spareSegment = goal.segment;
      in.spareTarget = goal.target;
      in.sparePhase = SpareReady;
    }
    const EnforceResult r = decideEnforce(in);
    if (r.action == EnforceAction::None && r.activeSegment != active && validIndex(list, r.activeSegment)) {
      active = r.activeSegment;  // played on into the segment that begins right after, no jump
      order << active;
      continue;
    }
    if (r.action == EnforceAction::None || !r.atEnd) return order;  // no pass ended: the order is cut short
    // A ready spare always stands at the segment the end leads to, so every pass is a switch.
    if (spare && r.action != EnforceAction::Swap) return {};
    countPass(p, active, r.next);
    active = r.next;
    order << active;
  }
  return order;
}
}  // namespace

class TestSegmentPasses : public QObject {
  Q_OBJECT
 private slots:
  void order_data() {
    QTest::addColumn<int>("repeat");
    QTest::addColumn<bool>("adjacent");
    QTest::addColumn<QList<qint64>>("order");
    using L = QList<qint64>;
    QTest::newRow("once") << 1 << false << L{0, 1, 0, 1, 0, 1, 0, 1};
    QTest::newRow("twice") << 2 << false << L{0, 0, 1, 1, 0, 0, 1, 1};
    QTest::newRow("three times") << 3 << false << L{0, 0, 0, 1, 1, 1, 0, 0};
    QTest::newRow("five times") << 5 << false << L{0, 0, 0, 0, 0, 1, 1, 1};
    QTest::newRow("until moved on") << 0 << false << L{0, 0, 0, 0, 0, 0, 0, 0};
    // Playing on into the next chapter still ends the pass when another one is due.
    QTest::newRow("twice, adjacent") << 2 << true << L{0, 0, 1, 1, 0, 0, 1, 1};
  }
  void order() {
    QFETCH(int, repeat);
    QFETCH(bool, adjacent);
    QFETCH(QList<qint64>, order);
    const SegmentList &list = adjacent ? kAdjacent : kTwo;
    for (const bool spare : {false, true})
      QCOMPARE(passOrder(list, {repeat, 0}, int(order.size()), spare), order);
  }

  // Which ends count: a segment's own end reached by playing on, not a click elsewhere; into an
  // adjacent segment only when a pass or a hold comes first.
  void ends_data() {
    QTest::addColumn<bool>("adjacent");
    QTest::addColumn<qint64>("t");
    QTest::addColumn<qint64>("active");
    QTest::addColumn<qint64>("following");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<qint64>("next");  // -1: no jump
    QTest::newRow("end of a pass") << false << qint64(20010) << qint64(0) << qint64(-1) << false << true << qint64(1);
    QTest::newRow("end with another pass due") << false << qint64(20010) << qint64(0) << qint64(0) << false << true << qint64(0);
    QTest::newRow("a click between the segments") << false << qint64(30000) << qint64(0) << qint64(0) << false << false << qint64(1);
    QTest::newRow("no active segment") << false << qint64(20010) << qint64(-1) << qint64(-1) << true << false << qint64(1);
    QTest::newRow("adjacent, plain looping plays on") << true << qint64(20010) << qint64(0) << qint64(-1) << false << false << qint64(-1);
    QTest::newRow("adjacent, another pass") << true << qint64(20010) << qint64(0) << qint64(0) << false << true << qint64(0);
    QTest::newRow("adjacent, a hold") << true << qint64(20010) << qint64(0) << qint64(-1) << true << true << qint64(1);
    QTest::newRow("adjacent, long past the end") << true << qint64(25000) << qint64(0) << qint64(0) << true << false << qint64(-1);
  }
  void ends() {
    QFETCH(bool, adjacent);
    QFETCH(qint64, t);
    QFETCH(qint64, active);
    QFETCH(qint64, following);
    QFETCH(bool, hold);
    QFETCH(bool, atEnd);
    QFETCH(qint64, next);
    EnforceInput in = input(adjacent ? kAdjacent : kTwo, t, active);
    in.following = following;
    in.holdAtEnd = hold;
    const EnforceResult r = decideEnforce(in);
    QCOMPARE(r.atEnd, atEnd);
    QCOMPARE(r.action == EnforceAction::None ? qint64(-1) : r.next, next);
  }

  // The spare runs in for the segment the end leads to, and only for it.
  void runInForTheFollowingSegment() {
    const qint64 t = 19900;
    QVERIFY(spareRunInDue(kTwo, 0, 0, t, 1.0, 1, SpareReady));
    QVERIFY(!spareRunInDue(kTwo, 0, 0, t, 1.0, 0, SpareReady));
    QVERIFY(spareRunInDue(kTwo, 0, 0, t, 1.0, 0, SpareReady, 0));
    QVERIFY(!spareRunInDue(kTwo, 0, 0, t, 1.0, 1, SpareReady, 0));
  }

  void holdSeconds_data() {
    QTest::addColumn<double>("left");
    QTest::addColumn<int>("seconds");
    QTest::newRow("two seconds") << 2.0 << 2;
    QTest::newRow("a little less") << 1.96 << 2;
    QTest::newRow("just over one") << 1.01 << 2;
    QTest::newRow("one") << 1.0 << 1;
    QTest::newRow("almost over") << 0.01 << 1;
    QTest::newRow("over") << 0.0 << 0;
  }
  void holdSeconds() {
    QFETCH(double, left);
    QFETCH(int, seconds);
    QCOMPARE(seg::holdSeconds(left), seconds);
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestSegmentPasses)
#include "tst_segment_passes.moc"
