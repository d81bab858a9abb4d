// Playback through the real engine and a real window: loading, the tick, auto-next, failures,
// the per-file memory and removing playlist rows.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "numbered_clip.h"
#include "core/video_frames.h"
#include "ui/player_window.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include "ui/playlist_table.h"
#include <QTemporaryDir>
#include <QWindow>
#include <QMutex>
#include <QThread>
#include <QtTest>

class TestPlayerPlayback : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  QString folder(const QString &name) {
    const QString path = media.path() + "/" + name;
    QDir().mkpath(path);
    return path;
  }
  QString clip(const QString &path, double seconds) {
    const QString made = testmedia::videoClip(path, seconds);
    if (made.isEmpty()) qFatal("ffmpeg could not make %s", qPrintable(path));
    return made;
  }
  int state() const { return access.session().player ? int(libvlc_media_player_get_state(access.session().player->handle())) : -1; }
  qint64 engineTime() const { return access.session().player ? libvlc_media_player_get_time(access.session().player->handle()) : -1; }
  QString currentName() const {
    return access.playlist().index >= 0 ? QFileInfo(access.playlist().files.at(access.playlist().index).toLocalFile()).fileName() : QString();
  }
  void emptyPlaylist() {
    playerfixture::emptyPlaylist(access);
    access.window()->toastLabel->hide();
  }
  void open(const QList<QUrl> &urls) {
    const qint64 g = access.generation();
    p->addURLs(urls);
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g || access.toastVisible(), 10000);
  }

 private slots:
  void initTestCase() {
    QVERIFY(playerfixture::startPlayer(p, access));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }
  void init() {
    if (access.playlist().autoNext != true) access.toggleAuto();
  }
  void cleanup() { emptyPlaylist(); }

  void playsAndLabelsAdvance() {
    const QString file = clip(folder("one") + "/clip.mp4", 4);
    open({QUrl::fromLocalFile(file)});
    QCOMPARE(access.playlist().files.size(), 1);
    QCOMPARE(access.window()->windowTitle(), QStringLiteral("NAVELTA · clip.mp4"));
    QCOMPARE(access.window()->titleLabel->text(), QStringLiteral("clip.mp4"));
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(access.window()->elapsed->text() == "0:01", 10000);
    QVERIFY(access.window()->remain->text().startsWith("-0:0"));
    QCOMPARE(access.window()->playButton->symbolName(), QStringLiteral("pause.fill"));
    QTRY_VERIFY(access.window()->badgeBox->isVisible());
    QCOMPARE(access.window()->badge->text(), QStringLiteral("240p"));
    QVERIFY(access.window()->emptyView->isHidden());

    // The picture reaches the stage: the surface drew engine pictures and the screen shows colour.
    QTRY_VERIFY(access.window()->surface->drawnSerial() > 0);
    QTest::qWait(300);
    const QRect r(access.window()->surface->mapToGlobal(QPoint(0, 0)), access.window()->surface->size());
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    int coloured = 0;
    for (int y = 0; y < shot.height(); y += 8)
      for (int x = 0; x < shot.width(); x += 8) {
        const QColor c = shot.pixelColor(x, y);
        if (c.saturation() > 120 && c.value() > 120) ++coloured;
      }
    QVERIFY2(coloured > 200, qPrintable(QString("only %1 coloured samples").arg(coloured)));
    shot.save(QDir::tempPath() + "/navelta-stage.png");
  }

  // A 480x360 picture of pixels 4:3 wide is a 16:9 picture: the stage shows it 16:9 and a snapshot
  // is 640x360. A transport stream tells the engine its pixel shape only after its first pictures.
  void widePixelsAreShownWide_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("mp4") << "mp4" << "wide.mp4";
    QTest::newRow("transport stream") << "mpegts" << "wide.ts";
  }
  void widePixelsAreShownWide() {
    QFETCH(QString, format);
    QFETCH(QString, name);
    const QString file = folder("wide") + "/" + name;
    QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060c0:size=480x360:rate=25:duration=8", "-vf",
                               "setsar=4/3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f",
                               format, file}));
    open({QUrl::fromLocalFile(file)});
    QTRY_VERIFY_WITH_TIMEOUT(access.window()->surface->drawnSerial() > 0, 10000);
    // The width over the height of the part of the stage the picture covers (all else is black).
    const auto drawnAspect = [this] {
      const QImage shot = access.window()->surface->grab().toImage();
      QRect covered;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
          if (qBlue(shot.pixel(x, y)) > 100) covered |= QRect(x, y, 1, 1);
      return covered.isEmpty() ? 0.0 : double(covered.width()) / double(covered.height());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(drawnAspect() - 16.0 / 9.0) < 0.04,
                              qPrintable(QString("drawn %1 wide to 1 high").arg(drawnAspect())), 10000);
    const QString shot = file + ".png";
    access.snapshotChosen(access.generation(), shot);
    QCOMPARE(QImage(shot).size(), QSize(640, 360));
    emptyPlaylist();
  }

  // Pictures flow from the start and after a timeline click while playing, also where keyframes are ten
  // seconds apart. A transport stream is read without trusting its clock references; with too
  // little caching for the reader's own clock, every picture before the second keyframe came late
  // and was dropped (one picture in ten seconds).
  void picturesFlowWithLongKeyframeIntervals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("muxing");
    QTest::newRow("mp4") << "gop10.mp4" << QStringList();
    QTest::newRow("transport stream") << "gop10.ts" << QStringList{"-f", "mpegts"};
    QTest::newRow("transport stream, 1.5 s interleave") << "gop10 interleave.ts"
                                                        << QStringList{"-muxdelay", "1.5", "-f", "mpegts"};
    QTest::newRow("transport stream, 2 s keyframe interval") << "gop2.ts" << QStringList{"-f", "mpegts"};
  }
  void picturesFlowWithLongKeyframeIntervals() {
    QFETCH(QString, name);
    QFETCH(QStringList, muxing);
    const QString gop = name.startsWith("gop2") ? "50" : "250";
    const QString file = folder("gop") + "/" + name;
    QVERIFY(testmedia::ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=16", "-f",
                                          "lavfi", "-i", "sine=duration=16", "-c:v", "libx264", "-preset", "ultrafast",
                                          "-pix_fmt", "yuv420p", "-x264-params",
                                          QString("keyint=%1:min-keyint=%1:scenecut=0").arg(gop), "-b:v", "3M", "-c:a",
                                          "aac", "-shortest"} +
                              muxing + QStringList{file}));
    open({QUrl::fromLocalFile(file)});
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    // New pictures (not the same one shown again) in three seconds of playing, of 75.
    const auto picturesIn3s = [this] {
      const quint64 from = access.session().player->frames()->newestShown().serial;
      QTest::qWait(3000);
      int n = 0;
      for (const ShownRecord &r : access.session().player->frames()->shownAfter(from))
        if (!r.repeat) ++n;
      return n;
    };
    const int atStart = picturesIn3s();
    QVERIFY2(atStart >= 40, qPrintable(QString("%1 pictures in the first 3 s").arg(atStart)));
    // A click on the timeline at 12 s: playing, the jump goes to the keyframe at 10 s.
    p->jump(12000);
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() >= 9500 && engineTime() < 14000 && state() == libvlc_Playing, 10000);
    const int afterJump = picturesIn3s();
    QVERIFY2(afterJump >= 40, qPrintable(QString("%1 pictures in 3 s after a jump").arg(afterJump)));
    emptyPlaylist();
  }

  // The engine's decoder hands over pictures in a buffer padded beyond the picture (720 lines come
  // in 738) and scales the picture into whatever size it is asked for; the pictures the player
  // takes are the video's own size, so that the engine never scales each one. A transport stream
  // tells the engine its picture size only after the first pictures: the size the file's facts
  // give is asked for once they are known (on the next opening at the latest), and until then the
  // padded pictures are shown at that size. The band of frame numbers along the bottom reads right
  // only when the whole picture is there, neither cut short nor stretched.
  void picturesAreTheVideosSize_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("extension");
    QTest::newRow("1280x720 MP4") << "1280x720" << "mp4";
    QTest::newRow("1920x1080 MP4") << "1920x1080" << "mp4";
    QTest::newRow("640x360 MP4") << "640x360" << "mp4";
    // The engine learns a transport stream's track size only after its first pictures.
    QTest::newRow("640x360 TS") << "640x360" << "ts";
    QTest::newRow("1280x720 TS") << "1280x720" << "ts";
  }
  void picturesAreTheVideosSize() {
    QFETCH(QString, size);
    QFETCH(QString, extension);
    const QString file = folder("sizes") + "/" + size + "." + extension;
    QVERIFY(!numbered::movingClip(file, 8, 25, 50, size).isEmpty());
    const auto text = [](QSize s) { return QString("%1x%2").arg(s.width()).arg(s.height()); };
    // Waits for a picture a second into the file; its size, the size it is shown at, its number.
    const auto lookAtPicture = [&](QString *own, QString *shown, int *number) {
      QTRY_VERIFY_WITH_TIMEOUT(state() == libvlc_Playing && engineTime() >= 1000, 10000);
      // Past the pictures of the start that an opening shows before it lands on the remembered place.
      const std::shared_ptr<VideoFrames> frames = access.session().player->frames();
      QTRY_VERIFY_WITH_TIMEOUT(frames->displayed() >= 10 && access.window()->surface->drawnSerial() > 0, 10000);
      const std::shared_ptr<const VideoPicture> picture = frames->latest();
      QVERIFY(picture);
      *own = text(QSize(picture->width, picture->height));
      *shown = text(frames->shownSize(*picture));
      *number = numbered::bandNumber(pictureImage(*picture, frames->shownSize(*picture)));
    };
    QString own, shown;
    int number = -1;
    open({QUrl::fromLocalFile(file)});
    lookAtPicture(&own, &shown, &number);
    if (QTest::currentTestFailed()) return;
    // Opened fresh, the file's facts are read while it opens, and the engine waits for them.
    QCOMPARE(own, size);
    QCOMPARE(shown, size);
    QVERIFY2(number > 0 && number < 8 * 25, qPrintable(QString("band reads %1").arg(number)));
    // Opened again with the file's facts known: the engine is asked for the video's own size.
    QTRY_VERIFY_WITH_TIMEOUT(access.playlist().infos.value(file).width > 0, 20000);
    const qint64 g = access.generation();
    p->load(access.playlist().rowOf(file));
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player, 10000);
    lookAtPicture(&own, &shown, &number);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(own, size);
    QCOMPARE(shown, size);
    QVERIFY2(number > 0 && number < 8 * 25, qPrintable(QString("band reads %1").arg(number)));
    emptyPlaylist();
  }

  void autoNextPlaysThroughAndStops() {
    const QString dir = folder("three");
    for (const char *n : {"ep10.mp4", "ep2.mp4", "ep1.mp4"}) clip(dir + "/" + n, 1.2);
    open({QUrl::fromLocalFile(dir)});
    QCOMPARE(currentName(), QStringLiteral("ep1.mp4"));
    QTRY_COMPARE_WITH_TIMEOUT(currentName(), QStringLiteral("ep2.mp4"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(currentName(), QStringLiteral("ep10.mp4"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Ended), 15000);
    QTest::qWait(800);
    QCOMPARE(access.playlist().index, 2);
    QVERIFY(!access.toastVisible());
  }

  void autoNextOffStopsWithoutToast() {
    const QString dir = folder("two");
    for (const char *n : {"a.mp4", "b.mp4"}) clip(dir + "/" + n, 1.2);
    access.toggleAuto();
    QVERIFY(!access.playlist().autoNext);
    QVERIFY(!platform::Settings::shared().boolValue("autoNext"));
    open({QUrl::fromLocalFile(dir)});
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Ended), 15000);
    QTest::qWait(800);
    QCOMPARE(currentName(), QStringLiteral("a.mp4"));
    QVERIFY(!access.toastVisible());
  }

  void unplayableFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("autoNext");
    QTest::addColumn<bool>("hasNext");
    QTest::newRow("garbage, auto-next with a next item") << "garbage" << true << true;
    QTest::newRow("garbage, auto-next off") << "garbage" << false << true;
    QTest::newRow("garbage, last item") << "garbage" << true << false;
    QTest::newRow("empty file, last item") << "empty" << true << false;
    QTest::newRow("missing file, auto-next off") << "missing" << false << false;
    QTest::newRow("symlink loop, last item") << "loop" << true << false;
  }
  void unplayableFiles() {
    QFETCH(QString, kind);
    QFETCH(bool, autoNext);
    QFETCH(bool, hasNext);
    if (access.playlist().autoNext != autoNext) access.toggleAuto();
    const QString dir = folder("bad-" + kind + (autoNext ? "-on" : "-off") + (hasNext ? "-next" : ""));
    const QString bad = dir + "/a bad.mp4";
    if (kind == "garbage") {
      QFile f(bad);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QByteArray junk(300000, 0);
      for (char &c : junk) c = char(QRandomGenerator::global()->bounded(256));
      f.write(junk);
    } else if (kind == "empty") {
      QFile f(bad);
      QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "loop") {
      QVERIFY(QFile::link(bad, bad));
    }
    QList<QUrl> urls{QUrl::fromLocalFile(bad)};
    if (hasNext) urls << QUrl::fromLocalFile(clip(dir + "/b good.mp4", 1.5));
    else if (kind != "missing") urls << QUrl::fromLocalFile(dir);  // not the single-file case: keep the list as given
    open(urls);
    // The first file is the one loaded (an engine that fails fast may already have moved on).
    QCOMPARE(access.playlist().files.first().toLocalFile(), bad);
    const QString text = QStringLiteral("재생할 수 없는 파일입니다 · a bad.mp4");
    if (autoNext && hasNext) {
      // Auto-play goes on with the next file and says that this one could not be played.
      QTRY_COMPARE_WITH_TIMEOUT(currentName(), QStringLiteral("b good.mp4"), 15000);
      QVERIFY(access.toastVisible());
      QCOMPARE(access.toastText(), text);
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(access.toastVisible() && access.toastText() == text, 15000);
    QCOMPARE(currentName(), QStringLiteral("a bad.mp4"));
    // Once per load: hidden by hand, it does not come back on later ticks.
    access.window()->toastLabel->hide();
    QTest::qWait(1500);
    QVERIFY(!access.toastVisible());
    QVERIFY(access.session().reportedFailure);
  }

  void awkwardPathsPlay_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("quotes") << "say \"hi\" 'there'.mp4";
    QTest::newRow("backslash") << "back\\slash.mp4";
    QTest::newRow("spaces") << "  spaced  out  .mp4";
    QTest::newRow("korean") << QString::fromUtf8("여름 휴가 영상.mkv");
  }
  void awkwardPathsPlay() {
    QFETCH(QString, name);
    const QString dir = folder(QString::fromUtf8("경로 \"x\" \\ y"));
    const QString file = clip(dir + "/" + name, 2);
    open({QUrl::fromLocalFile(file)});
    QCOMPARE(currentName(), name);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QVERIFY(!access.toastVisible());
  }

  void twoLoadsGiveOnePlayer() {
    const QString dir = folder("twice");
    clip(dir + "/x.mp4", 3);
    clip(dir + "/y.mp4", 3);
    open({QUrl::fromLocalFile(dir)});
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player != nullptr, 10000);
    const quint64 before = access.playersCreated();
    p->load(0);
    p->load(1);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player != nullptr, 10000);
    QTest::qWait(500);
    QCOMPARE(access.playersCreated(), before + 1);
    libvlc_media_t *m = libvlc_media_player_get_media(access.session().player->handle());
    QVERIFY(m);
    char *mrl = libvlc_media_get_mrl(m);
    QVERIFY(QString::fromUtf8(mrl).endsWith("/y.mp4"));
    libvlc_free(mrl);
    libvlc_media_release(m);
  }

  void rememberedPositionIsRestored() {
    const QString file = clip(folder("resume") + "/long.mp4", 8);
    auto &s = platform::Settings::shared();
    s.setValue(mediaKey(file), QVariantList{5000LL, -1LL, -1LL, 8000LL});
    open({QUrl::fromLocalFile(file)});
    // Playing from the start would need 4.5 s to get there; the restore gets there at once.
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() >= 4500, 3000);
    QCOMPARE(access.session().restore, -1LL);
  }

  // Moving on before the remembered position of the file was restored keeps its record: the
  // engine's time near the start of the file is not the user's position.
  void leavingBeforeTheRestoreKeepsTheRecord_data() {
    QTest::addColumn<bool>("afterTheSeekWasIssued");
    QTest::newRow("restore not issued yet") << false;
    QTest::newRow("restore seek issued, not landed") << true;
  }
  void leavingBeforeTheRestoreKeepsTheRecord() {
    QFETCH(bool, afterTheSeekWasIssued);
    const QString dir = folder(afterTheSeekWasIssued ? "leave-issued" : "leave-early");
    const QString first = clip(dir + "/a.mp4", 8);
    clip(dir + "/b.mp4", 3);
    auto &s = platform::Settings::shared();
    const QVariantList record{6000LL, -1LL, -1LL, 8000LL};
    s.setValue(mediaKey(first), record);
    // The tick is held so that the moment between "the engine plays" and "the restore landed"
    // can be looked at.
    access.tickTimer().stop();
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(dir)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player, 10000);
    QCOMPARE(p->currentIndex(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(state() == libvlc_Playing && engineTime() >= 0 && p->length() > 0, 10000);
    QCOMPARE(access.session().restore, 6000LL);
    if (afterTheSeekWasIssued) {
      access.tick();  // issues the restore seek
      QCOMPARE(access.session().restore, -1LL);
      QCOMPARE(access.session().restoreTarget, 6000LL);
    }
    p->next();
    access.tickTimer().start();
    QCOMPARE(p->currentIndex(), 1);
    const QVariantList stored = s.listValue(mediaKey(first));
    QVERIFY(!stored.isEmpty());
    QVERIFY2(platform::Settings::toInteger(stored.at(0)) >= 5000,
             qPrintable(QStringLiteral("stored %1").arg(platform::Settings::toInteger(stored.at(0)))));
  }

  // Engine players are stopped and released on the retirement queue, never on the main thread,
  // however the queue and the load race.
  void playersAreReleasedOffTheMainThread() {
    const QString dir = folder("retire");
    clip(dir + "/x.mp4", 3);
    clip(dir + "/y.mp4", 3);
    QMutex lock;
    QList<QThread *> threads;
    EnginePlayer::setDestroyedHook([&] {
      QMutexLocker g(&lock);
      threads << QThread::currentThread();
    });
    open({QUrl::fromLocalFile(dir)});
    for (int i = 0; i < 6; ++i) {
      QTRY_VERIFY_WITH_TIMEOUT(access.session().player != nullptr, 10000);
      p->load(i % 2);
    }
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player != nullptr, 10000);
    access.retirement().drain();
    EnginePlayer::setDestroyedHook({});
    QMutexLocker g(&lock);
    QCOMPARE(threads.size(), 6);
    for (QThread *t : threads) QVERIFY(t != QThread::currentThread());
  }

  // A file that ended starts again from the beginning, also one whose container claims more than
  // its streams hold (a download cut off at three quarters: the container says 20 s, the pictures
  // end at 15 s) and whose remembered place lies at or just before where it really ended. After
  // the end the length shown is the one playback found and the row no longer says it plays.
  void endedFileStartsAgain_data() {
    QTest::addColumn<bool>("cutOff");
    QTest::addColumn<qint64>("remembered");
    QTest::newRow("cut off, remembered at its real end") << true << qint64(14800);
    QTest::newRow("cut off, played to its real end") << true << qint64(12500);
    QTest::newRow("whole file, played to its end") << false << qint64(17500);
  }
  void endedFileStartsAgain() {
    QFETCH(bool, cutOff);
    QFETCH(qint64, remembered);
    if (access.playlist().autoNext) access.toggleAuto();
    if (!access.fileMemory().remember) access.memory(access.window()->memoryItem);
    const QString dir = folder(QStringLiteral("ended ") + QTest::currentDataTag());
    const QString whole = testmedia::videoClip(dir + "/whole.mkv", 20, "320x240",
                                               {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                                                "-c:a", "aac", "-shortest"});
    QVERIFY(!whole.isEmpty());
    QString file = whole;
    if (cutOff) {
      file = dir + "/잘린 $HOME.mkv";
      QFile in(whole), out(file);
      QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
      out.write(in.read(in.size() * 3 / 4));
      out.close();
      QVERIFY(QFile::remove(whole));
    }
    const qint64 container = testmedia::durationMs(file);
    QVERIFY(container > 19000);
    auto &settings = platform::Settings::shared();
    settings.setValue(mediaKey(file), QVariantList{QVariant(remembered), QVariant(-1LL), QVariant(-1LL), QVariant(container)});

    open({QUrl::fromLocalFile(file)});
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Ended), 20000 * testenv::slowdown());
    // The length is where it ended.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->length() - engineTime()) < 500, 5000);
    if (cutOff) QVERIFY2(p->length() < container - 3000, qPrintable(QString::number(p->length())));
    QTRY_VERIFY(access.statusForRow(access.playlist().index).isEmpty());
    QTRY_COMPARE(access.window()->remain->text(), QStringLiteral("-0:00"));
    // Remembered as seen to the end: from the start next time.
    QTRY_COMPARE(platform::Settings::toInteger(settings.listValue(mediaKey(file)).value(0)), 0LL);
    QCOMPARE(platform::Settings::toInteger(settings.listValue(mediaKey(file)).value(3)), p->length());

    // Space starts it again, from the beginning, and it plays on.
    const qint64 g = access.generation();
    p->toggle();
    QVERIFY(access.generation() != g);
    QTRY_VERIFY_WITH_TIMEOUT(state() == int(libvlc_Playing) && engineTime() > 1000, 15000 * testenv::slowdown());
    QVERIFY2(engineTime() < 6000, qPrintable(QString::number(engineTime())));
    QTest::qWait(1000);
    QCOMPARE(state(), int(libvlc_Playing));
    QCOMPARE(access.statusForRow(access.playlist().index), QStringLiteral("재생 중"));
  }

  void memoryRecords() {
    const QString dir = folder("memory");
    const QString first = clip(dir + "/m1.mp4", 8);
    const QString second = clip(dir + "/m2.mp4", 8);
    auto &s = platform::Settings::shared();
    s.remove(mediaKey(first));
    s.remove(mediaKey(second));
    open({QUrl::fromLocalFile(dir)});
    QCOMPARE(currentName(), QStringLiteral("m1.mp4"));

    // Nothing is stored before the position first passes 5000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 1000, 10000);
    QVERIFY(s.listValue(mediaKey(first)).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 5300, 10000);
    QTRY_VERIFY(!s.listValue(mediaKey(first)).isEmpty());
    QVariantList r = s.listValue(mediaKey(first));
    QCOMPARE(r.size(), 4);
    QVERIFY(platform::Settings::toInteger(r[0]) >= 5000);
    QCOMPARE(platform::Settings::toInteger(r[3]), 8000LL);

    // A load stores the outgoing file's position.
    const qint64 at = engineTime();
    p->load(1);
    r = s.listValue(mediaKey(first));
    QVERIFY(qAbs(platform::Settings::toInteger(r[0]) - at) < 1000);

    // Termination stores the current one.
    QTRY_VERIFY_WITH_TIMEOUT(engineTime() > 1500, 10000);
    QVERIFY(s.listValue(mediaKey(second)).isEmpty());
    p->applicationWillTerminate();
    qApp->installEventFilter(p);  // the test goes on with the key monitor in place
    access.keyboardInstalled() = true;
    r = s.listValue(mediaKey(second));
    QCOMPARE(r.size(), 4);
    QVERIFY(platform::Settings::toInteger(r[0]) >= 1500);

    // Switching the memory off forgets every position and segment record.
    s.setValue("segments." + mediaKey(first).mid(9), QVariantMap{{"list", QVariantList{}}, {"on", true}});
    access.memory(access.window()->memoryItem);
    QVERIFY(!access.fileMemory().remember);
    QVERIFY(!access.window()->memoryItem->isChecked());
    for (const QString &k : s.allKeys()) QVERIFY2(!isMemoryKey(k), qPrintable(k));
    QCOMPARE(access.watchedFraction(QUrl::fromLocalFile(first)), 0.0);
    access.save();
    QVERIFY(s.listValue(mediaKey(second)).isEmpty());
    access.memory(access.window()->memoryItem);
    QVERIFY(access.fileMemory().remember);
    QVERIFY(s.listValue(mediaKey(first)).isEmpty());
  }

  void watchedFractionFallsBackToProbedDuration() {
    const QString path = media.path() + "/probed.mp4";
    auto &s = platform::Settings::shared();
    s.setValue(mediaKey(path), QVariantList{2000LL});  // a record without its length slot
    QCOMPARE(access.watchedFraction(QUrl::fromLocalFile(path)), 0.0);
    MediaInfo info;
    info.duration = 8000;
    access.playlist().infos.insert(path, info);
    QCOMPARE(access.watchedFraction(QUrl::fromLocalFile(path)), 0.25);
    s.setValue(mediaKey(path), QVariantList{2000LL, -1LL, -1LL, 4000LL});
    QCOMPARE(access.watchedFraction(QUrl::fromLocalFile(path)), 0.5);
    access.playlist().infos.remove(path);
    s.remove(mediaKey(path));
  }

  void removingRows() {
    const QString dir = folder("rows");
    for (const char *n : {"r1.mp4", "r2.mp4", "r3.mp4", "r4.mp4"}) clip(dir + "/" + n, 6);
    open({QUrl::fromLocalFile(dir)});
    p->load(2);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player != nullptr, 10000);

    // Before the current row: the same item keeps playing one row up.
    const qint64 g = access.generation();
    access.window()->table->setFocus();
    access.window()->table->selectRow(0);
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Delete);
    QCOMPARE(access.playlist().files.size(), 3);
    QCOMPARE(access.playlist().index, 1);
    QCOMPARE(currentName(), QStringLiteral("r3.mp4"));
    QCOMPARE(access.generation(), g);

    // After the current row.
    access.window()->table->selectRow(2);
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Backspace);
    QCOMPARE(access.playlist().files.size(), 2);
    QCOMPARE(currentName(), QStringLiteral("r3.mp4"));

    // The current row, which is the last: the new last row plays.
    access.window()->table->selectRow(1);
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Delete);
    QCOMPARE(access.playlist().files.size(), 1);
    QCOMPARE(currentName(), QStringLiteral("r2.mp4"));
    QVERIFY(access.generation() > g);

    // The only row: the stage is empty again.
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player != nullptr, 10000);
    access.window()->table->selectRow(0);
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Delete);
    QVERIFY(access.playlist().files.isEmpty());
    QCOMPARE(access.playlist().index, -1LL);
    QVERIFY(!access.session().player);
    QVERIFY(access.window()->emptyView->isVisible());
    QVERIFY(access.window()->hud->isHidden());
    QCOMPARE(access.window()->windowTitle(), QStringLiteral("NAVELTA"));
    QCOMPARE(access.window()->titleLabel->text(), QStringLiteral("NAVELTA"));
    QCOMPARE(access.window()->elapsed->text(), QStringLiteral("0:00"));
    QCOMPARE(access.window()->remain->text(), QStringLiteral("-0:00"));

    // Delete without the table focused is not a removal.
    open({QUrl::fromLocalFile(dir)});
    access.window()->surface->setFocus();
    access.window()->table->selectRow(0);
    access.window()->surface->setFocus();
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Delete);
    QCOMPARE(access.playlist().files.size(), 4);
  }

  void openDialogTakesFolders() {
    const QString dir = folder("picked");
    clip(dir + "/p1.mp4", 2);
    clip(dir + "/p2.mp4", 2);
    access.openFiles();
    QFileDialog *panel = nullptr;
    QTRY_VERIFY((panel = access.window()->findChild<QFileDialog *>()) && panel->isVisible());
    QCOMPARE(panel->fileMode(), QFileDialog::ExistingFiles);
    panel->setDirectory(media.path());
    panel->selectFile(dir);
    QTRY_COMPARE(panel->selectedFiles(), QStringList{dir});
    const qint64 g = access.generation();
    QVERIFY(QMetaObject::invokeMethod(panel, "accept"));  // what the Open button does
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g, 10000);
    QCOMPARE(access.playlist().files.size(), 2);
    QCOMPARE(currentName(), QStringLiteral("p1.mp4"));
  }

  void nothingFoundKeepsThePlaylist() {
    const QString dir = folder("keep");
    clip(dir + "/k.mp4", 2);
    open({QUrl::fromLocalFile(dir)});
    const QList<QUrl> before = access.playlist().files;
    QFile txt(dir + "/notes.txt");
    QVERIFY(txt.open(QIODevice::WriteOnly));
    txt.close();
    p->addURLs({QUrl::fromLocalFile(dir + "/notes.txt")});
    QTRY_VERIFY(access.toastVisible());
    QCOMPARE(access.toastText(), QStringLiteral("지원하는 미디어 파일을 찾지 못했습니다."));
    QCOMPARE(access.playlist().files, before);
    p->addURLs({QUrl("https://example.com/video")});
    QTest::qWait(300);
    QCOMPARE(access.playlist().files, before);
  }
};

NAVELTA_TEST_MAIN(TestPlayerPlayback)
#include "tst_player_playback.moc"
