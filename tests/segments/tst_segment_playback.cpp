// The decisions of segment playback: where the playhead goes when it leaves the segments, how a
// jump in progress is waited for, when the spare player takes over, and the extrapolated time.
#include "segments/segment_playback.h"
#include "test_env.h"

#include <QtTest>

using namespace seg;

namespace {
// Times are milliseconds and an end is exclusive: 19 990 still plays, 20 000 has already left. The
// 20 s gap between the two segments leaves room for times, such as 30 000, that belong to neither.
const SegmentList kTwo{{10000, 20000}, {40000, 50000}};
const SegmentList kOne{{10000, 20000}};

// Keeps a pointer to the list, so the list must outlive the returned input; the tests pass file
// constants or locals. The clock stands at 100.0 so that each deadline can be given as an offset
// from it, later or earlier. Fields not set here keep the defaults of EnforceInput.
EnforceInput input(const SegmentList &list, qint64 t) {
  EnforceInput in;
  in.t = t;
  in.now = 100.0;
  in.segments = &list;
  in.on = true;
  return in;
}
}  // namespace

// Lets the enum travel through QVariant, which the data tables use for their columns. The macro
// has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(seg::EnforceAction)

class TestSegmentPlayback : public QObject {
  Q_OBJECT
 private slots:
  // One enforcement per row: the state before, the time read, and what it decides.
  void enforce_data() {
    QTest::addColumn<int>("list");  // 2: two segments, 1: one segment
    QTest::addColumn<qint64>("t");
    QTest::addColumn<qint64>("active");
    QTest::addColumn<qint64>("loopTarget");
    // A negative value means that the hold has already run out.
    QTest::addColumn<double>("holdLeft");   // seconds of the loop hold still to run
    // Plain numbers for the spare's phase. As the rows name them, 1 is opening, 2 approaching, 3
    // ready and -1 failed. The value is not used when `spareFor` is negative.
    QTest::addColumn<int>("sparePhase");    // with a spare prepared for segment `spareFor`
    QTest::addColumn<qint64>("spareFor");   // -1: no spare
    QTest::addColumn<seg::EnforceAction>("action");
    // The segment to go to. It is compared only when the action is not None.
    QTest::addColumn<qint64>("next");
    // Deciding on a jump does not change the active segment in these rows: the first end seeks
    // segment 1 and still reports 0. It changes once a time inside another segment is read.
    QTest::addColumn<qint64>("activeAfter");
    QTest::addColumn<qint64>("loopTargetAfter");
    // Tells how the jump was meant to happen, which can differ from the action: "wait" beside a
    // Seek means that a spare was on its way but could not be waited for.
    QTest::addColumn<QString>("mode");
    using A = EnforceAction;
    // The typed parameters turn the plain literals of the rows into the exact column types. QTest
    // requires the type of each streamed value to match its column, so a bare `0` would not fit a
    // qint64 or double column.
    auto row = [](const char *name, int list, qint64 t, qint64 active, qint64 loopTarget, double holdLeft, int phase,
                  qint64 spareFor, A action, qint64 next, qint64 activeAfter, qint64 loopTargetAfter, const char *mode) {
      QTest::newRow(name) << list << t << active << loopTarget << holdLeft << phase << spareFor << action << next
                          << activeAfter << loopTargetAfter << QString(mode);
    };
    row("inside the first segment", 2, 19990, 0, -1, 0, 0, -1, A::None, -1, 0, -1, "");
    row("first end seeks the second", 2, 20000, 0, -1, 0, 0, -1, A::Seek, 1, 0, -1, "seek");
    row("second end wraps to the first", 2, 50000, 1, -1, 0, 0, -1, A::Seek, 0, 1, -1, "seek");
    // 30 000 lies in no segment, so the next one that starts later is chosen, here the one at 40
    // 000. With none later, as in the row below, the choice wraps to the first.
    row("click between the segments", 2, 30000, -1, -1, 0, 0, -1, A::Seek, 1, -1, -1, "seek");
    row("click after the last segment", 2, 55000, -1, -1, 0, 0, -1, A::Seek, 0, -1, -1, "seek");
    row("click before the first segment", 2, 2000, -1, -1, 0, 0, -1, A::Seek, 0, -1, -1, "seek");
    // 9 200 is 800 ms before the start of the active segment and is left alone, since a seek may
    // land a little early. The next row is 1 600 ms before it and seeks the same segment again.
    row("early landing before the active segment", 2, 9200, 0, -1, 0, 0, -1, A::None, -1, 0, -1, "");
    row("too early for an early landing", 2, 8400, 0, -1, 0, 0, -1, A::Seek, 0, 0, -1, "seek");
    row("a jump in progress waits before its start", 2, 9200, 0, 0, 2.0, 0, -1, A::None, -1, 0, 0, "");
    // Any segment may be the active one before the landing: 10 100 lies in the target, segment 0,
    // so 0 replaces 1 and the target goes back to -1.
    row("a landed jump becomes the active segment", 2, 10100, 1, 0, 2.0, 0, -1, A::None, -1, 0, -1, "");
    // 21 000 is past the end of the target, yet no new jump is made while 2 s of the hold remain.
    // Otherwise each reading taken before the engine moves would start another jump.
    row("a jump past its segment waits while held", 2, 21000, 0, 0, 2.0, 0, -1, A::None, -1, 0, 0, "");
    // The hold ended 0.1 s ago, so the target is dropped and the time is judged as if no jump were
    // under way: 30 000 leads to segment 1.
    row("an expired jump decides afresh", 2, 30000, 0, 0, -0.1, 0, -1, A::Seek, 1, 0, -1, "seek");
    // Index 7 does not exist in a list of two. It must not be looked up, and the wait still ends
    // with the hold.
    row("an invalid jump target waits while held", 2, 30000, 0, 7, 1.0, 0, -1, A::None, -1, 0, 7, "");
    row("single segment loops onto itself", 1, 20000, 0, -1, 0, 0, -1, A::Seek, 0, 0, -1, "seek");
    // The swap needs both a ready phase and a spare prepared for the very segment that comes next.
    // The next row has the phase but the wrong segment, and falls back to a seek.
    row("a ready spare swaps", 2, 20000, 0, -1, 0, 3, 1, A::Swap, 1, 0, -1, "swap");
    row("a spare for another segment does not", 2, 20000, 0, -1, 0, 3, 0, A::Seek, 1, 0, -1, "seek");
    row("an approaching spare is waited for", 2, 20100, 0, -1, 0, 2, 1, A::WaitForSpare, 1, 0, -1, "wait");
    row("an opening spare is waited for", 2, 20900, 0, -1, 0, 1, 1, A::WaitForSpare, 1, 0, -1, "wait");
    // The wait has a limit: 900 ms past the end still waits in the row above, 1 000 ms does not.
    // The playhead would otherwise run on outside the segments for as long as the spare takes.
    row("a second past the end the spare is not waited for", 2, 21000, 0, -1, 0, 2, 1, A::Seek, 1, 0, -1, "wait");
    row("a failed spare is not waited for", 2, 20000, 0, -1, 0, -1, 1, A::Seek, 1, 0, -1, "seek");
    // Waiting makes sense only when playback has just run over the end of the active segment. With
    // none active the playhead was put here, so the jump is made at once.
    row("no wait after a click outside the active segment", 2, 30000, -1, -1, 0, 2, 1, A::Seek, 1, -1, -1, "wait");
  }
  void enforce() {
    QFETCH(int, list);
    QFETCH(qint64, t);
    QFETCH(qint64, active);
    QFETCH(qint64, loopTarget);
    QFETCH(double, holdLeft);
    QFETCH(int, sparePhase);
    QFETCH(qint64, spareFor);
    QFETCH(seg::EnforceAction, action);
    QFETCH(qint64, next);
    QFETCH(qint64, activeAfter);
    QFETCH(qint64, loopTargetAfter);
    QFETCH(QString, mode);
    const SegmentList &segments = list == 1 ? kOne : kTwo;
    EnforceInput in = input(segments, t);
    in.activeSegment = active;
    in.loopTarget = loopTarget;
    // Deadlines are absolute on the clock of `now`: 2.0 left gives 102.0, and -0.1 gives 99.9,
    // which has passed.
    in.loopHoldUntil = in.now + holdLeft;
    // The target is taken from the same list as the segment, so the spare described here always
    // agrees with its segment. Without a spare these fields keep their defaults.
    if (spareFor >= 0) {
      in.spareExists = true;
      in.spareSegment = spareFor;
      in.spareTarget = segments.at(spareFor).start;
      in.sparePhase = sparePhase;
    }
    const EnforceResult r = decideEnforce(in);
    QCOMPARE(r.action, action);
    if (action != EnforceAction::None) QCOMPARE(r.next, next);
    QCOMPARE(r.activeSegment, activeAfter);
    QCOMPARE(r.loopTarget, loopTargetAfter);
    // The mode is a C string that may be null; null and an empty string count as the same here.
    QCOMPARE(QString(r.mode ? r.mode : ""), mode);
  }

  // A ready spare that runs in but has not shown a picture of its own yet is not switched to: the
  // main player plays on (for at most a few frames) until the spare's pictures flow.
  void runInWaitsForAPicture() {
    EnforceInput in = input(kTwo, 20000);
    in.activeSegment = 0;
    in.spareExists = true;
    in.spareSegment = 1;
    in.spareTarget = kTwo.at(1).start;
    in.sparePhase = SpareReady;
    in.spareRunInUnseen = true;
    EnforceResult r = decideEnforce(in);
    QCOMPARE(r.action, EnforceAction::None);
    QCOMPARE(r.activeSegment, qint64(0));
    QCOMPARE(r.loopTarget, qint64(-1));
    QVERIFY(!r.mode);
    in.spareRunInUnseen = false;
    r = decideEnforce(in);
    QCOMPARE(r.action, EnforceAction::Swap);
    QCOMPARE(r.next, qint64(1));
  }

  // Once the moment planned at the run-in has come, the main player counts as at the segment's end
  // (its reading may come late); not before that moment, not during a jump, not far from the end.
  void runInSwitchTime_data() {
    QTest::addColumn<qint64>("t");
    QTest::addColumn<qint64>("active");
    QTest::addColumn<qint64>("loopTarget");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("switchAt");  // seconds from now; 0: no run-in
    QTest::addColumn<qint64>("taken");
    QTest::newRow("no run-in") << qint64(19990) << qint64(0) << qint64(-1) << 1.0 << 0.0 << qint64(19990);
    QTest::newRow("before the planned moment") << qint64(19990) << qint64(0) << qint64(-1) << 1.0 << 0.01 << qint64(19990);
    QTest::newRow("the moment has come") << qint64(19960) << qint64(0) << qint64(-1) << 1.0 << -0.001 << qint64(20000);
    QTest::newRow("a reading as old as the run-in") << qint64(19800) << qint64(0) << qint64(-1) << 1.0 << -0.2 << qint64(20000);
    QTest::newRow("at double speed, further back") << qint64(19550) << qint64(0) << qint64(-1) << 2.0 << -0.1 << qint64(20000);
    QTest::newRow("far from the end: a click elsewhere") << qint64(12000) << qint64(0) << qint64(-1) << 1.0 << -0.1 << qint64(12000);
    QTest::newRow("a jump in progress") << qint64(19960) << qint64(0) << qint64(1) << 1.0 << -0.1 << qint64(19960);
    QTest::newRow("already past the end") << qint64(20040) << qint64(0) << qint64(-1) << 1.0 << -0.1 << qint64(20040);
    QTest::newRow("no active segment") << qint64(19960) << qint64(-1) << qint64(-1) << 1.0 << -0.1 << qint64(19960);
  }
  void runInSwitchTime() {
    QFETCH(qint64, t);
    QFETCH(qint64, active);
    QFETCH(qint64, loopTarget);
    QFETCH(double, rate);
    QFETCH(double, switchAt);
    const double now = 1000.0;
    QTEST(seg::runInSwitchTime(kTwo, active, loopTarget, t, rate, now, switchAt == 0 ? 0 : now + switchAt), "taken");
  }

  // The walk of the edge case: 19 990 plays, ≥ 20 000 jumps to 40 000, ≥ 50 000 back to 10 000.
  void loopingWalk() {
    // decideEnforce keeps nothing between the calls, so this walk carries each result into the
    // next input by hand, as a caller has to.
    EnforceInput in = input(kTwo, 19990);
    in.activeSegment = 0;
    QCOMPARE(decideEnforce(in).action, EnforceAction::None);
    in.t = 20010;
    EnforceResult r = decideEnforce(in);
    QCOMPARE(r.action, EnforceAction::Seek);
    QCOMPARE(kTwo.at(r.next).start, 40000LL);
    // The seek was made: the jump is held until it lands.
    in.loopTarget = r.next;
    in.loopHoldUntil = in.now + 3.0;
    // 20 100 is past the end of segment 0 and would seek again if the target and its hold were not
    // set.
    in.t = 20100;  // the engine has not moved yet
    QCOMPARE(decideEnforce(in).action, EnforceAction::None);
    in.t = 40050;
    r = decideEnforce(in);
    QCOMPARE(r.activeSegment, 1LL);
    QCOMPARE(r.loopTarget, -1LL);
    // Takes over the landing that was just reported. From here the end that counts is the one at
    // 50 000, and the next segment after it is the first.
    in.activeSegment = 1;
    in.loopTarget = -1;
    in.t = 50000;
    r = decideEnforce(in);
    QCOMPARE(kTwo.at(r.next).start, 10000LL);
  }

  // Nothing is decided while segment mode is off, without segments, before a time exists, or
  // while the main player waits for the spare (pausing during that wait keeps it paused).
  void idleCases_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<qint64>("t");
    QTest::addColumn<double>("swapWait");
    QTest::newRow("mode off") << false << false << qint64(30000) << 0.0;
    QTest::newRow("no segments") << true << true << qint64(30000) << 0.0;
    QTest::newRow("no time yet") << true << false << qint64(-1) << 0.0;
    // The deadline of 102.0 is 2 s ahead of the clock. 20 300 is past the end of the active
    // segment and would otherwise call for a jump or a swap.
    QTest::newRow("waiting for the spare") << true << false << qint64(20300) << 102.0;
  }
  void idleCases() {
    QFETCH(bool, on);
    QFETCH(bool, empty);
    QFETCH(qint64, t);
    QFETCH(double, swapWait);
    const SegmentList none;
    EnforceInput in = input(empty ? none : kTwo, t);
    in.on = on;
    in.activeSegment = 0;
    in.swapWaitUntil = swapWait;
    const EnforceResult r = decideEnforce(in);
    QCOMPARE(r.action, EnforceAction::None);
    // An idle decision must also hand the active segment back unchanged, so that it is still known
    // when enforcement resumes.
    QCOMPARE(r.activeSegment, 0LL);
  }

  void runningTime_data() {
    QTest::addColumn<qint64>("engine");
    QTest::addColumn<qint64>("seen");
    QTest::addColumn<double>("sinceSeen");
    QTest::addColumn<double>("step");  // the engine's reporting step learnt so far …
    QTest::addColumn<double>("stepAge");  // … this long before the last reading
    QTest::addColumn<bool>("learns");  // RunningReading::learnsStep
    QTest::addColumn<bool>("playing");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<qint64>("seenAfter");
    QTest::addColumn<double>("stepAfter");
    QTest::newRow("a new reading is taken as it is, and its step learnt") << qint64(5000) << qint64(4800) << 0.2 << 0.0 << 0.0 << true << true << 1.0 << qint64(5000) << qint64(5000) << 0.2;
    QTest::newRow("a standing reading is extrapolated") << qint64(5000) << qint64(5000) << 0.1 << 0.0 << 0.0 << true << true << 1.0 << qint64(5100) << qint64(5000) << 0.0;
    QTest::newRow("by at most 350 ms while the step is unknown") << qint64(5000) << qint64(5000) << 2.0 << 0.0 << 0.0 << true << true << 1.0 << qint64(5350) << qint64(5000) << 0.0;
    QTest::newRow("a quarter-second step keeps 350 ms") << qint64(5000) << qint64(5000) << 0.45 << 0.25 << 0.0 << true << true << 1.0 << qint64(5350) << qint64(5000) << 0.25;
    QTest::newRow("half-second steps: on up to the next reading") << qint64(5000) << qint64(5000) << 0.5 << 0.5 << 0.0 << true << true << 1.0 << qint64(5500) << qint64(5000) << 0.5;
    QTest::newRow("half-second steps: a quarter more at most") << qint64(5000) << qint64(5000) << 2.0 << 0.5 << 0.0 << true << true << 1.0 << qint64(5625) << qint64(5000) << 0.5;
    QTest::newRow("a stall's long step: a second at most") << qint64(5000) << qint64(5000) << 5.0 << 3.0 << 0.0 << true << true << 1.0 << qint64(6000) << qint64(5000) << 3.0;
    QTest::newRow("a small correction keeps the longer step") << qint64(5003) << qint64(5000) << 0.05 << 0.5 << 0.0 << true << true << 1.0 << qint64(5003) << qint64(5003) << 0.5;
    QTest::newRow("a longest step is forgotten after 3 s") << qint64(5250) << qint64(5000) << 0.25 << 0.5 << 3.0 << true << true << 1.0 << qint64(5250) << qint64(5250) << 0.25;
    QTest::newRow("a spare's readings learn no step") << qint64(5500) << qint64(5000) << 0.5 << 0.0 << 0.0 << false << true << 1.0 << qint64(5500) << qint64(5500) << 0.0;
    QTest::newRow("a spare's readings keep 350 ms") << qint64(5000) << qint64(5000) << 0.5 << 0.5 << 0.0 << false << true << 1.0 << qint64(5350) << qint64(5000) << 0.5;
    QTest::newRow("a jump back teaches no step") << qint64(2000) << qint64(5000) << 0.05 << 0.5 << 0.0 << true << true << 1.0 << qint64(2000) << qint64(2000) << 0.5;
    QTest::newRow("a change while paused teaches no step") << qint64(6000) << qint64(5000) << 0.05 << 0.5 << 0.0 << true << false << 1.0 << qint64(6000) << qint64(6000) << 0.5;
    QTest::newRow("times the rate") << qint64(5000) << qint64(5000) << 0.2 << 0.0 << 0.0 << true << true << 2.0 << qint64(5400) << qint64(5000) << 0.0;
    QTest::newRow("not while paused") << qint64(5000) << qint64(5000) << 0.2 << 0.0 << 0.0 << true << false << 1.0 << qint64(5000) << qint64(5000) << 0.0;
    QTest::newRow("not without a time") << qint64(-1) << qint64(-1) << 0.2 << 0.0 << 0.0 << true << true << 1.0 << qint64(-1) << qint64(-1) << 0.0;
  }
  void runningTime() {
    QFETCH(qint64, engine);
    QFETCH(qint64, seen);
    QFETCH(double, sinceSeen);
    QFETCH(double, step);
    QFETCH(double, stepAge);
    QFETCH(bool, learns);
    QFETCH(bool, playing);
    QFETCH(double, rate);
    QFETCH(qint64, expected);
    QFETCH(qint64, seenAfter);
    QFETCH(double, stepAfter);
    seg::RunningReading r;
    r.learnsStep = learns;
    r.seen = seen;
    r.seenAt = 50.0;
    r.step = step;
    r.stepAt = r.seenAt - stepAge;
    const double now = r.seenAt + sinceSeen;
    QCOMPARE(seg::runningTime(engine, playing, rate, now, r), expected);
    QCOMPARE(r.seen, seenAfter);
    QVERIFY(qAbs(r.step - stepAfter) < 1e-9);
  }

  // Chooses where the spare should be prepared, from the active segment, a pending start mark `a`
  // (-1 for none) and the file's length.
  void spareGoal_data() {
    QTest::addColumn<double>("swapWait");
    QTest::addColumn<qint64>("spareSegment");
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("active");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("segment");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("length");  // the file's known length, 0: unknown
    QTest::newRow("the segment after the active one") << 0.0 << qint64(-1) << qint64(-1) << qint64(0) << true << qint64(1) << qint64(40000) << qint64(0);
    QTest::newRow("after the last comes the first") << 0.0 << qint64(-1) << qint64(-1) << qint64(1) << true << qint64(0) << qint64(10000) << qint64(0);
    // A pending mark goes before the next segment, even if a spare is already prepared for one. It
    // has no index in the list, so the goal carries -2 in its place.
    QTest::newRow("a pending start mark") << 0.0 << qint64(1) << qint64(33000) << qint64(0) << true << qint64(-2) << qint64(33000) << qint64(0);
    // The same input as the row above, except that the main player is waiting. Moving the spare
    // now would take away the very picture that is waited for, so the mark is ignored.
    QTest::newRow("keeps its goal while waited for") << 1.0 << qint64(1) << qint64(33000) << qint64(0) << true << qint64(1) << qint64(40000) << qint64(0);
    QTest::newRow("nothing active") << 0.0 << qint64(-1) << qint64(-1) << qint64(-1) << false << qint64(-1) << qint64(-1) << qint64(0);
    // A shorter file now at the path: the second segment starts past its end.
    QTest::newRow("a segment past the end is skipped") << 0.0 << qint64(-1) << qint64(-1) << qint64(0) << true << qint64(0) << qint64(10000) << qint64(30000);
    // A start equal to the length has nothing left to play, so the start must be strictly less
    // than the length.
    QTest::newRow("a segment starting at the end is skipped") << 0.0 << qint64(-1) << qint64(-1) << qint64(0) << true << qint64(0) << qint64(10000) << qint64(40000);
    QTest::newRow("all past the end") << 0.0 << qint64(-1) << qint64(-1) << qint64(0) << false << qint64(-1) << qint64(-1) << qint64(8000);
  }
  void spareGoal() {
    QFETCH(double, swapWait);
    QFETCH(qint64, spareSegment);
    QFETCH(qint64, a);
    QFETCH(qint64, active);
    QFETCH(bool, valid);
    QFETCH(qint64, segment);
    QFETCH(qint64, target);
    QFETCH(qint64, length);
    const SpareGoal g = seg::spareGoal(kTwo, length, swapWait, spareSegment, spareSegment >= 0 ? kTwo.at(spareSegment).start : -1, a, active);
    QCOMPARE(g.valid, valid);
    // The segment and target of an invalid goal are not compared.
    if (!valid) return;
    QCOMPARE(g.segment, segment);
    QCOMPARE(g.target, target);
  }

  // Right after a jump the engine reports the requested time before it has moved; that reading is
  // no landing, or the next reading (the old place) would jump again.
  void jumpEcho_data() {
    QTest::addColumn<qint64>("engineTime");
    QTest::addColumn<qint64>("t");
    QTest::addColumn<qint64>("request");
    QTest::addColumn<double>("holdLeft");
    QTest::addColumn<qint64>("loopTargetAfter");
    QTest::newRow("the echo of the request keeps the jump waiting") << qint64(10000) << qint64(10000) << qint64(10000) << 2.0 << qint64(1);
    // The echo is recognised by the engine's raw time, still 10 000, and not by the extrapolated
    // 10 075, which would look like a reading of its own.
    QTest::newRow("the echo, extrapolated, still waits") << qint64(10000) << qint64(10075) << qint64(10000) << 2.0 << qint64(1);
    QTest::newRow("a reading of its own is a landing") << qint64(10040) << qint64(10040) << qint64(10000) << 2.0 << qint64(-1);
    QTest::newRow("a restore inside the segment echoes too") << qint64(12345) << qint64(12345) << qint64(12345) << 2.0 << qint64(1);
    // With a request of -1 there is no time to compare against, so the first reading inside the
    // target counts as the landing.
    QTest::newRow("a jump by position has no echo") << qint64(10000) << qint64(10000) << qint64(-1) << 2.0 << qint64(-1);
    // The echo is ignored only during the hold. Afterwards a reading equal to the request is
    // accepted, so a jump that landed exactly there cannot wait forever.
    QTest::newRow("after the hold the echo counts") << qint64(10000) << qint64(10000) << qint64(10000) << -0.1 << qint64(-1);
  }
  void jumpEcho() {
    QFETCH(qint64, engineTime);
    QFETCH(qint64, t);
    QFETCH(qint64, request);
    QFETCH(double, holdLeft);
    QFETCH(qint64, loopTargetAfter);
    // Segments 1-5 s and 10-20 s; a jump to the second one is under way.
    const SegmentList list{{1000, 5000}, {10000, 20000}};
    EnforceInput in = input(list, t);
    in.activeSegment = 0;
    in.loopTarget = 1;
    in.loopHoldUntil = in.now + holdLeft;
    in.jumpRequest = request;
    in.engineTime = engineTime;
    const EnforceResult r = decideEnforce(in);
    QCOMPARE(r.action, EnforceAction::None);
    QCOMPARE(r.loopTarget, loopTargetAfter);
    // The active segment and the target change together: 0 while the jump is still waiting, 1 as
    // soon as it has landed.
    QCOMPARE(r.activeSegment, loopTargetAfter == 1 ? 0LL : 1LL);
  }

  // The ready spare starts playing, hidden, in the last 200 ms (of wall time) of the active segment.
  void spareRunIn_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<qint64>("active");
    QTest::addColumn<qint64>("t");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("spareSegment");
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("due");
    QTest::newRow("200 ms before the end") << kTwo << qint64(0) << qint64(19800) << 1.0 << qint64(1) << int(SpareReady) << true;
    QTest::newRow("201 ms before the end") << kTwo << qint64(0) << qint64(19799) << 1.0 << qint64(1) << int(SpareReady) << false;
    QTest::newRow("at double speed 400 ms of media") << kTwo << qint64(0) << qint64(19600) << 2.0 << qint64(1) << int(SpareReady) << true;
    QTest::newRow("from the last segment to the first") << kTwo << qint64(1) << qint64(49990) << 1.0 << qint64(0) << int(SpareReady) << true;
    QTest::newRow("a single segment runs into itself") << kOne << qint64(0) << qint64(19990) << 1.0 << qint64(0) << int(SpareReady) << true;
    QTest::newRow("the spare is still approaching") << kTwo << qint64(0) << qint64(19990) << 1.0 << qint64(1) << int(SpareApproaching) << false;
    QTest::newRow("the spare stands elsewhere") << kTwo << qint64(0) << qint64(19990) << 1.0 << qint64(-2) << int(SpareReady) << false;
    QTest::newRow("already past the end") << kTwo << qint64(0) << qint64(20000) << 1.0 << qint64(1) << int(SpareReady) << false;
    QTest::newRow("outside the active segment") << kTwo << qint64(0) << qint64(39990) << 1.0 << qint64(1) << int(SpareReady) << false;
    QTest::newRow("no active segment") << kTwo << qint64(-1) << qint64(19990) << 1.0 << qint64(1) << int(SpareReady) << false;
  }
  void spareRunIn() {
    QFETCH(SegmentList, list);
    QFETCH(qint64, active);
    QFETCH(qint64, t);
    QFETCH(double, rate);
    QFETCH(qint64, spareSegment);
    QFETCH(int, phase);
    QFETCH(bool, due);
    QCOMPARE(seg::spareRunInDue(list, 0, active, t, rate, spareSegment, phase), due);
  }

  // A spare that runs in waits the run-in (of media, at the rate) before its target, so that it
  // stands at the segment's start when it takes over.
  void spareReadyAt_data() {
    QTest::addColumn<qint64>("target");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("readyAt");
    QTest::newRow("normal speed") << qint64(10000) << 1.0 << qint64(9800);
    QTest::newRow("half speed") << qint64(10000) << 0.5 << qint64(9900);
    QTest::newRow("double speed") << qint64(10000) << 2.0 << qint64(9600);
    QTest::newRow("a segment at the very start") << qint64(150) << 1.0 << qint64(0);
  }
  void spareReadyAt() {
    QFETCH(qint64, target);
    QFETCH(double, rate);
    QTEST(seg::spareReadyAt(target, rate), "readyAt");
    // The run-in that starts kSpareRunInMs of wall time before the end covers exactly that.
    const SegmentList list{{1000, target}, {target, target + 5000}};
    if (target > 1000) QVERIFY(seg::spareRunInDue(list, 0, 0, target - (target - seg::spareReadyAt(target, rate)), rate, 1, SpareReady));
  }

  // A segment that starts at or past the file's known length takes no part: the jump goes to the
  // next segment that lies within the file, and with none there is no jump at all.
  void segmentsPastTheEnd_data() {
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("t");
    QTest::addColumn<seg::EnforceAction>("action");
    QTest::addColumn<qint64>("next");
    QTest::newRow("end of the first goes back to it") << qint64(30000) << qint64(20000) << EnforceAction::Seek << qint64(0);
    QTest::newRow("length unknown: the second") << qint64(0) << qint64(20000) << EnforceAction::Seek << qint64(1);
    // Only the start has to lie within the file: the second segment ends at 50 000, past the
    // length of 45 000, and still takes part.
    QTest::newRow("within the file: the second") << qint64(45000) << qint64(20000) << EnforceAction::Seek << qint64(1);
    QTest::newRow("none within the file") << qint64(9000) << qint64(5000) << EnforceAction::None << qint64(-1);
  }
  void segmentsPastTheEnd() {
    QFETCH(qint64, length);
    QFETCH(qint64, t);
    EnforceInput in = input(kTwo, t);
    in.length = length;
    // In the 9 000 row neither segment lies within the file, so none can be active.
    in.activeSegment = length == 9000 ? -1 : 0;
    const EnforceResult r = decideEnforce(in);
    QTEST(r.action, "action");
    // Unlike in enforce(), `next` is compared for None as well and must then be -1.
    QTEST(r.next, "next");
    QCOMPARE(seg::anyPlayable(kTwo, length), length != 9000);
  }

  // A jump that lands on a keyframe before the segment waits for the playhead to cover the
  // distance at the playback rate, plus the fixed hold.
  void loopHold_data() {
    QTest::addColumn<qint64>("landed");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("seconds");
    QTest::newRow("on the start") << qint64(10000) << 1.0 << 3.0;
    QTest::newRow("4 s before at normal speed") << qint64(6000) << 1.0 << 7.0;
    // The distance of 4 s takes 16 s at a quarter of the speed, and the fixed 3 s come on top,
    // which gives 19. Leaving the rate out would end the hold long before the playhead arrives.
    QTest::newRow("4 s before at a quarter") << qint64(6000) << 0.25 << 19.0;
    QTest::newRow("4 s before at half speed") << qint64(6000) << 0.5 << 11.0;
    QTest::newRow("4 s before at double speed") << qint64(6000) << 2.0 << 5.0;
  }
  void loopHold() {
    QFETCH(qint64, landed);
    QFETCH(double, rate);
    QFETCH(double, seconds);
    QCOMPARE(seg::loopHoldSeconds(10000, landed, rate), seconds);
  }

  // A spare aimed at 20000: by time from 19200, or through the stream index at the keyframe at
  // 18000 (whose first reading after the landing comes about 0.8 s late).
  void spareReading_data() {
    QTest::addColumn<qint64>("t");
    QTest::addColumn<qint64>("extrapolated");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("byPosition");
    QTest::addColumn<int>("verdict");
    const int wait = int(SpareVerdict::Wait), ready = int(SpareVerdict::Ready), earlier = int(SpareVerdict::AimEarlier);
    QTest::newRow("on its way") << qint64(19500) << qint64(19500) << qint64(19200) << true << false << wait;
    QTest::newRow("30 ms before the target") << qint64(19970) << qint64(19970) << qint64(19200) << true << false << ready;
    QTest::newRow("run on while the reading stands") << qint64(19900) << qint64(19980) << qint64(19200) << true << false << ready;
    QTest::newRow("the reading from before the aim") << qint64(31000) << qint64(31000) << qint64(19200) << true << false << wait;
    QTest::newRow("far before the place it was aimed at") << qint64(17600) << qint64(17600) << qint64(19200) << true << false << wait;
    QTest::newRow("far past the target") << qint64(21600) << qint64(21600) << qint64(19200) << true << false << wait;
    QTest::newRow("at the target before any picture there") << qint64(20000) << qint64(20000) << qint64(19200) << false << false << wait;
    QTest::newRow("by position, landed before the target") << qint64(18850) << qint64(18850) << qint64(18000) << true << true << wait;
    QTest::newRow("by position, arrived") << qint64(19990) << qint64(19990) << qint64(18000) << true << true << ready;
    QTest::newRow("by position, 100 ms past") << qint64(20100) << qint64(20100) << qint64(20000) << true << true << ready;
    QTest::newRow("by position, landed 850 ms past") << qint64(20850) << qint64(20850) << qint64(20000) << true << true << earlier;
    QTest::newRow("by position, past but no picture yet") << qint64(20570) << qint64(20570) << qint64(20000) << false << true << wait;
    QTest::newRow("the engine's answer to a position") << qint64(19400) << qint64(19990) << qint64(18000) << true << true << wait;
    QTest::newRow("by time, past the target") << qint64(20850) << qint64(20850) << qint64(19200) << true << false << ready;
  }
  void spareReading() {
    QFETCH(qint64, t);
    QFETCH(qint64, extrapolated);
    QFETCH(qint64, from);
    QFETCH(bool, picture);
    QFETCH(bool, byPosition);
    QFETCH(int, verdict);
    seg::SpareReading r;
    r.reading = t;
    r.t = t;
    r.extrapolated = extrapolated;
    r.stale = 31000;
    r.echo = 19400;
    r.from = from;
    r.target = 20000;
    r.pictureSinceAim = picture;
    r.byPosition = byPosition;
    QCOMPARE(int(seg::judgeSpareReading(r)), verdict);
  }

  // A transport stream read ahead by 1 s, a spare aimed at a segment at the file's start: its
  // picture time is 0 both before the aim (reading 600) and after the landing (reading 950); the
  // landing counts because the readings differ.
  void spareReadingAtTheStart() {
    seg::SpareReading r;
    r.reading = 950;
    r.t = 0;
    r.extrapolated = 0;
    r.stale = 600;
    r.from = 0;
    r.target = 0;
    QCOMPARE(int(seg::judgeSpareReading(r)), int(SpareVerdict::Ready));
    r.reading = 600;  // still the reading from before the aim
    QCOMPARE(int(seg::judgeSpareReading(r)), int(SpareVerdict::Wait));
  }

  // The spare is opened 800 ms ahead of its target and never before the start of the file, so
  // targets of 500 and 800 both give 0.
  void spareLead() {
    QCOMPARE(seg::spareLead(500), 0LL);  // a segment at 500 ms: the spare opens at 0
    QCOMPARE(seg::spareLead(800), 0LL);
    QCOMPARE(seg::spareLead(10000), 9200LL);
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestSegmentPlayback)
#include "tst_segment_playback.moc"
