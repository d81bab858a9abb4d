// The segment loop on its own: built on a bare host (a real engine player, the segment state and
// nothing of the Player or its window), it switches between its two engine players at every
// segment end, and a main player opened with fast seeking never serves as the spare.
#include "core/engine.h"
#include "core/playback_session.h"
#include "core/video_frames.h"
#include "segments/segment_loop.h"
#include "segments/segment_state.h"
#include "test_env.h"
#include "test_media.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <vector>

namespace {
// Everything the loop asks for, and no more: the engine, the file, one session and its segments.
class BareHost final : public SegmentHost {
 public:
  libvlc_instance_t *engine = nullptr;
  QUrl file;
  PlaybackSession session;
  SegmentState marks;
  int exchanges = 0;
  std::vector<std::unique_ptr<EnginePlayer>> retired;  // stopped and released at the end

  PlaybackSession &playback() override { return session; }
  SegmentState &segmentMarks() override { return marks; }
  QUrl currentFile() const override { return file; }
  double rate() const override { return 1.0; }
  int volume() const override { return 100; }
  VlcMedia mediaFor(const QUrl &url, bool fast, qint64 start) override {
    VlcMedia m(libvlc_media_new_path(engine, QFile::encodeName(url.toLocalFile()).constData()));
    if (m && fast) libvlc_media_add_option(m.get(), ":input-fast-seek");
    if (m && start > 0) libvlc_media_add_option(m.get(), startTimeOption(start).constData());
    return m;
  }
  void seekMain(qint64 t) override {
    if (session.player) session.player->setTime(t);
  }
  void retirePlayer(std::unique_ptr<EnginePlayer> player) override { retired.push_back(std::move(player)); }
  void showOnSpareView(EnginePlayer &spare) override { spare.attachFrames(std::make_shared<VideoFrames>()); }
  void clearSpareView() override {}
  void exchangeViews() override { ++exchanges; }
  // Its clock has no file to match against: every reading is taken as it is.
  void measureLead(PictureClock::Request) override {}
};
}  // namespace

class TestSegmentLoopHost : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString clip;
  // The engine lives as long as the process, as the program's own does (released, some of its
  // plugins leave blocks behind that the leak checker then reports).
  static inline libvlc_instance_t *engine = nullptr;

 private slots:
  void initTestCase() {
    clip = media.filePath("clip.mp4");
    QVERIFY(!testmedia::videoClip(clip, 12).isEmpty());
    engine = createEngine(QCoreApplication::applicationDirPath());
    QVERIFY(engine);
  }

  void switches_data() {
    QTest::addColumn<bool>("fast");
    QTest::addColumn<quint64>("spares");  // engine players made for the spare after three switches
    QTest::newRow("main opened exactly") << false << quint64(1);
    // The fast-opened main player is retired at the first switch; the two exact ones alternate.
    QTest::newRow("main opened fast") << true << quint64(2);
  }
  void switches() {
    QFETCH(bool, fast);
    BareHost host;
    host.engine = engine;
    host.file = QUrl::fromLocalFile(clip);
    host.marks.segments = {{1000, 3000}, {5000, 7000}};
    host.marks.segmentsOn = true;
    host.marks.activeSegment = 0;
    {
      VlcMedia m = host.mediaFor(host.file, fast, 0);
      host.session.player = EnginePlayer::fromMedia(m.get(), fast);
    }
    QVERIFY(host.session.player);
    host.session.player->attachFrames(std::make_shared<VideoFrames>());
    host.session.player->play();
    QTRY_VERIFY_WITH_TIMEOUT(host.session.player->playing(), 10000);
    {
      SegmentLoop loop(host);
      loop.ensureSegmentClock();
      QVERIFY(loop.clockRunning());
      QTRY_VERIFY_WITH_TIMEOUT(loop.swaps >= 3, 40000);
      QCOMPARE(host.exchanges, int(loop.swaps));
      QTEST(loop.sparesCreated, "spares");
      QVERIFY(!host.session.player->fastInput());
      QVERIFY(!loop.sparePlayer() || !loop.sparePlayer()->fastInput());
      const qint64 t = host.session.player->time();
      QVERIFY2((t >= 500 && t < 3500) || (t >= 4500 && t < 7500), qPrintable(QString::number(t)));
      loop.retireSpare();
      QVERIFY(!loop.sparePlayer() && !loop.clockRunning());
    }
    host.retired.push_back(std::move(host.session.player));
    host.retired.clear();
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestSegmentLoopHost)
#include "tst_segment_loop_host.moc"
