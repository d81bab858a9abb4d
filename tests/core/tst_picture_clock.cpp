// Following the shown pictures from one whose time is known: each new picture is as many frames
// on as passed since the last one (the engine drops late frames), the next frame after a pause or
// a wait; a picture shown again counts only when it came on the frames' cadence (a still scene)
// before any pause was asked for; a jump or a missing record ends what can be told. The frame step
// comes from the matcher, which gives none for a variable frame rate.
#include "core/frame_matcher.h"
#include "core/picture_clock.h"
#include "test_media.h"

#include <QTemporaryDir>

#include <QtTest>

Q_DECLARE_METATYPE(std::vector<ShownRecord>)

class TestPictureClock : public QObject {
  Q_OBJECT
 private slots:
  void follow_data() {
    QTest::addColumn<std::vector<ShownRecord>>("after");
    QTest::addColumn<float>("rate");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<double>("lastJump");
    QTest::addColumn<double>("pauseAsked");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<bool>("hold");
    // The anchor: picture 10 shown at 100.0 s, at 1000 ms.
    QTest::newRow("none since") << std::vector<ShownRecord>{} << 1.0f << qint64(40) << -1.0 << -1.0 << true
                                << qint64(1000) << false;
    QTest::newRow("steady, with jitter") << std::vector<ShownRecord>{{11, 100.043}, {12, 100.078}, {13, 100.121}}
                                         << 1.0f << qint64(40) << -1.0 << -1.0 << true << qint64(1120) << false;
    QTest::newRow("a late picture") << std::vector<ShownRecord>{{11, 100.040}, {12, 100.098}} << 1.0f << qint64(40)
                                    << -1.0 << -1.0 << true << qint64(1080) << false;
    // A busy processor: the engine drops the frames it would show late.
    QTest::newRow("frames dropped") << std::vector<ShownRecord>{{11, 100.040}, {12, 100.160}, {13, 100.201}} << 1.0f
                                    << qint64(40) << -1.0 << -1.0 << true << qint64(1200) << false;
    QTest::newRow("a late picture, then one on time")
        << std::vector<ShownRecord>{{11, 100.040}, {12, 100.105}, {13, 100.120}} << 1.0f << qint64(40) << -1.0 << -1.0
        << true << qint64(1120) << false;
    // The anchor itself was shown 10 ms late: the pictures after it set the schedule.
    QTest::newRow("a late anchor, then frames dropped")
        << std::vector<ShownRecord>{{11, 100.030}, {12, 100.070}, {13, 100.150}} << 1.0f << qint64(40) << -1.0 << -1.0
        << true << qint64(1160) << false;
    QTest::newRow("frames dropped at twice the speed") << std::vector<ShownRecord>{{11, 100.060}, {12, 100.080}} << 2.0f
                                                       << qint64(40) << -1.0 << -1.0 << true << qint64(1160) << false;
    QTest::newRow("shown again while paused")
        << std::vector<ShownRecord>{{11, 100.040}, {12, 100.120, true}, {13, 100.200, true}, {14, 104.0, true}} << 1.0f
        << qint64(40) << -1.0 << -1.0 << true << qint64(1040) << false;
    // Pausing showed the last picture once more, right on the frames' cadence.
    QTest::newRow("shown again on the cadence after the pause was asked")
        << std::vector<ShownRecord>{{11, 100.040}, {12, 100.080, true}, {13, 100.140, true}} << 1.0f << qint64(40)
        << -1.0 << 100.050 << true << qint64(1040) << false;
    QTest::newRow("a still scene, then paused")
        << std::vector<ShownRecord>{{11, 100.040, true}, {12, 100.080, true}} << 1.0f << qint64(40) << -1.0 << 100.060
        << true << qint64(1040) << false;
    QTest::newRow("shown again while waiting to start")
        << std::vector<ShownRecord>{{11, 100.057, true}, {12, 100.114, true}, {13, 100.154}} << 1.0f << qint64(40)
        << -1.0 << -1.0 << true << qint64(1040) << false;
    QTest::newRow("frame steps in quick succession")
        << std::vector<ShownRecord>{{11, 100.060, true}, {12, 100.200}, {13, 100.262, true}, {14, 100.390}} << 1.0f
        << qint64(40) << -1.0 << -1.0 << true << qint64(1080) << false;
    QTest::newRow("a still scene") << std::vector<ShownRecord>{{11, 100.040, true}, {12, 100.081, true}} << 1.0f
                                   << qint64(40) << -1.0 << -1.0 << true << qint64(1080) << false;
    QTest::newRow("twice the speed") << std::vector<ShownRecord>{{11, 100.020}, {12, 100.040}} << 2.0f << qint64(40)
                                     << -1.0 << -1.0 << true << qint64(1080) << false;
    QTest::newRow("quarter speed") << std::vector<ShownRecord>{{11, 100.160}, {12, 100.320}} << 0.25f << qint64(40)
                                   << -1.0 << -1.0 << true << qint64(1080) << false;
    QTest::newRow("paused, then on") << std::vector<ShownRecord>{{11, 100.040}, {12, 105.000}, {13, 105.040}} << 1.0f
                                     << qint64(40) << -1.0 << -1.0 << true << qint64(1120) << true;
    QTest::newRow("frame steps") << std::vector<ShownRecord>{{11, 101.0}, {12, 102.5}} << 1.0f << qint64(40) << -1.0
                                 << -1.0 << true << qint64(1080) << true;
    QTest::newRow("unknown interval") << std::vector<ShownRecord>{{11, 100.033}, {12, 100.067}} << 1.0f << qint64(0)
                                      << -1.0 << -1.0 << true << qint64(1067) << false;
    QTest::newRow("jump before the anchor") << std::vector<ShownRecord>{{11, 100.040}} << 1.0f << qint64(40) << 99.0
                                            << -1.0 << true << qint64(1040) << false;
    QTest::newRow("jump after it") << std::vector<ShownRecord>{{11, 100.040}, {12, 100.300}} << 1.0f << qint64(40)
                                   << 100.100 << -1.0 << false << qint64(1000) << false;
    QTest::newRow("record missing") << std::vector<ShownRecord>{{12, 100.080}} << 1.0f << qint64(40) << -1.0 << -1.0
                                    << false << qint64(1000) << false;
  }
  void follow() {
    QFETCH(std::vector<ShownRecord>, after);
    QFETCH(float, rate);
    QFETCH(qint64, interval);
    QFETCH(double, lastJump);
    QFETCH(double, pauseAsked);
    QFETCH(bool, ok);
    QFETCH(qint64, ms);
    QFETCH(bool, hold);
    const picture::Anchor from{10, 100.0, 1000};
    const picture::Followed f =
        picture::follow(from, after, rate, interval, lastJump, picture::PauseAsked{pauseAsked, -1});
    QCOMPARE(f.ok, ok);
    if (!ok) return;
    QCOMPARE(f.anchor.ms, ms);
    QCOMPARE(f.anchor.serial, after.empty() ? quint64(10) : after.back().serial);
    QCOMPARE(f.passedHold, hold);
  }

  // The first picture after the start is shown as soon as it is decoded, before the frames'
  // schedule begins: the picture after it is the next frame even when it comes late by the
  // schedule of the first, and the schedule starts from it.
  void followFromAHeldPicture() {
    const std::vector<ShownRecord> after{{11, 100.074}, {12, 100.114}, {13, 100.154}, {14, 100.274}};
    const picture::Followed f = picture::follow(picture::Anchor{10, 100.0, 1000, true}, after, 1.0f, 40, -1.0);
    QVERIFY(f.ok);
    QCOMPARE(f.anchor.ms, qint64(1240));  // frames 1, 2, 3, then 6 (two dropped)
    QVERIFY(!f.anchor.held);
    // Followed on from a picture shown again, the next new picture is the next frame too.
    const picture::Followed g = picture::follow(picture::Anchor{10, 100.0, 1000}, {{11, 100.060, true}}, 1.0f, 40, -1.0);
    QVERIFY(g.anchor.held);
    const picture::Followed h = picture::follow(g.anchor, {{12, 100.150}}, 1.0f, 40, -1.0);
    QCOMPARE(h.anchor.ms, qint64(1040));
  }

  // The matcher tells the frame step of an even frame rate, and none for a variable one (frames
  // counted at one step would then run off; the clock follows the wall time instead).
  void matcherInterval_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qint64>("interval");
    QTest::newRow("25 fps") << QString() << qint64(40);
    QTest::newRow("25 fps, then 10 fps") << QStringLiteral("setpts='if(lt(N,50),N/25,2+(N-50)/10)/TB'") << qint64(0);
  }
  void matcherInterval() {
    QFETCH(QString, filter);
    QFETCH(qint64, interval);
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mkv");
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=6"};
    if (!filter.isEmpty()) args << "-vf" << filter << "-fps_mode" << "vfr";
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << path;
    QVERIFY(testmedia::ffmpeg(args));
    FrameMatcher matcher(path);
    QImage black(FrameMatcher::kWidth, FrameMatcher::kHeight, QImage::Format_RGB32);
    black.fill(Qt::black);
    const FrameMatcher::Found found = matcher.find(black, 1000, 5000, 3000);
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    QCOMPARE(found.intervalMs, interval);
  }
};

QTEST_GUILESS_MAIN(TestPictureClock)
#include "tst_picture_clock.moc"
