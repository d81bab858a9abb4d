// Segment looping with the real engine: the spare player takes over at segment ends, carries the
// user's settings, follows a new start mark, and goes away wherever the segments stop.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "core/video_frames.h"
#include "numbered_clip.h"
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
#include <QThread>
#include <QtTest>


class TestSegmentLoop : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString mp4, ts, other;
  QString gopMp4, gopTs;  // a keyframe only every 10 s
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  static void storeSegments(const QString &file, const seg::SegmentList &list) {
    seg::writeSegments(platform::Settings::shared(), mediaKey(file), true, list, true);
    platform::Settings::shared().sync();
  }
  // Loads the file with two segments and waits until it plays inside the first one.
  void loop(const QString &file) {
    storeSegments(file, {{2000, 5000}, {9000, 12000}});
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(file)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player->playing() && access.segmentState().activeSegment >= 0, 10000);
    QVERIFY(access.segmentState().live());
  }
  // Runs the real program on the file with the test script for ms and ends it as the desktop
  // does; its diagnostics, or nothing when it did not start or did not end.
  static QString runProgram(const QString &file, const QString &script, int ms, bool frameLog = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NAVELTA_SEEK_TEST", script);
    if (frameLog) env.insert("NAVELTA_FRAME_LOG", "1");
    return testproc::runPlayer(file, env, ms);
  }
  // A segment end line of the diagnostics: the time, the place, the target and the mode.
  static const QRegularExpression &segmentEnd() {
    static const QRegularExpression line(R"(@([\d.]+) segment end at (\d+) -> (\d+) \((swap|wait|seek)\))");
    return line;
  }
  void waitForSpareReady() { QTRY_COMPARE_WITH_TIMEOUT(access.loop().sparePhase(), seg::SpareReady, 15000); }
  bool noSpareNoClock() const { return !access.loop().sparePlayer() && !access.loop().clockRunning(); }
  // Opens the file as the user does and waits until it plays.
  void open(const QString &file, qint64 after = 500) {
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(file)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player->playing() && access.session().player->time() > after, 15000);
  }
  quint64 jumps() const { return access.loop().swaps + access.loop().waits + access.loop().seeks; }
  QString jumpText() const {
    return QString("swaps %1, waits %2, seeks %3, spares made %4")
        .arg(access.loop().swaps).arg(access.loop().waits).arg(access.loop().seeks).arg(access.loop().sparesCreated);
  }
  // Waits until n more jumps were made, and answers how many of them were not switches.
  int jumpsNotSwaps(int n, int timeoutMs) {
    const quint64 start = jumps(), swaps = access.loop().swaps;
    QElapsedTimer clock;
    clock.start();
    while (jumps() < start + quint64(n) && clock.elapsed() < timeoutMs) QTest::qWait(20);
    if (jumps() < start + quint64(n)) return -1;
    return int(jumps() - start) - int(access.loop().swaps - swaps);
  }
  // Keys as the user types them, to the window.
  void type(char key) { QTest::keyClick(access.window()->windowHandle(), key); }
  // Waits (without the event loop, so that no segment step runs) until the engine says paused.
  static bool enginePaused(EnginePlayer &player) {
    QElapsedTimer clock;
    clock.start();
    while (!player.paused() && clock.elapsed() < 3000) QThread::msleep(5);
    return player.paused();
  }
  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }

 private slots:
  void initTestCase() {
    mp4 = media.filePath("loop.mp4");
    QVERIFY(!testmedia::videoClip(mp4, 20, "640x360").isEmpty());
    other = media.filePath("other.mp4");
    QVERIFY(!testmedia::videoClip(other, 4).isEmpty());
    // A transport stream large enough for the keyframe index.
    // A keyframe only every 10 s: a seek with fast input lands up to 10 s early.
    const QStringList gop10{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "250",
                            "-x264-params", "keyint=250:min-keyint=250:scenecut=0"};
    gopMp4 = media.filePath("gop10.mp4");
    QVERIFY(!testmedia::videoClip(gopMp4, 12, "320x240", gop10 + QStringList{"-c:a", "aac", "-shortest"}).isEmpty());
    gopTs = media.filePath("gop10.ts");
    QVERIFY(!testmedia::videoClip(gopTs, 16, "640x360",
                                  gop10 + QStringList{"-b:v", "3M", "-c:a", "aac", "-shortest", "-f", "mpegts"})
                 .isEmpty());
    QVERIFY(QFileInfo(gopTs).size() > 4 * 1024 * 1024);
    ts = media.filePath("loop.ts");
    QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                               "sine=duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-b:v", "3M",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", ts}));
    QVERIFY(QFileInfo(ts).size() > 4 * 1024 * 1024);
    QVERIFY(playerfixture::startPlayer(p, access));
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
    QTest::addColumn<bool>("frameLog");
    QTest::newRow("mp4") << QStringLiteral("loop.mp4") << false;
    QTest::newRow("transport stream") << QStringLiteral("loop.ts") << false;
    // The diagnostic that times the pictures around a switch must see switches.
    QTest::newRow("mp4 under the frame log") << QStringLiteral("loop.mp4") << true;
  }
  void jumpsAreSwaps() {
    QFETCH(QString, file);
    QFETCH(bool, frameLog);
    const QString path = media.filePath(file);
    storeSegments(path, {{2000, 5000}, {9000, 12000}});
    const QString err = runProgram(path, ".", 22000, frameLog);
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
    // The spare's decoder is capped for memory (the engine ignores a media option it does not know).
    QVERIFY2(err.contains("allowing 4 thread(s) for decoding"), qPrintable(err.left(3000)));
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
    const quint64 created = access.playersCreated();
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().swaps >= 3, 30000);
    QCOMPARE(access.loop().sparesCreated, quint64(1));
    QCOMPARE(access.playersCreated(), created);
    QVERIFY(!access.session().player->muted());
    QVERIFY(access.session().player->playing());
  }

  // The user's mute goes over to the new main player.
  void muteKeyCarriesOver() {
    loop(mp4);
    waitForSpareReady();
    const quint64 swaps = access.loop().swaps;
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_M);
    QTRY_VERIFY(access.session().player->muted());
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().swaps > swaps, 15000);
    QVERIFY(access.session().player->muted());
    access.mute();
    QTRY_VERIFY(!access.session().player->muted());
  }

  // A run-in that no swap follows (here the user pauses just before the end) is undone: the spare
  // goes back to its target and stands there again, paused, instead of running on unseen.
  void runInWithoutSwapIsUndone() {
    loop(mp4);
    waitForSpareReady();
    p->toggle();
    QTRY_VERIFY(!access.session().player->playing());
    const qint64 target = access.loop().spareTarget();
    access.loop().runInSpare(platform::uptime());
    QTRY_VERIFY(access.loop().sparePlayer()->playing());
    QTRY_COMPARE(access.loop().runInSince(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(access.loop().sparePhase(), seg::SpareReady, 15000);
    QTRY_VERIFY(!access.loop().sparePlayer()->playing());
    QCOMPARE(access.loop().spareTarget(), target);
    const qint64 t = access.loop().sparePlayer()->time();
    // A late pause under load overshoots a little.
    QVERIFY2(t >= target - 400 && t <= target + 300, qPrintable(QString("at %1 for %2").arg(t).arg(target)));
    QVERIFY(!access.session().player->playing());
  }

  // A start mark while looping aims the spare at the mark; closing the segment relabels it.
  void startMarkRetargetsTheSpare() {
    loop(mp4);
    waitForSpareReady();
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player->time() > 9500 && access.session().player->time() < 11000, 15000);
    access.markA();
    const qint64 a = access.segmentState().a;
    QVERIFY(a >= 9000);
    QTRY_COMPARE_WITH_TIMEOUT(access.loop().spareSegment(), -2LL, 2000);
    QCOMPARE(access.loop().spareTarget(), a);
  }

  // A picture is on the stage at every moment around an exchange.
  void switchNeverShowsBlack() {
    loop(mp4);
    waitForSpareReady();
    QScreen *screen = access.window()->screen();
    const QRect area(access.window()->stage->mapToGlobal(QPoint(0, 0)), access.window()->stage->size());
    const quint64 swaps = access.loop().swaps;
    int grabs = 0, dark = 0;
    QElapsedTimer clock;
    clock.start();
    // Grab the stage until two exchanges have happened.
    while (access.loop().swaps < swaps + 2 && clock.elapsed() < 20000) {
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
    QVERIFY(access.loop().swaps >= swaps + 2);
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
    access.window()->loopButton->click();
    return titles;
  }
  void segmentMenu() {
    // Nothing loaded.
    QList<bool> enabled;
    QStringList titles = menuShown(&enabled);
    QCOMPARE(titles, (QStringList{"지정된 구간이 없습니다", "---", "현재 위치를 구간 시작으로", "현재 위치를 구간 끝으로", "---",
                                  "구간 목록 복사", "구간 목록 붙여넣기"}));
    // The separators count as enabled.
    QCOMPARE(enabled, (QList<bool>{false, true, false, false, true, false, false}));

    // A pending start mark.
    storeSegments(mp4, {});
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(mp4)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player && access.session().player->time() > 500, 10000);
    access.segmentState().a = 65000;  // as if "[" was pressed at 1:05
    access.updateLoopButton();
    QCOMPARE(access.window()->loopButton->toolTip(), QStringLiteral("구간 시작 1:05"));
    QCOMPARE(access.window()->loopButton->tint(), QColor(255, 209, 102));
    enabled.clear();
    QStringList shortcuts;
    titles = menuShown(&enabled, &shortcuts);
    QCOMPARE(titles, (QStringList{"구간 시작 1:05 · 끝을 지정하세요", "---", "현재 위치를 구간 시작으로",
                                  "현재 위치를 구간 끝으로", "---", "구간 목록 복사", "구간 목록 붙여넣기", "구간 지정 취소"}));
    QCOMPARE(enabled, (QList<bool>{false, true, true, true, true, false, true, true}));
    QCOMPARE(shortcuts, (QStringList{"", "", "[", "]", "", "Ctrl+Shift+C", "Ctrl+Shift+V", "\\"}));

    // Two segments with segment mode off.
    access.segmentState().a = -1;
    access.segmentState().segments = {{10000, 20000}, {70000, 3700000}};
    access.segmentState().segmentsOn = false;
    access.updateLoopButton();
    QCOMPARE(access.window()->loopButton->tint(), QColor(Qt::white));
    QVERIFY(access.window()->loopButton->toolTip().endsWith(QStringLiteral(" · 꺼짐")));
    QVERIFY(!access.window()->cutButton->isHidden());
    int checked = -1;
    titles = menuShown(nullptr, nullptr, &checked);
    QCOMPARE(titles, (QStringList{"구간 2개 · 총 1:00:40", "---", "현재 위치를 구간 시작으로", "현재 위치를 구간 끝으로",
                                  "---", "지정한 구간만 재생", "구간마다 반복", "구간 사이 쉬기", "구간 목록 복사",
                                  "구간 목록 붙여넣기", "1.  0:10 \u2013 0:20", "2.  1:10 \u2013 1:01:40", "---",
                                  "구간만 남기고 잘라 저장…", "구간만 정확히 잘라 저장…", "모든 구간 지우기"}));
    QCOMPARE(checked, 0);
    access.segmentState().segments.clear();
    access.updateLoopButton();
    QVERIFY(access.window()->cutButton->isHidden());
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
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().sparePlayer() && access.loop().clockRunning(), 10000);
    if (how == "load") {
      p->addURLs({QUrl::fromLocalFile(other)});
      QTRY_VERIFY_WITH_TIMEOUT(p->currentIndex() >= 0 && access.playlist().current().toLocalFile() == other, 10000);
    } else if (how == "clear") {
      access.clear();
      QVERIFY(access.segmentState().segments.isEmpty());
    } else if (how == "toggle") {
      access.toggleSegments();
      QVERIFY(!access.segmentState().segmentsOn);
    } else if (how == "subtitle") {
      const QString srt = media.filePath("s.srt");
      QFile f(srt);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("1\n00:00:01,000 --> 00:00:09,000\nhello\n");
      f.close();
      access.subtitleChosen(access.generation(), srt);
    } else {
      emptyPlaylist();
    }
    QVERIFY(noSpareNoClock());
    // With a subtitle file the segments stay live: the next tick makes a spare with the subtitle.
    if (how == "subtitle") {
      QTRY_VERIFY_WITH_TIMEOUT(access.loop().sparePlayer() && access.loop().clockRunning(), 5000);
      return;
    }
    QTest::qWait(300);
    QVERIFY(noSpareNoClock());
    if (access.session().player && how != "toggle" && how != "clear") return;
    if (access.session().player) {
      QVERIFY(!access.session().player->muted());
      QTRY_VERIFY(access.session().player->playing());
    }
  }

  // A file whose spare cannot be opened falls back to seeking and never leaves the main player
  // paused or muted.
  void spareThatCannotOpenFallsBackToSeeking() {
    const QString gone = media.filePath("gone.mp4");
    QVERIFY(QFile::copy(mp4, gone));
    storeSegments(gone, {{2000, 4000}, {9000, 11000}});
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(gone)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player && access.session().player->playing(), 10000);
    QVERIFY(QFile::remove(gone));
    // Two loops' worth of jumps.
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    int wraps = 0;
    while (clock.elapsed() < 16000 && wraps < 2) {
      const qint64 t = access.session().player->time();
      if (last > 8000 && t >= 0 && t < 6000) ++wraps;
      if (t >= 0) last = t;
      QTest::qWait(50);
    }
    QVERIFY(wraps >= 1);
    QVERIFY(access.session().player->playing());
    QVERIFY(!access.session().player->muted());
    const qint64 t = access.session().player->time();
    QVERIFY2((t >= 1000 && t < 5000) || (t >= 8000 && t < 12000), qPrintable(QString::number(t)));
  }

  // A file opened without stored segments is opened with fast seeking; the user marks a segment
  // with "[" and "]" as it plays. The loop then switches at every end: the fast-opened player
  // never serves as the spare (its time seeks land a whole keyframe interval early), and a later
  // menu jump lands on the segment's start, not on the keyframe before it.
  void freshlyMarked_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("mp4, a keyframe every 10 s") << QStringLiteral("gop10.mp4");
    QTest::newRow("transport stream, a keyframe every 10 s") << QStringLiteral("gop10.ts");
  }
  void freshlyMarked() {
    QFETCH(QString, file);
    const QString path = media.filePath(file);
    open(path, 1500);
    QVERIFY(access.segmentState().segments.isEmpty());
    QVERIFY(access.session().player->fastInput());
    // The mark stores the time of the picture on screen, which in a transport stream trails the
    // engine's reading.
    QTRY_VERIFY_WITH_TIMEOUT(p->position() >= 1500, 15000);
    type('[');
    QTRY_VERIFY(access.segmentState().a >= 1500);
    const qint64 a = access.segmentState().a;
    QTRY_VERIFY_WITH_TIMEOUT(p->position() >= a + 3500, 15000);
    type(']');
    QCOMPARE(access.segmentState().segments.size(), 1);
    const seg::Segment s = access.segmentState().segments.at(0);
    QCOMPARE(s.start, a);
    // The first two jumps may come before a spare is ready; after them every jump is a switch.
    QCOMPARE(jumpsNotSwaps(2, 20000) >= 0, true);
    const quint64 ranIn = access.loop().runInSwaps;
    const int notSwaps = jumpsNotSwaps(4, 30000);
    // In the transport stream this held only once its pictures came from the start: read with
    // too little caching for the reader's own clock, it showed one picture until the keyframe at
    // 10 s, the marks fell after 10 s and the spare was never ready in time.
    QVERIFY2(notSwaps == 0, qPrintable(jumpText()));
    // The spare runs in over the segment's last 200 ms, so that its pictures already flow when it
    // takes over (resumed only then, it shows its next picture up to 150 ms late): the segment
    // clock must see those 200 ms (see runningTime for the engine's half-second steps that a clock
    // run on too briefly jumped over). A busy machine may delay one tick past them.
    QVERIFY2(access.loop().runInSwaps - ranIn >= 3,
             qPrintable(QString("%1 of 4 switches ran in; %2").arg(access.loop().runInSwaps - ranIn).arg(jumpText())));
    QVERIFY(!access.loop().sparePlayer() || !access.loop().sparePlayer()->fastInput());
    // A jump from the segment menu lands on the start.
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player->time() > s.start + 500, 10000);
    access.jumpSegment(0);
    QTest::qWait(900);
    const qint64 t = access.session().player->time();
    QVERIFY2(t >= s.start - 300 && t < s.end, qPrintable(QString("at %1 for [%2, %3]").arg(t).arg(s.start).arg(s.end)));
  }

  // Audio files show no picture: the spare's readings alone make it ready, and every jump after
  // the first two is a switch. Cover art does not make an audio file a video.
  void audioOnly_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("aac") << QStringLiteral("tone.m4a") << QStringList{"-c:a", "aac"};
    QTest::newRow("mp3") << QStringLiteral("tone.mp3") << QStringList{"-c:a", "libmp3lame"};
    QTest::newRow("mp3 with cover art")
        << QStringLiteral("cover.mp3")
        << QStringList{"-f", "lavfi", "-i", "color=c=red:s=320x240:d=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1",
                       "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-id3v2_version", "3"};
  }
  void audioOnly() {
    QFETCH(QString, file);
    QFETCH(QStringList, args);
    const QString path = media.filePath(file);
    QVERIFY(!testmedia::audioClip(path, 12, args).isEmpty());
    storeSegments(path, {{2000, 4000}, {6000, 8000}});
    open(path);
    QVERIFY(access.segmentState().live());
    QVERIFY(jumpsNotSwaps(2, 20000) >= 0);
    const int notSwaps = jumpsNotSwaps(4, 30000);
    QVERIFY2(notSwaps == 0, qPrintable(jumpText()));
    QVERIFY(access.session().player->playing());
  }

  // The wait for the spare pauses the player, but that pause is not the user's: giving the wait up,
  // or a timeline click or an arrow key during it, reopens a fast-opened file in exact mode at the
  // target, and playback goes on from there.
  void waitNeverLeavesPaused_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("giving up") << "give up";
    QTest::newRow("timeline click") << "click";
    QTest::newRow("arrow key") << "arrow";
  }
  void waitNeverLeavesPaused() {
    QFETCH(QString, how);
    storeSegments(gopMp4, {});  // opened fresh, whatever an earlier test marked in it
    open(gopMp4, 2000);
    QVERIFY(access.session().player->fastInput());
    // A segment marked around the playhead, as "[" and "]" would.
    access.segmentState().segments = {{1000, 11000}};
    access.segmentState().segmentsOn = true;
    access.segmentState().activeSegment = 0;
    access.ensureSegmentClock();
    access.loop().waitForSpare(0);
    QVERIFY(enginePaused(*access.session().player));
    if (how == "give up") access.loop().giveUpWaiting();
    else if (how == "click") p->jump(6000);
    else QTest::keyClick(access.window()->windowHandle(), Qt::Key_Left);  // Right could pass the 12 s file's end
    QVERIFY(!access.loop().waiting());
    QTRY_VERIFY_WITH_TIMEOUT(access.session().reopening.jumpUntil == 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player && access.session().player->playing(), 5000);
    const qint64 t = access.session().player->time();
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player->time() > t + 300, 5000);
    QVERIFY(!access.session().player->muted());
  }

  // The tick goes on while the segment menu is open; when another file is loaded meanwhile, the
  // menu's commands do nothing to that file's segments.
  void menuActsOnItsOwnLoad_data() {
    QTest::addColumn<QString>("item");
    QTest::newRow("remove a segment") << QStringLiteral("이 구간 삭제");
    QTest::newRow("clear all") << QStringLiteral("모든 구간 지우기");
    QTest::newRow("segments only") << QStringLiteral("지정한 구간만 재생");
  }
  void menuActsOnItsOwnLoad() {
    QFETCH(QString, item);
    const QString first = media.filePath("menu-first.mp4"), second = media.filePath("menu-second.mp4");
    QFile::remove(first);
    QFile::remove(second);
    QVERIFY(QFile::copy(other, first) && QFile::copy(other, second));
    const seg::SegmentList list{{500, 1500}, {2000, 3000}};
    storeSegments(first, list);
    storeSegments(second, list);
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player && access.playlist().files.size() == 2, 10000);
    bool triggered = false;
    QTimer::singleShot(300, [&] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu) return;
      // Another file comes in while the menu is open (auto-next, the remote control's Next).
      p->load(1);
      QTest::qWait(500);
      for (QAction *a : menu->actions()) {
        QList<QAction *> candidates{a};
        if (a->menu()) candidates = a->menu()->actions();
        for (QAction *c : candidates)
          if (!triggered && c->text() == item) {
            c->trigger();
            triggered = true;
          }
      }
      menu->close();
    });
    access.window()->loopButton->click();
    QVERIFY(triggered);
    QCOMPARE(access.playlist().index, 1);
    QCOMPARE(access.segmentState().segments, list);
    QVERIFY(access.segmentState().segmentsOn);
    const seg::LoadedSegments stored = seg::readSegments(platform::Settings::shared(), mediaKey(second), true, {});
    QCOMPARE(stored.segments, list);
    QVERIFY(stored.on);
  }

  // A stored segment that starts past the end (another, shorter file now at that path) takes no
  // part: the file is not reloaded over and over, and the stored record stays as it is.
  void segmentPastTheEnd_data() {
    QTest::addColumn<seg::SegmentList>("list");
    QTest::addColumn<bool>("loops");  // a segment within the file loops
    QTest::newRow("one within, one past the end") << seg::SegmentList{{1500, 3000}, {60000, 70000}} << true;
    QTest::newRow("all past the end") << seg::SegmentList{{60000, 70000}} << false;
  }
  void segmentPastTheEnd() {
    QFETCH(seg::SegmentList, list);
    QFETCH(bool, loops);
    const QString path = media.filePath("short.mp4");
    if (!QFile::exists(path)) QVERIFY(!testmedia::videoClip(path, 5).isEmpty());
    storeSegments(path, list);
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(path)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player, 10000);
    const qint64 loaded = access.generation();
    QElapsedTimer clock;
    clock.start();
    qint64 latest = -1;
    bool movedOn = false;  // auto-next went on to another file of the folder after the end
    while (clock.elapsed() < 8000) {
      QTest::qWait(50);
      if (access.generation() != loaded) {
        QVERIFY2(access.playlist().current().toLocalFile() != path, "the file was loaded again");
        movedOn = true;
        break;
      }
      if (access.session().player && access.session().player->time() >= 0) latest = std::max(latest, access.session().player->time());
    }
    if (loops) {
      QVERIFY(!movedOn);
      QVERIFY2(latest < 3600, qPrintable(QString::number(latest)));
      QVERIFY(access.session().player->playing());
    } else {
      QVERIFY(movedOn || latest > 4000 || access.session().player->state() == libvlc_Ended);
    }
    QCOMPARE(seg::readSegments(platform::Settings::shared(), mediaKey(path), true, {}).segments, list);
  }

  // A jump that lands on a keyframe far before its segment waits as long as the playhead needs
  // at the playback rate; it is not made again before the segment is reached.
  void holdScalesWithRate_data() {
    QTest::addColumn<float>("rate");
    QTest::newRow("half speed") << 0.5f;
    QTest::newRow("double speed") << 2.0f;
  }
  void holdScalesWithRate() {
    QFETCH(float, rate);
    storeSegments(gopTs, {{7000, 9500}});
    open(gopTs);
    QTRY_VERIFY_WITH_TIMEOUT(access.segmentState().activeSegment == 0 && access.session().player->time() >= 7000, 15000);
    p->setSpeed(rate);
    access.loop().loopSeek(0);  // through the index, to the keyframe at 0
    const quint64 before = jumps();
    QElapsedTimer clock;
    clock.start();
    bool back = false;
    while (clock.elapsed() < 20000) {
      QTest::qWait(50);
      const qint64 t = access.session().player->time();
      if (t >= 0 && t < 3000) back = true;
      if (back && t >= 7200) break;
      QVERIFY2(jumps() == before, qPrintable(QString("jumped again at %1; %2").arg(t).arg(jumpText())));
    }
    QVERIFY(back);
    QVERIFY2(access.session().player->time() >= 7200, qPrintable(QString::number(access.session().player->time())));
    p->setSpeed(1.0f);
  }

  // The spare that runs in ahead of the switch stands ready before its target by as much as it
  // runs (200 ms of wall time, at the rate), so that none of the segment's start is lost: its paused
  // picture lies before the segment's first, and the first picture after the switch is not past it.
  void runInReachesTheStart_data() {
    QTest::addColumn<float>("rate");
    QTest::newRow("double speed") << 2.0f;
    QTest::newRow("one and a half") << 1.5f;
  }
  void runInReachesTheStart() {
    QFETCH(float, rate);
    const QString path = media.filePath("numbered50.mp4");
    if (!QFile::exists(path)) QVERIFY(!numbered::clip(path, 12, 50, 50, "320x180").isEmpty());
    const seg::SegmentList list{{2000, 4000}, {6000, 8000}};
    storeSegments(path, list);
    open(path);
    p->setSpeed(rate);
    const int runInFrames = int(double(seg::kSpareRunInMs) * rate * 50 / 1000);  // 20 at double speed
    QStringList seen;
    QList<int> readyOffsets, switchOffsets;
    quint64 swaps = access.loop().swaps;
    qint64 readyFor = -1;
    QElapsedTimer clock;
    clock.start();
    while ((readyOffsets.size() < 3 || switchOffsets.size() < 3) && clock.elapsed() < 40000) {
      QTest::qWait(2);
      EnginePlayer *spare = access.loop().sparePlayer();
      if (spare && access.loop().sparePhase() == seg::SpareReady && access.loop().spareTarget() != readyFor && spare->paused()) {
        readyFor = access.loop().spareTarget();
        if (auto pic = spare->frames()->latest()) {
          readyOffsets << numbered::frameNumber(pictureImage(*pic)) - int(readyFor * 50 / 1000);
          seen << QString("ready %1").arg(readyOffsets.last());
        }
      }
      if (access.loop().swaps == swaps) continue;
      swaps = access.loop().swaps;
      readyFor = -1;
      if (auto pic = access.session().player->frames()->latest()) {
        switchOffsets << numbered::frameNumber(pictureImage(*pic)) -
                             int(list.at(access.segmentState().activeSegment).start * 50 / 1000);
        seen << QString("switch %1").arg(switchOffsets.last());
      }
    }
    p->setSpeed(1.0f);
    QVERIFY2(readyOffsets.size() >= 3 && switchOffsets.size() >= 3, qPrintable(jumpText() + "; " + seen.join(", ")));
    for (int offset : readyOffsets)
      QVERIFY2(offset <= -runInFrames / 2 && offset >= -runInFrames - 4, qPrintable(seen.join(", ")));
    // The first switch may come before the spare was ready.
    for (int i = 1; i < switchOffsets.size(); ++i) QVERIFY2(switchOffsets.at(i) <= 2, qPrintable(seen.join(", ")));
  }
};

NAVELTA_TEST_MAIN(TestSegmentLoop)
#include "tst_segment_loop.moc"
