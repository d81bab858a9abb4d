/*
 * Checks the rules for marking, clearing, removing, finding and storing playback segments, with
 * plain values and no player or window. The decision functions take the current list and return a
 * result holding the new one, so a test that needs several steps feeds each result into the next
 * call. The storage tests write through the shared settings store and read back either from that
 * store or from a parsed copy of its file. That store is the one state the tests share, so its two
 * keys are removed after each test.
 */
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include "platform/settings.h"
#include "segments/segment_rules.h"
#include "support/test_env.h"

using seg::Segment;
using seg::SegmentList;

namespace seg {
// Lives in the segment's own namespace so that argument-dependent lookup finds it, also from
// inside Qt's templates. The pair prints in milliseconds, as in [1000, 2000].
QDebug operator<<(QDebug d, const Segment &s) {
  // Restores the stream's spacing when the function returns; without it the nospace() below would
  // also apply to whatever the caller prints next.
  QDebugStateSaver saver(d);
  d.nospace() << "[" << s.start << ", " << s.end << "]";
  return d;
}
}  // namespace seg

// The outcome enums travel through addColumn and QFETCH as variants, which need a meta type for
// them.
Q_DECLARE_METATYPE(seg::MarkBOutcome)
Q_DECLARE_METATYPE(seg::ClearOutcome)

using Marks = QList<QPair<qint64, qint64>>;

namespace {
const QString kHex = QStringLiteral("3b1f0c1c7a0d4e9a8f7e6d5c4b3a29180716253443526170819a0b1c2d3e4f50");
// Both keys share the same hex part and differ in the prefix. The segments key is spelled out
// instead of being built with segmentsKey(), so that key() compares that function with an
// independent value.
const QString kMediaKey = QStringLiteral("position.") + kHex;
const QString kSegmentsKey = QStringLiteral("segments.") + kHex;

// One stored segment is a two-element list, start then end. The parameters are plain variants so
// that the rows with bad data can put text, a boolean or another list in either place.
QVariant pair(const QVariant &x, const QVariant &y) { return QVariantList{x, y}; }
// Fixes the variant's type to a 64-bit integer; a bare literal such as 1000 would make an int
// variant.
QVariant ll(qint64 v) { return QVariant(qlonglong(v)); }

// The values of a settings file as a fresh reader parses them from disk.
struct DiskCopy {
  // Declared before the settings, so it is destroyed after them: the reader is closed before its
  // directory is deleted.
  QTemporaryDir dir;
  // Stays null when the file could not be copied, so each test checks it before reading.
  std::unique_ptr<QSettings> settings;
  DiskCopy() {
    // Writes may still be pending in memory. Without this the copy could hold the file as it was
    // before the test's last write.
    platform::Settings::shared().sync();
    // This temporary object serves just to learn the path of the file. Its organisation and
    // application names have to lead to the file the shared store writes, or the copy would show
    // another one.
    const QString source = QSettings(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA").fileName();
    const QString copy = dir.filePath("copy.conf");
    // QSettings objects on the same file share their parsed contents within a process, so opening
    // the original path could return the values just set in memory. A copy under a new name has to
    // be parsed from its text.
    if (QFile::copy(source, copy)) settings = std::make_unique<QSettings>(copy, QSettings::IniFormat);
  }
};

// A list of plain values comes back from an INI file as a string list, because the file keeps no
// number types. Both forms become the variant list that loadSegments() takes.
QVariantList asList(const QVariant &v) {
  if (v.typeId() == QMetaType::QStringList) {
    QVariantList out;
    for (const QString &s : v.toStringList()) out << s;
    return out;
  }
  return v.toList();
}
}  // namespace

// A slot ending in _data fills the table for the test of the same name, which then runs once per
// row. Times are in milliseconds, and -1 stands for a missing mark, time or index.
class TestSegmentRules : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each row, also after a failed one, so no record reaches the next.
  // nothingWrittenWithoutMemory() depends on it, as it expects no segment record under any key.
  void cleanup() {
    platform::Settings::shared().remove(kSegmentsKey);
    platform::Settings::shared().remove(kMediaKey);
    platform::Settings::shared().sync();
  }

  // The expected lists are ordered by start, and neighbours are joined when the later one starts
  // at or before the end reached so far.
  void normalize_data() {
    QTest::addColumn<SegmentList>("input");
    QTest::addColumn<SegmentList>("expected");
    QTest::newRow("empty") << SegmentList{} << SegmentList{};
    QTest::newRow("single") << SegmentList{{1000, 2000}} << SegmentList{{1000, 2000}};
    QTest::newRow("overlap") << SegmentList{{10000, 20000}, {15000, 30000}} << SegmentList{{10000, 30000}};
    QTest::newRow("touching") << SegmentList{{10000, 30000}, {30000, 40000}} << SegmentList{{10000, 40000}};
    // Joining needs a shared time: 101 lies past the end at 100, so both stay, while in the row
    // above 30000 meets 30000 and they merge.
    QTest::newRow("one ms gap stays") << SegmentList{{0, 100}, {101, 200}} << SegmentList{{0, 100}, {101, 200}};
    QTest::newRow("sorted") << SegmentList{{10000, 40000}, {5000, 8000}} << SegmentList{{5000, 8000}, {10000, 40000}};
    // The joined end is the larger of the two, 9000, and not the end of the segment that starts
    // last.
    QTest::newRow("contained") << SegmentList{{1000, 9000}, {2000, 3000}} << SegmentList{{1000, 9000}};
    // Ordered by start, 0-10 and 10-20 give 0-20. Then 30-45 takes in 40-55 and becomes 30-55,
    // which takes in 50-60 and becomes 30-60. Only the growing end links the last two, and 100-110
    // stays apart.
    QTest::newRow("chain") << SegmentList{{50, 60}, {0, 10}, {30, 45}, {10, 20}, {40, 55}, {100, 110}}
                           << SegmentList{{0, 20}, {30, 60}, {100, 110}};
    // With equal starts the longest segment has to win wherever it stands in the input; here it is
    // in the middle.
    QTest::newRow("same start") << SegmentList{{0, 500}, {0, 900}, {0, 700}} << SegmentList{{0, 900}};
  }
  void normalize() {
    QFETCH(SegmentList, input);
    QFETCH(SegmentList, expected);
    QCOMPARE(seg::normalizeSegments(input), expected);
  }

  // Marks made one after the other, as the user presses "[" and "]".
  void markSequence_data() {
    QTest::addColumn<Marks>("marks");
    QTest::addColumn<SegmentList>("expected");
    QTest::addColumn<qint64>("lastContaining");
    QTest::newRow("overlap merges") << Marks{{10000, 20000}, {15000, 30000}} << SegmentList{{10000, 30000}} << qint64(0);
    // The second mark turns 10000-20000 into 10000-30000, and the third touches that end and
    // extends it to 40000. The index is that of the merged segment in the new list, hence 0 after
    // three marks.
    QTest::newRow("touching merges") << Marks{{10000, 20000}, {15000, 30000}, {30000, 40000}}
                                     << SegmentList{{10000, 40000}} << qint64(0);
    QTest::newRow("earlier sorts first") << Marks{{10000, 20000}, {15000, 30000}, {30000, 40000}, {5000, 8000}}
                                         << SegmentList{{5000, 8000}, {10000, 40000}} << qint64(0);
    // The last mark lies wholly inside 10000-40000, so the list does not change. It still counts
    // as added, and the result names the segment that holds it, index 1.
    QTest::newRow("mark inside later segment") << Marks{{5000, 8000}, {10000, 40000}, {20000, 25000}}
                                               << SegmentList{{5000, 8000}, {10000, 40000}} << qint64(1);
  }
  void markSequence() {
    QFETCH(Marks, marks);
    QFETCH(SegmentList, expected);
    QFETCH(qint64, lastContaining);
    SegmentList list;
    seg::MarkBResult r;
    for (const auto &m : marks) {
      // Ten minutes is far beyond the marks in the table, so the guard at the file's end cannot
      // shorten one here.
      r = seg::decideMarkB(list, m.first, m.second, 600000);
      QCOMPARE(r.outcome, seg::MarkBOutcome::Added);
      // The next mark is decided against the list this one produced, as merging depends on what is
      // already there.
      list = r.segments;
    }
    QCOMPARE(list, expected);
    QCOMPARE(r.containing, lastContaining);
  }

  // The rows fix the order of the checks: a missing start mark, then a raw length under 500 ms,
  // then the end cut to 700 ms before the file's end, then the length again after the cut. A
  // refusal returns the list unchanged and -1 as the end.
  void markB_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<seg::MarkBOutcome>("outcome");
    QTest::addColumn<SegmentList>("expected");
    QTest::addColumn<qint64>("end");
    using O = seg::MarkBOutcome;
    const SegmentList none;
    // The missing mark has to be noticed first. Taken as a number, -1 to 5000 would be long enough
    // to be added.
    QTest::newRow("no mark") << none << qint64(-1) << qint64(5000) << qint64(60000) << O::NoStartMark << none << qint64(-1);
    // Without a player the time is -1, which lies before the mark, so it falls under the same
    // refusal as an end set too early.
    QTest::newRow("no player") << none << qint64(1000) << qint64(-1) << qint64(0) << O::TooShort << none << qint64(-1);
    QTest::newRow("before mark") << none << qint64(9000) << qint64(3000) << qint64(60000) << O::TooShort << none << qint64(-1);
    QTest::newRow("499 ms") << none << qint64(10000) << qint64(10499) << qint64(60000) << O::TooShort << none << qint64(-1);
    // Exactly 500 ms is accepted and 499 ms, one row up, is not.
    QTest::newRow("500 ms") << none << qint64(10000) << qint64(10500) << qint64(60000) << O::Added
                            << SegmentList{{10000, 10500}} << qint64(10500);
    // The guard lies at 60000 - 700 = 59300, so the end asked for at 59800 is moved back to it,
    // and the result reports the moved end.
    QTest::newRow("clamp 59800") << none << qint64(50000) << qint64(59800) << qint64(60000) << O::Added
                                 << SegmentList{{50000, 59300}} << qint64(59300);
    QTest::newRow("just before guard") << none << qint64(50000) << qint64(59299) << qint64(60000) << O::Added
                                       << SegmentList{{50000, 59299}} << qint64(59299);
    // A length of 0 means that it is not known yet. The same end as in the row for 59800 is kept,
    // since there is nothing to cut it against.
    QTest::newRow("unknown length no clamp") << none << qint64(50000) << qint64(59800) << qint64(0) << O::Added
                                             << SegmentList{{50000, 59800}} << qint64(59800);
    // The cut to 59300 leaves 59300 - 58800 = 500 ms, just enough.
    QTest::newRow("clamped to 500") << none << qint64(58800) << qint64(59900) << qint64(60000) << O::Added
                                    << SegmentList{{58800, 59300}} << qint64(59300);
    // The raw length of 1000 ms passes the first check, but the cut leaves 59300 - 58900 = 400 ms.
    // The outcome differs from a short mark because here the file's end is the cause.
    QTest::newRow("clamped below 500") << none << qint64(58900) << qint64(59900) << qint64(60000) << O::TooCloseToEnd
                                       << none << qint64(-1);
    // The start is already past the guard, so the cut end would lie before it: 59300 - 59400 =
    // -100. That must be refused and not stored as an inverted segment.
    QTest::newRow("mark in last 700") << none << qint64(59400) << qint64(59999) << qint64(60000) << O::TooCloseToEnd
                                      << none << qint64(-1);
    // The guard itself is negative here, 650 - 700 = -50. The raw 600 ms would do, but no end in
    // such a file can be accepted.
    QTest::newRow("file shorter than guard") << none << qint64(0) << qint64(600) << qint64(650) << O::TooCloseToEnd
                                             << none << qint64(-1);
    QTest::newRow("refusal keeps list") << SegmentList{{1000, 2000}} << qint64(3000) << qint64(3100) << qint64(60000)
                                        << O::TooShort << SegmentList{{1000, 2000}} << qint64(-1);
  }
  void markB() {
    QFETCH(SegmentList, list);
    QFETCH(qint64, a);
    QFETCH(qint64, time);
    QFETCH(qint64, length);
    QFETCH(seg::MarkBOutcome, outcome);
    QFETCH(SegmentList, expected);
    QFETCH(qint64, end);
    const seg::MarkBResult r = seg::decideMarkB(list, a, time, length);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(r.segments, expected);
    QCOMPARE(r.end, end);
    if (outcome == seg::MarkBOutcome::Added) {
      // The rows that add a segment start from an empty list, so the new one has index 0.
      QCOMPARE(r.containing, qint64(0));
      QCOMPARE(r.toast.seconds, 5.0);
    } else {
      // The rule leaves the message for a refusal to its caller, which has the outcome to choose
      // by.
      QVERIFY(r.toast.text.isEmpty());
      QCOMPARE(r.containing, qint64(-1));
    }
  }

  void markBToast_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("first") << SegmentList{} << qint64(10000) << qint64(20000)
                           << QString::fromUtf8("구간 1개 · 총 0:10 저장됨  ·  Ctrl+E 또는 [잘라 저장] 버튼으로 이 구간만 남길 수 있습니다");
    // The new mark does not touch the first segment, so there are two. The total adds their
    // lengths, 3600 s + 3 s = 3603 s, shown as 1:00:03; the gap between them does not count.
    QTest::newRow("two over an hour") << SegmentList{{0, 3600000}} << qint64(4000000) << qint64(4003000)
                                      << QString::fromUtf8("구간 2개 · 총 1:00:03 저장됨  ·  Ctrl+E 또는 [잘라 저장] 버튼으로 이 구간만 남길 수 있습니다");
  }
  void markBToast() {
    QFETCH(SegmentList, list);
    QFETCH(qint64, a);
    QFETCH(qint64, time);
    QFETCH(QString, text);
    // Length 0 turns the end guard off, so the totals in the texts follow straight from the marks.
    QCOMPARE(seg::decideMarkB(list, a, time, 0).toast.text, text);
  }

  void markA_data() {
    QTest::addColumn<bool>("hasPlayer");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");
    QTest::newRow("65 s") << true << qint64(65000) << true << QString::fromUtf8("구간 시작 1:05 · ] 키로 끝을 지정하세요");
    // Time 0 is a valid start, so a check for a missing time has to ask for a negative value and
    // not for zero.
    QTest::newRow("zero") << true << qint64(0) << true << QString::fromUtf8("구간 시작 0:00 · ] 키로 끝을 지정하세요");
    // Part seconds are dropped: 3723999 ms is 3723 whole seconds, 1 h 2 min 3 s. Rounding would
    // show 1:02:04.
    QTest::newRow("hours") << true << qint64(3723999) << true << QString::fromUtf8("구간 시작 1:02:03 · ] 키로 끝을 지정하세요");
    // The missing player alone refuses the mark, although the time given would be valid.
    QTest::newRow("no player") << false << qint64(1000) << false << QString();
    QTest::newRow("no time yet") << true << qint64(-1) << false << QString();
  }
  void markA() {
    QFETCH(bool, hasPlayer);
    QFETCH(qint64, time);
    QFETCH(bool, accepted);
    QFETCH(QString, text);
    const seg::MarkAResult r = seg::decideMarkA(hasPlayer, time);
    QCOMPARE(r.accepted, accepted);
    // A refusal must not leave a usable start behind: -1 is the value decideMarkB() answers with
    // NoStartMark.
    QCOMPARE(r.a, accepted ? time : qint64(-1));
    QCOMPARE(r.toast.text, text);
    QCOMPARE(r.toast.seconds, accepted ? 2.5 : 0.0);
  }

  void clear_data() {
    QTest::addColumn<qint64>("a");
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<seg::ClearOutcome>("outcome");
    QTest::addColumn<SegmentList>("after");
    QTest::addColumn<QString>("text");
    using O = seg::ClearOutcome;
    const SegmentList two{{1000, 2000}, {3000, 4000}};
    // A pending mark is cancelled alone, and the finished segments survive that first clear.
    QTest::newRow("mark with segments") << qint64(12000) << two << O::MarkCancelled << two
                                        << QString::fromUtf8("구간 지정을 취소했습니다");
    // A mark at time 0 is pending too. Taken as unset, this clear would report that there was
    // nothing to do.
    QTest::newRow("mark at zero") << qint64(0) << SegmentList{} << O::MarkCancelled << SegmentList{}
                                  << QString::fromUtf8("구간 지정을 취소했습니다");
    QTest::newRow("segments") << qint64(-1) << two << O::AllRemoved << SegmentList{}
                              << QString::fromUtf8("모든 구간을 지웠습니다");
    QTest::newRow("nothing") << qint64(-1) << SegmentList{} << O::Nothing << SegmentList{} << QString();
  }
  void clear() {
    QFETCH(qint64, a);
    QFETCH(SegmentList, list);
    QFETCH(seg::ClearOutcome, outcome);
    QFETCH(SegmentList, after);
    QFETCH(QString, text);
    const seg::ClearResult r = seg::decideClear(a, list);
    QCOMPARE(r.outcome, outcome);
    // Whatever the outcome, no mark is pending afterwards.
    QCOMPARE(r.a, qint64(-1));
    QCOMPARE(r.segments, after);
    QCOMPARE(r.toast.text, text);
    QCOMPARE(r.toast.seconds, text.isEmpty() ? 0.0 : 1.5);
  }

  // A pending mark goes first, the segments with the second clear, then nothing is left.
  void clearTwice() {
    qint64 a = 12000;
    SegmentList list{{1000, 2000}};
    const seg::ClearOutcome expected[] = {seg::ClearOutcome::MarkCancelled, seg::ClearOutcome::AllRemoved,
                                          seg::ClearOutcome::Nothing};
    const SegmentList lists[] = {SegmentList{{1000, 2000}}, SegmentList{}, SegmentList{}};
    for (int i = 0; i < 3; ++i) {
      const seg::ClearResult r = seg::decideClear(a, list);
      QCOMPARE(r.outcome, expected[i]);
      QCOMPARE(r.segments, lists[i]);
      // Both the mark and the list go into the next call. With the old mark, each round would just
      // cancel it again and the segments would not be reached.
      a = r.a;
      list = r.segments;
    }
  }

  void toggle_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("after");
    QTest::addColumn<QString>("text");
    // Without segments there is nothing to switch, so the call is refused and the setting keeps
    // its value instead of flipping.
    QTest::newRow("empty") << SegmentList{} << true << false << true << QString();
    QTest::newRow("off") << SegmentList{{0, 1000}} << true << true << false << QString::fromUtf8("전체 영상을 재생합니다");
    QTest::newRow("on") << SegmentList{{0, 1000}} << false << true << true << QString::fromUtf8("지정한 구간만 재생합니다");
  }
  void toggle() {
    QFETCH(SegmentList, list);
    QFETCH(bool, on);
    QFETCH(bool, accepted);
    QFETCH(bool, after);
    QFETCH(QString, text);
    const seg::ToggleResult r = seg::decideToggle(list, on);
    QCOMPARE(r.accepted, accepted);
    QCOMPARE(r.on, after);
    QCOMPARE(r.toast.text, text);
  }

  void remove_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<SegmentList>("after");
    QTest::addColumn<QString>("text");
    const SegmentList two{{1000, 2000}, {3000, 4000}};
    QTest::newRow("negative") << two << qint64(-1) << false << two << QString();
    // Valid indexes run from 0 to size - 1, so 2 is the first one past a list of two.
    QTest::newRow("past end") << two << qint64(2) << false << two << QString();
    QTest::newRow("first of two") << two << qint64(0) << true << SegmentList{{3000, 4000}}
                                  << QString::fromUtf8("구간 1개 남음");
    // The segments are 1 ms long, well below what a new mark needs: removing does not check the
    // lengths of those that stay.
    QTest::newRow("second of three") << SegmentList{{0, 1}, {2, 3}, {4, 5}} << qint64(1) << true
                                     << SegmentList{{0, 1}, {4, 5}} << QString::fromUtf8("구간 2개 남음");
    // The text matches that of clearing everything, since the result is the same empty list.
    QTest::newRow("last one") << SegmentList{{1000, 2000}} << qint64(0) << true << SegmentList{}
                              << QString::fromUtf8("모든 구간을 지웠습니다");
  }
  void remove() {
    QFETCH(SegmentList, list);
    QFETCH(qint64, index);
    QFETCH(bool, accepted);
    QFETCH(SegmentList, after);
    QFETCH(QString, text);
    const seg::RemoveResult r = seg::decideRemove(list, index);
    QCOMPARE(r.accepted, accepted);
    QCOMPARE(r.segments, after);
    QCOMPARE(r.toast.text, text);
  }

  // A segment holds its start but not its end. The next segment is the first in the list that
  // starts after the time, and when there is none the search wraps to index 0.
  void lookup_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<qint64>("t");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("next");
    const SegmentList two{{10000, 20000}, {40000, 50000}};
    QTest::newRow("before first") << two << qint64(9999) << qint64(-1) << qint64(0);
    // At its own start the first segment is the current one and no longer the next, so the next is
    // index 1.
    QTest::newRow("first start") << two << qint64(10000) << qint64(0) << qint64(1);
    QTest::newRow("inside first") << two << qint64(19999) << qint64(0) << qint64(1);
    // The end at 20000 is already outside, so playback that reaches it is in no segment and moves
    // on to index 1.
    QTest::newRow("first end") << two << qint64(20000) << qint64(-1) << qint64(1);
    QTest::newRow("between") << two << qint64(30000) << qint64(-1) << qint64(1);
    QTest::newRow("second end wraps") << two << qint64(50000) << qint64(-1) << qint64(0);
    QTest::newRow("after all wraps") << two << qint64(55000) << qint64(-1) << qint64(0);
    QTest::newRow("single wraps to itself") << SegmentList{{1000, 2000}} << qint64(2000) << qint64(-1) << qint64(0);
    // Both segments contain 42000, and the first in the list wins though the other starts earlier.
    // No start lies after 42000, so the next one wraps to 0.
    QTest::newRow("list order") << SegmentList{{40000, 50000}, {10000, 45000}} << qint64(42000) << qint64(0) << qint64(0);
    QTest::newRow("empty") << SegmentList{} << qint64(0) << qint64(-1) << qint64(-1);
  }
  void lookup() {
    QFETCH(SegmentList, list);
    QFETCH(qint64, t);
    QFETCH(qint64, at);
    QFETCH(qint64, next);
    QCOMPARE(seg::segmentIndexAt(list, t), at);
    QCOMPARE(seg::nextSegmentIndex(list, t), next);
    // The -1 that segmentIndexAt() returns for no hit must fail validIndex(), and an index it
    // found must pass.
    QCOMPARE(seg::validIndex(list, at), at >= 0);
  }

  void total_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<qint64>("total");
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    QTest::newRow("empty") << SegmentList{} << qint64(0);
    QTest::newRow("two") << SegmentList{{1000, 2000}, {3000, 5500}} << qint64(3500);
    // Adding the two lengths would overflow a signed 64-bit integer, which is undefined in C++.
    // The sum has to stop at the largest value.
    QTest::newRow("saturates") << SegmentList{{0, most}, {0, most}} << most;
  }
  void total() {
    QFETCH(SegmentList, list);
    QFETCH(qint64, total);
    QCOMPARE(seg::segmentsTotal(list), total);
  }

  void key_data() {
    QTest::addColumn<QString>("mediaKey");
    QTest::addColumn<QString>("expected");
    QTest::newRow("media key") << kMediaKey << kSegmentsKey;
    QTest::newRow("none") << QString() << QString();
    // A prefix with nothing behind it names no file. The empty result keeps files without an
    // identity from sharing one record.
    QTest::newRow("prefix only") << QStringLiteral("position.") << QString();
    QTest::newRow("other text") << QStringLiteral("volume") << QString();
  }
  void key() {
    QFETCH(QString, mediaKey);
    QFETCH(QString, expected);
    QCOMPARE(seg::segmentsKey(mediaKey), expected);
  }

  void storedForm() {
    // The off state is written out, because a record without that entry loads as on.
    const QVariantMap expected{{"list", QVariantList{pair(ll(1000), ll(2000))}}, {"on", false}};
    QCOMPARE(seg::storedRecord({{1000, 2000}}, false), expected);
    const QVariantMap two{{"list", QVariantList{pair(ll(0), ll(500)), pair(ll(7000), ll(9000))}}, {"on", true}};
    QCOMPARE(seg::storedRecord({{0, 500}, {7000, 9000}}, true), two);
  }

  // The practice settings travel in two more keys, written only when they differ from plain
  // looping, so that a record without them is what an older program wrote and reads.
  void storedPractice() {
    const QVariantMap expected{{"list", QVariantList{pair(ll(1000), ll(2000))}}, {"on", true}, {"repeat", 2},
                               {"pause", ll(1000)}};
    QCOMPARE(seg::storedRecord({{1000, 2000}}, true, {2, 1000}), expected);
    // A repeat of 0 means repeating until the user moves on. It differs from the default of 1 and
    // so has to be stored, while a pause of 0 is the default and is left out.
    const QVariantMap endless{{"list", QVariantList{pair(ll(1000), ll(2000))}}, {"on", true}, {"repeat", 0}};
    QCOMPARE(seg::storedRecord({{1000, 2000}}, true, {0, 0}), endless);
    // The map returns its keys in sorted order, so this comparison does not depend on the order of
    // writing.
    QCOMPARE(seg::storedRecord({{1000, 2000}}, true, {}).keys(), (QStringList{"list", "on"}));
  }

  void loadPractice_data() {
    QTest::addColumn<QVariantMap>("extra");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<qint64>("pause");
    QTest::newRow("older record") << QVariantMap{} << 1 << qint64(0);
    QTest::newRow("three times, two seconds") << QVariantMap{{"repeat", 3}, {"pause", ll(2000)}} << 3 << qint64(2000);
    QTest::newRow("until moved on") << QVariantMap{{"repeat", 0}} << 0 << qint64(0);
    // An INI file gives numbers back as text, so digits in a string have to count as the number.
    QTest::newRow("ini strings") << QVariantMap{{"repeat", "5"}, {"pause", "5000"}} << 5 << qint64(5000);
    // Values outside the offered choices fall back to the defaults, 1 and 0, and not to the
    // nearest choice: 4 becomes neither 3 nor 5.
    QTest::newRow("values the menu does not offer")
        << QVariantMap{{"repeat", 4}, {"pause", ll(1500)}} << 1 << qint64(0);
    QTest::newRow("negative") << QVariantMap{{"repeat", -2}, {"pause", ll(-1000)}} << 1 << qint64(0);
    QTest::newRow("wrong types") << QVariantMap{{"repeat", true}, {"pause", QVariantList{ll(1000)}}} << 1 << qint64(0);
    QTest::newRow("text") << QVariantMap{{"repeat", "twice"}, {"pause", "1초"}} << 1 << qint64(0);
  }
  void loadPractice() {
    QFETCH(QVariantMap, extra);
    QFETCH(int, repeat);
    QFETCH(qint64, pause);
    // Off is chosen because a missing entry loads as on, so the last check can tell a value that
    // was read from a default.
    QVariantMap record{{"list", QVariantList{pair(ll(1000), ll(2000))}}, {"on", false}};
    record.insert(extra);
    const seg::LoadedSegments r = seg::loadSegments(record, {});
    QCOMPARE(r.practice.repeat, repeat);
    QCOMPARE(r.practice.pause, pause);
    // The segments read the same whatever the practice keys hold.
    QCOMPARE(r.segments, (SegmentList{{1000, 2000}}));
    QVERIFY(!r.on);
  }

  // Written through the settings store, read back from the INI file on disk; a record written
  // without them (an older program's) reads as plain looping.
  void practiceRoundTrip_data() {
    QTest::addColumn<int>("repeat");
    QTest::addColumn<qint64>("pause");
    QTest::newRow("twice, one second") << 2 << qint64(1000);
    QTest::newRow("until moved on, five seconds") << 0 << qint64(5000);
    QTest::newRow("plain looping") << 1 << qint64(0);
  }
  void practiceRoundTrip() {
    QFETCH(int, repeat);
    QFETCH(qint64, pause);
    auto &settings = platform::Settings::shared();
    seg::writeSegments(settings, kMediaKey, true, {{1000, 2000}, {5000, 9000}}, true, {repeat, pause});
    DiskCopy disk;
    QVERIFY(disk.settings);
    const seg::LoadedSegments fromDisk = seg::loadSegments(disk.settings->value(kSegmentsKey), {});
    QCOMPARE(fromDisk.segments, (SegmentList{{1000, 2000}, {5000, 9000}}));
    QCOMPARE(fromDisk.practice, (seg::Practice{repeat, pause}));
    QCOMPARE(seg::readSegments(settings, kMediaKey, true, {}).practice, (seg::Practice{repeat, pause}));
    // Leaves the practice argument at its default. The whole record is replaced, so the repeat and
    // pause written before must not survive in it.
    seg::writeSegments(settings, kMediaKey, true, {{1000, 2000}}, true);
    QCOMPARE(seg::readSegments(settings, kMediaKey, true, {}).practice, seg::Practice{});
  }

  void load_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariantList>("position");
    QTest::addColumn<SegmentList>("expected");
    QTest::addColumn<bool>("on");
    // An invalid second argument leaves the entry out altogether, which is a different case from
    // storing false.
    auto record = [](const QVariant &list, const QVariant &on = QVariant()) {
      QVariantMap m{{"list", list}};
      if (on.isValid()) m.insert("on", on);
      return QVariant(m);
    };
    // An older position record, whose second and third elements hold one segment, here 1000-2000.
    // Rows that pass it with an expected empty list show that it was not consulted.
    const QVariantList oldPair{ll(5000), ll(1000), ll(2000), ll(60000)};
    QTest::newRow("nothing") << QVariant() << QVariantList{} << SegmentList{} << true;
    QTest::newRow("off") << record(QVariantList{pair(ll(1000), ll(2000))}, false) << QVariantList{}
                         << SegmentList{{1000, 2000}} << false;
    QTest::newRow("no on entry") << record(QVariantList{pair(ll(1000), ll(2000))}) << QVariantList{}
                                 << SegmentList{{1000, 2000}} << true;
    QTest::newRow("empty, single, inverted")
        << record(QVariantList{pair(ll(5), ll(5)), QVariantList{ll(7)}, pair(ll(9), ll(3))}) << QVariantList{}
        << SegmentList{} << true;
    // Loading keeps the stored order and overlaps; joining them is left to normalizeSegments().
    QTest::newRow("stored order, no merge")
        << record(QVariantList{pair(ll(30000), ll(40000)), pair(ll(10000), ll(35000))}, true) << QVariantList{}
        << SegmentList{{30000, 40000}, {10000, 35000}} << true;
    // Spaces around the digits are ignored, and the text false switches off. Taken merely as
    // non-empty text it would count as on.
    QTest::newRow("ini strings")
        << record(QVariantList{QStringList{"1000", "2000"}, QStringList{" 3000", "4000 "}}, QStringLiteral("false"))
        << QVariantList{} << SegmentList{{1000, 2000}, {3000, 4000}} << false;
    QTest::newRow("on as text") << record(QVariantList{pair("0", "900")}, QStringLiteral("true")) << QVariantList{}
                                << SegmentList{{0, 900}} << true;
    QTest::newRow("on as zero") << record(QVariantList{pair(0, 900)}, QStringLiteral("0")) << QVariantList{}
                                << SegmentList{{0, 900}} << false;
    // Each bad entry is dropped alone, and the good one, 100-200, survives among them. A boolean
    // must not pass as 1, an empty variant not as 0, and neither NaN nor infinity may be converted
    // to an integer.
    QTest::newRow("wrong types")
        << record(QVariantList{pair("abc", ll(2000)), pair(true, ll(5000)), pair(ll(1000), QVariantList{ll(2)}),
                               QStringLiteral("1000,2000"), ll(42), QVariantMap{{"start", 1}, {"end", 2}},
                               pair(QVariant(), ll(10)), pair(ll(100), ll(200)), pair(std::nan(""), 5.0),
                               pair(0.0, std::numeric_limits<double>::infinity())})
        << QVariantList{} << SegmentList{{100, 200}} << true;
    // A negative start drops the entry; it is not moved up to 0, which would have made 0-2000 of
    // the first one.
    QTest::newRow("negative start") << record(QVariantList{pair(ll(-500), ll(2000)), pair(ll(-9), ll(-1))})
                                    << QVariantList{} << SegmentList{} << true;
    QTest::newRow("odd lengths") << record(QVariantList{QVariantList{ll(1), ll(2), ll(3)}, QVariantList{}})
                                 << QVariantList{} << SegmentList{} << true;
    // Fractions are cut off and not rounded, in numbers as in text: 3000.9 becomes 3000.
    QTest::newRow("fractional") << record(QVariantList{pair(1000.0, 2000.5), pair("3000.9", "4000")}) << QVariantList{}
                                << SegmentList{{1000, 2000}, {3000, 4000}} << true;
    // These values have to be read as integers. A double has too few digits for them: both would
    // become the same number, and the segment would be empty.
    QTest::newRow("largest times")
        << record(QVariantList{pair("9223372036854775806", "9223372036854775807")}) << QVariantList{}
        << SegmentList{{9223372036854775806LL, 9223372036854775807LL}} << true;
    // Any record that is a map replaces the old slots, even without a list in it. Otherwise a file
    // could get back a segment from its older record.
    QTest::newRow("no list entry") << QVariant(QVariantMap{{"on", false}}) << oldPair << SegmentList{} << false;
    QTest::newRow("list is text") << record(QStringLiteral("1000,2000")) << oldPair << SegmentList{} << true;
    QTest::newRow("empty record beats old slots") << record(QVariantList{}) << oldPair << SegmentList{} << true;
    // A value that is not a map does not count as a record, so the old slots are used.
    QTest::newRow("record not a dictionary") << QVariant(QStringLiteral("x")) << oldPair << SegmentList{{1000, 2000}}
                                             << true;
    QTest::newRow("old slots") << QVariant() << oldPair << SegmentList{{1000, 2000}} << true;
    QTest::newRow("old slots as text") << QVariant() << QVariantList{"5000", "1000", "2000", "60000"}
                                       << SegmentList{{1000, 2000}} << true;
    // Three elements are enough, since the segment ends with the third.
    QTest::newRow("old slots, three elements") << QVariant() << QVariantList{ll(0), ll(0), ll(700)}
                                               << SegmentList{{0, 700}} << true;
    // Here -1 in both slots means that the position record carries no segment.
    QTest::newRow("saved record") << QVariant() << QVariantList{ll(5000), ll(-1), ll(-1), ll(60000)} << SegmentList{}
                                  << true;
    QTest::newRow("two elements") << QVariant() << QVariantList{ll(5000), ll(1000)} << SegmentList{} << true;
    QTest::newRow("old slots equal") << QVariant() << QVariantList{ll(0), ll(2000), ll(2000)} << SegmentList{}
                                     << true;
    QTest::newRow("old slots inverted") << QVariant() << QVariantList{ll(0), ll(2000), ll(1000)} << SegmentList{}
                                        << true;
    QTest::newRow("old slots not numbers") << QVariant() << QVariantList{ll(0), "x", ll(2000)} << SegmentList{}
                                           << true;
  }
  void load() {
    QFETCH(QVariant, stored);
    QFETCH(QVariantList, position);
    QFETCH(SegmentList, expected);
    QFETCH(bool, on);
    const seg::LoadedSegments r = seg::loadSegments(stored, position);
    QCOMPARE(r.segments, expected);
    QCOMPARE(r.on, on);
  }

  // With segments on, a remembered position inside one is kept and no segment is named active. Any
  // other position is replaced by the start of the list's first segment, index 0. Fast input is
  // expected just where no segments are in force.
  void loadStart_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<bool>("on");
    QTest::addColumn<qint64>("restore");
    QTest::addColumn<qint64>("expectedRestore");
    QTest::addColumn<qint64>("active");
    QTest::addColumn<bool>("fastInput");
    const SegmentList two{{10000, 20000}, {40000, 50000}};
    QTest::newRow("inside") << two << true << qint64(15000) << qint64(15000) << qint64(-1) << false;
    QTest::newRow("inside second") << two << true << qint64(40000) << qint64(40000) << qint64(-1) << false;
    QTest::newRow("between") << two << true << qint64(30000) << qint64(10000) << qint64(0) << false;
    // The end does not belong to the segment, so 20000 counts as outside. Playback starts at the
    // first segment and not at the next one, 40000.
    QTest::newRow("at an end") << two << true << qint64(20000) << qint64(10000) << qint64(0) << false;
    QTest::newRow("nothing remembered") << two << true << qint64(-1) << qint64(10000) << qint64(0) << false;
    // First means first in the list: 40000 is chosen although another segment starts at 10000.
    QTest::newRow("first in stored order") << SegmentList{{40000, 50000}, {10000, 20000}} << true << qint64(30000)
                                           << qint64(40000) << qint64(0) << false;
    // With segments off the position stays as remembered, even though it lies between two of them.
    QTest::newRow("segments off") << two << false << qint64(30000) << qint64(30000) << qint64(-1) << true;
    QTest::newRow("no segments") << SegmentList{} << true << qint64(5000) << qint64(5000) << qint64(-1) << true;
  }
  void loadStart() {
    QFETCH(SegmentList, list);
    QFETCH(bool, on);
    QFETCH(qint64, restore);
    QFETCH(qint64, expectedRestore);
    QFETCH(qint64, active);
    QFETCH(bool, fastInput);
    const seg::LoadStart r = seg::loadStart(list, on, restore);
    QCOMPARE(r.restore, expectedRestore);
    QCOMPARE(r.activeSegment, active);
    QCOMPARE(r.fastInput, fastInput);
  }

  // Written through the settings store, read back from the INI file on disk.
  void roundTrip_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<bool>("on");
    QTest::newRow("one, off") << SegmentList{{1000, 2000}} << false;
    QTest::newRow("unsorted, on") << SegmentList{{30000, 40000}, {0, 500}, {3600000, 3700000}} << true;
    // The end is far beyond 32 bits, so a narrower conversion on the way to the file or back would
    // show.
    QTest::newRow("large") << SegmentList{{0, 9000000000000LL}} << true;
  }
  void roundTrip() {
    QFETCH(SegmentList, list);
    QFETCH(bool, on);
    auto &settings = platform::Settings::shared();
    seg::writeSegments(settings, kMediaKey, true, list, on);
    DiskCopy disk;
    QVERIFY(disk.settings);
    QVERIFY(disk.settings->contains(kSegmentsKey));
    const seg::LoadedSegments fromDisk = seg::loadSegments(disk.settings->value(kSegmentsKey), {});
    QCOMPARE(fromDisk.segments, list);
    QCOMPARE(fromDisk.on, on);
    const seg::LoadedSegments fromStore = seg::readSegments(settings, kMediaKey, true, {});
    QCOMPARE(fromStore.segments, list);
    QCOMPARE(fromStore.on, on);
    // The record exists at this point, yet with remembering off the reader has to return nothing
    // from it.
    QCOMPARE(seg::readSegments(settings, kMediaKey, false, {}).segments, SegmentList{});
  }

  // Removing the last segment removes the record; the old position slots count again.
  void removeLastDeletesKey() {
    auto &settings = platform::Settings::shared();
    // Plants an old segment, 1000-2000, unlike the one written next, so the last check can tell
    // which record was read.
    settings.setValue(kMediaKey, QVariantList{ll(5000), ll(1000), ll(2000), ll(60000)});
    seg::writeSegments(settings, kMediaKey, true, {{7000, 9000}}, true);
    QVERIFY(settings.contains(kSegmentsKey));
    const seg::RemoveResult r = seg::decideRemove({{7000, 9000}}, 0);
    QVERIFY(r.accepted);
    // Writing an empty list deletes the key instead of storing an empty record, which would go on
    // hiding the old slots.
    seg::writeSegments(settings, kMediaKey, true, r.segments, true);
    QVERIFY(!settings.contains(kSegmentsKey));
    DiskCopy disk;
    QVERIFY(disk.settings);
    QVERIFY(!disk.settings->contains(kSegmentsKey));
    // After the trip through the file the four numbers are text, so the list type has to be evened
    // out first.
    const QVariantList position = asList(disk.settings->value(kMediaKey));
    QCOMPARE(position.size(), 4);
    QCOMPARE(seg::loadSegments(disk.settings->value(kSegmentsKey), position).segments, (SegmentList{{1000, 2000}}));
  }

  void nothingWrittenWithoutMemory_data() {
    QTest::addColumn<QString>("mediaKey");
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember off") << kMediaKey << false;
    QTest::newRow("no key") << QString() << true;
  }
  void nothingWrittenWithoutMemory() {
    QFETCH(QString, mediaKey);
    QFETCH(bool, remember);
    auto &settings = platform::Settings::shared();
    seg::writeSegments(settings, mediaKey, remember, {{1000, 2000}}, true);
    QVERIFY(!settings.contains(kSegmentsKey));
    // Looks for the prefix and not just the known key, so a record written under a bare prefix for
    // the empty media key would be found too.
    QVERIFY(!settings.allKeys().filter(QStringLiteral("segments.")).size());
    // An existing record stays when the memory is off (nothing is removed either).
    seg::writeSegments(settings, kMediaKey, true, {{1000, 2000}}, true);
    // With a valid key and remembering on, an empty list deletes the record. Here one of the two
    // is missing, so the call must leave the record written above in place.
    seg::writeSegments(settings, mediaKey, remember, {}, true);
    QVERIFY(settings.contains(kSegmentsKey));
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestSegmentRules)
#include "tst_segment_rules.moc"
