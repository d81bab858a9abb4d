// The segment list as clipboard text: the copy's lines, and what a pasted text of each form (and
// of no form at all) adds to a file's segments.
#include "segments/segment_list_text.h"
#include "test_env.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QtTest>

using seg::Segment;
using seg::SegmentList;

namespace seg {
QDebug operator<<(QDebug d, const Segment &s) {
  QDebugStateSaver saver(d);
  d.nospace() << "[" << s.start << ", " << s.end << "]";
  return d;
}
}  // namespace seg

namespace {
constexpr qint64 kMinute = 60000;
constexpr qint64 kLength = 10 * kMinute;  // the file the text is pasted into
}  // namespace

class TestSegmentListText : public QObject {
  Q_OBJECT
 private slots:
  void copyLines_data() {
    QTest::addColumn<SegmentList>("list");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << SegmentList{{12480, 18200}} << QStringLiteral("0:12.480 - 0:18.200");
    QTest::newRow("two, whole seconds") << SegmentList{{0, 1000}, {61005, 125000}}
                                        << QStringLiteral("0:00.000 - 0:01.000\n1:01.005 - 2:05.000");
    QTest::newRow("an hour and more") << SegmentList{{3599999, 3723456}}
                                      << QStringLiteral("59:59.999 - 1:02:03.456");
  }
  void copyLines() {
    QFETCH(SegmentList, list);
    QFETCH(QString, text);
    const seg::CopyResult r = seg::decideCopy(list);
    QVERIFY(r.accepted);
    QCOMPARE(r.text, text);
    QCOMPARE(r.toast.text, QStringLiteral("구간 %1개를 복사했습니다").arg(list.size()));
    // What is copied reads back as the same segments (within a file long enough for them).
    QCOMPARE(seg::parseSegmentList(r.text, 2 * 3600000), list);
  }

  void nothingToCopy() {
    const seg::CopyResult r = seg::decideCopy({});
    QVERIFY(!r.accepted);
    QVERIFY(r.text.isEmpty());
    QVERIFY(r.toast.text.isEmpty());
  }

  // Each form with good and bad lines, in a 10-minute file.
  void parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<SegmentList>("expected");
    // The program's own lines.
    QTest::newRow("own lines") << "0:12.480 - 0:18.200\n1:00.000 - 1:30.500\n" << SegmentList{{12480, 18200}, {60000, 90500}};
    QTest::newRow("own lines, dashes and spaces") << "  0:12.5 – 0:18  \r\n0:20-0:25.25\n0:30 ~ 0:40"
                                                  << SegmentList{{12500, 18000}, {20000, 25250}, {30000, 40000}};
    QTest::newRow("own lines, hours") << "0:00:10.000 - 0:00:20.000" << SegmentList{{10000, 20000}};
    QTest::newRow("own line reversed") << "0:18.200 - 0:12.480\n0:01 - 0:03" << SegmentList{{1000, 3000}};
    QTest::newRow("own line shorter than a mark") << "0:10.000 - 0:10.499\n0:11.000 - 0:11.500"
                                                  << SegmentList{{11000, 11500}};
    QTest::newRow("own line past the end") << "12:00 - 13:00\n9:00 - 11:00"
                                           << SegmentList{{9 * kMinute, kLength - 700}};
    QTest::newRow("own line with bad seconds") << "0:75 - 0:80\n1:02:75 - 1:03:00\n0:01 - 0:02" << SegmentList{{1000, 2000}};
    // Chapter lists: each chapter runs to the next, the last to the end of the file.
    QTest::newRow("chapters") << "0:00 처음\n0:12 제목\n1:30 Verse 2\n"
                              << SegmentList{{0, 11999}, {12000, 89999}, {90000, kLength - 700}};
    QTest::newRow("chapters, a time going back") << "0:00 a\n2:00 b\n1:00 c\n3:00 d"
                                                 << SegmentList{{0, 119999}, {60000, 179999}, {180000, kLength - 700}};
    QTest::newRow("chapter past the end") << "0:00 a\n9:59.500 b\n20:00 c" << SegmentList{{0, kLength - 700}};
    QTest::newRow("chapter, untitled, among prose") << "Timestamps:\n0:10\nsee 0:30 below\n0:40 end"
                                                    << SegmentList{{10000, 39999}, {40000, kLength - 700}};
    // CSV rows in seconds.
    QTest::newRow("csv") << "12.48,18.2,첫 문장\n30,45\n" << SegmentList{{12480, 18200}, {30000, 45000}};
    QTest::newRow("csv, header and spaces") << "start,end,name\n 1 , 2.5 , a, b\n" << SegmentList{{1000, 2500}};
    QTest::newRow("csv, negative and reversed") << "-5,10\n10,-5\n20,10\n+1,3\n1e3,2e3\n3,4" << SegmentList{{3000, 4000}};
    QTest::newRow("csv past the end") << "590,700\n700,800" << SegmentList{{590000, kLength - 700}};
    // Several forms in one text, kept in text order (the merge comes later).
    QTest::newRow("mixed") << "100,110\n0:05.000 - 0:06.000\n0:00 intro" << SegmentList{{100000, 110000}, {5000, 6000}, {0, kLength - 700}};
    // Nothing usable.
    QTest::newRow("empty") << "" << SegmentList{};
    QTest::newRow("blank lines") << "\n \n\t\n" << SegmentList{};
    QTest::newRow("prose") << "hello, world\nno times here: at all" << SegmentList{};
    QTest::newRow("far future") << "99999999:00 - 99999999:10\n999999999999,9999999999999\n9999999999999999999,1"
                                << SegmentList{};
    QTest::newRow("too many digits") << "1234567890123:00 - 1234567890123:30" << SegmentList{};
  }
  void parse() {
    QFETCH(QString, text);
    QFETCH(SegmentList, expected);
    QCOMPARE(seg::parseSegmentList(text, kLength), expected);
  }

  // Without a known length nothing fits the file.
  void unknownLength() { QCOMPARE(seg::parseSegmentList(u"0:01 - 0:05", 0), SegmentList{}); }

  // The paste merges by the marking rules, keeps what was there, and adds nothing from a text
  // without segments.
  void paste_data() {
    QTest::addColumn<SegmentList>("current");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<SegmentList>("after");
    QTest::addColumn<QString>("toast");
    const SegmentList two{{10000, 20000}, {40000, 50000}};
    QTest::newRow("into an empty file") << SegmentList{} << "0:01 - 0:02\n0:03 - 0:04" << true
                                        << SegmentList{{1000, 2000}, {3000, 4000}} << "구간 2개를 추가했습니다";
    QTest::newRow("overlapping ones merge") << two << "0:15 - 0:45\n0:30 - 0:35" << true
                                            << SegmentList{{10000, 50000}} << "구간 2개를 추가했습니다";
    QTest::newRow("sorted in") << two << "0:01 - 0:02" << true
                               << SegmentList{{1000, 2000}, {10000, 20000}, {40000, 50000}} << "구간 1개를 추가했습니다";
    QTest::newRow("touching merges") << two << "20,25" << true << SegmentList{{10000, 25000}, {40000, 50000}}
                                     << "구간 1개를 추가했습니다";
    QTest::newRow("nothing usable") << two << "0:30 - 0:20\n12:00 - 13:00\n-1,-2" << false << two
                                    << "붙여넣을 구간이 없습니다";
    QTest::newRow("empty text") << two << "" << false << two << "붙여넣을 구간이 없습니다";
  }
  void paste() {
    QFETCH(SegmentList, current);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(SegmentList, after);
    QFETCH(QString, toast);
    const seg::PasteResult r = seg::decidePaste(current, text, kLength);
    QCOMPARE(r.accepted, accepted);
    QCOMPARE(r.segments, after);
    QCOMPARE(r.toast.text, toast);
  }

  // Text of any size or content: at most what fits the file comes out, and the reading stops
  // at its bounds instead of going through all of it.
  void boundedInput_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("10 MB of binary") << 0;
    QTest::newRow("100,000 good lines") << 1;
    QTest::newRow("one 10 MB line") << 2;
    QTest::newRow("lines past the bounds") << 3;
  }
  void boundedInput() {
    QFETCH(int, kind);
    QString text;
    SegmentList expected;
    if (kind == 0) {
      QByteArray bytes(10 * 1024 * 1024, Qt::Uninitialized);
      QRandomGenerator rng(43);
      for (char &c : bytes) c = char(rng.bounded(256));
      text = QString::fromLatin1(bytes);
    } else if (kind == 1) {
      // Every line a 500 ms segment one second apart: the file holds the first 599.
      for (int i = 0; i < 100000; ++i) text += QStringLiteral("%1,%2.5\n").arg(i).arg(i);
      for (int i = 0; i < 599; ++i) expected << Segment{i * 1000LL, i * 1000LL + 500};
    } else if (kind == 2) {
      // The good line comes after the characters read.
      text = QString(10 * 1024 * 1024, u'7') + QStringLiteral("\n0:01 - 0:02");
    } else {
      // Good lines beyond the characters read are not looked at.
      text = QString(seg::kPasteCharsRead, u'\n') + QStringLiteral("0:01 - 0:02");
    }
    const SegmentList got = seg::parseSegmentList(text, kLength);
    if (kind == 0) {
      for (const Segment &s : got) QVERIFY(s.start >= 0 && s.end <= kLength - 700 && s.end - s.start >= 500);
    } else {
      QCOMPARE(got, expected);
    }
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestSegmentListText)
#include "tst_segment_list_text.moc"
