// The wraps of a segment loop as the user sees them: a file opened fresh, a segment marked with
// "[" and "]" while it plays, then looped. Every picture the main view gets is read by the frame
// number in its band, so each wrap is judged by the last picture of the pass and the first of the
// next one against the stored marks.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "core/video_frames.h"
#include "numbered_clip.h"
#include "segments/segment_playback.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int kFps = 25;
constexpr qint64 kFrameMs = 1000 / kFps;

// One wrap of the loop: the frame numbers of the last picture before it and of the first after.
struct Wrap {
  int last = -1;
  int first = -1;
  bool whole = true;  // no picture of the main view was passed over around it
};
}  // namespace

class TestSegmentWraps : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  void type(char key) { QTest::keyClick(access.window()->windowHandle(), key); }
  quint64 jumps() const { return access.loop().swaps + access.loop().waits + access.loop().seeks; }
  QString jumpText() const {
    return QString("swaps %1, waits %2, seeks %3").arg(access.loop().swaps).arg(access.loop().waits).arg(access.loop().seeks);
  }
  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }
  // Opens the file fresh and marks a segment of about 3 s with "[" and "]" while it plays.
  seg::Segment openAndMark(const QString &path) {
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(path)});
    if (!QTest::qWaitFor([&] { return access.generation() != g && access.session().player; }, 10000)) return {};
    if (!QTest::qWaitFor([&] { return access.session().player->playing() && p->position() >= 2000; }, 15000)) return {};
    type('[');
    if (!QTest::qWaitFor([&] { return access.segmentState().a >= 2000; }, 5000)) return {};
    const qint64 a = access.segmentState().a;
    if (!QTest::qWaitFor([&] { return p->position() >= a + 3000; }, 15000)) return {};
    type(']');
    return access.segmentState().segments.size() == 1 ? access.segmentState().segments.at(0) : seg::Segment{};
  }

 private slots:
  void initTestCase() {
    QVERIFY(playerfixture::startPlayer(p, access));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }
  void cleanup() { emptyPlaylist(); }

  void wrapsOnTheMarks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("gop");
    for (const char *ext : {"ts", "mp4", "mkv"})
      for (int gop : {50, 250})
        QTest::addRow("%s, a keyframe every %d s", ext, gop / kFps) << QString("wraps%1.%2").arg(gop).arg(ext) << gop;
  }
  void wrapsOnTheMarks() {
    QFETCH(QString, name);
    QFETCH(int, gop);
    const QString path = media.filePath(name);
    // A transport stream needs some size for its keyframe index.
    const QStringList encoding{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", QString::number(gop),
                               "-x264-params", QString("keyint=%1:min-keyint=%1:scenecut=0").arg(gop), "-b:v", "3M"};
    QVERIFY(!numbered::movingClip(path, 16, kFps, gop, "640x368", encoding).isEmpty());

    const seg::Segment s = openAndMark(path);
    QVERIFY2(s.end > s.start, "opened and marked with the keys");

    // Every picture the main view gets, in order, across the switches of players.
    QList<Wrap> wraps;
    QStringList seen;
    const VideoFrames *source = nullptr;
    quint64 serial = 0;
    int previous = -1;
    bool gap = false;  // a picture of the main view was passed over since the last one read
    // Each seam ends in a switch or a seek (a wait for the spare ends in one of them).
    const auto seams = [this] { return access.loop().swaps + access.loop().seeks; };
    const quint64 seamsBefore = seams();
    quint64 swapsAfterTwo = 0, jumpsAfterTwo = 0;
    QElapsedTimer clock;
    clock.start();
    while (wraps.size() < 6 && clock.elapsed() < 60000 * testenv::slowdown()) {
      QTest::qWait(1);
      if (seams() >= seamsBefore + 2 && jumpsAfterTwo == 0) {
        swapsAfterTwo = access.loop().swaps;
        jumpsAfterTwo = jumps();
      }
      const std::shared_ptr<VideoFrames> &frames = access.session().player->frames();
      const std::shared_ptr<const VideoPicture> pic = frames ? frames->latest() : nullptr;
      if (!pic) continue;
      if (frames.get() == source && pic->serial == serial) continue;
      if (frames.get() == source && pic->serial != serial + 1) gap = true;
      source = frames.get();
      serial = pic->serial;
      const int number = numbered::bandNumber(pictureImage(*pic));
      if (number < 0) continue;
      if (previous >= 0 && number < previous - 10) {
        wraps.append({previous, number, !gap});
        seen << QString("%1 -> %2%3").arg(previous).arg(number).arg(gap ? " (pictures passed over)" : "");
      }
      gap = false;
      previous = number;
    }
    const QString text = QString("segment %1-%2 ms (frames %3-%4); wraps %5; %6")
                             .arg(s.start).arg(s.end).arg(s.start / kFrameMs).arg(s.end / kFrameMs)
                             .arg(seen.join(", "), jumpText());
    QVERIFY2(wraps.size() >= 6, qPrintable(text));
    // The first two seams may come before a spare stands ready (a file opened fresh seeks fast,
    // so neither the first spare nor the one after it can be the former main player: both are
    // opened new); every jump after them is a switch.
    QVERIFY2(jumpsAfterTwo > 0 && jumps() - jumpsAfterTwo == access.loop().swaps - swapsAfterTwo, qPrintable(text));
    // The last picture of a pass is the one at the stored end, the first of the next the one at
    // the stored start, each within two frames; wraps after the first two jumps are judged, as
    // far as every picture around them was read.
    int judged = 0;
    for (int i = 2; i < wraps.size(); ++i) {
      if (!wraps.at(i).whole) continue;
      ++judged;
      QVERIFY2(std::abs(wraps.at(i).last - int(s.end / kFrameMs)) <= 2, qPrintable(text));
      QVERIFY2(std::abs(wraps.at(i).first - int(s.start / kFrameMs)) <= 2, qPrintable(text));
    }
    QVERIFY2(judged >= 2, qPrintable(text));
  }
};

NAVELTA_TEST_MAIN(TestSegmentWraps)
#include "tst_segment_wraps.moc"
