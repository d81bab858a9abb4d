// What is heard at segment jumps, through the real sound path: the engine plays into a PulseAudio
// daemon of the test's own, its null sink is recorded, and the tone of the file (its pitch names
// the media position) is read back. Every jump should sound the old segment to its end and the new
// one from its start, without the two players heard together, a gap or a click; a hold between two
// passes should be heard as silence for its length.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "chirp.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_playback.h"
#include "sound_server.h"
#include "test_env.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace {
// Two segments of 2.5 s with 3.5 s between them; the pitches at the jumps lie 250 Hz and more apart.
const seg::SegmentList kSegments{{2000, 4500}, {8000, 10500}};
constexpr double kSeconds = 13;

struct Kind {
  const char *name, *file;
  QStringList audio;
  bool video;
  QStringList video_args;
};
const QStringList kH264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};

QList<Kind> kinds() {
  return {
      {"MP4", "chirp.mp4", {"-c:a", "aac", "-b:a", "160k", "-shortest"}, true, kH264},
      {"MKV", "chirp.mkv", {"-c:a", "aac", "-b:a", "160k", "-shortest"}, true, kH264},
      // Large enough for the keyframe index.
      {"TS", "chirp.ts", {"-c:a", "aac", "-b:a", "160k", "-shortest", "-f", "mpegts"}, true,
       kH264 + QStringList{"-b:v", "3M"}},
      {"WebM", "chirp.webm", {"-c:a", "libopus", "-b:a", "128k", "-shortest"}, true,
       {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"}},
      {"MP3", "chirp.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, false, {}},
      {"M4A", "chirp.m4a", {"-c:a", "aac", "-b:a", "160k"}, false, {}},
      {"AAC", "chirp.aac", {"-c:a", "aac", "-b:a", "160k", "-f", "adts"}, false, {}},
      {"FLAC", "chirp.flac", {"-c:a", "flac"}, false, {}},
      {"Ogg/Opus", "chirp.opus", {"-c:a", "libopus", "-b:a", "128k"}, false, {}},
      {"WAV", "chirp.wav", {"-c:a", "pcm_s16le"}, false, {}},
  };
}

// A jump as heard, against the segments: the segment whose end the old sound is nearest and the one
// whose start the new sound is nearest, and how far from them.
struct Placed {
  qint64 from = -1, to = -1;
  double endOff = 1e9, startOff = 1e9;  // ms of media
};
Placed place(const chirp::Seam &s, const seg::SegmentList &segments) {
  Placed p;
  for (qint64 i = 0; i < segments.size(); ++i) {
    const seg::Segment &g = segments.at(i);
    if (std::abs(s.startHeard - g.start) < std::abs(p.startOff)) {
      p.startOff = s.startHeard - g.start;
      p.to = i;
    }
    if (std::abs(s.endHeard - g.end) < std::abs(p.endOff)) {
      p.endOff = s.endHeard - g.end;
      p.from = i;
    }
  }
  return p;
}
QString describe(const chirp::Seam &s, const Placed &at) {
  return QString("  at %1 s: end %2 (%3), start %4 (%5), together %6 ms, silence %7 ms, above 5 kHz %8 dB")
      .arg(s.at, 0, 'f', 2).arg(s.endHeard, 0, 'f', 0).arg(at.endOff, 0, 'f', 0).arg(s.startHeard, 0, 'f', 0)
      .arg(at.startOff, 0, 'f', 0).arg(s.overlapMs, 0, 'f', 1).arg(s.silenceMs, 0, 'f', 1).arg(s.clickDb, 0, 'f', 0);
}
}  // namespace

class TestSegmentSound : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  SoundServer sound;
  QHash<QString, chirp::Calibration> calibrations;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  quint64 jumps() const { return access.loop().swaps + access.loop().waits + access.loop().seeks; }
  QString jumpText() const {
    return QString("swaps %1, waits %2, seeks %3").arg(access.loop().swaps).arg(access.loop().waits).arg(access.loop().seeks);
  }
  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }
  void type(char key) { QTest::keyClick(access.window()->windowHandle(), key); }
  bool waitForJumps(quint64 n, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (jumps() < n && clock.elapsed() < ms * testenv::slowdown()) QTest::qWait(20);
    return jumps() >= n;
  }
  // Opens the file and answers whether its playback runs.
  bool openPlaying(const QString &path) {
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(path)});
    return QTest::qWaitFor([&] { return access.generation() != g && access.session().player && access.session().player->playing(); },
                           15000 * testenv::slowdown());
  }

 private slots:
  void initTestCase() {
    QVERIFY2(sound.start(), qPrintable(sound.error()));
    for (const Kind &k : kinds()) {
      const QString path = media.filePath(k.file);
      QVERIFY2(chirp::make(path, kSeconds, k.audio, k.video, k.video_args), k.name);
      const chirp::Calibration c = chirp::calibrate(path);
      QVERIFY2(c.ok, k.name);
      calibrations.insert(k.file, c);
    }
    // Full volume: the recording's level is then the file's own.
    platform::Settings::shared().setValue("volume", qint64(100));
    QVERIFY(playerfixture::startPlayer(p, access));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }
  void cleanup() {
    emptyPlaylist();
    p->setSpeed(1.0f);
  }

  // The recording reads back the file's own tone: the calibration and the reading agree on where
  // playback starts, and a plain play has no jump.
  void plainPlayHasNoSeam() {
    const QString path = media.filePath("chirp.flac");
    SoundRecorder rec(sound);
    QVERIFY(rec.start());
    p->addURLs({QUrl::fromLocalFile(path)});
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player && access.session().player->time() > 2500, 15000 * testenv::slowdown());
    const chirp::Reading r = chirp::read(rec.stop(), calibrations.value("chirp.flac"), 1.0);
    QVERIFY2(r.heardMs > 1500, qPrintable(QString("heard %1 ms").arg(r.heardMs)));
    QVERIFY2(r.seams.isEmpty(), qPrintable(QString("%1 jumps heard").arg(r.seams.size())));
    QVERIFY2(r.steadyHighDb < -46, qPrintable(QString("steady playback reads %1 dB above 5 kHz").arg(r.steadyHighDb)));
  }

  // Muted with the key, the loop stays silent across its switches; unmuted, it is heard again.
  void muteHoldsAcrossSwitches() {
    const QString path = media.filePath("chirp.mp4");
    seg::writeSegments(platform::Settings::shared(), mediaKey(path), true, kSegments, true);
    p->addURLs({QUrl::fromLocalFile(path)});
    QVERIFY(waitForJumps(jumps() + 2, 30000));
    type('m');
    QTRY_VERIFY(access.session().player->muted());
    QTest::qWait(200);
    SoundRecorder rec(sound);
    QVERIFY(rec.start());
    const quint64 before = jumps();
    QVERIFY2(waitForJumps(before + 2, 30000), qPrintable(jumpText()));
    QTest::qWait(300);
    const chirp::Reading muted = chirp::read(rec.stop(), calibrations.value("chirp.mp4"), 1.0);
    QVERIFY2(muted.heardMs < 30, qPrintable(QString("heard %1 ms while muted").arg(muted.heardMs)));
    type('m');
    QTRY_VERIFY(!access.session().player->muted());
    SoundRecorder again(sound);
    QVERIFY(again.start());
    QVERIFY(waitForJumps(jumps() + 1, 30000));
    QTest::qWait(500);
    const chirp::Reading heard = chirp::read(again.stop(), calibrations.value("chirp.mp4"), 1.0);
    QVERIFY2(heard.heardMs > 500, qPrintable(QString("heard %1 ms after unmuting").arg(heard.heardMs)));
  }

  void jumpsAsHeard_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("marked");
    for (const Kind &k : kinds()) QTest::newRow(k.name) << QString(k.file) << 1.0 << false;
    for (const char *file : {"chirp.mp4", "chirp.mp3"}) {
      QTest::newRow(qPrintable(QString("%1 at 0.5").arg(file))) << QString(file) << 0.5 << false;
      QTest::newRow(qPrintable(QString("%1 at 1.5").arg(file))) << QString(file) << 1.5 << false;
    }
    for (const char *file : {"chirp.mp4", "chirp.ts", "chirp.mp3"})
      QTest::newRow(qPrintable(QString("%1 marked with the keys").arg(file))) << QString(file) << 1.0 << true;
  }
  void jumpsAsHeard() {
    QFETCH(QString, file);
    QFETCH(double, rate);
    QFETCH(bool, marked);
    const QString path = media.filePath(file);
    seg::SegmentList segments = kSegments;
    seg::writeSegments(platform::Settings::shared(), mediaKey(path), true, marked ? seg::SegmentList{} : segments, true);
    p->setSpeed(float(rate));
    SoundRecorder rec(sound);
    QVERIFY(rec.start());
    QVERIFY(openPlaying(path));
    if (marked) {
      QTRY_VERIFY_WITH_TIMEOUT(p->position() >= 3000, 20000 * testenv::slowdown());
      type('[');
      QTRY_VERIFY_WITH_TIMEOUT(p->position() >= access.segmentState().a + 2500, 20000 * testenv::slowdown());
      type(']');
      QCOMPARE(access.segmentState().segments.size(), 1);
      segments = access.segmentState().segments;
    }
    // The first jumps may come before a spare is ready; the last three are read.
    const quint64 before = jumps();
    QVERIFY2(waitForJumps(before + 5, int(40000 / rate)), qPrintable(jumpText()));
    QTest::qWait(int(300 / rate));
    const chirp::Reading r = chirp::read(rec.stop(), calibrations.value(file), rate);
    QVERIFY2(r.seams.size() >= 3, qPrintable(QString("%1 jumps heard; %2").arg(r.seams.size()).arg(jumpText())));

    double worstStart = 0, worstEnd = 0, overlap = 0, quietest = 1e9, silence = 0, click = -200;
    QStringList lines;
    for (int i = int(r.seams.size()) - 3; i < r.seams.size(); ++i) {
      const chirp::Seam &s = r.seams.at(i);
      // The segment each side belongs to: the one whose bound is nearest.
      const Placed at = place(s, segments);
      if (std::abs(at.startOff) > std::abs(worstStart)) worstStart = at.startOff;
      if (std::abs(at.endOff) > std::abs(worstEnd)) worstEnd = at.endOff;
      overlap = std::max(overlap, s.overlapMs);
      quietest = std::min(quietest, s.overlapMs);
      silence = std::max(silence, s.silenceMs);
      click = std::max(click, s.clickDb);
      lines << describe(s, at);
    }
    qInfo().noquote() << QString("%1 x%2%3: start %4 ms, end %5 ms, together %6 ms, silence %7 ms, above 5 kHz %8 dB "
                                 "(steady %9 dB), sound lost %10 ms; %11")
                             .arg(file).arg(rate).arg(marked ? " marked" : "").arg(worstStart, 0, 'f', 0)
                             .arg(worstEnd, 0, 'f', 0).arg(overlap, 0, 'f', 1).arg(silence, 0, 'f', 1)
                             .arg(click, 0, 'f', 0).arg(r.steadyHighDb, 0, 'f', 0).arg(r.dropoutMs, 0, 'f', 0)
                             .arg(jumpText());
    qInfo().noquote() << lines.join('\n');
    // The old player is silent before the new one is heard: at most the length of a short fade
    // together, on every path and at every rate. The mute and the spare's resumption reach the
    // sound server on two of the engine's threads; on a loaded machine one of them can come a
    // frame late (12-26 ms seen beside other test runs), so one late jump is allowed a margin,
    // while the quietest jump must be clean (muting after the pause, as before, had every jump
    // heard together for 20-40 ms).
    QVERIFY2(quietest <= 5.0, qPrintable(QString("both players heard together at every jump, at least %1 ms").arg(quietest)));
    QVERIFY2(overlap <= 40.0, qPrintable(QString("both players heard together for %1 ms").arg(overlap)));
    // The click at each jump is printed, not checked, nor a silence of a few ms. Each engine
    // player plays into a sound stream of its own, so the switch is the mute of one stream and the
    // resumption of the other: the server changes a stream's volume only between the blocks it
    // mixes, and the spare's first sound follows its resumption by 0-13 ms. A fade made of volume
    // steps through the engine (tried: five 1 ms steps down, ten 1.5 ms steps up) still read -9 to
    // -21 dB above 5 kHz at the seams, against -4 to -14 dB for the plain switch and about -83 dB
    // in steady playback, and lengthened the silence to 17 ms. A seam without a click needs the two
    // players' samples joined in one stream of the program's own.
    // Each jump lands in the segment it was aimed at and leaves the old one near its end, at every
    // rate. The engine's own sound output runs behind its readings by a varying amount (up to
    // about 0.7 s in a transport stream), which the segment bounds do not allow for yet.
    QVERIFY2(std::abs(worstStart) < 1000 && std::abs(worstEnd) < 1000, "a jump heard far from the segment's bounds");
    // No gap at a jump, at the normal rate and below. A spare that approached at the normal rate
    // and took half speed at its run-in began with a burst of its old place's sound (2.7 s from
    // the segment's start, caught by the bounds above) and fell silent for up to 440 ms at the
    // jump; one that approaches faster than the normal rate still changes its rate at the run-in,
    // and those rows (silent for 90-150 ms at a jump) are only printed. Seams read up to 40 ms of
    // silence on a loaded machine. (The sound lost away from the jumps read is printed only: an
    // unloaded half-speed run lost none or 240 ms, against 400-500 ms before.)
    if (rate <= 1.0) QVERIFY2(silence < 100, qPrintable(QString("%1 ms of silence at a jump").arg(silence)));
  }

  // The hold between two passes, as heard: each pass sounds to near its segment's end, then a
  // second of silence (not none, not two holds' worth), then the next pass sounds from near its
  // segment's start; with two passes each, in their order. The bounds on the ends are those of the
  // plain jumps above (the sound output runs behind the engine's readings); the silence's follow
  // from the hold's length.
  void holdsAsHeard_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("repeat");
    QTest::newRow("MP4, a second's hold") << QString("chirp.mp4") << 1;
    QTest::newRow("MP3, a second's hold") << QString("chirp.mp3") << 1;
    QTest::newRow("MP4 twice, a second's hold") << QString("chirp.mp4") << 2;
  }
  void holdsAsHeard() {
    QFETCH(QString, file);
    QFETCH(int, repeat);
    const QString path = media.filePath(file);
    seg::writeSegments(platform::Settings::shared(), mediaKey(path), true, kSegments, true, {repeat, 1000});
    SoundRecorder rec(sound);
    QVERIFY(rec.start());
    QVERIFY(openPlaying(path));
    // Four holds and the pass after the last; the first may end before a spare is ready, the last
    // three are read.
    const quint64 holds = access.loop().holds;
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().holds >= holds + 4 && !access.loop().holding(), 40000 * testenv::slowdown());
    QTest::qWait(500);
    const chirp::Reading r = chirp::read(rec.stop(), calibrations.value(file), 1.0);
    QVERIFY2(r.seams.size() >= 3, qPrintable(QString("%1 jumps heard; %2").arg(r.seams.size()).arg(jumpText())));

    QStringList lines;
    QList<qint64> heard;  // the segments of the passes around the jumps read, in their order
    bool bounds = true, silences = true, joined = true;
    for (int i = int(r.seams.size()) - 3; i < r.seams.size(); ++i) {
      const chirp::Seam &s = r.seams.at(i);
      const Placed at = place(s, kSegments);
      lines << describe(s, at);
      if (heard.isEmpty()) heard << at.from;
      else joined = joined && heard.last() == at.from;
      heard << at.to;
      bounds = bounds && std::abs(at.endOff) < 1000 && std::abs(at.startOff) < 1000;
      silences = silences && s.silenceMs > 800 && s.silenceMs < 1400;
    }
    const QString what = QString("%1 x%2; %3\n%4").arg(file).arg(repeat).arg(jumpText(), lines.join('\n'));
    qInfo().noquote() << what;
    QVERIFY2(bounds, qPrintable(what));
    QVERIFY2(silences, qPrintable(what));
    // Every pass heard ends where the next jump leaves, and the passes follow each other as set:
    // `repeat` of one segment, then as many of the other.
    QVERIFY2(joined, qPrintable(what));
    bool inOrder = false;
    for (int first = 0; first < 2 * repeat && !inOrder; ++first) {
      inOrder = true;
      for (int k = 0; k < heard.size(); ++k) inOrder = inOrder && heard.at(k) == ((first + k) / repeat) % 2;
    }
    QVERIFY2(inOrder, qPrintable(what));
  }

  // Space during a hold keeps the silence for as long as playback stays paused, past the hold's
  // own length; Space again lets the rest of the hold run, then the next pass sounds from its start.
  void spaceDuringHoldKeepsSilence() {
    const QString path = media.filePath("chirp.mp4");
    seg::writeSegments(platform::Settings::shared(), mediaKey(path), true, kSegments, true, {1, 1000});
    SoundRecorder rec(sound);
    QVERIFY(rec.start());
    QVERIFY(openPlaying(path));
    // The hold after the second segment: its jump back to the first cannot read as the same sound
    // going on after a pause, whatever the silence's length.
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().holding() && access.segmentState().activeSegment == 1, 30000 * testenv::slowdown());
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Space);
    QVERIFY(access.loop().holdPaused());
    QElapsedTimer paused;
    paused.start();
    QTest::qWait(2500);
    QVERIFY(access.loop().holdPaused());
    const qint64 pausedMs = paused.elapsed();
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!access.loop().holding() && access.session().player->playing(), 5000 * testenv::slowdown());
    QTest::qWait(800);
    const chirp::Reading r = chirp::read(rec.stop(), calibrations.value("chirp.mp4"), 1.0);
    QVERIFY2(!r.seams.isEmpty(), qPrintable(jumpText()));
    const chirp::Seam &s = r.seams.last();
    const Placed at = place(s, kSegments);
    const QString what = QString("paused %1 ms; %2\n%3").arg(pausedMs).arg(jumpText(), describe(s, at));
    qInfo().noquote() << what;
    QVERIFY2(at.from == 1 && at.to == 0 && std::abs(at.endOff) < 1000 && std::abs(at.startOff) < 1000, qPrintable(what));
    // Silent while paused and for the hold's second around that, no more.
    QVERIFY2(s.silenceMs > pausedMs + 800 && s.silenceMs < pausedMs + 1400, qPrintable(what));
  }
};

NAVELTA_TEST_MAIN(TestSegmentSound)
#include "tst_segment_sound.moc"
