// Seeking with the real engine: clamping, reopening in the other input mode, keyframe steps in an
// indexed transport stream, previous/next, segments at load, and the test-script runner.
#include "app/player.h"
#include "app/player_test_access.h"
#include "ui/player_window.h"
#include "core/ts_index.h"
#include "core/video_frames.h"
#include "media/clip_helpers.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "test_env.h"
#include "test_media.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QMainWindow>
#include "child_process.h"
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TestSeeking : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  QString mp4Dir, mp4First, mp4Second, tsFile;

  int state() const { return access.session().player ? int(libvlc_media_player_get_state(access.session().player->handle())) : -1; }
  qint64 engineTime() const { return access.session().player ? libvlc_media_player_get_time(access.session().player->handle()) : -1; }
  void openAndPlay(const QList<QUrl> &urls) {
    const qint64 g = access.generation();
    p->addURLs(urls);
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->length() > 0 && access.session().restore == -1, 10000);
  }
  // A transport stream above the 4 MiB index limit with a keyframe every second.
  static QString makeTS(const QString &path) {
    const bool ok = testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=30", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-b:v", "2500k", "-x264-params",
                                       "keyint=25:min-keyint=25:scenecut=0", "-f", "mpegts", path});
    return ok ? path : QString();
  }

 private slots:
  void initTestCase() {
    mp4Dir = media.path() + "/mp4";
    QDir().mkpath(mp4Dir);
    mp4First = testmedia::videoClip(mp4Dir + "/a.mp4", 12);
    mp4Second = testmedia::videoClip(mp4Dir + "/b.mp4", 12);
    QDir().mkpath(media.path() + "/ts");
    tsFile = makeTS(media.path() + "/ts/stream.ts");
    QVERIFY(!mp4First.isEmpty() && !mp4Second.isEmpty() && !tsFile.isEmpty());
    QVERIFY(QFileInfo(tsFile).size() >= TSIndex::kMinimumSize);
    p = new Player;
    access = PlayerTestAccess(*p);
    p->applicationDidFinishLaunching();
    QVERIFY(access.engine());
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }

  void clampsToTheFile() {
    openAndPlay({QUrl::fromLocalFile(mp4First)});
    const qint64 len = p->length();
    access.seekFast(len + 60000, access.session().player->fastInput());
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() >= len - 1000 || state() == libvlc_Ended, 5000);
    QVERIFY(access.session().player);
    p->load(access.playlist().index);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 1500, 10000);
    access.seekFast(-5000, access.session().player->fastInput());
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() < 800, 5000);
  }

  void pausedClickReopensExact() {
    openAndPlay({QUrl::fromLocalFile(mp4First)});
    QVERIFY(access.session().player->fastInput());  // no segments: opened for fast seeking
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    p->jump(7000);
    // A paused jump is exact: the file is reopened in exact mode, muted while it reopens.
    QVERIFY(!access.session().player->fastInput());
    QVERIFY(access.session().reopening.jumpUntil > platform::uptime());
    QVERIFY(access.session().reopening.heldPaused);
    QVERIFY(access.session().reopening.unmuteAfter);
    QCOMPARE(libvlc_audio_get_mute(access.session().player->handle()), 1);
    QCOMPARE(p->position(), 7000LL);
    QTRY_COMPARE_WITH_TIMEOUT(access.session().reopening.jumpUntil, 0.0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    QVERIFY(!access.session().reopening.unmuteAfter);
    QCOMPARE(libvlc_audio_get_mute(access.session().player->handle()), 0);
    QVERIFY(qAbs(engineTime() - 7000) < 600);
    QCOMPARE(access.window()->playButton->symbolName(), QStringLiteral("play.fill"));
  }

  // The reopened player stops at the target's picture by itself: it does not play on when no
  // tick comes to hold it.
  void pausedReopenNeverPlaysOn() {
    openAndPlay({QUrl::fromLocalFile(mp4First)});
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    access.tickTimer().stop();
    const auto restartTick = qScopeGuard([this] { access.tickTimer().start(); });
    p->jump(6000);
    QVERIFY(access.session().reopening.heldPaused);
    QTRY_VERIFY_WITH_TIMEOUT(state() == libvlc_Paused && qAbs(p->position() - 6000) < 100, 5000);
    // Once stopped, the picture stays what it is and the engine stays where it is.
    QTest::qWait(300);
    const QImage stopped = pictureImage(*access.session().player->frames()->latest());
    QTest::qWait(700);
    QCOMPARE(cliptest::meanDifference(pictureImage(*access.session().player->frames()->latest()), stopped), 0.0);
    QCOMPARE(state(), int(libvlc_Paused));
    QVERIFY2(engineTime() < 6200, qPrintable(QString("engine at %1 ms").arg(engineTime())));
  }

  // A paused jump in any container ends paused, with the target as the position shown and the
  // target's picture on the stage.
  void pausedJumpShowsTheTarget_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("codecs");
    QTest::newRow("mp4") << "mp4" << QStringList{};
    QTest::newRow("mkv") << "mkv" << QStringList{};
    QTest::newRow("avi") << "avi" << QStringList{"-c:v", "libx264", "-c:a", "libmp3lame"};
    QTest::newRow("webm") << "webm" << QStringList{"-c:v", "libvpx", "-b:v", "1M", "-c:a", "libvorbis"};
  }
  void pausedJumpShowsTheTarget() {
    QFETCH(QString, extension);
    QFETCH(QStringList, codecs);
    const QString clip =
        testmedia::videoClip(media.path() + "/paused." + extension, 8, "384x216", codecs + QStringList{"-g", "25"});
    QVERIFY(!clip.isEmpty());
    openAndPlay({QUrl::fromLocalFile(clip)});
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    const quint64 before = access.session().player->frames()->displayed();
    p->jump(3000);
    QTRY_COMPARE_WITH_TIMEOUT(access.session().reopening.jumpUntil, 0.0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->position() - 3000) < 100, 5000);
    QCOMPARE(state(), int(libvlc_Paused));
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player->frames()->displayed() > before, 5000);
    // FFmpeg's decoding of the target's frame, or of a neighbour, differs from it only by
    // rounding; frames 80 ms apart differ by 8 and more.
    QList<QImage> references;
    for (const qint64 ms : {2920, 2960, 3000, 3040, 3080})
      references.append(cliptest::referenceFrame(clip, ms, media.path() + "/reference.png"));
    const VideoFrames &frames = *access.session().player->frames();
    const auto closest = [&] {
      const std::shared_ptr<const VideoPicture> picture = frames.latest();
      const QImage shown = pictureImage(*picture, frames.shownSize(*picture)).convertToFormat(QImage::Format_RGB32);
      double best = 1e9;
      for (const QImage &r : references) best = std::min(best, cliptest::meanDifference(shown, r));
      return best;
    };
    // The engine may first show a picture from the start of the file (with many decoding threads
    // it does so in most containers), which the picture clock finds out and has the engine go to
    // the target again.
    const double limit = 4;
    const double until = platform::uptime() + 5.0 * testenv::slowdown();
    while (closest() >= limit && platform::uptime() < until) QTest::qWait(50);
    QTest::qWait(300);  // no later picture replaces it
    const double difference = closest();
    // Known fault: the engine decodes H.264 with six threads on a machine of five processors or
    // more, and its AVI reader then drops the first three pictures after the start time of a
    // reopening (they are decoded late); neither a paused seek nor a frame step shows a picture
    // there afterwards. The picture clock tells the picture's own time.
    if (extension == "avi" && QThread::idealThreadCount() >= 5)
      QEXPECT_FAIL("avi", "the AVI reader lands three pictures past a paused reopening with six decoding threads",
                   Continue);
    QVERIFY2(difference < limit, qPrintable(QString("mean difference %1 per channel").arg(difference)));
    // Played again, it goes on from the target, and the position shown is the engine's again.
    p->toggle();
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 3200, 5000);
    QVERIFY2(engineTime() < 4500, qPrintable(QString("engine at %1 ms").arg(engineTime())));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->position() - engineTime()) < 300, 2000);
    // Paused again further on, it stays there: the repair of the jump's landing is long over.
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 3800, 5000);
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    const qint64 pausedAt = engineTime();
    QTest::qWait(2000);
    QVERIFY2(engineTime() >= pausedAt - 100, qPrintable(QString("paused at %1 ms, now at %2 ms").arg(pausedAt).arg(engineTime())));
  }

  void playDuringPausedReopenEndsPlaying() {
    openAndPlay({QUrl::fromLocalFile(mp4Second)});
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    p->jump(5000);
    QVERIFY(access.session().reopening.heldPaused);
    p->toggle();  // during the reopening window
    QVERIFY(!access.session().reopening.heldPaused);
    QTRY_COMPARE_WITH_TIMEOUT(access.session().reopening.jumpUntil, 0.0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 5200, 5000);
  }

  // Play pressed after the tick had already held the reopened player paused, before the window
  // closed: the player resumes instead of staying paused with a play state nobody sees.
  void playAfterTheHoldStillPlays() {
    openAndPlay({QUrl::fromLocalFile(mp4Second)});
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    access.tickTimer().stop();
    p->jump(6000);
    QVERIFY(access.session().reopening.heldPaused);
    // Drive the tick by hand until it has held the reopened player paused inside the window.
    bool held = false;
    for (int i = 0; i < 40 && !held; ++i) {
      access.tick();
      QTest::qWait(100);
      held = state() == libvlc_Paused && engineTime() > 0 && platform::uptime() < access.session().reopening.jumpUntil;
    }
    QVERIFY(held);
    p->toggle();
    QVERIFY(!access.session().reopening.heldPaused);
    access.tick();
    access.tickTimer().start();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(access.window()->playButton->symbolName(), QStringLiteral("pause.fill"), 5000);
  }

  void tsStepLandsOnKeyframe() {
    openAndPlay({QUrl::fromLocalFile(tsFile)});
    QVERIFY(access.session().ts);
    QVERIFY(qAbs(access.session().ts->duration() - 30000) < 200);
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 1200, 10000);
    const qint64 from = p->position();
    access.step(10000);
    const double jumpedAt = platform::uptime();
    // The shown time is the keyframe's (whole seconds in this stream) for 0.45 s.
    QVERIFY(access.session().landing.target > from + 500);
    QVERIFY(qAbs(access.session().landing.target - (from + 10000)) <= 1000);
    QCOMPARE(access.session().landing.target % 1000, 0LL);
    QVERIFY(access.session().landing.until > jumpedAt && access.session().landing.until <= jumpedAt + 0.45);
    QCOMPARE(p->position(), access.session().landing.target);
    QTRY_VERIFY_WITH_TIMEOUT(platform::uptime() > access.session().landing.until, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(engineTime() - access.session().landing.target) < 1500, 3000);
  }

  // "8" while playing: a fast jump to 80 % of the file lands on the keyframe at or before the
  // target, whatever the container and however long its GOPs, with a sound track (which leads the
  // engine's own fast seeking in Matroska one or two keyframes too early) and without one.
  void fastJumpLandsOnKeyframe_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("gop");  // frames at 25 fps
    QTest::addColumn<bool>("sound");
    for (const char *extension : {"mkv", "mp4"}) {
      for (const int gop : {250, 50})
        QTest::newRow(qPrintable(QString("%1, GOP %2").arg(extension).arg(gop))) << QString(extension) << gop << true;
      QTest::newRow(qPrintable(QString("%1, GOP 250, no sound").arg(extension))) << QString(extension) << 250 << false;
    }
    // One keyframe, at the start: no nearby one, so the jump goes to the target itself.
    QTest::newRow("mp4, one keyframe") << QString("mp4") << 2000 << true;
  }
  void fastJumpLandsOnKeyframe() {
    QFETCH(QString, extension);
    QFETCH(int, gop);
    QFETCH(bool, sound);
    const QString g = QString::number(gop);
    const QStringList pictures{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", g, "-keyint_min",
                               g, "-sc_threshold", "0"};
    const QString clip = testmedia::videoClip(
        QString("%1/gop%2%3.%4").arg(media.path(), g, sound ? "" : "-silent", extension), 40, "320x180",
        pictures + (sound ? QStringList{"-c:a", "aac", "-shortest"} : QStringList{"-an"}));
    QVERIFY(!clip.isEmpty());
    openAndPlay({QUrl::fromLocalFile(clip)});
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 1000, 10000);
    const qint64 target = p->length() * 8 / 10;
    QVERIFY(qAbs(target - 32000) < 100);
    // The keyframe at or before the target, as ffprobe lists them (Matroska shifts every time by
    // the sound's lead-in, 32.021 s and so on).
    qint64 keyframe = -1;
    const QJsonArray packets =
        testmedia::probe(clip, {"-select_streams", "v", "-show_entries", "packet=pts_time,flags"}).value("packets").toArray();
    for (const QJsonValue &packet : packets) {
      const qint64 ms = qRound64(packet["pts_time"].toString().toDouble() * 1000);
      if (packet["flags"].toString().startsWith('K') && ms <= target) keyframe = std::max(keyframe, ms);
    }
    const bool nearby = gop * 40 < 30000;
    if (nearby)
      QVERIFY2(keyframe >= target - gop * 40 && keyframe >= 10000, qPrintable(QString("keyframe at %1 ms").arg(keyframe)));
    else
      QVERIFY2(keyframe == 0, qPrintable(QString("keyframe at %1 ms").arg(keyframe)));
    const qint64 expected = nearby ? keyframe : target;
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_8);
    const double jumpedAt = platform::uptime();
    // The first reading from the new place that is no echo of a seek's target: the landing plus
    // what has played since.
    qint64 landed = -1;
    QString readings;
    while (landed < 0 && platform::uptime() < jumpedAt + 5 * testenv::slowdown()) {
      const qint64 r = engineTime();
      if (!readings.endsWith(QString(" %1").arg(r))) readings += QString(" %1").arg(r);
      if (r >= 10000 && r != target && r != keyframe) landed = r;
      else QTest::qWait(10);
    }
    const qint64 played = qint64((platform::uptime() - jumpedAt) * 1000) + 200;
    // (MP4's sound track starts a few ms early: the engine's times lie that much before FFmpeg's.)
    QVERIFY2(landed >= expected - 100 && landed - expected <= played,
             qPrintable(QString("keyframe at %1 ms; readings%2 within %3 ms").arg(keyframe).arg(readings).arg(played)));
  }

  void previousAndNext() {
    openAndPlay({QUrl::fromLocalFile(mp4First)});  // the folder: a.mp4, b.mp4
    QCOMPARE(access.playlist().index, 0);
    const qint64 g = access.generation();
    p->previous();
    QCOMPARE(access.generation(), g);
    QCOMPARE(access.playlist().index, 0);
    p->next();
    QCOMPARE(access.playlist().index, 1);
    p->next();
    QCOMPARE(access.playlist().index, 1);
    // next: from nothing loaded takes the first item.
    access.playlist().index = -1;
    p->next();
    QCOMPARE(access.playlist().index, 0);
  }

  void segmentsDecideTheStart_data() {
    QTest::addColumn<qint64>("remembered");
    QTest::addColumn<qint64>("expectedRestore");
    QTest::addColumn<qint64>("expectedActive");
    QTest::newRow("nothing remembered") << -1LL << 3000LL << 0LL;
    QTest::newRow("inside the second segment") << 8500LL << 8500LL << -1LL;
    QTest::newRow("outside all segments") << 6000LL << 3000LL << 0LL;
  }
  void segmentsDecideTheStart() {
    QFETCH(qint64, remembered);
    // Another file plays first: a load saves the outgoing file, which must not be the one under test.
    openAndPlay({QUrl::fromLocalFile(tsFile)});
    auto &s = platform::Settings::shared();
    const QString key = mediaKey(mp4Second);
    s.remove(key);
    if (remembered >= 0) s.setValue(key, QVariantList{remembered, -1LL, -1LL, 12000LL});
    s.setValue("segments." + key.mid(9), QVariantMap{{"list", QVariantList{QVariantList{3000LL, 5000LL},
                                                                           QVariantList{8000LL, 10000LL}}},
                                                     {"on", true}});
    // Loaded directly, so the load-time decision is seen before any tick consumes it.
    access.playlist().files.append(QUrl::fromLocalFile(mp4Second));
    p->filesChanged();
    p->load(access.playlist().files.size() - 1);
    QTEST(access.session().restore, "expectedRestore");
    QTEST(access.segmentState().activeSegment, "expectedActive");
    QVERIFY(!access.session().openFast);  // segments live: exact seeking
    QCOMPARE(access.segmentState().segments.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().restore == -1, 10000);
    QFETCH(qint64, expectedRestore);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(engineTime() - expectedRestore) < 700, 5000);
    s.remove("segments." + key.mid(9));
    s.remove(key);
  }

  // The real program with a script: its trace lines on standard error.
  void scriptRunner() {
    ChildProcess app;
    // A slower (sanitizer) build gets more time to settle on the file's length before the first
    // real command: no-op steps first, one every 3 s.
    QStringList script{"0.5", "+", "", "pgup", "pgdown"};
    for (int i = 1; i < testenv::slowdown(); ++i) script.prepend(".");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NAVELTA_SEEK_TEST", script.join(','));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(qEnvironmentVariable("NAVELTA_BINARY"), {tsFile});
    QVERIFY(app.waitForStarted());
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 40000 * testenv::slowdown() && !err.contains("key pgdown")) {
      app.waitForReadyRead(500);
      err += app.readAllStandardError();
    }
    app.terminate();
    app.waitForFinished(10000);
    err += app.readAllStandardError();
    const QString trace = QString::fromUtf8(err);
    static const QRegularExpression step(R"(^step (\S*) \((fast|exact) input, at (-?\d+)\)$)",
                                         QRegularExpression::MultilineOption);
    QStringList commands;
    for (auto it = step.globalMatch(trace); it.hasNext();) commands << it.next().captured(1);
    QCOMPARE(commands, script);
    QVERIFY2(trace.contains(QRegularExpression(R"(^  keyframe at (\d+) for (1[45]\d\d\d)$)", QRegularExpression::MultilineOption)),
             qPrintable(trace.left(3000)));
    QVERIFY(trace.contains("  key pgup handled 1 -> item 0 stream.ts\n"));
    QVERIFY(trace.contains("  key pgdown handled 1 -> item 0 stream.ts\n"));
    QVERIFY(trace.contains(QRegularExpression(R"(^  \+\d+ ms  .*(seeking with|Decoder wait done|reusing provided vout|end of video preroll))",
                                              QRegularExpression::MultilineOption)));
  }
};

NAVELTA_TEST_MAIN(TestSeeking)
#include "tst_seeking.moc"
