// Practising with segments on the real engine: the passes each segment gets and their order as
// the picture shows it, the hold between two passes, the stored settings, and segment lists
// copied from one file and pasted into another.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "child_process.h"
#include "core/video_frames.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_list_text.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/hover_button.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
const seg::SegmentList kTwo{{2000, 4000}, {6000, 8000}};

// What the stage showed meanwhile: the passes in their order (from the picture clock's time, a pass
// being a run of times within one segment from near its start to near its end), the gaps between
// two new pictures longer than 0.3 s, and the toasts.
struct Watched {
  QList<qint64> passes;
  QList<double> gaps;  // seconds
  QStringList toasts;
  QString describe() const {
    QStringList g;
    for (double gap : gaps) g << QString::number(gap, 'f', 2);
    QStringList order;
    for (qint64 s : passes) order << QString::number(s);
    return QString("passes %1; gaps %2; toasts %3").arg(order.join(' '), g.join(' '), toasts.join(" | "));
  }
};
}  // namespace

class TestSegmentPractice : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString clip, shorter, transport;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  // The file's segments and practice; its remembered position goes, so that it starts at the first.
  static void store(const QString &file, const seg::SegmentList &list, const seg::Practice &practice = {}) {
    platform::Settings::shared().remove(mediaKey(file));
    seg::writeSegments(platform::Settings::shared(), mediaKey(file), true, list, true, practice);
    platform::Settings::shared().sync();
  }
  static seg::LoadedSegments stored(const QString &file) {
    return seg::readSegments(platform::Settings::shared(), mediaKey(file), true, {});
  }
  void open(const QString &file) {
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(file)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player->playing() && p->length() > 0, 15000);
  }
  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }
  quint64 jumps() const { return access.loop().swaps + access.loop().waits + access.loop().seeks; }

  // Watches the stage until `count` whole passes were seen or the time ran out. New pictures are
  // those of the main engine player (the one shown), not repeats of the one before; a switch of
  // players shows the other one's picture at once.
  Watched watch(int count, int timeoutMs) {
    Watched w;
    qint64 segment = -1, first = -1, lastIn = -1;
    const auto close = [&] {
      if (segment < 0) return;
      const seg::Segment &s = access.segmentState().segments.at(segment);
      if (first <= s.start + 700 && lastIn >= s.end - 700) w.passes << segment;
    };
    const EnginePlayer *shown = nullptr;
    quint64 serial = 0;
    double lastPicture = 0;
    const auto picture = [&](double at) {
      if (lastPicture > 0 && at - lastPicture > 0.3) w.gaps << at - lastPicture;
      lastPicture = std::max(lastPicture, at);
    };
    QElapsedTimer clock;
    clock.start();
    while (w.passes.size() < count && clock.elapsed() < timeoutMs) {
      QTest::qWait(10);
      if (access.window()->toastVisible() && (w.toasts.isEmpty() || w.toasts.last() != access.window()->toastText()))
        w.toasts << access.window()->toastText();
      const EnginePlayer *main = access.session().player.get();
      if (!main || !main->frames()) continue;
      const double now = platform::uptime();
      if (main != shown) {
        shown = main;
        serial = main->frames()->newestShown().serial;
        picture(now);
      } else {
        for (const ShownRecord &r : main->frames()->shownAfter(serial)) {
          serial = r.serial;
          if (!r.repeat) picture(r.at);
        }
      }
      const qint64 t = p->position();
      const qint64 in = seg::segmentIndexAt(access.segmentState().segments, t);
      if (in < 0) continue;
      if (in != segment || t < lastIn - 500) {
        close();
        segment = in;
        first = t;
      }
      lastIn = t;
    }
    close();
    return w;
  }
  // The order of passes from the first one seen: segment 0 `repeat` times, then segment 1 as often.
  static QList<qint64> expectedOrder(int repeat, int count) {
    QList<qint64> out;
    for (int i = 0; out.size() < count; ++i) out << qint64((i / repeat) % 2);
    return out;
  }

 private slots:
  void initTestCase() {
    clip = media.filePath("practice.mp4");
    QVERIFY(!testmedia::videoClip(clip, 12, "320x240").isEmpty());
    shorter = media.filePath("shorter.mp4");
    QVERIFY(!testmedia::videoClip(shorter, 7, "320x240").isEmpty());
    transport = media.filePath("practice.ts");
    QVERIFY(!testmedia::videoClip(transport, 12, "320x240",
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a",
                                   "aac", "-shortest", "-f", "mpegts"})
                 .isEmpty());
    QVERIFY(playerfixture::startPlayer(p, access));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }
  void cleanup() { emptyPlaylist(); }

  // Each segment plays its passes before the next, as the picture shows; the repeats are switches
  // to the spare like the other jumps, and the picture never stands still between passes.
  void repeats_data() {
    QTest::addColumn<int>("repeat");
    QTest::newRow("once") << 1;
    QTest::newRow("twice") << 2;
    QTest::newRow("three times") << 3;
  }
  void repeats() {
    QFETCH(int, repeat);
    store(clip, kTwo, {repeat, 0});
    open(clip);
    QCOMPARE(access.segmentState().practice.repeat, repeat);
    const quint64 swaps = access.loop().swaps, before = jumps();
    const int count = 2 * repeat + 1;
    const Watched w = watch(count, 40000 * testenv::slowdown());
    QVERIFY2(w.passes == expectedOrder(repeat, count), qPrintable(w.describe()));
    // The first jumps may come before the spare is ready; the rest are switches, without a stall.
    const quint64 made = jumps() - before;
    QVERIFY2(made >= quint64(count - 1) && access.loop().swaps - swaps + 2 >= made,
             qPrintable(QString("%1 jumps, %2 swaps").arg(made).arg(access.loop().swaps - swaps)));
    int stalls = 0;
    for (double gap : w.gaps) stalls += gap > 0.6 ? 1 : 0;
    QVERIFY2(stalls <= 2, qPrintable(w.describe()));
    QCOMPARE(access.loop().holds, quint64(0));
  }

  // A hold between two passes: the picture stands still for the pause (and the play button still
  // shows playing, the toast counts the hold down), then the next pass starts by a switch. With a
  // repeat count too, the passes keep their order. The hold is wall time, whatever the rate, and
  // a transport stream (whose pictures run ahead of the engine's reading) holds as long.
  void holds_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<float>("rate");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<qint64>("pause");
    QTest::newRow("one second") << "practice.mp4" << 1.0f << 1 << qint64(1000);
    QTest::newRow("twice, two seconds") << "practice.mp4" << 1.0f << 2 << qint64(2000);
    QTest::newRow("one second at half speed") << "practice.mp4" << 0.5f << 1 << qint64(1000);
    QTest::newRow("one second at one and a half") << "practice.mp4" << 1.5f << 1 << qint64(1000);
    QTest::newRow("one second in a transport stream") << "practice.ts" << 1.0f << 1 << qint64(1000);
  }
  void holds() {
    QFETCH(QString, file);
    QFETCH(float, rate);
    QFETCH(int, repeat);
    QFETCH(qint64, pause);
    const QString path = media.filePath(file);
    store(path, kTwo, {repeat, pause});
    open(path);
    p->setSpeed(rate);
    const auto normalSpeed = qScopeGuard([this] { p->setSpeed(1.0f); });
    const quint64 holds = access.loop().holds, swaps = access.loop().swaps;
    bool playingShown = true;
    QTimer seen;
    connect(&seen, &QTimer::timeout, this, [&] {
      if (access.loop().holding() && (access.window()->bigPlay->isVisible() || access.window()->playButton->symbolName() != "pause.fill"))
        playingShown = false;
    });
    seen.start(20);
    const int count = 2 * repeat + 1;
    const Watched w = watch(count, 60000 * testenv::slowdown());
    seen.stop();
    QVERIFY2(w.passes == expectedOrder(repeat, count), qPrintable(w.describe()));
    // Between every two passes the picture stood still for the pause, not much longer.
    const double seconds = double(pause) / 1000.0;
    int held = 0;
    for (double gap : w.gaps) {
      if (gap >= seconds - 0.15) ++held;
      QVERIFY2(gap < seconds + 1.5, qPrintable(w.describe()));
    }
    QVERIFY2(held >= count - 1, qPrintable(w.describe()));
    QVERIFY(access.loop().holds - holds >= quint64(count - 1));
    // The holds end in switches (the first one may come before the spare is ready).
    QVERIFY2(access.loop().swaps - swaps >= quint64(count - 2), qPrintable(QString::number(access.loop().swaps - swaps)));
    QVERIFY2(w.toasts.contains(QString::fromUtf8(seg::kHoldText).arg(pause / 1000)), qPrintable(w.describe()));
    if (pause >= 2000) QVERIFY2(w.toasts.contains(QString::fromUtf8(seg::kHoldText).arg(1)), qPrintable(w.describe()));
    QVERIFY(playingShown);
  }

  // Space during a hold pauses: the hold does not run out while paused, the next pass does not
  // start; Space again lets the rest of the hold run and the next pass begin.
  void spaceDuringHold() {
    store(clip, kTwo, {1, 2000});
    open(clip);
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().holding(), 15000 * testenv::slowdown());
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Space);
    QVERIFY(access.loop().holdPaused());
    const qint64 active = access.segmentState().activeSegment;
    const EnginePlayer *main = access.session().player.get();
    const quint64 serial = main->frames()->newestShown().serial;
    QTest::qWait(3000);
    QVERIFY(access.loop().holdPaused());
    QCOMPARE(access.session().player.get(), main);
    QCOMPARE(access.segmentState().activeSegment, active);
    for (const ShownRecord &r : main->frames()->shownAfter(serial)) QVERIFY(r.repeat);
    QVERIFY(access.window()->bigPlay->isVisible());
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Space);
    QVERIFY(access.loop().holding());
    QTRY_VERIFY_WITH_TIMEOUT(!access.loop().holding() && access.session().player->playing(), 5000 * testenv::slowdown());
    QTRY_VERIFY_WITH_TIMEOUT(seg::segmentIndexAt(kTwo, p->position()) == 1 - active, 5000 * testenv::slowdown());
  }

  // The seek log of the real program: the order of the jump targets, the repeats and the holds'
  // ends as switches.
  void seekLog_data() {
    QTest::addColumn<int>("repeat");
    QTest::addColumn<qint64>("pause");
    QTest::newRow("twice") << 2 << qint64(0);
    QTest::newRow("a second's hold") << 1 << qint64(1000);
  }
  void seekLog() {
    QFETCH(int, repeat);
    QFETCH(qint64, pause);
    store(clip, kTwo, {repeat, pause});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NAVELTA_SEEK_TEST", ".");
    const QString err = testproc::runPlayer(clip, env, 20000);
    QVERIFY2(!err.isEmpty(), "the program did not start or did not end");
    static const QRegularExpression jump(R"(segment end at (\d+) -> (\d+) \((swap|wait|seek)\)|hold ends -> (\d+) \((swap|wait|seek)\))");
    QList<qint64> targets;
    QStringList modes;
    for (auto it = jump.globalMatch(err); it.hasNext();) {
      const auto m = it.next();
      targets << (m.captured(2).isEmpty() ? m.captured(4) : m.captured(2)).toLongLong();
      modes << (m.captured(3).isEmpty() ? m.captured(5) : m.captured(3));
    }
    QVERIFY2(targets.size() >= 4, qPrintable(err.right(3000)));
    // From the first segment's start: after each pass the segment itself or the other one.
    QList<qint64> expected;
    for (qsizetype i = 1; expected.size() < targets.size(); ++i) expected << kTwo.at((i / repeat) % 2).start;
    QCOMPARE(targets, expected);
    for (int i = 2; i < modes.size(); ++i) QVERIFY2(modes.at(i) == "swap", qPrintable(modes.join(' ')));
    const int holds = int(err.count(QStringLiteral(" hold 1000 ms before ")));
    QCOMPARE(holds > 0, pause > 0);
  }

  // The settings are stored with the segments and come back with the file; the menu and the
  // segment button's tooltip show them; a record without them is plain looping.
  void storedWithTheFile() {
    store(clip, kTwo);
    open(clip);
    QCOMPARE(access.segmentState().practice, seg::Practice{});
    QCOMPARE(access.window()->loopButton->toolTip(), QStringLiteral("구간 2개 · 총 0:04"));
    access.setRepeat(3);
    access.setPause(2000);
    QCOMPARE(stored(clip).practice, (seg::Practice{3, 2000}));
    QCOMPARE(access.window()->loopButton->toolTip(), QStringLiteral("구간 2개 · 총 0:04 · 구간마다 3번 · 구간 사이 2초 쉬기"));
    QCOMPARE(stored(clip).segments, kTwo);
    // The menu's choices, checked as set.
    QStringList repeats, pauses;
    QTimer::singleShot(300, [&] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction *a : menu->actions()) {
        if (!a->menu()) continue;
        QStringList *into = a->text() == QStringLiteral("구간마다 반복") ? &repeats
                            : a->text() == QStringLiteral("구간 사이 쉬기") ? &pauses : nullptr;
        if (!into) continue;
        for (QAction *c : a->menu()->actions()) *into << c->text() + (c->isChecked() ? "*" : "");
      }
      menu->close();
    });
    access.window()->loopButton->click();
    QCOMPARE(repeats, (QStringList{"1번", "2번", "3번*", "5번", "계속"}));
    QCOMPARE(pauses, (QStringList{"쉬지 않음", "1초", "2초*", "3초", "5초"}));
    // Opened again, the file brings them back.
    emptyPlaylist();
    open(clip);
    QCOMPARE(access.segmentState().practice, (seg::Practice{3, 2000}));
    // An older record, without the keys.
    emptyPlaylist();
    platform::Settings::shared().setValue(seg::segmentsKey(mediaKey(clip)),
                                          QVariantMap{{"list", QVariantList{QVariantList{2000LL, 4000LL}}}, {"on", true}});
    open(clip);
    QCOMPARE(access.segmentState().segments, (seg::SegmentList{{2000, 4000}}));
    QCOMPARE(access.segmentState().practice, seg::Practice{});
  }

  // Copied from one file with the shortcut, pasted into a shorter one: what fits the file is added
  // and stored, beside the segments it had; text without a segment changes nothing.
  void copyThenPaste() {
    store(clip, kTwo);
    open(clip);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0:02.000 - 0:04.000\n0:06.000 - 0:08.000"));
    QCOMPARE(access.window()->toastText(), QStringLiteral("구간 2개를 복사했습니다"));

    // The shorter file (7 s) has a segment of its own; of the second copied one only 300 ms lie
    // before its end guard, less than a mark may make.
    store(shorter, {{500, 1500}});
    emptyPlaylist();
    open(shorter);
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(access.window()->toastText(), QStringLiteral("구간 1개를 추가했습니다"));
    QCOMPARE(access.segmentState().segments, (seg::SegmentList{{500, 1500}, {2000, 4000}}));
    QCOMPARE(stored(shorter).segments, access.segmentState().segments);
    QVERIFY(access.segmentState().live());

    // Bad text: nothing is added and the stored record stays.
    for (const QString &bad : {QString(), QStringLiteral("0:05 - 0:03\n9:00 - 9:30\n-1,-2\nhello"),
                               QString(200000, QChar(0xFFFD))}) {
      QGuiApplication::clipboard()->setText(bad);
      access.pasteSegments();
      QCOMPARE(access.window()->toastText(), QStringLiteral("붙여넣을 구간이 없습니다"));
      QCOMPARE(access.segmentState().segments, (seg::SegmentList{{500, 1500}, {2000, 4000}}));
      QCOMPARE(stored(shorter).segments, access.segmentState().segments);
    }
    // Pasted segments play like marked ones: the loop goes on over the new list.
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().clockRunning(), 5000);
  }
};

NAVELTA_TEST_MAIN(TestSegmentPractice)
#include "tst_segment_practice.moc"
