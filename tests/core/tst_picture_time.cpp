// The time the player shows and stores is the time of the picture on screen. Clips whose every
// frame shows its own number, written into every container the player plays, are paused, jumped,
// stepped and marked with the real keys in the real window, and the position shown, the marks and
// the position record are read against the number the picture on the stage shows.
#include "app/player.h"
#include "app/player_test_access.h"
#include "core/video_frames.h"
#include "media/image_generator.h"
#include "numbered_clip.h"
#include "platform/clock.h"
#include "segments/export_engine.h"
#include "segments/segment_exporter.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <functional>

namespace {
constexpr int kFps = 25;
constexpr qint64 kInterval = 40;  // ms between frames at kFps
constexpr int kGop = 25;

struct Clip {
  QString path;
  qint64 firstMs = 0;  // the time of frame 0 in the file (FFmpeg's, which the cut reads too)
};

// The container, the video coding and how it is written.
struct Kind {
  const char *extension;
  QStringList videoArgs;
  const char *name = nullptr;  // the clip's name in the tests, when not its extension
  QString key() const { return QString::fromUtf8(name ? name : extension); }
};
}  // namespace

class TestPictureTime : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  QMap<QString, Clip> clips;

  QWindow *win() const { return access.window()->windowHandle(); }
  int state() const { return access.session().player ? access.session().player->state() : -1; }
  // The number the picture on the stage shows (-1: none, or not readable).
  int shownNumber() const {
    const std::shared_ptr<VideoFrames> frames = access.session().player ? access.session().player->frames() : nullptr;
    const std::shared_ptr<const VideoPicture> picture = frames ? frames->latest() : nullptr;
    return picture ? numbered::frameNumber(pictureImage(*picture)) : -1;
  }
  // The picture's own time in the clip, -1 when unreadable.
  qint64 pictureTime(const Clip &clip) const {
    const int n = shownNumber();
    return n < 0 ? -1 : clip.firstMs + n * kInterval;
  }
  // Position shown minus the picture's time; a large number when the picture is unreadable. The
  // engine publishes pictures on its own thread, so the two are read again until no new picture
  // came between them.
  qint64 offset(const Clip &clip) const {
    for (int tries = 0; tries < 5; ++tries) {
      const int number = shownNumber();
      const qint64 position = p->position();
      if (shownNumber() != number) continue;
      return number < 0 ? 1000000 : position - (clip.firstMs + number * kInterval);
    }
    return 1000000;
  }
  // Waits until the condition holds. (QTRY's macros evaluate the condition once more after their
  // loop, and report one that held and then changed with the next picture as a timeout.)
  static bool waitFor(const std::function<bool()> &condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QTest::qWait(20);
    }
    return true;
  }
  QString describe(const Clip &clip) const {
    return QString("position %1 ms, picture %2 (%3 ms), engine reading %4 ms, matches %5, lead %6")
        .arg(p->position())
        .arg(shownNumber())
        .arg(pictureTime(clip))
        .arg(access.session().player ? access.session().player->time() : -1)
        .arg(access.session().clock.matchesDone())
        .arg(access.session().player && access.session().player->readingLead() ? *access.session().player->readingLead() : -1);
  }
  // Waits until the position agrees with the picture to the frame (a paused picture's time may
  // take a match to learn), then checks that it is so a moment later (after a paused reopening the
  // engine may show one more picture, whose time takes another match to learn).
  void expectAgreement(const Clip &clip, const char *when) {
    // Matches run on a low-priority queue: a slow build waits longer for them.
    const auto agrees = [this, &clip] { return qAbs(offset(clip)) <= kInterval; };
    QVERIFY2(waitFor(agrees, int(15000 * testenv::slowdown())), qPrintable(QString(when) + ": " + describe(clip)));
    QTest::qWait(400);
    QVERIFY2(waitFor(agrees, int(5000 * testenv::slowdown())),
             qPrintable(QString(when) + ", a moment later: " + describe(clip)));
  }
  // Pauses, and waits for the match that checks the paused picture (pausing may show the last
  // picture once more on the frames' cadence, which the clock cannot tell from a still scene's
  // next frame until then).
  void pauseChecked() {
    const int matches = access.session().clock.matchesDone();
    pause();
    QTRY_VERIFY_WITH_TIMEOUT(access.session().clock.matchesDone() > matches, 10000 * testenv::slowdown());
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(win(), k, mods); }
  void keyText(char c) { QTest::keyClick(win(), c); }
  // Each case opens its own copy, so that no position remembered by an earlier case is restored.
  Clip fresh(const QString &container) {
    static int copies = 0;
    Clip clip = clips.value(container);
    const QString copy = QString("%1/case%2.%3").arg(media.path()).arg(++copies).arg(QFileInfo(clip.path).suffix());
    if (!QFile::copy(clip.path, copy)) return {};
    clip.path = copy;
    return clip;
  }
  void open(const Clip &clip) {
    QVERIFY(!clip.path.isEmpty());
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(clip.path)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->length() > 0, 10000);
  }
  void playTo(qint64 ms) { QTRY_VERIFY_WITH_TIMEOUT(p->position() >= ms && state() == libvlc_Playing, 10000); }
  void pause() {
    key(Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
  }

  static QList<Kind> kinds() {
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", QString::number(kGop)};
    return {
        {"mp4", h264},
        {"mkv", h264},
        {"ts", h264},
        {"avi", h264},
        {"mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-g", QString::number(kGop), "-bf", "0"}},
        {"flv", h264},
        // Timestamps that wrap around 2^33 (at 95 443.7 s) 2.5 s into the file, where the cases pause.
        {"ts", h264 + QStringList{"-output_ts_offset", "95441.2"}, "ts across the PTS wrap"},
    };
  }

 private slots:
  void initTestCase() {
    for (const Kind &k : kinds()) {
      const QString path = numbered::clip(QString("%1/numbered %2.%3").arg(media.path(), k.key(), k.extension), 12, kFps,
                                          kGop, "320x180", k.videoArgs);
      QVERIFY2(!path.isEmpty(), qPrintable(k.key()));
      ImageGenerator first(path, {});
      const ImageGenerator::Result r = first.copyImageAt(0);
      QVERIFY2(r.ok(), qPrintable(r.error));
      QCOMPARE(numbered::frameNumber(r.image), 0);
      clips.insert(k.key(), Clip{path, r.actualMs});
    }
    // Transport streams whose timestamps jump 4 s into the file (a recording joined from two):
    // forward by 100 s, and back from 50 s to the start.
    for (const auto &[name, offsetA, offsetB] : {std::tuple{"ts, timestamps jump forward", "0", "100"},
                                                 std::tuple{"ts, timestamps jump back", "50", "0"}}) {
      const QString whole = clips.value("ts").path;
      const QString a = media.filePath("jump-a.ts"), b = media.filePath("jump-b.ts");
      QVERIFY(testmedia::ffmpeg({"-i", whole, "-t", "4", "-c", "copy", "-output_ts_offset", offsetA, a}));
      QVERIFY(testmedia::ffmpeg({"-ss", "4", "-i", whole, "-t", "4", "-c", "copy", "-output_ts_offset", offsetB, b}));
      QFile out(media.filePath(QString(name) + ".ts"));
      QFile partA(a), partB(b);
      QVERIFY(out.open(QIODevice::WriteOnly) && partA.open(QIODevice::ReadOnly) && partB.open(QIODevice::ReadOnly));
      out.write(partA.readAll());
      out.write(partB.readAll());
      out.close();
      clips.insert(name, Clip{out.fileName(), clips.value("ts").firstMs});
    }
    // A variable frame rate: the numbered Matroska clip's first 100 pictures 40 ms apart, the rest
    // 100 ms apart.
    const QString vfr = media.filePath("variable frame rate.mkv");
    QVERIFY(testmedia::ffmpeg({"-i", clips.value("mkv").path, "-an", "-vf",
                               "setpts='if(lt(N,100),N*0.04,4+(N-100)*0.1)/TB'", "-fps_mode", "vfr", "-c:v", "libx264",
                               "-preset", "ultrafast", "-bf", "0", "-g", QString::number(kGop), vfr}));
    clips.insert("mkv, variable frame rate", Clip{vfr, 0});
    p = new Player;
    access = PlayerTestAccess(*p);
    p->applicationDidFinishLaunching();
    QVERIFY(access.engine());
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }

  // Every user action that leaves a still picture, in every container: the position shown is the
  // picture's time to the frame.
  void stillPictureTime_data() {
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("quarterSteps");  // "=" pressed that often before the file opens
    for (const Kind &k : kinds())
      for (const char *action : {"pause", "paused jump", "frame step", "left and right"})
        QTest::newRow(qPrintable(QString("%1, %2").arg(k.key(), action))) << k.key() << QString(action) << 0;
    for (const char *c : {"mp4", "ts"})
      QTest::newRow(qPrintable(QString("%1 at 2x, pause").arg(c))) << QString(c) << QString("pause") << 4;
  }
  void stillPictureTime() {
    QFETCH(QString, container);
    QFETCH(QString, action);
    QFETCH(int, quarterSteps);
    const auto normalSpeed = qScopeGuard([this] { p->setSpeed(1.0f); });
    for (int i = 0; i < quarterSteps; ++i) keyText('=');
    const Clip clip = fresh(container);
    open(clip);
    playTo(2500);
    pause();
    if (action == "pause") {
      expectAgreement(clip, "paused while playing");
    } else if (action == "paused jump") {
      keyText('6');  // six tenths of the length
      const qint64 target = p->length() * 6 / 10;
      // The picture of the new place may take a moment (a step, or a repair of the jump).
      waitFor([&] { return qAbs(pictureTime(clip) - target) <= 1000 + kInterval; }, int(10000 * testenv::slowdown()));
      expectAgreement(clip, "after a paused jump");
      // The jump showed the picture it went to, not one from elsewhere in the file.
      QVERIFY2(qAbs(pictureTime(clip) - target) <= 1000 + kInterval, qPrintable(describe(clip)));
      QCOMPARE(state(), int(libvlc_Paused));
    } else if (action == "frame step") {
      expectAgreement(clip, "paused");
      for (int i = 0; i < 3; ++i) {
        const int before = shownNumber();
        keyText('.');
        QTRY_VERIFY_WITH_TIMEOUT(shownNumber() != before, 3000 * testenv::slowdown());
        QVERIFY2(shownNumber() == before + 1, qPrintable(QString("step from %1: %2").arg(before).arg(describe(clip))));
        expectAgreement(clip, "after a frame step");
      }
    } else {
      const qint64 start = p->position();
      // The engine's readers of MPEG program streams and of transport streams without an index
      // do not always show a picture of the new place after a paused jump, even when stepped: the
      // position then stays with the picture that stays. The other readers always show it, some
      // only once the jump is repaired (a step a second later).
      const QString suffix = QFileInfo(clip.path).suffix();
      const bool showsNewPlace = suffix != "mpg" && suffix != "ts";
      const int newPlaceWait = int(10000 * testenv::slowdown());
      key(Qt::Key_Right);
      if (showsNewPlace) waitFor([&] { return pictureTime(clip) > start + 3000; }, newPlaceWait);
      expectAgreement(clip, "after Right while paused");
      if (showsNewPlace) QVERIFY2(p->position() > start + 3000, qPrintable(describe(clip)));
      key(Qt::Key_Left);
      if (showsNewPlace) waitFor([&] { return pictureTime(clip) >= 0 && pictureTime(clip) < start + 2000; }, newPlaceWait);
      expectAgreement(clip, "after Left while paused");
      if (showsNewPlace) QVERIFY2(p->position() < start + 2000, qPrintable(describe(clip)));
    }
  }

  // Play pressed right after a jump made while paused (the engine may still be reopening the file
  // at the new place): playback goes on from there.
  void playRightAfterPausedJump_data() {
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("after");  // ms between the jump and Play
    for (const Kind &k : kinds())
      for (int ms : {0, 300})
        QTest::newRow(qPrintable(QString("%1, Play +%2 ms").arg(k.key()).arg(ms))) << k.key() << ms;
  }
  void playRightAfterPausedJump() {
    QFETCH(QString, container);
    QFETCH(int, after);
    const Clip clip = fresh(container);
    open(clip);
    playTo(2500);
    pause();
    keyText('6');
    if (after > 0) QTest::qWait(after);
    key(Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 5000);
    const qint64 at = p->position();
    QTRY_VERIFY2_WITH_TIMEOUT(p->position() > at + 500 && state() == libvlc_Playing, qPrintable(describe(clip)), 5000);
    QVERIFY2(p->position() > p->length() * 6 / 10 - 1000, qPrintable(describe(clip)));
  }

  // While playing, the position the tick reads is the time of the picture on screen within one
  // frame interval and one tick.
  // Also at another speed (set with the keys before the file opens, as a user's speed stays).
  void playingPictureTime_data() {
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("quarterSteps");  // "=" pressed that often (negative: "-")
    for (const Kind &k : kinds()) QTest::newRow(qPrintable(k.key())) << k.key() << 0;
    QTest::newRow("mp4 at 2x") << QString("mp4") << 4;
    QTest::newRow("ts at 2x") << QString("ts") << 4;
    QTest::newRow("mkv at 0.5x") << QString("mkv") << -2;
  }
  void playingPictureTime() {
    QFETCH(QString, container);
    QFETCH(int, quarterSteps);
    const auto normalSpeed = qScopeGuard([this] { p->setSpeed(1.0f); });
    for (int i = 0; i < qAbs(quarterSteps); ++i) keyText(quarterSteps > 0 ? '=' : '-');
    const double speed = 1.0 + 0.25 * quarterSteps;
    QCOMPARE(double(access.speed()), speed);
    const Clip clip = fresh(container);
    open(clip);
    QCOMPARE(double(access.session().player->rate()), speed);
    playTo(1500);
    // The first match of the file is made in the first second or two of playing.
    QTRY_VERIFY_WITH_TIMEOUT(access.session().clock.matchesDone() > 0, 8000);
    qint64 worst = 0;
    QString worstSample;
    for (int i = 0; i < 15 && state() == libvlc_Playing; ++i) {
      QTest::qWait(137);
      const qint64 d = offset(clip);
      if (qAbs(d) > qAbs(worst)) worst = d, worstSample = describe(clip);
    }
    QVERIFY2(qAbs(worst) <= kInterval + qint64(200 * speed), qPrintable(worstSample));
  }

  // A file whose timestamps jump in the middle, played through the jump, and one whose frames come
  // at two rates: the position never goes back and never leaves 0…length, and marks pressed on both
  // sides of the jump (or the change of rate) lie in the file.
  void timestampJump_data() {
    QTest::addColumn<QString>("clipName");
    QTest::addColumn<qint64>("longest");  // ms: the most the length shown may be
    // Two parts of 4 s; the timestamps of the first jumping forward span 108 s.
    QTest::newRow("forward") << QString("ts, timestamps jump forward") << qint64(120000);
    QTest::newRow("back") << QString("ts, timestamps jump back") << qint64(60000);
    QTest::newRow("variable frame rate") << QString("mkv, variable frame rate") << qint64(60000);
  }
  void timestampJump() {
    QFETCH(QString, clipName);
    QFETCH(qint64, longest);
    const Clip clip = fresh(clipName);
    open(clip);
    qint64 last = -1;
    QString trail;
    bool markedA = false;
    const double until = platform::uptime() + 7.0;
    while (platform::uptime() < until && state() == libvlc_Playing) {
      const qint64 at = p->position(), length = p->length();
      trail += QString(" %1/%2").arg(at).arg(length);
      QVERIFY2(at >= last, qPrintable("the position went back:" + trail));
      QVERIFY2(at >= 0 && at <= length, qPrintable("outside the file:" + trail));
      QVERIFY2(length <= longest, qPrintable("a length this file cannot have:" + trail));
      const QString left = access.window()->remain->text();
      const QRegularExpressionMatch shown = QRegularExpression("^-(\\d+):(\\d\\d)$").match(left);
      QVERIFY2(shown.hasMatch() && (shown.captured(1).toLongLong() * 60 + shown.captured(2).toLongLong()) * 1000 <= longest,
               qPrintable(QString("time left shown \"%1\":%2").arg(left, trail)));
      last = at;
      if (!markedA && platform::uptime() > until - 5.5) {
        keyText('[');
        markedA = true;
      }
      QTest::qWait(100);
    }
    QVERIFY2(markedA, qPrintable(trail));
    keyText(']');
    QCOMPARE(access.segmentState().segments.size(), 1);
    const seg::Segment s = access.segmentState().segments.at(0);
    QVERIFY2(s.start >= 0 && s.start < s.end && s.end <= p->length(),
             qPrintable(QString("segment %1-%2 in %3 ms:%4").arg(s.start).arg(s.end).arg(p->length()).arg(trail)));
    // Paused past the jump, the paused picture is checked against a match: its time stays in the
    // file too.
    pause();
    QTest::qWait(1500);
    QVERIFY2(p->position() >= 0 && p->position() <= p->length(), qPrintable(describe(clip)));
  }

  // "[" and "]" store the times of the pictures they were pressed at; the position record stores
  // the paused picture's; a plain cut of the marked segment starts at the keyframe at or before
  // the marked picture.
  void marksAndRecord_data() {
    QTest::addColumn<QString>("container");
    QTest::addColumn<bool>("atOnce");  // "[" pressed right after pausing, before any check of the picture
    for (const char *c : {"mp4", "ts", "mkv"}) QTest::newRow(c) << QString(c) << false;
    for (const char *c : {"mp4", "ts", "mkv"})
      QTest::newRow(qPrintable(QString("%1, marked at once").arg(c))) << QString(c) << true;
  }
  void marksAndRecord() {
    QFETCH(QString, container);
    QFETCH(bool, atOnce);
    const Clip clip = fresh(container);
    open(clip);
    playTo(2300);
    if (atOnce) {
      // Pausing may show the last picture once more on the frames' cadence: that is no new frame.
      QTRY_VERIFY_WITH_TIMEOUT(access.session().clock.matchesDone() > 0, 8000);
      pause();
      QTest::qWait(150);
    } else {
      pauseChecked();
      expectAgreement(clip, "paused for the first mark");
    }
    const qint64 markedA = pictureTime(clip);
    const int numberA = shownNumber();
    keyText('[');
    QVERIFY2(qAbs(access.segmentState().a - markedA) <= kInterval / 2,
             qPrintable(QString("mark %1 for %2").arg(access.segmentState().a).arg(describe(clip))));
    key(Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 5000);
    QTest::qWait(1500);
    pauseChecked();
    expectAgreement(clip, "paused for the second mark");
    const qint64 markedB = pictureTime(clip);
    keyText(']');
    QCOMPARE(access.segmentState().segments.size(), 1);
    QVERIFY2(qAbs(access.segmentState().segments.at(0).end - markedB) <= kInterval / 2,
             qPrintable(QString("segment %1-%2 for %3")
                            .arg(access.segmentState().segments.at(0).start)
                            .arg(access.segmentState().segments.at(0).end)
                            .arg(describe(clip))));
    access.save();
    const QVariantList record = access.fileMemory().record();
    QVERIFY(!record.isEmpty());
    QVERIFY2(qAbs(record.at(0).toLongLong() - markedB) <= kInterval / 2,
             qPrintable(QString("record %1 for %2").arg(record.at(0).toLongLong()).arg(describe(clip))));

    // The plain cut of the segment, decoded: its first picture is the marked one or one of the
    // GOP before it (a transport stream's cut starts up to the lead-in earlier still).
    const QString outDir = media.path() + "/cut-" + container + (atOnce ? "-at-once" : "");
    QDir().mkpath(outDir);
    const QString source = outDir + "/source." + container;
    QVERIFY(QFile::copy(clip.path, source));
    SegmentExporter exporter(source, access.segmentState().segments, access.engine());
    QStringList outputs;
    QString error;
    bool done = false;
    exporter.startWithCompletion([&](const QStringList &o, const QString &e) {
      outputs = o;
      error = e;
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    QVERIFY2(error.isEmpty() && !outputs.isEmpty(), qPrintable(error));
    ImageGenerator cut(outputs.first(), {});
    const ImageGenerator::Result first = cut.copyImageAt(0);
    QVERIFY2(first.ok(), qPrintable(first.error));
    const int numberCut = numbered::frameNumber(first.image);
    const int earliest = numberA - kGop - (container == "ts" ? int(kTransportLeadInMs * kFps / 1000) : 0);
    QVERIFY2(numberCut <= numberA && numberCut >= earliest,
             qPrintable(QString("the cut starts at picture %1, the mark was at %2").arg(numberCut).arg(numberA)));
  }
};

NAVELTA_TEST_MAIN(TestPictureTime)
#include "tst_picture_time.moc"
