// Segment looping with the real engine: the spare player takes over at segment ends, carries the
// user's settings, follows a new start mark, and goes away wherever the segments stop.
#include "core/player.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_playback.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include "child_process.h"
#include <QRegularExpression>
#include <QScreen>
#include "ui/playlist_table.h"
#include <QTemporaryDir>
#include <QtTest>

class TestSegmentLoop : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString mp4, ts, other;
  Player *p = nullptr;

  static void storeSegments(const QString &file, const seg::SegmentList &list) {
    seg::writeSegments(platform::Settings::shared(), mediaKey(file), true, list, true);
    platform::Settings::shared().sync();
  }
  // Loads the file with two segments and waits until it plays inside the first one.
  void loop(const QString &file) {
    storeSegments(file, {{2000, 5000}, {9000, 12000}});
    const qint64 g = p->generation;
    p->addURLs({QUrl::fromLocalFile(file)});
    QTRY_VERIFY_WITH_TIMEOUT(p->generation != g && p->session.player, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->session.player->playing() && p->segmentState.activeSegment >= 0, 10000);
    QVERIFY(p->segmentState.live());
  }
  // Runs the real program on the file with the test script for ms and ends it as the desktop
  // does; its diagnostics, or nothing when it did not start or did not end.
  static QString runProgram(const QString &file, const QString &script, int ms) {
    ChildProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NAVELTA_SEEK_TEST", script);
    run.setProcessEnvironment(env);
    run.start(qEnvironmentVariable("NAVELTA_BINARY"), {file});
    if (!run.waitForStarted()) return {};
    QTest::qWait(ms);
    run.terminate();
    if (!run.waitForFinished(15000)) {
      run.kill();
      run.waitForFinished();
      return {};
    }
    return QString::fromUtf8(run.readAllStandardError());
  }
  // A segment end line of the diagnostics: the time, the place, the target and the mode.
  static const QRegularExpression &segmentEnd() {
    static const QRegularExpression line(R"(@([\d.]+) segment end at (\d+) -> (\d+) \((swap|wait|seek)\))");
    return line;
  }
  void waitForSpareReady() { QTRY_COMPARE_WITH_TIMEOUT(p->loop.sparePhase, int(seg::SpareReady), 15000); }
  bool noSpareNoClock() const { return !p->loop.sparePlayer() && !p->loop.clockRunning(); }
  void emptyPlaylist() {
    while (!p->playlist.files.isEmpty()) {
      p->window->table->selectRow(0);
      p->removeSelectedRow();
    }
  }

 private slots:
  void initTestCase() {
    mp4 = media.filePath("loop.mp4");
    QVERIFY(!testmedia::videoClip(mp4, 20, "640x360").isEmpty());
    other = media.filePath("other.mp4");
    QVERIFY(!testmedia::videoClip(other, 4).isEmpty());
    // A transport stream large enough for the keyframe index.
    ts = media.filePath("loop.ts");
    QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                               "sine=duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-b:v", "3M",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", ts}));
    QVERIFY(QFileInfo(ts).size() > 4 * 1024 * 1024);
    p = new Player;
    p->applicationDidFinishLaunching();
    QVERIFY(p->engine);
    QVERIFY(QTest::qWaitForWindowExposed(p->window));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }
  void cleanup() { emptyPlaylist(); }

  // The real program with NAVELTA_SEEK_TEST: after the spare had time to get ready every jump is
  // a swap, and no engine player is made after the first spare.
  void jumpsAreSwaps_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("mp4") << QStringLiteral("loop.mp4");
    QTest::newRow("transport stream") << QStringLiteral("loop.ts");
  }
  void jumpsAreSwaps() {
    QFETCH(QString, file);
    const QString path = media.filePath(file);
    storeSegments(path, {{2000, 5000}, {9000, 12000}});
    const QString err = runProgram(path, ".", 22000);
    QVERIFY2(!err.isEmpty(), "the program did not start or did not end");
    const QRegularExpression &end = segmentEnd();
    QStringList modes;
    QList<double> at;
    for (auto it = end.globalMatch(err); it.hasNext();) {
      const auto m = it.next();
      at << m.captured(1).toDouble();
      modes << m.captured(4);
      const qint64 from = m.captured(2).toLongLong(), to = m.captured(3).toLongLong();
      QVERIFY2((from >= 4900 && to == 9000) || (from >= 11900 && to == 2000), qPrintable(m.captured(0)));
    }
    QVERIFY2(modes.size() >= 5, qPrintable(err.right(3000)));
    for (int i = 2; i < modes.size(); ++i) {
      QVERIFY2(modes.at(i) == "swap", qPrintable(modes.join(' ')));
      // Between two swaps a whole segment plays: the spare took over at its start, not part-way in.
      // Both segments start on a keyframe; in the transport stream the engine's first reading after
      // a landing there comes about 0.8 s late.
      if (modes.at(i - 1) == "swap")
        QVERIFY2(at.at(i) - at.at(i - 1) > 2.6 && at.at(i) - at.at(i - 1) < 3.8,
                 qPrintable(QString("%1 s between jumps %2 and %3\n%4").arg(at.at(i) - at.at(i - 1)).arg(i).arg(i + 1).arg(err.right(3000))));
    }
    QVERIFY(err.contains("spare ready at"));
    QVERIFY(err.contains("swapped: volume"));
  }

  // A start mark inside a live segment holds the spare, so the segment's end is a plain jump; in a
  // transport stream it goes by position, which the engine answers with an estimated time at once.
  // Taken for a landing inside the segment, that answer let the old place's next reading start the
  // jump again, five times a second, and the player stood still at the end.
  void jumpByPositionIsMadeOnce() {
    storeSegments(ts, {{2500, 6000}});
    const QString err = runProgram(ts, "[", 12000);  // the start mark 3 s after the start, inside the segment
    QVERIFY2(err.contains("step ["), qPrintable(err.right(3000)));
    const QRegularExpression &end = segmentEnd();
    QList<double> at;
    for (auto it = end.globalMatch(err.mid(err.indexOf("step ["))); it.hasNext();) at << it.next().captured(1).toDouble();
    QVERIFY2(!at.isEmpty(), qPrintable(err.right(3000)));
    for (int i = 1; i < at.size(); ++i) QVERIFY2(at.at(i) - at.at(i - 1) > 1.0, qPrintable(err.right(3000)));
  }

  // In steady looping the two players trade places; no third one is made.
  void playersAlternate() {
    loop(mp4);
    const quint64 created = p->playersCreated;
    QTRY_VERIFY_WITH_TIMEOUT(p->loop.swaps >= 3, 30000);
    QCOMPARE(p->loop.sparesCreated, quint64(1));
    QCOMPARE(p->playersCreated, created);
    QVERIFY(!p->session.player->muted());
    QVERIFY(p->session.player->playing());
  }

  // The user's mute goes over to the new main player.
  void muteKeyCarriesOver() {
    loop(mp4);
    waitForSpareReady();
    const quint64 swaps = p->loop.swaps;
    QTest::keyClick(p->window->windowHandle(), Qt::Key_M);
    QTRY_VERIFY(p->session.player->muted());
    QTRY_VERIFY_WITH_TIMEOUT(p->loop.swaps > swaps, 15000);
    QVERIFY(p->session.player->muted());
    p->mute();
    QTRY_VERIFY(!p->session.player->muted());
  }

  // A run-in that no swap follows (here the user pauses just before the end) is undone: the spare
  // goes back to its target and stands there again, paused, instead of running on unseen.
  void runInWithoutSwapIsUndone() {
    loop(mp4);
    waitForSpareReady();
    p->toggle();
    QTRY_VERIFY(!p->session.player->playing());
    const qint64 target = p->loop.spareTarget;
    p->loop.runInSpare(platform::uptime());
    QTRY_VERIFY(p->loop.sparePlayer()->playing());
    QTRY_COMPARE(p->loop.runInSince, 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(p->loop.sparePhase, int(seg::SpareReady), 15000);
    QTRY_VERIFY(!p->loop.sparePlayer()->playing());
    QCOMPARE(p->loop.spareTarget, target);
    const qint64 t = p->loop.sparePlayer()->time();
    QVERIFY2(t >= target - 400 && t <= target + 300, qPrintable(QString::number(t)));  // a late pause under load overshoots a little
    QVERIFY(!p->session.player->playing());
  }

  // A start mark while looping aims the spare at the mark; closing the segment relabels it.
  void startMarkRetargetsTheSpare() {
    loop(mp4);
    waitForSpareReady();
    QTRY_VERIFY_WITH_TIMEOUT(p->session.player->time() > 9500 && p->session.player->time() < 11000, 15000);
    p->markA();
    const qint64 a = p->segmentState.a;
    QVERIFY(a >= 9000);
    QTRY_COMPARE_WITH_TIMEOUT(p->loop.spareSegment, -2LL, 2000);
    QCOMPARE(p->loop.spareTarget, a);
  }

  // A picture is on the stage at every moment around an exchange.
  void switchNeverShowsBlack() {
    loop(mp4);
    waitForSpareReady();
    QScreen *screen = p->window->screen();
    const QRect area(p->window->stage->mapToGlobal(QPoint(0, 0)), p->window->stage->size());
    const quint64 swaps = p->loop.swaps;
    int grabs = 0, dark = 0;
    QElapsedTimer clock;
    clock.start();
    // Grab the stage until two exchanges have happened.
    while (p->loop.swaps < swaps + 2 && clock.elapsed() < 20000) {
      const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
      qint64 sum = 0;
      const int step = 7;
      int n = 0;
      for (int y = area.height() / 4; y < area.height() * 3 / 4; y += step)
        for (int x = area.width() / 4; x < area.width() * 3 / 4; x += step, ++n) sum += qGray(shot.pixel(x, y));
      if (n && sum / n < 20) ++dark;
      ++grabs;
      QTest::qWait(5);
    }
    QVERIFY(p->loop.swaps >= swaps + 2);
    QVERIFY(grabs > 50);
    QCOMPARE(dark, 0);
  }

  // The segment menu as it pops up from the segment button: titles in order, enabled states,
  // the check mark and the shortcuts shown.
  QStringList menuShown(QList<bool> *enabled = nullptr, QStringList *shortcuts = nullptr, int *checked = nullptr) {
    QStringList titles;
    QTimer::singleShot(300, [&] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction *a : menu->actions()) {
        titles << (a->isSeparator() ? QStringLiteral("---") : a->text());
        if (enabled) *enabled << a->isEnabled();
        if (shortcuts) *shortcuts << a->shortcut().toString();
        if (checked && a->isCheckable()) *checked = a->isChecked() ? 1 : 0;
      }
      menu->close();
    });
    p->window->loopButton->click();
    return titles;
  }
  void segmentMenu() {
    // Nothing loaded.
    QList<bool> enabled;
    QStringList titles = menuShown(&enabled);
    QCOMPARE(titles, (QStringList{"지정된 구간이 없습니다", "---", "현재 위치를 구간 시작으로", "현재 위치를 구간 끝으로"}));
    QCOMPARE(enabled, (QList<bool>{false, true, false, false}));  // the separator counts as enabled

    // A pending start mark.
    storeSegments(mp4, {});
    const qint64 g = p->generation;
    p->addURLs({QUrl::fromLocalFile(mp4)});
    QTRY_VERIFY_WITH_TIMEOUT(p->generation != g && p->session.player && p->session.player->time() > 500, 10000);
    p->segmentState.a = 65000;  // as if "[" was pressed at 1:05
    p->updateLoopButton();
    QCOMPARE(p->window->loopButton->toolTip(), QStringLiteral("구간 시작 1:05"));
    QCOMPARE(p->window->loopButton->tint(), QColor(255, 209, 102));
    enabled.clear();
    QStringList shortcuts;
    titles = menuShown(&enabled, &shortcuts);
    QCOMPARE(titles, (QStringList{"구간 시작 1:05 · 끝을 지정하세요", "---", "현재 위치를 구간 시작으로",
                                  "현재 위치를 구간 끝으로", "구간 지정 취소"}));
    QCOMPARE(enabled, (QList<bool>{false, true, true, true, true}));
    QCOMPARE(shortcuts, (QStringList{"", "", "[", "]", "\\"}));

    // Two segments with segment mode off.
    p->segmentState.a = -1;
    p->segmentState.segments = {{10000, 20000}, {70000, 3700000}};
    p->segmentState.segmentsOn = false;
    p->updateLoopButton();
    QCOMPARE(p->window->loopButton->tint(), QColor(Qt::white));
    QVERIFY(p->window->loopButton->toolTip().endsWith(QStringLiteral(" · 꺼짐")));
    QVERIFY(!p->window->cutButton->isHidden());
    int checked = -1;
    titles = menuShown(nullptr, nullptr, &checked);
    QCOMPARE(titles, (QStringList{"구간 2개 · 총 1:00:40", "---", "현재 위치를 구간 시작으로", "현재 위치를 구간 끝으로",
                                  "---", "지정한 구간만 재생", "1.  0:10 \u2013 0:20", "2.  1:10 \u2013 1:01:40", "---",
                                  "구간만 남기고 잘라 저장…", "구간만 정확히 잘라 저장…", "모든 구간 지우기"}));
    QCOMPARE(checked, 0);
    p->segmentState.segments.clear();
    p->updateLoopButton();
    QVERIFY(p->window->cutButton->isHidden());
  }

  // Wherever the segments stop, the spare and the clock go.
  void spareRetired_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("load") << "load";
    QTest::newRow("clear") << "clear";
    QTest::newRow("toggle") << "toggle";
    QTest::newRow("subtitle file") << "subtitle";
    QTest::newRow("emptied playlist") << "empty";
  }
  void spareRetired() {
    QFETCH(QString, how);
    loop(mp4);
    QTRY_VERIFY_WITH_TIMEOUT(p->loop.sparePlayer() && p->loop.clockRunning(), 10000);
    if (how == "load") {
      p->addURLs({QUrl::fromLocalFile(other)});
      QTRY_VERIFY_WITH_TIMEOUT(p->currentIndex() >= 0 && p->playlist.current().toLocalFile() == other, 10000);
    } else if (how == "clear") {
      p->clear();
      QVERIFY(p->segmentState.segments.isEmpty());
    } else if (how == "toggle") {
      p->toggleSegments();
      QVERIFY(!p->segmentState.segmentsOn);
    } else if (how == "subtitle") {
      const QString srt = media.filePath("s.srt");
      QFile f(srt);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("1\n00:00:01,000 --> 00:00:09,000\nhello\n");
      f.close();
      p->subtitleChosen(p->generation, srt);
    } else {
      emptyPlaylist();
    }
    QVERIFY(noSpareNoClock());
    // With a subtitle file the segments stay live: the next tick makes a spare with the subtitle.
    if (how == "subtitle") {
      QTRY_VERIFY_WITH_TIMEOUT(p->loop.sparePlayer() && p->loop.clockRunning(), 5000);
      return;
    }
    QTest::qWait(300);
    QVERIFY(noSpareNoClock());
    if (p->session.player && how != "toggle" && how != "clear") return;
    if (p->session.player) {
      QVERIFY(!p->session.player->muted());
      QTRY_VERIFY(p->session.player->playing());
    }
  }

  // A file whose spare cannot be opened falls back to seeking and never leaves the main player
  // paused or muted.
  void spareThatCannotOpenFallsBackToSeeking() {
    const QString gone = media.filePath("gone.mp4");
    QVERIFY(QFile::copy(mp4, gone));
    storeSegments(gone, {{2000, 4000}, {9000, 11000}});
    const qint64 g = p->generation;
    p->addURLs({QUrl::fromLocalFile(gone)});
    QTRY_VERIFY_WITH_TIMEOUT(p->generation != g && p->session.player && p->session.player->playing(), 10000);
    QVERIFY(QFile::remove(gone));
    // Two loops' worth of jumps.
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    int wraps = 0;
    while (clock.elapsed() < 16000 && wraps < 2) {
      const qint64 t = p->session.player->time();
      if (last > 8000 && t >= 0 && t < 6000) ++wraps;
      if (t >= 0) last = t;
      QTest::qWait(50);
    }
    QVERIFY(wraps >= 1);
    QVERIFY(p->session.player->playing());
    QVERIFY(!p->session.player->muted());
    const qint64 t = p->session.player->time();
    QVERIFY2((t >= 1000 && t < 5000) || (t >= 8000 && t < 12000), qPrintable(QString::number(t)));
  }
};

NAVELTA_TEST_MAIN(TestSegmentLoop)
#include "tst_segment_loop.moc"
