// The FFmpeg frame extractor: frames against the ffmpeg CLI's own decode at the same time, tolerance
// windows, fitting into a box, rotation metadata, a warm decoder that keeps its file open,
// cancellation from another thread, and files that are not video at all.
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "clip_helpers.h"
#include "media/image_generator.h"
#include "support/test_env.h"

using namespace cliptest;

namespace {

ImageGenerator::Settings exact(QSize box = {}) {
  ImageGenerator::Settings s;
  s.maximumSize = box;
  return s;
}

}  // namespace

class ImageGeneratorTest : public QObject {
  Q_OBJECT
  QTemporaryDir temp;
  QString colours;   // 8 s, 160 × 120, keyframe every 2 s
  QString bframes;   // testsrc2 with B-frames, keyframe every 2 s
  QString ts;        // the colour clip in an MPEG transport stream (no keyframe index)
  QString longGop;   // 1080p, one keyframe in 12 s: slow to decode to its end
  QString quadrants;

  QString path(const QString &name) const { return temp.filePath(name); }

 private slots:
  void initTestCase() {
    QVERIFY(temp.isValid());
    colours = colourClip(path("colours.mp4"), 8);
    QVERIFY(!colours.isEmpty());
    bframes = testmedia::videoClip(path("bframes.mp4"), 6, "320x240",
                                   {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "50",
                                    "-pix_fmt", "yuv420p"});
    QVERIFY(!bframes.isEmpty());
    ts = colourClip(path("colours.ts"), 8, "160x120", 50, {"-f", "mpegts"});
    QVERIFY(!ts.isEmpty());
    longGop = testmedia::videoClip(path("long-gop.mp4"), 12, "1920x1080",
                                   {"-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g", "300",
                                    "-pix_fmt", "yuv420p"});
    QVERIFY(!longGop.isEmpty());
    quadrants = quadrantClip(path("quadrants.mp4"));
    QVERIFY(!quadrants.isEmpty());
  }

  // With no tolerance the frame is the one the ffmpeg CLI decodes at the same time, pixel for pixel
  // up to rounding, whether the time is a keyframe, inside a GOP, the last frame of a GOP or the
  // last frame of the file.
  void matchesReferenceDecode_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<qint64>("ms");
    const QList<qint64> times{0, 1000, 1960, 2000, 3520, 5960};
    for (const char *name : {"colours.mp4", "bframes.mp4", "colours.ts"})
      for (qint64 ms : times) QTest::addRow("%s at %lld", name, ms) << QString(name) << ms;
  }
  void matchesReferenceDecode() {
    QFETCH(QString, clip);
    QFETCH(qint64, ms);
    const QString file = path(clip);
    ImageGenerator generator(file, exact());
    const ImageGenerator::Result result = generator.copyImageAt(ms);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(!result.cancelled);
    QCOMPARE(result.actualMs, ms);
    // The CLI's own seek in a transport stream starts decoding at the next keyframe after the
    // time, so the same picture stored as MP4 is the reference there.
    const QString referenceClip = clip.endsWith(".ts") ? colours : file;
    const QImage reference = referenceFrame(referenceClip, ms, path("reference.png"));
    QVERIFY(!reference.isNull());
    QCOMPARE(result.image.size(), reference.size());
    const double own = meanDifference(result.image, reference);
    QVERIFY2(own < 1.5, qPrintable(QString("mean difference %1").arg(own)));
    if (clip.startsWith("colours")) QCOMPARE(secondShown(result.image, 8), ms / 1000);
    if (clip == "bframes.mp4") {
      // The neighbouring frame is measurably different, so the match above names one frame.
      const QImage next = referenceFrame(file, ms == 5960 ? ms - 40 : ms + 40, path("neighbour.png"));
      QVERIFY(meanDifference(result.image, next) > own + 0.5);
    }
  }

  // One generator answering a sweep forwards and backwards, in small and large steps, keeps
  // giving the frame of the right second; the file stays open, so removing it changes nothing.
  void sweepOnOneOpenFile() {
    const QString copy = path("sweep.mp4");
    QVERIFY(QFile::copy(colours, copy));
    ImageGenerator generator(copy, exact());
    QVERIFY(generator.copyImageAt(0).ok());
    QVERIFY(QFile::remove(copy));
    QList<qint64> times;
    for (qint64 t = 0; t < 8000; t += 280) times << t;
    for (qint64 t = 7960; t >= 0; t -= 610) times << t;
    times << 4000 << 4000 << 3999 << 7999 << 0;
    for (qint64 t : times) {
      const ImageGenerator::Result r = generator.copyImageAt(t);
      QVERIFY2(r.ok(), qPrintable(QString("%1 ms: %2").arg(t).arg(r.error)));
      QCOMPARE(secondShown(r.image, 8), t / 1000);
      QVERIFY(r.actualMs <= t && r.actualMs > t - 40);
    }
  }

  // With a tolerance the frame lies inside the window and shows the second of its own time.
  void toleranceWindow_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("tolerance");
    for (const char *name : {"colours.mp4", "colours.ts"}) {
      QTest::addRow("%s 2900 ± 1000", name) << QString(name) << qint64(2900) << qint64(1000);
      QTest::addRow("%s 3100 ± 1000", name) << QString(name) << qint64(3100) << qint64(1000);
      QTest::addRow("%s 5000 ± 500", name) << QString(name) << qint64(5000) << qint64(500);
      QTest::addRow("%s 7990 ± 7500", name) << QString(name) << qint64(7990) << qint64(7500);
      QTest::addRow("%s 60000 ± 500 (past the end)", name) << QString(name) << qint64(60000) << qint64(500);
    }
  }
  void toleranceWindow() {
    QFETCH(QString, clip);
    QFETCH(qint64, ms);
    QFETCH(qint64, tolerance);
    ImageGenerator::Settings s = exact();
    s.toleranceBeforeMs = s.toleranceAfterMs = tolerance;
    ImageGenerator generator(path(clip), s);
    const ImageGenerator::Result r = generator.copyImageAt(ms);
    QVERIFY2(r.ok(), qPrintable(r.error));
    if (ms < 8000) {
      QVERIFY2(r.actualMs >= ms - tolerance && r.actualMs <= ms + tolerance, qPrintable(QString::number(r.actualMs)));
    } else {
      QCOMPARE(r.actualMs, qint64(7960));  // past the end: the last frame
    }
    QCOMPARE(secondShown(r.image, 8), r.actualMs / 1000);
  }

  void fitsInsideBox_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("sar");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("smaller than the box stays") << "160x120" << "1" << QSize(400, 400) << QSize(160, 120);
    QTest::newRow("wide into a square") << "1920x1080" << "1" << QSize(400, 400) << QSize(400, 225);
    QTest::newRow("limited by height") << "160x120" << "1" << QSize(400, 60) << QSize(80, 60);
    QTest::newRow("anamorphic pixels") << "160x120" << "2" << QSize(200, 200) << QSize(200, 75);
    QTest::newRow("poster box") << "1280x720" << "1" << QSize(240, 240) << QSize(240, 135);
  }
  void fitsInsideBox() {
    QFETCH(QString, size);
    QFETCH(QString, sar);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);
    const QString clip = path(QString("fit-%1-%2.mp4").arg(size, sar));
    if (!QFile::exists(clip))
      QVERIFY(!colourClip(clip, 2, size, 50, {"-vf", "setsar=" + sar}).isEmpty());
    ImageGenerator generator(clip, exact(box));
    const ImageGenerator::Result r = generator.copyImageAt(1500);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.image.size(), expected);
    QCOMPARE(secondShown(r.image, 2), 1);
  }

  // Rotation metadata turns the frame the way the ffmpeg CLI turns it; without the transform the
  // stored picture comes out as stored.
  void rotationMetadata_data() {
    QTest::addColumn<int>("degrees");
    QTest::addColumn<QSize>("upright");
    QTest::newRow("none") << 0 << QSize(320, 180);
    QTest::newRow("90") << 90 << QSize(180, 320);
    QTest::newRow("180") << 180 << QSize(320, 180);
    QTest::newRow("270") << 270 << QSize(180, 320);
  }
  void rotationMetadata() {
    QFETCH(int, degrees);
    QFETCH(QSize, upright);
    const QString clip = rotatedCopy(quadrants, path(QString("rotated-%1.mp4").arg(degrees)), degrees);
    QVERIFY(!clip.isEmpty());
    ImageGenerator generator(clip, exact());
    const ImageGenerator::Result r = generator.copyImageAt(500);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.image.size(), upright);
    QVERIFY(degrees == 0 ? generator.rotation() == 0 : generator.rotation() != 0);
    const QImage reference = referenceFrame(clip, 500, path("rotated.png"));
    QCOMPARE(reference.size(), upright);
    QVERIFY2(meanDifference(r.image, reference) < 2.0, qPrintable(QString::number(meanDifference(r.image, reference))));

    // Fitted into a box after turning: the long side of a portrait picture meets the box's height.
    ImageGenerator::Settings boxed = exact(QSize(100, 100));
    ImageGenerator small(clip, boxed);
    const ImageGenerator::Result s = small.copyImageAt(500);
    QVERIFY(s.ok());
    QCOMPARE(s.image.size(), upright.scaled(100, 100, Qt::KeepAspectRatio));

    ImageGenerator::Settings raw = exact();
    raw.appliesPreferredTrackTransform = false;
    ImageGenerator stored(clip, raw);
    const ImageGenerator::Result plain = stored.copyImageAt(500);
    QVERIFY(plain.ok());
    QCOMPARE(plain.image.size(), QSize(320, 180));
    // Stored top-left quadrant: red and green full.
    const QColor topLeft = meanColour(plain.image, QRect(20, 20, 100, 50));
    QVERIFY(colourDistance(topLeft, QColor(255, 255, 128)) < 12);
  }

  // A cancel before the request, or from another thread in the middle of a long decode, ends it as
  // cancelled without a frame; the next request works on the same generator.
  void cancel() {
    ImageGenerator generator(longGop, exact(QSize(400, 400)));
    const quint64 stale = generator.ticket();
    generator.cancelAll();
    ImageGenerator::Result r = generator.copyImageAt(1000, stale);
    QVERIFY(r.cancelled);
    QVERIFY(r.image.isNull());
    QVERIFY(r.error.isEmpty());

    const quint64 ticket = generator.ticket();
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      generator.cancelAll();
    });
    QElapsedTimer clock;
    clock.start();
    r = generator.copyImageAt(11900, ticket);  // 297 frames after the only keyframe
    canceller.join();
    QVERIFY(r.cancelled);
    QVERIFY(r.image.isNull());
    qInfo("cancelled after %lld ms", clock.elapsed());

    r = generator.copyImageAt(200);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.actualMs, qint64(200));
    QCOMPARE(r.image.size(), QSize(400, 225));
  }

  // A decode that would take long (297 frames of 1080p after the only keyframe) ends early: by
  // the settings' time limit as a failure with an error (a poster then falls back to libvlc), or
  // by the owner's abandoned test (the row was removed) as a cancel. Without either, the same
  // request gives its frame.
  void endsEarly_data() {
    QTest::addColumn<bool>("byTimeLimit");
    QTest::newRow("time limit") << true;
    QTest::newRow("abandoned") << false;
  }
  void endsEarly() {
    QFETCH(bool, byTimeLimit);
    ImageGenerator::Settings settings = exact(QSize(400, 400));
    std::atomic<int> polls{0};
    if (byTimeLimit) settings.timeLimitMs = 40;
    else settings.abandoned = [&polls] { return ++polls > 20; };
    ImageGenerator generator(longGop, settings);
    ImageGenerator::Result r = generator.copyImageAt(11900);
    QVERIFY(r.image.isNull());
    QCOMPARE(r.timedOut, byTimeLimit);
    QCOMPARE(r.cancelled, !byTimeLimit);
    QCOMPARE(r.error.isEmpty(), !byTimeLimit);

    ImageGenerator unlimited(longGop, exact(QSize(400, 400)));
    r = unlimited.copyImageAt(11900);
    QVERIFY2(r.ok(), qPrintable(r.error));  // the same request without an end in sight works
  }

  // Anything without a moving picture gives an error text, never a frame, a crash or a cancel;
  // asking again gives the same answer.
  void notVideo_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("zero-length") << "empty";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("truncated, index at the end") << "truncated";
    QTest::newRow("audio only") << "audio";
    QTest::newRow("audio with a cover picture") << "cover";
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
  }
  void notVideo() {
    QFETCH(QString, kind);
    QString file = path("bad-" + kind);
    if (kind == "empty") {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "garbage") {
      QFile f(file + ".mp4");
      QVERIFY(f.open(QIODevice::WriteOnly));
      QByteArray noise(300000, '\0');
      for (int i = 0; i < noise.size(); ++i) noise[i] = char((qint64(i) * 7919 + i / 13) & 0xff);
      f.write(noise);
      file += ".mp4";
    } else if (kind == "truncated") {
      QFile source(colours);
      QVERIFY(source.open(QIODevice::ReadOnly));
      QFile f(file + ".mp4");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(source.read(source.size() / 2));
      file += ".mp4";
    } else if (kind == "audio") {
      file = testmedia::audioClip(file + ".m4a", 2, {"-c:a", "aac"});
    } else if (kind == "cover") {
      const QString png = path("cover.png");
      QVERIFY(QImage(64, 64, QImage::Format_RGB32).save(png));
      const QString mp3 = testmedia::audioClip(path("plain.mp3"), 2);
      QVERIFY(testmedia::ffmpeg({"-i", mp3, "-i", png, "-map", "0", "-map", "1", "-c", "copy", "-disposition:v",
                                 "attached_pic", file + ".mp3"}));
      file += ".mp3";
    } else if (kind == "folder") {
      QVERIFY(QDir().mkpath(file));
    }
    QVERIFY(!file.isEmpty());
    ImageGenerator generator(file, exact(QSize(400, 400)));
    for (int i = 0; i < 2; ++i) {
      const ImageGenerator::Result r = generator.copyImageAt(1000);
      QVERIFY(!r.ok());
      QVERIFY(!r.cancelled);
      QVERIFY(!r.error.isEmpty());
    }
  }

  // A file cut after its index (fast-start MP4) answers up to where it ends, and past that with
  // its last frame or an error, never a broken picture.
  void truncatedAfterIndex() {
    const QString whole = colourClip(path("faststart.mp4"), 8, "160x120", 50, {"-movflags", "+faststart"});
    QVERIFY(!whole.isEmpty());
    QFile source(whole);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString cut = path("faststart-cut.mp4");
    QFile f(cut);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(source.read(source.size() * 6 / 10));
    f.close();
    ImageGenerator generator(cut, exact());
    const ImageGenerator::Result early = generator.copyImageAt(500);
    QVERIFY2(early.ok(), qPrintable(early.error));
    QCOMPARE(secondShown(early.image, 8), 0);
    const ImageGenerator::Result late = generator.copyImageAt(7900);
    if (late.ok()) {
      QVERIFY(late.actualMs < 7900);
      QCOMPARE(secondShown(late.image, 8), late.actualMs / 1000);
    } else {
      QVERIFY(!late.error.isEmpty());
    }
  }

  // Names that look like options, protocols or shell code are just file names.
  void hostileNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("protocol prefix") << "concat:a.mp4|b.mp4";
    QTest::newRow("option-like") << "-ss 5 -i x;rm -rf 'q' \"$(id)\".mp4";
    QTest::newRow("new line and percent") << "line\nbreak %s %n %%.mp4";
    QTest::newRow("non-Latin") << "한글 파일 ①.mp4";
  }
  void hostileNames() {
    QFETCH(QString, name);
    const QString file = path(name);
    QVERIFY(QFile::copy(colours, file));
    ImageGenerator generator(file, exact());
    const ImageGenerator::Result r = generator.copyImageAt(2500);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(secondShown(r.image, 8), 2);
  }
};

NAVELTA_TEST_GUILESS_MAIN(ImageGeneratorTest)
#include "tst_image_generator.moc"
