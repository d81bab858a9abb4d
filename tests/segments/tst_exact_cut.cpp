// The exact cut against real media: numbered clips (every picture shows its own number) made by
// the ffmpeg CLI in several codecs and containers, cut through the exporter, and the results
// decoded completely by ffmpeg, read back picture by picture, and played by libvlc.
#include "export_test_support.h"
#include "media/vlc_grab.h"
#include "numbered_clip.h"
#include "segments/export_exact.h"
#include "segments/export_texts.h"
#include "segments/plain_cut_start.h"
#include "media/timeline_geometry.h"
#include "test_env.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <sys/resource.h>

using namespace exporttest;

namespace {

constexpr int kFps = 25;
constexpr qint64 kFrameMs = 1000 / kFps;

// The player's time of each picture of a file (ms from the file's start, display order).
QList<double> pictureTimes(const QString &path) {
  const double start = testmedia::probe(path).value("format").toObject().value("start_time").toString().toDouble();
  QList<double> times;
  for (const PacketInfo &p : packets(path, "v:0")) times.append((p.pts - start) * 1000.0);
  std::sort(times.begin(), times.end());
  return times;
}

// Segments from picture numbers of a file, as a user marks them: the start on the first
// millisecond its first picture is on screen, the end on the last millisecond before the picture
// it ends before.
seg::SegmentList frames(const QString &path, std::initializer_list<std::pair<int, int>> list) {
  const QList<double> times = pictureTimes(path);
  if (times.isEmpty()) return {};
  seg::SegmentList out;
  for (const auto &[s, e] : list) {
    const double end = e < times.size() ? times.at(e) : times.last() + kFrameMs;
    out.append({qint64(std::ceil(times.value(s) - 1e-6)), qint64(std::floor(end + 1e-6))});
  }
  return out;
}

// The n-th decoded picture of a file (0-based), without applying its rotation.
QImage picture(const QString &path, int n) {
  static QTemporaryDir scratch;
  const QString png = scratch.filePath("picture.png");
  QFile::remove(png);
  if (!testmedia::ffmpeg({"-noautorotate", "-i", path, "-vf", QString("select=eq(n\\,%1)").arg(n), "-frames:v", "1",
                          "-update", "1", png}))
    return {};
  return QImage(png);
}

// PSNR of picture a of file `a` against picture b of file `b`, in dB (0 when it cannot be measured).
double psnr(const QString &a, int na, const QString &b, int nb) {
  ChildProcess p;
  p.start("ffmpeg", {"-nostdin", "-hide_banner", "-noautorotate", "-i", a, "-noautorotate", "-i", b, "-filter_complex",
                     QString("[0:v]select=eq(n\\,%1),setpts=PTS-STARTPTS,format=yuv420p[x];"
                             "[1:v]select=eq(n\\,%2),setpts=PTS-STARTPTS,format=yuv420p[y];[x][y]psnr")
                         .arg(na)
                         .arg(nb),
                     "-frames:v", "1", "-f", "null", "-"});
  p.waitForFinished(60000);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  const QRegularExpressionMatch m = QRegularExpression("average:([0-9.]+|inf)").match(err);
  if (!m.hasMatch()) return 0;
  return m.captured(1) == "inf" ? 100.0 : m.captured(1).toDouble();
}

// Number of pictures ffmpeg decodes from the file's video.
int pictureCount(const QString &path) {
  ChildProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                      "-of", "default=nw=1:nk=1", path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).section('\n', 0, 0).trimmed().toInt();
}

// Start and end (s) of a stream as ffprobe reads them from its packets.
std::pair<double, double> span(const QString &path, const QString &selector) {
  const QList<PacketInfo> list = packets(path, selector);
  if (list.isEmpty()) return {0, -1};
  double first = list.first().pts, last = list.first().pts;
  for (const PacketInfo &p : list) first = std::min(first, p.pts), last = std::max(last, p.pts);
  return {first, last};
}

}  // namespace

class TestExactCut : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  libvlc_instance_t *engine = nullptr;

  QString src(const QString &name) const { return media.filePath(name); }
  QString place(QTemporaryDir &dir, const QString &name) {
    const QString path = dir.filePath(name);
    return QFile::copy(src(name), path) ? path : QString();
  }
  // Runs an exact cut; the fallback notice, if any, lands in *notice.
  void exactCut(const QString &source, const seg::SegmentList &segments, Run &run, QString *notice = nullptr) {
    SegmentExporter exporter(source, segments, engine);
    exporter.setExact(true, [notice](const QString &why) {
      if (notice) *notice = why;
    });
    start(exporter, run);
    finish(run);
  }

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void startsOnTheMarkedPicture_data();
  void startsOnTheMarkedPicture();
  void copiesFromACleanStart_data();
  void copiesFromACleanStart();
  void joinsRangesInMp4();
  void keepsRotation();
  void transportStreamOneFilePerRange();
  void otherCodecFallsBackToPlainCut();
  void cancelLeavesNothing();
  void writeFailureLeavesNothing();
  void damagedGopAtTheMark();
  void fullDiskLeavesNothing_data();
  void fullDiskLeavesNothing();
  void sourceUntouched();
  void plainCutStarts_data();
  void plainCutStarts();
  void cutStartTicks();
};

void TestExactCut::initTestCase() {
  QVERIFY(media.isValid());
  const char *args[] = {"--ignore-config", "--no-media-library", "--no-video-title-show", "--no-osd",
                        "--no-snapshot-preview", "--vout=vmem", "--file-caching=120"};
  engine = libvlc_new(7, args);
  QVERIFY(engine);
  const QStringList fixedGop{"-g", "25", "-keyint_min", "25", "-sc_threshold", "0"};
  // Plain H.264, a keyframe every second, no B-frames.
  QVERIFY(!numbered::clip(src("h264.mp4"), 6, kFps, 25).isEmpty());
  // B-frames in a pyramid, in MP4.
  QVERIFY(!numbered::clip(src("bframes.mp4"), 6, kFps, 25, "320x180",
                          QStringList{"-c:v", "libx264", "-preset", "fast", "-bf", "3"} + fixedGop)
               .isEmpty());
  // Open GOPs (keyframes that are not IDR pictures, with leading B-frames), in Matroska: four
  // B-frames between P-frames put the four pictures before each keyframe after it in decoding
  // order, referencing it and the P-frame before it.
  const QStringList openGop{"-c:v", "libx264", "-preset", "fast", "-bf", "4", "-x264-params", "open-gop=1:b-adapt=0"};
  QVERIFY(!numbered::clip(src("opengop.mkv"), 6, kFps, 25, "320x180", openGop + fixedGop).isEmpty());
  // The same with one IDR picture among the open-GOP keyframes, at 3 s (picture 75).
  QVERIFY(!numbered::clip(src("opengop-idr.mkv"), 6, kFps, 25, "320x180",
                          openGop + QStringList{"-force_key_frames", "3", "-forced-idr", "1"} + fixedGop)
               .isEmpty());
  // HEVC with open GOPs: CRA keyframes with RASL leading pictures, in Matroska.
  QVERIFY(!numbered::clip(src("opengop-hevc.mkv"), 6, kFps, 25, "320x180",
                          QStringList{"-c:v", "libx265", "-preset", "fast", "-x265-params",
                                      "log-level=error:keyint=25:min-keyint=25:scenecut=0:open-gop=1:bframes=4:b-adapt=0"})
               .isEmpty());
  // Matroska without an index: written as a live stream, it has no cues to seek by.
  QVERIFY(testmedia::ffmpeg({"-i", src("h264.mp4"), "-c", "copy", "-live", "1", src("nocues.mkv")}));
  // 10-bit HEVC in MP4 (hvc1), from the numbered H.264 clip.
  QVERIFY(testmedia::ffmpeg(QStringList{"-i", src("h264.mp4"), "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt",
                                        "yuv420p10le", "-x265-params", "log-level=error:keyint=25:min-keyint=25:scenecut=0",
                                        "-tag:v", "hvc1", "-c:a", "copy", src("hevc10.mp4")}));
  // A portrait phone clip: the picture is stored landscape with a rotation.
  QVERIFY(testmedia::ffmpeg({"-display_rotation", "90", "-i", src("h264.mp4"), "-c", "copy", src("rotated.mp4")}) ||
          testmedia::ffmpeg({"-i", src("h264.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", src("rotated.mp4")}));
  QVERIFY(!numbered::clip(src("clip.ts"), 6, kFps, 25, "320x180",
                          QStringList{"-c:v", "libx264", "-preset", "fast", "-bf", "2"} + fixedGop)
               .isEmpty());
  // A transport stream whose timestamps wrap around 2^33 (at 95 443.7 s) 2.5 s into the file.
  QVERIFY(testmedia::ffmpeg({"-i", src("clip.ts"), "-c", "copy", "-output_ts_offset", "95441.2", src("wrap.ts")}));
  // A transport stream above the TS index's 4 MiB, keyframes every second.
  QVERIFY(!numbered::clip(src("big.ts"), 6, kFps, 25, "320x180",
                          QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-minrate", "8M", "-maxrate",
                                      "8M", "-bufsize", "2M", "-x264-params", "nal-hrd=cbr", "-bf", "0"} + fixedGop)
               .isEmpty());
  QVERIFY(QFileInfo(src("big.ts")).size() > 4194304);
  QVERIFY(testmedia::ffmpeg({"-i", src("h264.mp4"), "-c:v", "mpeg4", "-q:v", "3", "-g", "25", "-c:a", "copy", src("mpeg4.mp4")}));
}

void TestExactCut::cleanupTestCase() {
  if (engine) libvlc_release(engine);
}

void TestExactCut::startsOnTheMarkedPicture_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<int>("first");  // frame number of the mark
  QTest::addColumn<int>("end");    // frame number the range ends before
  QTest::addColumn<QString>("extension");
  // Keyframes at 0, 25, 50, 75, 100, 125 (wrap.ts: the same pictures).
  QTest::newRow("mp4 mark on keyframe") << "h264.mp4" << 50 << 100 << "mp4";
  QTest::newRow("mp4 one after keyframe") << "h264.mp4" << 51 << 100 << "mp4";
  QTest::newRow("mp4 one before next keyframe") << "h264.mp4" << 74 << 100 << "mp4";
  QTest::newRow("mp4 range inside one GOP") << "h264.mp4" << 30 << 45 << "mp4";
  QTest::newRow("mp4 to the end of the file") << "h264.mp4" << 120 << 150 << "mp4";
  QTest::newRow("b-frames one after keyframe") << "bframes.mp4" << 26 << 75 << "mp4";
  QTest::newRow("b-frames one before next keyframe") << "bframes.mp4" << 49 << 100 << "mp4";
  QTest::newRow("open GOP mkv") << "opengop.mkv" << 37 << 100 << "mkv";
  QTest::newRow("open GOP mkv one before keyframe") << "opengop.mkv" << 74 << 125 << "mkv";
  QTest::newRow("open GOP mkv mark on keyframe") << "opengop.mkv" << 50 << 100 << "mkv";
  QTest::newRow("open GOP mkv on to an IDR picture") << "opengop-idr.mkv" << 37 << 100 << "mkv";
  QTest::newRow("HEVC open GOP mkv") << "opengop-hevc.mkv" << 37 << 100 << "mkv";
  QTest::newRow("HEVC open GOP mark on keyframe") << "opengop-hevc.mkv" << 50 << 100 << "mkv";
  QTest::newRow("mkv without an index") << "nocues.mkv" << 37 << 100 << "mkv";
  QTest::newRow("10-bit HEVC mp4") << "hevc10.mp4" << 63 << 100 << "mp4";
  QTest::newRow("10-bit HEVC on keyframe") << "hevc10.mp4" << 25 << 50 << "mp4";
  QTest::newRow("ts with b-frames") << "clip.ts" << 40 << 100 << "ts";
  QTest::newRow("ts across the PTS wrap") << "wrap.ts" << 55 << 100 << "ts";
}

// Marked at picture `first`, cut to `end`: the file decodes cleanly, starts on the marked picture
// (by its number and by PSNR against the source's picture), holds every picture up to the end and
// no other, keeps audio and video together, and libvlc plays it from the marked picture.
void TestExactCut::startsOnTheMarkedPicture() {
  QFETCH(QString, source);
  QFETCH(int, first);
  QFETCH(int, end);
  QFETCH(QString, extension);
  QTemporaryDir dir;
  const QString path = place(dir, source);
  QVERIFY(!path.isEmpty());
  Run run;
  QString notice;
  exactCut(path, frames(path, {{first, end}}), run, &notice);
  QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
  QVERIFY2(notice.isEmpty(), qPrintable(notice));
  QCOMPARE(run.outputs.size(), 1);
  const QString out = run.outputs.first();
  QCOMPARE(QFileInfo(out).fileName(), QFileInfo(source).completeBaseName() + QString::fromUtf8(" 구간.") + extension);

  QCOMPARE(decodeErrors(out), QString());
  QCOMPARE(numbered::frameNumber(picture(out, 0)), first);
  const double db = psnr(out, 0, path, first);
  QVERIFY2(db >= 35.0, qPrintable(QString("PSNR %1 dB").arg(db)));
  const int count = pictureCount(out);
  // The last picture is the one before the end; with open GOPs it can be the keyframe at the end
  // itself, kept for the leading pictures before it (one picture past the end).
  const int last = numbered::frameNumber(picture(out, count - 1));
  QVERIFY2(last == end - 1 || (last == end && source.startsWith("opengop")), qPrintable(QString("last picture %1").arg(last)));
  QVERIFY2(std::abs(count - (end - first)) <= 1, qPrintable(QString("%1 pictures").arg(count)));

  const double seconds = (end - first) / double(kFps);
  const auto [vStart, vLast] = span(out, "v:0");
  const auto [aStart, aLast] = span(out, "a:0");
  QVERIFY2(std::abs(aStart - vStart) <= 0.020, qPrintable(QString("audio %1 s, video %2 s").arg(aStart).arg(vStart)));
  const double vEnd = vLast + 1.0 / kFps;
  QVERIFY2(std::abs(vEnd - vStart - seconds) <= 1.0 / kFps + 1e-6, qPrintable(QString("video %1 s").arg(vEnd - vStart)));
  QVERIFY2(aLast < vEnd + 0.001 && aLast > vEnd - 0.1, qPrintable(QString("audio to %1 s, video to %2 s").arg(aLast).arg(vEnd)));

  // The engine opens it and shows a picture of the cut from its start (it may pass over the very
  // first one while its clock starts).
  const QImage shown = grabWithVLC(engine, out, 0, 320, 20);
  QVERIFY(!shown.isNull());
  const int number = numbered::frameNumber(shown);
  QVERIFY2(number >= first && number <= first + 2, qPrintable(QString("libvlc showed picture %1").arg(number)));
}

void TestExactCut::copiesFromACleanStart_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("end");
  QTest::addColumn<int>("copiedFrom");  // the keyframe the copy starts at; -1: all encoded again
  QTest::newRow("IDR keyframes") << "h264.mp4" << 37 << 100 << 50;
  QTest::newRow("open GOP, no IDR picture in the range") << "opengop.mkv" << 37 << 100 << -1;
  QTest::newRow("open GOP, an IDR picture later") << "opengop-idr.mkv" << 37 << 125 << 75;
  QTest::newRow("HEVC CRA keyframes") << "opengop-hevc.mkv" << 37 << 100 << 50;
}

// Pictures are encoded again only up to a keyframe the copy can start at cleanly: every source
// picture shown after it and before the end is copied unchanged, and none shown before it is.
void TestExactCut::copiesFromACleanStart() {
  QFETCH(QString, source);
  QFETCH(int, first);
  QFETCH(int, end);
  QFETCH(int, copiedFrom);
  QTemporaryDir dir;
  const QString path = place(dir, source);
  QVERIFY(!path.isEmpty());
  Run run;
  exactCut(path, frames(path, {{first, end}}), run);
  QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
  QCOMPARE(run.outputs.size(), 1);
  const QString out = run.outputs.first();
  QCOMPARE(decodeErrors(out), QString());
  QList<PacketInfo> in = packets(path, "v:0");  // in display order: one packet per picture
  std::sort(in.begin(), in.end(), [](const PacketInfo &a, const PacketInfo &b) { return a.pts < b.pts; });
  QVERIFY(in.size() >= end);
  QSet<QString> written;
  for (const PacketInfo &p : packets(out, "v:0")) written.insert(p.hash);
  QVERIFY(!written.isEmpty());
  const int copyStart = copiedFrom < 0 ? end : copiedFrom;
  for (int n = first; n < end; ++n) {
    const bool copied = written.contains(in.at(n).hash);
    // The first copied keyframe itself may carry the source's parameter sets in addition.
    if (n < copyStart) QVERIFY2(!copied, qPrintable(QString("picture %1 copied").arg(n)));
    else if (n > copyStart) QVERIFY2(copied, qPrintable(QString("picture %1 encoded again").arg(n)));
  }
}

// Two ranges of an MP4 become one file: the second range follows the first on its own marked
// picture, and the parameter sets of both the re-encoded and the copied pictures decode.
void TestExactCut::joinsRangesInMp4() {
  for (const QString source : {"bframes.mp4", "hevc10.mp4"}) {
    QTemporaryDir dir;
    const QString path = place(dir, source);
    Run run;
    exactCut(path, frames(path, {{13, 50}, {88, 125}}), run);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.outputs.size(), 1);
    const QString out = run.outputs.first();
    QCOMPARE(decodeErrors(out), QString());
    QCOMPARE(numbered::frameNumber(picture(out, 0)), 13);
    QCOMPARE(numbered::frameNumber(picture(out, 36)), 49);
    QCOMPARE(numbered::frameNumber(picture(out, 37)), 88);
    QCOMPARE(pictureCount(out), 37 + 37);
    // In-band parameter sets are declared as such.
    QCOMPARE(stream(out, "video").value("codec_tag_string").toString(),
             QString(source.startsWith("hevc") ? "hev1" : "avc3"));
  }
}

void TestExactCut::keepsRotation() {
  QTemporaryDir dir;
  const QString path = place(dir, "rotated.mp4");
  Run run;
  exactCut(path, frames(path, {{33, 75}}), run);
  QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
  const QString out = run.outputs.value(0);
  QCOMPARE(decodeErrors(out), QString());
  const auto rotation = [](const QString &file) {
    ChildProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of",
                        "csv=p=0", file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  };
  QVERIFY(!rotation(path).isEmpty());
  QCOMPARE(rotation(out), rotation(path));
  QCOMPARE(numbered::frameNumber(picture(out, 0)), 33);
  // Shown upright, the first picture is the source's picture at the mark turned the same way.
  ChildProcess p;
  p.start("ffmpeg", {"-nostdin", "-hide_banner", "-i", out, "-i", path, "-filter_complex",
                     "[0:v]select=eq(n\\,0),setpts=PTS-STARTPTS[x];[1:v]select=eq(n\\,33),setpts=PTS-STARTPTS[y];[x][y]psnr",
                     "-frames:v", "1", "-f", "null", "-"});
  p.waitForFinished(60000);
  const QRegularExpressionMatch m = QRegularExpression("average:([0-9.]+|inf)").match(QString::fromUtf8(p.readAllStandardError()));
  QVERIFY(m.hasMatch());
  QVERIFY(m.captured(1) == "inf" || m.captured(1).toDouble() >= 35.0);
  QVERIFY(!grabWithVLC(engine, out, 0, 320, 20).isNull());
}

// Transport streams keep their container, one file per range, with the per-range names.
void TestExactCut::transportStreamOneFilePerRange() {
  QTemporaryDir dir;
  const QString path = place(dir, "clip.ts");
  Run run;
  exactCut(path, frames(path, {{10, 30}, {61, 90}}), run);
  QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
  QCOMPARE(run.outputs.size(), 2);
  QCOMPARE(QFileInfo(run.outputs.at(0)).fileName(), QString::fromUtf8("clip 구간 1.ts"));
  QCOMPARE(QFileInfo(run.outputs.at(1)).fileName(), QString::fromUtf8("clip 구간 2.ts"));
  const int firsts[] = {10, 61};
  for (int i = 0; i < 2; ++i) {
    QCOMPARE(decodeErrors(run.outputs.at(i)), QString());
    QCOMPARE(numbered::frameNumber(picture(run.outputs.at(i), 0)), firsts[i]);
  }
  QCOMPARE(filesIn(dir.path()), (QStringList{QString::fromUtf8("clip 구간 1.ts"), QString::fromUtf8("clip 구간 2.ts"), "clip.ts"}));
}

// A codec the exact cut cannot encode gets the plain cut, and the notice says why.
void TestExactCut::otherCodecFallsBackToPlainCut() {
  QTemporaryDir dir;
  const QString path = place(dir, "mpeg4.mp4");
  Run run;
  QString notice;
  exactCut(path, frames(path, {{30, 80}}), run, &notice);
  QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
  QCOMPARE(run.outputs.size(), 1);
  QVERIFY2(notice.startsWith(QString::fromUtf8(exporttext::kExactFallback).section('%', 0, 0)), qPrintable(notice));
  QVERIFY2(notice.contains("mpeg4"), qPrintable(notice));
  // The plain cut starts on the keyframe before the mark.
  QCOMPARE(numbered::frameNumber(picture(run.outputs.first(), 0)), 25);
}

void TestExactCut::cancelLeavesNothing() {
  QTemporaryDir dir;
  const QString path = place(dir, "hevc10.mp4");
  const QByteArray before = [&] {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  SegmentExporter exporter(path, frames(path, {{13, 50}, {60, 140}}), engine);
  exporter.setExact(true);
  Run run;
  start(exporter, run);
  QTRY_VERIFY_WITH_TIMEOUT(exporter.progress() > 0.0 || run.done, 60000);
  exporter.cancel();
  finish(run);
  QVERIFY(run.outputs.isEmpty());
  QVERIFY(run.error.isEmpty());
  QCOMPARE(filesIn(dir.path()), QStringList{"hevc10.mp4"});
  QFile f(path);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), before);
}

// A folder nothing can be written into: the failure text, and no file at all.
void TestExactCut::writeFailureLeavesNothing() {
  QTemporaryDir dir;
  const QString path = place(dir, "h264.mp4");
  ImmutableFolder locked(dir.path());
  if (!locked.ok) QSKIP("chattr +i is not available here");
  Run run;
  exactCut(path, frames(path, {{13, 50}}), run);
  QVERIFY(run.outputs.isEmpty());
  QVERIFY(!run.error.isEmpty());
  QCOMPARE(filesIn(dir.path()), QStringList{"h264.mp4"});
}

// A mark inside a GOP whose pictures are damaged (bytes overwritten, as on a bad download): the
// source stays as it is, and the cut either fails with nothing left beside the source or gives a
// file that decodes cleanly and starts at the mark's time (the decoder hides the damage; the
// re-encoded pictures then carry what it showed, as playing the source shows it).
void TestExactCut::damagedGopAtTheMark() {
  QTemporaryDir dir;
  const QString path = place(dir, "h264.mp4");
  const seg::SegmentList segments = frames(path, {{30, 80}});
  {
    ChildProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of", "csv=p=0",
                            path});
    QVERIFY(probe.waitForFinished(30000));
    const QList<QByteArray> lines = probe.readAllStandardOutput().trimmed().split('\n');
    QVERIFY(lines.size() > 50);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    quint32 noise = 12345;
    for (int n = 25; n <= 35; ++n) {  // the keyframe at picture 25 and ten pictures after it
      const QList<QByteArray> fields = lines.at(n).split(',');
      const qint64 size = fields.value(0).toLongLong(), pos = fields.value(1).toLongLong();
      QByteArray junk(int(std::max<qint64>(0, size - 8)), 0);
      for (char &c : junk) c = char((noise = noise * 1103515245u + 12345u) >> 24);
      QVERIFY(pos > 0 && f.seek(pos + 8) && f.write(junk) == junk.size());
    }
  }
  QVERIFY(!decodeErrors(path).isEmpty());
  QFile source(path);
  QVERIFY(source.open(QIODevice::ReadOnly));
  const QByteArray before = source.readAll();
  source.close();
  Run run;
  exactCut(path, segments, run);
  QVERIFY(source.open(QIODevice::ReadOnly));
  QCOMPARE(source.readAll(), before);
  if (!run.error.isEmpty()) {
    QVERIFY(run.outputs.isEmpty());
    QCOMPARE(filesIn(dir.path()), QStringList{"h264.mp4"});
    return;
  }
  QCOMPARE(run.outputs.size(), 1);
  const QString out = run.outputs.first();
  QCOMPARE(decodeErrors(out), QString());
  // Where pictures are lost to the damage, the picture on screen at the mark is the last one the
  // decoder made before it: the cut starts with that one (as playing the source shows it), and every
  // whole picture after it is in its place: picture n at (n - first) × 40 ms, with the first one
  // between the damaged GOP's keyframe (picture 25) and the mark (picture 30).
  const QList<double> times = pictureTimes(out);
  QTemporaryDir scratch;
  QVERIFY(testmedia::ffmpeg({"-i", out, "-fps_mode", "passthrough", scratch.filePath("%03d.png")}));
  QSet<qint64> firsts;
  QString seen;
  for (int i = 0; i < times.size(); ++i) {
    const int n = numbered::frameNumber(QImage(scratch.filePath(QString::asprintf("%03d.png", i + 1))));
    seen += QString(" %1@%2").arg(n).arg(times.at(i));
    if (n >= 0) firsts.insert(n - std::llround(times.at(i) / double(kFrameMs)));
  }
  QVERIFY2(firsts.size() == 1 && *firsts.begin() >= 25 && *firsts.begin() <= 30, qPrintable(seen));
}

// The disk fills up while the cut writes (the process's file size limit stands in for a full disk:
// writes past it fail with EFBIG): the failure text, and no file left beside the source, for the
// exact cut and the plain one.
void TestExactCut::fullDiskLeavesNothing_data() {
  QTest::addColumn<bool>("exact");
  QTest::newRow("exact cut") << true;
  QTest::newRow("plain cut") << false;
}

void TestExactCut::fullDiskLeavesNothing() {
  QFETCH(bool, exact);
  QTemporaryDir dir;
  const QString path = place(dir, "h264.mp4");
  const seg::SegmentList segments = frames(path, {{13, 140}});
  rlimit unlimited{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &unlimited) == 0);
  const auto formerHandler = std::signal(SIGXFSZ, SIG_IGN);
  const auto restore = qScopeGuard([&] {
    setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, formerHandler);
  });
  rlimit full = unlimited;
  full.rlim_cur = 48 * 1024;  // the cut's output is several times this
  QVERIFY(setrlimit(RLIMIT_FSIZE, &full) == 0);
  SegmentExporter exporter(path, segments, engine);
  exporter.setExact(exact);
  Run run;
  start(exporter, run);
  finish(run);
  QVERIFY(run.outputs.isEmpty());
  QVERIFY2(!run.error.isEmpty(), "a failed write was reported as success");
  QCOMPARE(filesIn(dir.path()), QStringList{"h264.mp4"});
}

// The source is read only: same bytes, same name, after a cut that succeeds.
void TestExactCut::sourceUntouched() {
  QTemporaryDir dir;
  const QString path = place(dir, "opengop.mkv");
  QFile f(path);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  Run run;
  exactCut(path, frames(path, {{5, 20}, {40, 60}}), run);
  QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
  QCOMPARE(run.outputs.size(), 2);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), before);
}

// Where the timeline's ticks go: the keyframe a plain cut of each segment starts at, from the
// container's index, or from the TS index for a transport stream.
void TestExactCut::plainCutStarts_data() {
  QTest::addColumn<QString>("source");
  QTest::newRow("mp4 index") << "h264.mp4";
  QTest::newRow("matroska cues") << "opengop.mkv";
  QTest::newRow("transport stream index") << "big.ts";
}

void TestExactCut::plainCutStarts() {
  QFETCH(QString, source);
  const QString path = src(source);
  // Keyframes are every 25 pictures: their times in the player's clock.
  const QList<double> times = pictureTimes(path);
  QVERIFY(times.size() > 100);
  const QList<qint64> starts{qint64(std::ceil(times.at(63))), qint64(std::ceil(times.at(75))), qint64(std::ceil(times.at(26)))};
  const QList<qint64> found = ::plainCutStarts(path, starts);
  QCOMPARE(found.size(), 3);
  // Transport streams count from their first picture (the TS index's clock).
  const double origin = source.endsWith(".ts") ? times.at(0) : 0.0;
  const qint64 expected[] = {qint64(times.at(50) - origin), qint64(times.at(75) - origin), qint64(times.at(25) - origin)};
  for (int i = 0; i < 3; ++i)
    QVERIFY2(std::abs(found.at(i) - expected[i]) <= 2, qPrintable(QString("%1: %2 for %3").arg(i).arg(found.at(i)).arg(expected[i])));
  QCOMPARE(::plainCutStarts(src("missing.mp4"), {1000}), QList<qint64>{-1});
}

void TestExactCut::cutStartTicks() {
  const QRectF bounds(0, 0, 1014, 20);  // a lane of 1000 px from x = 7
  const QList<QPair<qint64, qint64>> segments{{2520, 4000}, {5000, 6000}, {7000, 8000}};
  const QList<CutStartTick> ticks = TimelineCell::cutStartTicks(bounds, 10000, segments, {2000, 5000, -1});
  QCOMPARE(ticks.size(), 1);  // on a keyframe, or unknown: no tick
  QCOMPARE(ticks.first().ms, qint64(2000));
  QCOMPARE(ticks.first().tick.center().x(), 207.0);
  QCOMPARE(ticks.first().region.left(), 204.0);
  QCOMPARE(ticks.first().region.right(), 259.0);
  QVERIFY(TimelineCell::cutStartTicks(bounds, 0, segments, {2000, 5000, -1}).isEmpty());
}

NAVELTA_TEST_GUILESS_MAIN(TestExactCut)
#include "tst_exact_cut.moc"
