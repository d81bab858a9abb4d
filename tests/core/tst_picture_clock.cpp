// Following the shown pictures from one whose time is known: each new picture is as many frames
// on as passed since the last one (the engine drops late frames), the next frame after a pause or
// a wait; a picture shown again counts only when it came on the frames' cadence (a still scene)
// before any pause was asked for; a jump or a missing record ends what can be told. The frame step
// comes from the matcher, which gives none for a variable frame rate, and which answers only for
// a frame that clearly beats every frame further away.
#include "core/frame_matcher.h"
#include "core/picture_clock.h"
#include "media/image_generator.h"
#include "numbered_clip.h"
#include "test_media.h"

#include <QPainter>
#include <QTemporaryDir>

#include <QtTest>

Q_DECLARE_METATYPE(std::vector<ShownRecord>)

class TestPictureClock : public QObject {
  Q_OBJECT
  enum Answer { Refused, Found, EitherButRight };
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

  // Pictures that do not tell their frame by themselves: a passage repeated, a still scene, a fade
  // to black; and one with a subtitle over it that the file's frames lack. The matcher looks in a
  // window of several seconds around the picture (as after a jump or when the reading's lead is
  // not known). A wrong frame must never be its answer (the band's number tells); where the right
  // one stands out it must be found.
  void matcherRefusesLookAlikes_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("subtitle");
    QTest::addColumn<int>("answer");
    QTest::newRow("moving pictures") << QString() << qint64(4000) << false << int(Found);
    QTest::newRow("moving pictures, a subtitle shown") << QString() << qint64(4000) << true << int(Found);
    // Only the band tells the passages apart: refused, or the frame the band says.
    QTest::newRow("a 2 s passage repeated") << QStringLiteral("loop=loop=-1:size=50") << qint64(4000) << false
                                            << int(EitherButRight);
    QTest::newRow("a still scene") << QStringLiteral("trim=end_frame=1,tpad=stop_mode=clone:stop_duration=10")
                                   << qint64(4000) << false << int(Refused);
    QTest::newRow("fade to black, in the black") << QStringLiteral("fade=t=out:st=2:d=1") << qint64(5000) << false
                                                 << int(Refused);
    QTest::newRow("fade to black, while fading") << QStringLiteral("fade=t=out:st=3:d=2") << qint64(3600) << false
                                                 << int(Found);
  }
  void matcherRefusesLookAlikes() {
    QFETCH(QString, filter);
    QFETCH(qint64, at);
    QFETCH(bool, subtitle);
    QFETCH(int, answer);
    QTemporaryDir dir;
    const QString path = numbered::movingClip(dir.filePath("clip.mp4"), 8, 25, 50, "640x360", {}, filter);
    QVERIFY(!path.isEmpty());
    ImageGenerator::Settings full;
    full.maximumSize = QSize();
    ImageGenerator frames(path, full);
    const ImageGenerator::Result shown = frames.copyImageAt(at);
    QVERIFY2(shown.ok(), qPrintable(shown.error));
    const int number = numbered::bandNumber(shown.image);
    QCOMPARE(number, int(at / 40));
    // As the engine shows it: scaled by its own filter, its colours converted a little apart.
    QImage picture = shown.image.scaled(576, 330, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .scaled(shown.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
      for (int x = 0; x < picture.width(); ++x)
        line[x] = qRgb(std::min(255, qRed(line[x]) + 6), std::min(255, qGreen(line[x]) + 3), qBlue(line[x]));
    }
    if (subtitle) {
      // Two lines of white glyphs with dark edges over the lower part of the picture.
      QPainter paint(&picture);
      paint.setPen(QPen(Qt::black, 3));
      paint.setBrush(Qt::white);
      for (int line = 0; line < 2; ++line)
        for (int x = 150; x < 490; x += 22) paint.drawRect(x, 270 + line * 30, 16, 22);
    }
    FrameMatcher matcher(path);
    const FrameMatcher::Found found = matcher.find(FrameMatcher::thumbnail(picture), at - 3000, at + 3000, at - 800);
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    const QString scores = QString("answer %1 ms, best %2, next further away %3")
                               .arg(found.ms)
                               .arg(found.difference, 0, 'f', 1)
                               .arg(found.runnerUp, 0, 'f', 1);
    if (found.ms >= 0) {
      const ImageGenerator::Result answer = frames.copyImageAt(found.ms);
      QVERIFY2(answer.ok(), qPrintable(answer.error));
      QVERIFY2(numbered::bandNumber(answer.image) == number,
               qPrintable(QString("frame %1 taken for %2; %3").arg(numbered::bandNumber(answer.image)).arg(number).arg(scores)));
    }
    if (answer != EitherButRight) QVERIFY2((found.ms >= 0) == (answer == Found), qPrintable(scores));
  }

  // A match is taken only where the lead it implies is one the container's reader can have: a
  // frame that only looks like the picture shown, seconds away, would put the time shown and the
  // marks seconds off (a transport stream's picture at reading 1900 taken for 5263 ms).
  void leadRange_data() {
    QTest::addColumn<qint64>("reading");
    QTest::addColumn<qint64>("matched");
    QTest::addColumn<bool>("transportStream");
    QTest::addColumn<bool>("possible");
    QTest::newRow("transport stream, a look-alike 3.4 s on") << qint64(1900) << qint64(5263) << true << false;
    QTest::newRow("transport stream, a look-alike 2.5 s back") << qint64(6000) << qint64(3500) << true << false;
    QTest::newRow("transport stream, its reader 0.8 s ahead") << qint64(7220) << qint64(6420) << true << true;
    QTest::newRow("transport stream, its reader 1.4 s ahead") << qint64(9000) << qint64(7600) << true << true;
    QTest::newRow("mp4, a look-alike 3.4 s back") << qint64(5263) << qint64(1900) << false << false;
    QTest::newRow("mp4, a look-alike 1 s on") << qint64(4000) << qint64(5000) << false << false;
    QTest::newRow("mp4, tens of ms behind") << qint64(4000) << qint64(4040) << false << true;
    QTest::newRow("mp4, half a second of interleaving") << qint64(4500) << qint64(4000) << false << true;
  }
  void leadRange() {
    QFETCH(qint64, reading);
    QFETCH(qint64, matched);
    QFETCH(bool, transportStream);
    QFETCH(bool, possible);
    QCOMPARE(PictureClock::leadPossible(reading - matched, transportStream), possible);
  }
};

QTEST_GUILESS_MAIN(TestPictureClock)
#include "tst_picture_clock.moc"
