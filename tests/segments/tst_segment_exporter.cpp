// The segment exporter against real media: sources made by the ffmpeg CLI, cut by the FFmpeg
// libraries or by libvlc's stream output, and the results checked with ffprobe and by decoding
// them completely.
#include "export_test_support.h"
#include "platform/settings.h"
#include "segments/cut_folders.h"
#include "segments/export_engine.h"
#include "segments/export_texts.h"
#include "segments/output_check.h"
#include "test_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

using namespace exporttest;
using testenv::SmallDisk;

namespace {

// Turns the UTF-8 byte strings of exporttext into QStrings, so the tests can compare them with the
// error text a run reports.
QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// Keeps the pairs in the order given, in milliseconds, without sorting or checking them. Many
// tests pass segments out of order on purpose to see the exporter put them in time order.
seg::SegmentList segs(std::initializer_list<std::pair<qint64, qint64>> list) {
  seg::SegmentList out;
  for (const auto &[s, e] : list) out.append({s, e});
  return out;
}

// A fixed GOP of 25 frames (1 s at 25 fps), so the keyframe before any time is known.
const QStringList kFixedGop{"-g", "25", "-keyint_min", "25", "-sc_threshold", "0"};

}  // namespace

// The sources are made once in initTestCase and shared by all tests, so a test must not cut inside
// the media folder: outputs are written beside their source. A test that cuts therefore copies its
// source into a temporary folder of its own, runs the exporter there, and then compares the
// folder's complete file list as well as the reported outputs, which also catches temporary files
// left behind.
class TestSegmentExporter : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  // Stays null until initTestCase has made the instance. Tests of the case without an engine pass
  // nullptr themselves and leave this one alone.
  libvlc_instance_t *engine = nullptr;

  // Builds the path without checking that the file exists, so it serves both for making a source
  // and for reading it later.
  QString src(const QString &name) const { return media.filePath(name); }
  // A fresh folder holding a copy of a source under the given name.
  QString place(QTemporaryDir &dir, const QString &source, const QString &name) {
    // The name may hold folders of its own, as in the test of quotes and backslashes, hence the
    // mkpath before the copy. A failed copy, also one onto an existing file, gives a null string,
    // which a test can check with isEmpty().
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QFile::copy(source, path) ? path : QString();
  }
  // Makes a 320x240 test picture at 25 fps with a 440 Hz tone. The arguments in more come after
  // the default audio codec, and ffmpeg lets the last setting of an option win: pcm.mp4 passes
  // "-c:a pcm_s16le" there and so replaces AAC. The fixed GOP puts keyframes at 0, 1, 2 s and so
  // on, which the expected lengths in the tests rely on.
  bool video(const QString &name, double seconds, const QStringList &videoArgs, const QStringList &more = {}) {
    const QString d = QString::number(seconds);
    return testmedia::ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + d, "-f", "lavfi",
                                         "-i", "sine=frequency=440:sample_rate=48000:duration=" + d} +
                             videoArgs + kFixedGop + QStringList{"-c:a", "aac", "-shortest"} + more + QStringList{src(name)});
  }

 private slots:
  // Qt Test runs this slot before all tests and cleanupTestCase after them. If it fails the tests
  // don't run, since their sources would be missing.
  void initTestCase();
  void cleanupTestCase();

  // A slot ending in _data isn't a test itself: Qt Test calls it first to fill the table, then
  // runs the slot of the same name once for each row.
  void avTypeFor_data();
  void avTypeFor();
  void joinsSegments_data();
  void joinsSegments();
  void segmentsSortedNotMerged();
  void uniqueURL_data();
  void uniqueURL();
  void uniqueURLKeepsPercentSequences();
  void soutEscape_data();
  void soutEscape();
  void engineOptions();
  void runEventSignalsOnce();
  void composition();

  void mp4JoinsByStreamCopy_data();
  void mp4JoinsByStreamCopy();
  void secondCutGetsNumberedName();
  void m4vAndM4aKeepContainer_data();
  void m4vAndM4aKeepContainer();
  void movKeepsRotation();
  void movSegmentBeyondEndSkipped();
  void movAllSegmentsBeyondEndFails();
  void audioReencodedToAac_data();
  void audioReencodedToAac();
  void containerFallsBackToMov();
  void codecNotCopyable();
  void noAudioForAacPreset();
  void unreadableSourceUsesEngine_data();
  void unreadableSourceUsesEngine();
  void cancelBeforeLoadLeavesNothing();
  void sessionCancelledRemovesOutput();
  void writeFailureLeavesNothing_data();
  void writeFailureLeavesNothing();
  void fullDiskFails_data();
  void fullDiskFails();
  void wholeOutputs_data();
  void wholeOutputs();

  void mkvOneFilePerSegment_data();
  void mkvOneFilePerSegment();
  void oggGivesMka();
  void engineQuotesAndBackslashes();
  void engineWithoutEngine();
  void engineMissingSource();
  void engineCancelDuringSecondSegment();
  void destroyWhileRunningLeavesNothing();
  void engineSegmentsPastTheEnd_data();
  void engineSegmentsPastTheEnd();
  void engineOutputFromTheFileStart_data();
  void engineOutputFromTheFileStart();

  void longNamesCut_data();
  void longNamesCut();
  void shortenToBytes_data();
  void shortenToBytes();
  void recentCutFolders();
  void abandonedTemporariesSwept_data();
  void abandonedTemporariesSwept();
};

// Makes all the sources up front. Each step is checked, so a missing encoder or a failed ffmpeg
// run stops here instead of showing up later as a puzzling failure of a cut.
void TestSegmentExporter::initTestCase() {
  QVERIFY(media.isValid());
  const char *args[] = {"--ignore-config", "--no-media-library", "--no-video-title-show", "--no-osd",
                        "--no-snapshot-preview", "--vout=vmem", "--file-caching=120"};
  // The count must match the number of entries in args, seven here; libvlc reads exactly that many
  // pointers.
  engine = libvlc_new(7, args);
  QVERIFY(engine);
  const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  // The Korean title lets the stream copy test check that non-ASCII metadata reaches the output
  // unchanged.
  QVERIFY(video("fast.mp4", 12, x264, {"-metadata", "title=구간 제목", "-metadata", "comment=kept"}));
  // B-frames make the decode order differ from the display order, so each packet's dts and pts
  // have to be told apart when a cut's start and end are chosen.
  QVERIFY(video("bframes.mp4", 12, {"-c:v", "libx264", "-preset", "fast", "-bf", "3", "-pix_fmt", "yuv420p"}));
  QVERIFY(video("hevc.mp4", 12,
                {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1"}));
  // The lengths matter to the tests: plain.mov must end at 6 s so that segments from 6.5 s on lie
  // past its end, and five.mkv at 5 s for the same reason on the engine path.
  QVERIFY(video("clip.m4v", 6, x264));
  QVERIFY(video("clip.mkv", 12, x264));
  QVERIFY(video("five.mkv", 5, x264));
  QVERIFY(video("plain.mov", 6, x264));
  // Copies the streams and changes just the rotation, so the packets stay those of plain.mov and
  // the display matrix is the one thing added.
  QVERIFY(testmedia::ffmpeg({"-i", src("plain.mov"), "-c", "copy", "-metadata:s:v:0", "rotate=90", src("rotated.mov")}));
  // A QuickTime file named .mp4 whose PCM audio the MP4 container cannot hold.
  QVERIFY(video("pcm.mp4", 6, x264, {"-c:a", "pcm_s16le", "-f", "mov"}));
  // A Matroska file named .m4a with Vorbis audio, which neither M4A nor QuickTime can hold.
  QVERIFY(testmedia::audioClip(src("vorbis.m4a"), 4, {"-c:a", "libvorbis", "-f", "matroska"}).size());
  // A video-only MP4 named .mp3: nothing for the AAC export to encode.
  QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-c:v", "libx264",
                             "-preset", "ultrafast", "-f", "mp4", src("silent.mp3")}));
  QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1", src("cover.png")}));
  QVERIFY(testmedia::audioClip(src("plain.m4a"), 8, {"-c:a", "aac"}).size());
  // The cover is a second stream marked as an attached picture, so this source also shows that a
  // cut copes with a video stream that is a still image.
  QVERIFY(testmedia::ffmpeg({"-i", src("plain.m4a"), "-i", src("cover.png"), "-map", "0", "-map", "1", "-c", "copy",
                             "-disposition:v", "attached_pic", "-metadata", "title=노래", src("song.m4a")}));
  // Each title carries its extension, for example "노래 flac", so a title found in an output can be
  // traced to the source it came from.
  for (const QString ext : {"flac", "mp3", "wav"})
    QVERIFY(testmedia::audioClip(src("song." + ext), 6, {"-metadata", "title=노래 " + ext}).size());
  QVERIFY(testmedia::audioClip(src("song.ogg"), 6, {"-c:a", "libvorbis"}).size());
  // Long and large enough (lossless pictures, about 90 MB) that the engine needs a while for its
  // second segment even on a fast machine.
  QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=400", "-f", "lavfi", "-i",
                             "sine=sample_rate=48000:duration=400", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                             "-g", "25", "-c:a", "aac", "-shortest", src("long.mkv")}));
  // About 450 KB: on a disk of 600 KB a cut of most of it cannot fit beside it.
  for (const QString name : {"full.mkv", "full.mp4"})
    QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                               "sine=sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v",
                               "280k", "-maxrate", "280k", "-bufsize", "280k", "-g", "25", "-c:a", "aac", "-b:a", "64k",
                               "-shortest", src(name)}));
  // Named like an MP4 but holding 4096 times the letter x, so the extension selects the FFmpeg
  // path while the content can't be opened. The file is flushed and closed when the QFile goes out
  // of scope at the end of this function.
  QFile garbage(src("garbage.mp4"));
  QVERIFY(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(4096, 'x'));
}

void TestSegmentExporter::cleanupTestCase() {
  // The engine is null if initTestCase failed before making it, and cleanupTestCase runs in that
  // case too.
  if (engine) libvlc_release(engine);
}

// ---- the table, names and options -------------------------------------------------------

void TestSegmentExporter::avTypeFor_data() {
  QTest::addColumn<QString>("ext");
  // An empty outExt stands for an extension without an entry in the table; fileType and reencode
  // aren't looked at in such rows.
  QTest::addColumn<QString>("outExt");
  QTest::addColumn<QString>("fileType");
  QTest::addColumn<bool>("reencode");
  QTest::newRow("mp4") << "mp4" << "mp4" << "mp4" << false;
  QTest::newRow("m4v") << "m4v" << "m4v" << "ipod" << false;
  QTest::newRow("mov") << "mov" << "mov" << "mov" << false;
  QTest::newRow("m4a") << "m4a" << "m4a" << "ipod" << false;
  // Audio formats that are decoded and encoded again as AAC: whatever the source's extension, the
  // output is an .m4a.
  for (const char *e : {"mp3", "wav", "aiff", "aif", "aac", "caf", "flac"})
    QTest::newRow(e) << e << "m4a" << "ipod" << true;
  // Extensions without an entry, the empty one among them, must give no type; elsewhere in these
  // tests such sources (mkv, ogg) are cut by the engine.
  for (const char *e : {"mkv", "ogg", "avi", "ts", "webm", "opus", ""}) QTest::newRow(e) << e << "" << "" << false;
}

void TestSegmentExporter::avTypeFor() {
  QFETCH(QString, ext);
  QFETCH(QString, outExt);
  QFETCH(QString, fileType);
  QFETCH(bool, reencode);
  const auto type = SegmentExporter::avTypeFor(ext);
  QCOMPARE(type.has_value(), !outExt.isEmpty());
  // Without a type there is nothing more to compare, and reading through the empty optional below
  // would be undefined behaviour.
  if (!type) return;
  QCOMPARE(type->extension, outExt);
  QCOMPARE(type->fileType, fileType);
  QCOMPARE(type->preset, reencode ? ExportPreset::AppleM4A : ExportPreset::Passthrough);
}

void TestSegmentExporter::joinsSegments_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("count");
  QTest::addColumn<bool>("joins");
  // Joining means one output for all segments. A type with an entry in the table joins any number
  // of them; without one, a single segment still counts as joined, because there is just one
  // output either way.
  QTest::newRow("mp4, three") << "a.mp4" << 3 << true;
  QTest::newRow("upper-case MOV") << "a.MOV" << 2 << true;
  QTest::newRow("flac, two") << "a.flac" << 2 << true;
  QTest::newRow("mkv, three") << "a.mkv" << 3 << false;
  QTest::newRow("mkv, one") << "a.mkv" << 1 << true;
  QTest::newRow("ogg, two") << "a.ogg" << 2 << false;
}

void TestSegmentExporter::joinsSegments() {
  QFETCH(QString, name);
  QFETCH(int, count);
  QFETCH(bool, joins);
  seg::SegmentList list;
  // Gives segments of one second with a gap of one second between them: 0 to 1000, 2000 to 3000,
  // 4000 to 5000. Nothing is started, so the path under /tmp needn't exist.
  for (int i = 0; i < count; ++i) list.append({i * 2000LL, i * 2000LL + 1000});
  QCOMPARE(SegmentExporter("/tmp/" + name, list, engine).joinsSegments(), joins);
}

// The segments 1000 to 3000 and 2000 to 4000 overlap and must still come back as two. Merging them
// would change how many outputs a Matroska source gives and drop the repeated second from a joined
// one.
void TestSegmentExporter::segmentsSortedNotMerged() {
  SegmentExporter e("/tmp/a.mkv", segs({{5000, 6000}, {1000, 3000}, {2000, 4000}}), engine);
  const QList<TimeRange> expected{{1000, 3000}, {2000, 4000}, {5000, 6000}};
  QCOMPARE(e.sortedSegments(), expected);
  QCOMPARE(e.progress(), 0.0);
}

void TestSegmentExporter::uniqueURL_data() {
  // The last character of an entry tells what is put in the folder: "/" for a folder, "@" for a
  // symbolic link to nothing, otherwise an empty file.
  QTest::addColumn<QStringList>("existing");
  QTest::addColumn<QString>("expected");
  QTest::newRow("free") << QStringList{} << "clip 구간.mp4";
  QTest::newRow("taken") << QStringList{"clip 구간.mp4"} << "clip 구간 (2).mp4";
  QTest::newRow("two taken") << QStringList{"clip 구간.mp4", "clip 구간 (2).mp4"} << "clip 구간 (3).mp4";
  // The first free number from 2 up is taken, so with the plain name and (3) present the answer is
  // (2), not (4).
  QTest::newRow("gap is used") << QStringList{"clip 구간.mp4", "clip 구간 (3).mp4"} << "clip 구간 (2).mp4";
  QTest::newRow("other extension free") << QStringList{"clip 구간.mov"} << "clip 구간.mp4";
  QTest::newRow("a folder takes the name") << QStringList{"clip 구간.mp4/"} << "clip 구간 (2).mp4";
  // A check that follows links would report this name as free, although a directory entry with
  // that name exists.
  QTest::newRow("a dangling link takes the name") << QStringList{"clip 구간.mp4@"} << "clip 구간 (2).mp4";
}

// The name holds "%2C", which URL decoding would turn into a comma, and "%1", which a later
// QString::arg() would fill in. Both have to come out as they went in.
void TestSegmentExporter::uniqueURLKeepsPercentSequences() {
  QTemporaryDir dir;
  // Opening for writing creates the file, and the temporary QFile closes it at the end of the
  // statement, leaving an empty file that takes the name.
  QVERIFY(QFile(dir.filePath("a%2Cb%1 구간.mp4")).open(QIODevice::WriteOnly));
  QCOMPARE(::uniqueURL(dir.path(), "a%2Cb%1 구간", "mp4"), dir.filePath("a%2Cb%1 구간 (2).mp4"));
}

void TestSegmentExporter::uniqueURL() {
  QFETCH(QStringList, existing);
  QFETCH(QString, expected);
  QTemporaryDir dir;
  for (const QString &e : existing) {
    // chopped(1) removes the marker, so "clip 구간.mp4/" makes a folder called "clip 구간.mp4".
    if (e.endsWith('/')) QVERIFY(QDir(dir.path()).mkdir(e.chopped(1)));
    else if (e.endsWith('@')) QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath(e.chopped(1))));
    else QVERIFY(QFile(dir.filePath(e)).open(QIODevice::WriteOnly));
  }
  // The leading :: is needed in this class: the test slot has the same name and would hide the
  // free function. The same holds for composition, soutEscape, engineOptions and shortenToBytes.
  QCOMPARE(::uniqueURL(dir.path(), "clip 구간", "mp4"), dir.filePath(expected));
  // Just the last suffix is dropped before " 구간" is added, so "clip.v2.mp4" keeps its ".v2".
  QCOMPARE(exportBaseName("/x/y/clip.v2.mp4"), QString("clip.v2 구간"));
}

void TestSegmentExporter::soutEscape_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("escaped");
  QTest::newRow("plain") << "/a/b c.mkv" << "/a/b c.mkv";
  QTest::newRow("quote") << "/a/\"b\".mkv" << "/a/\\\"b\\\".mkv";
  QTest::newRow("backslash") << "/a/b\\c.mkv" << "/a/b\\\\c.mkv";
  // Without the C++ escapes the path reads /a\"b and the result /a\\\"b: the backslash is doubled
  // and the quote gets one of its own. Escaping the quote alone would leave a doubled backslash
  // followed by a bare quote, which would end the quoted path early.
  QTest::newRow("backslash before quote") << "/a\\\"b" << "/a\\\\\\\"b";
  // Braces and commas separate options in a stream output chain, but the path stands between
  // double quotes there, so they need no escape.
  QTest::newRow("braces and commas stay") << "/a/{x,y}.mkv" << "/a/{x,y}.mkv";
}

void TestSegmentExporter::soutEscape() {
  QFETCH(QString, path);
  QFETCH(QString, escaped);
  QCOMPARE(::soutEscape(path), escaped);
}

// The order of the list is part of what is checked: four fixed options, then the start and stop
// times, then any option a source format needs. Times are given in milliseconds and written as
// seconds with three decimals, so 3723456 becomes 3723.456.
void TestSegmentExporter::engineOptions() {
  const QStringList expected{":sout=#std{access=file,mux=mkv,dst=\"/a/b\\\"c 구간.mka\"}", ":sout-all",
                             ":no-sout-display", ":no-sub-autodetect-file", ":start-time=1.500",
                             ":stop-time=3723.456"};
  QCOMPARE(::engineOptions("/a/b\\\"c 구간.mka", 1500, 3723456), expected);
  // mid(4) skips the four fixed options and leaves the two times. A stop of 7 ms must be written
  // as 0.007, with its leading zeros.
  QCOMPARE(::engineOptions("x", 0, 7).mid(4), (QStringList{":start-time=0.000", ":stop-time=0.007"}));
  // A Matroska source adds nothing to the six common options.
  QCOMPARE(::engineOptions("x", 0, 7, "mkv").size(), 6);
  // Transport streams start early enough for the engine's clock, never before the file's start.
  QCOMPARE(::engineOptions("x", 5000, 9000, "ts").mid(4), (QStringList{":start-time=4.000", ":stop-time=9.000"}));
  // One second earlier than 700 ms would be negative, so the start is held at zero. The upper-case
  // extension shows that the case of the letters doesn't matter.
  QCOMPARE(::engineOptions("x", 700, 9000, "M2TS").at(4), QStringLiteral(":start-time=0.000"));
  for (const char *ogg : {"ogg", "OGA", "ogv", "opus"}) {
    const QStringList options = ::engineOptions("x", 1000, 2000, ogg);
    // The first six options must equal those made without an extension: an Ogg source adds a
    // demuxer choice at the end and leaves the times as they are.
    QCOMPARE(options.mid(0, 6), ::engineOptions("x", 1000, 2000));
    QCOMPARE(options.mid(6), QStringList{":demux=avformat"});
  }
}

// Calls the event handler directly with made-up events, without a player. Whoever waits on done
// needs exactly one release per segment, whichever final event comes first and whatever follows
// it.
void TestSegmentExporter::runEventSignalsOnce() {
  for (const libvlc_event_e first : {libvlc_MediaPlayerEndReached, libvlc_MediaPlayerEncounteredError}) {
    CutRecord record;
    libvlc_event_t event{};
    event.type = first;
    runEvent(&event, &record);
    // A second final event on the same record: it must neither release done again nor clear a
    // failure noted by the first, which the three checks below confirm.
    event.type = libvlc_MediaPlayerEndReached;
    runEvent(&event, &record);
    QVERIFY(record.finished.load());
    QCOMPARE(record.failed.load(), first == libvlc_MediaPlayerEncounteredError);
    QCOMPARE(record.done.available(), 1);
  }
  // An error after the end still marks the segment failed, without a second signal.
  CutRecord record;
  libvlc_event_t event{};
  event.type = libvlc_MediaPlayerEndReached;
  runEvent(&event, &record);
  event.type = libvlc_MediaPlayerEncounteredError;
  runEvent(&event, &record);
  QVERIFY(record.failed.load());
  QCOMPARE(record.done.available(), 1);
}

void TestSegmentExporter::composition() {
  // The four ranges cover each case against a length of 10000: one inside is kept, 5000 to 12000
  // is shortened to 10000, 11000 to 13000 starts past the end and goes, and 3000 to 3000 is empty
  // and goes.
  const QList<TimeRange> in{{1000, 2000}, {5000, 12000}, {11000, 13000}, {3000, 3000}};
  QCOMPARE(::composition(in, 10000), (QList<TimeRange>{{1000, 2000}, {5000, 10000}}));
  // A length of -1 means it isn't known, so nothing is shortened or dropped for lying too late;
  // the empty range still goes.
  QCOMPARE(::composition(in, -1), (QList<TimeRange>{{1000, 2000}, {5000, 12000}, {11000, 13000}}));
}

// ---- the FFmpeg path ----------------------------------------------------------------------

void TestSegmentExporter::mp4JoinsByStreamCopy_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<seg::SegmentList>("segments");
  QTest::addColumn<double>("maxGap");  // longest step between shown frames, s
  // Out of order on purpose. With a keyframe each second, 5200 starts at 5000 and 8500 at 8000, so
  // the output holds 2 + 2 + 3 = 7 seconds rather than the 6.3 asked for.
  const seg::SegmentList three = segs({{5200, 7000}, {1000, 3000}, {8500, 11000}});
  QTest::newRow("H.264") << "fast.mp4" << three << 0.05;
  // With B-frames, a start between a keyframe's decode and display time.
  QTest::newRow("H.264 with B-frames") << "bframes.mp4" << segs({{1000, 3000}, {4960, 7000}, {8500, 11000}}) << 0.05;
  // Ends inside a group of pictures: frames decoded before the end but shown after it are kept,
  // so a few frames may be missing just before such an end.
  QTest::newRow("B-frames, ends inside a GOP") << "bframes.mp4" << segs({{1000, 3500}, {5200, 7300}}) << 0.2;
  QTest::newRow("HEVC") << "hevc.mp4" << three << 0.05;
  // The source lasts 12 s, so the second segment runs from the keyframe at 10 s to the end of the
  // file, not to 20 s.
  QTest::newRow("last segment past the end") << "fast.mp4" << segs({{500, 2000}, {10500, 20000}}) << 0.05;
}

// Works out from the source's own packets which ones a stream copy has to hold, then compares them
// by hash with those in the output. Equal hashes in equal order show that the cut points, the
// order of the segments and the data are all right without decoding anything.
void TestSegmentExporter::mp4JoinsByStreamCopy() {
  QFETCH(QString, file);
  QFETCH(seg::SegmentList, segments);
  QFETCH(double, maxGap);
  QTemporaryDir dir;
  const QString path = place(dir, src(file), "clip.mp4");
  Run run;
  cut(path, segments, engine, run);
  QCOMPARE(run.error, QString());
  const QString out = dir.filePath("clip 구간.mp4");
  QCOMPARE(run.outputs, QStringList{out});
  // The complete list of files also shows that no temporary output stayed behind.
  QCOMPARE(filesIn(dir.path()), (QStringList{"clip 구간.mp4", "clip.mp4"}));

  // Same container, same streams, same codec tags: nothing was re-encoded.
  const QJsonObject format = testmedia::probe(out).value("format").toObject();
  QCOMPARE(format.value("tags").toObject().value("major_brand").toString(), QString("isom"));
  QCOMPARE(codecs(out), codecs(path));
  // The codec name alone wouldn't show a change of tag. The HEVC source is tagged hvc1, and some
  // players depend on that tag.
  QCOMPARE(stream(out, "video").value("codec_tag_string"), stream(path, "video").value("codec_tag_string"));
  QCOMPARE(format.value("tags").toObject().value("title"),
           testmedia::probe(path).value("format").toObject().value("tags").toObject().value("title"));

  // The video packets are exactly the source's, from the keyframe at or before each start up to
  // each end (decode order), segment after segment.
  std::sort(segments.begin(), segments.end(), [](auto &a, auto &b) { return a.start < b.start; });
  const qint64 length = testmedia::durationMs(path);
  const QList<PacketInfo> in = packets(path, "v"), outV = packets(out, "v");
  QStringList expected;
  double expectedSeconds = 0;
  for (const seg::Segment &sg : segments) {
    const double s = sg.start / 1000.0, e = std::min(sg.end, length) / 1000.0;
    // The loop runs through all packets and overwrites k, which leaves the last keyframe shown at
    // or before the start. The small tolerance keeps a keyframe that lies exactly on the start
    // from being lost to rounding. For a start of 4.96 s that is the keyframe at 4 s, even if the
    // one at 5 s is decoded before 4.96 s.
    qsizetype k = -1;
    for (qsizetype i = 0; i < in.size(); ++i)
      if (in[i].key && in[i].pts <= s + 1e-6) k = i;
    QVERIFY(k >= 0);
    double shownUntil = in[k].pts;
    // Packets are taken while they are decoded before the end. With B-frames that isn't enough:
    // for an end at 3 s, the keyframe shown at 3 s is decoded a little earlier and would be
    // counted, so a later keyframe shown at or after the end stops the loop as well. The condition
    // i > k keeps the segment's own first keyframe from stopping it.
    for (qsizetype i = k; i < in.size() && in[i].dts < e - 1e-6 && !(i > k && in[i].key && in[i].pts >= e - 1e-6); ++i) {
      expected << in[i].hash;
      // One frame lasts 0.04 s at 25 fps. The maximum is needed because with B-frames the last
      // packet in decode order isn't always the last one shown.
      shownUntil = std::max(shownUntil, in[i].pts + 0.04);
    }
    expectedSeconds += shownUntil - in[k].pts;
  }
  QStringList got;
  for (const PacketInfo &p : outV) got << p.hash;
  QCOMPARE(got, expected);
  // Measured against what is really shown from keyframe to last frame, not against the lengths
  // asked for, which a stream copy exceeds whenever a start lies between keyframes.
  QVERIFY2(std::abs(testmedia::durationMs(out) - expectedSeconds * 1000) <= 100,
           qPrintable(QString("%1 ms against %2 s").arg(testmedia::durationMs(out)).arg(expectedSeconds)));

  // Timestamps run on without jumps or overlaps across the joins, in both streams.
  QList<double> pts;
  for (const PacketInfo &p : outV) pts << p.pts;
  // Packets come in decode order, so their display times have to be sorted before the steps
  // between them mean anything.
  std::sort(pts.begin(), pts.end());
  // Frames are 0.04 s apart. A step of 0.03 s or less would mean frames overlapping at a join; the
  // upper limit comes from the row, since an end inside a GOP may leave a few frames out.
  for (qsizetype i = 1; i < pts.size(); ++i)
    QVERIFY2(pts[i] - pts[i - 1] > 0.03 && pts[i] - pts[i - 1] < maxGap, qPrintable(QString("video at %1").arg(pts[i])));
  const QList<PacketInfo> inA = packets(path, "a"), outA = packets(out, "a");
  // For audio, just membership is checked, not the exact choice of packets: a hash unknown in the
  // source would mean the sound was encoded again.
  QSet<QString> sourceAudio;
  for (const PacketInfo &p : inA) sourceAudio << p.hash;
  for (qsizetype i = 0; i < outA.size(); ++i) {
    QVERIFY(sourceAudio.contains(outA[i].hash));
    if (i > 0)
      QVERIFY2(outA[i].pts > outA[i - 1].pts && outA[i].pts - outA[i - 1].pts < std::max(maxGap, 0.05),
               qPrintable(QString("audio at %1").arg(outA[i].pts)));
  }
  // Both streams must end at about the same time. A small error added at each join would show here
  // as sound and picture drifting apart.
  QVERIFY(std::abs(outA.last().pts - pts.last()) < 0.1);
  // Decodes the whole output; an empty text means the decoder had nothing to complain about, also
  // at the joins.
  QCOMPARE(decodeErrors(out), QString());
}

// The second cut finds the name of the first one taken and gets " (2)". Both lengths are checked
// after both cuts, which shows that the second left the first file as it was.
void TestSegmentExporter::secondCutGetsNumberedName() {
  QTemporaryDir dir;
  const QString path = place(dir, src("fast.mp4"), "clip.mp4");
  Run first, second;
  cut(path, segs({{1000, 2000}}), engine, first);
  cut(path, segs({{3000, 5000}}), engine, second);
  QCOMPARE(first.outputs, QStringList{dir.filePath("clip 구간.mp4")});
  QCOMPARE(second.outputs, QStringList{dir.filePath("clip 구간 (2).mp4")});
  // The list is sorted by character: a space comes before a dot, so "clip 구간 (2).mp4" stands
  // before "clip 구간.mp4", and both before "clip.mp4".
  QCOMPARE(filesIn(dir.path()), (QStringList{"clip 구간 (2).mp4", "clip 구간.mp4", "clip.mp4"}));
  QVERIFY(std::abs(testmedia::durationMs(second.outputs[0]) - 2000) <= 60);
  QVERIFY(std::abs(testmedia::durationMs(first.outputs[0]) - 1000) <= 60);
}

void TestSegmentExporter::m4vAndM4aKeepContainer_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("brand");
  QTest::addColumn<qint64>("expectedMs");
  // Keyframes every second: the first segment starts at 1000, the second at 3000.
  QTest::newRow("m4v") << "clip.m4v" << "clip.m4v" << "M4V " << qint64(1500 + 2000);
  // Audio packets can each start a segment, so 3200 to 5000 gives 1800 ms here. The video in the
  // row above has to go back to its keyframe at 3000 and gives 2000 ms.
  QTest::newRow("m4a with cover") << "song.m4a" << "song.m4a" << "M4A " << qint64(1500 + 1800);
}

// Both extensions use the same FFmpeg format, "ipod", and differ in the brand written to the file,
// so the brand is compared and not the extension alone.
void TestSegmentExporter::m4vAndM4aKeepContainer() {
  QFETCH(QString, file);
  QFETCH(QString, name);
  QFETCH(QString, brand);
  QFETCH(qint64, expectedMs);
  QTemporaryDir dir;
  const QString path = place(dir, src(file), name);
  Run run;
  cut(path, segs({{1000, 2500}, {3200, 5000}}), engine, run);
  QCOMPARE(run.error, QString());
  const QString out = dir.filePath(QFileInfo(name).completeBaseName() + " 구간." + QFileInfo(name).suffix());
  QCOMPARE(run.outputs, QStringList{out});
  const QJsonObject format = testmedia::probe(out).value("format").toObject();
  QCOMPARE(format.value("tags").toObject().value("major_brand").toString(), brand);
  QCOMPARE(codecs(out), codecs(path));
  QCOMPARE(format.value("tags").toObject().value("title"),
           testmedia::probe(path).value("format").toObject().value("tags").toObject().value("title"));
  // As in the join test, source hashes show that the audio packets were copied and not encoded
  // again.
  QSet<QString> source;
  for (const PacketInfo &p : packets(path, "a")) source << p.hash;
  for (const PacketInfo &p : packets(out, "a")) QVERIFY(source.contains(p.hash));
  QVERIFY2(std::abs(testmedia::durationMs(out) - expectedMs) <= 80, qPrintable(QString::number(testmedia::durationMs(out))));
  QCOMPARE(decodeErrors(out), QString());
}

void TestSegmentExporter::movKeepsRotation() {
  QTemporaryDir dir;
  const QString path = place(dir, src("rotated.mov"), "turned.mov");
  const QJsonValue rotation = stream(path, "video").value("side_data_list").toArray().at(0).toObject().value("rotation");
  // Checked before the cut: if the source had no rotation, the comparison with the output further
  // down would pass with both values missing.
  QVERIFY(rotation.toInt() != 0);
  Run run;
  cut(path, segs({{1000, 3000}, {4000, 5500}}), engine, run);
  QCOMPARE(run.error, QString());
  const QString out = dir.filePath("turned 구간.mov");
  QCOMPARE(run.outputs, QStringList{out});
  QCOMPARE(testmedia::probe(out).value("format").toObject().value("tags").toObject().value("major_brand").toString(),
           QString("qt  "));
  const QJsonObject v = stream(out, "video");
  QCOMPARE(v.value("side_data_list").toArray().at(0).toObject().value("side_data_type").toString(),
           QString("Display Matrix"));
  QCOMPARE(v.value("side_data_list").toArray().at(0).toObject().value("rotation"), rotation);
  QCOMPARE(codecs(out), codecs(path));
  QCOMPARE(decodeErrors(out), QString());
}

// The source lasts 6 s. The segment from 7000 to 9000 starts past its end and is left out without
// an error, so the output holds the 1500 ms of the other one.
void TestSegmentExporter::movSegmentBeyondEndSkipped() {
  QTemporaryDir dir;
  const QString path = place(dir, src("plain.mov"), "clip.mov");
  Run run;
  cut(path, segs({{7000, 9000}, {1000, 2500}}), engine, run);
  QCOMPARE(run.error, QString());
  QCOMPARE(run.outputs, QStringList{dir.filePath("clip 구간.mov")});
  QVERIFY(std::abs(testmedia::durationMs(run.outputs[0]) - 1500) <= 60);
  QCOMPARE(decodeErrors(run.outputs[0]), QString());
}

// With every segment past the end there is nothing to write. That is a failure with its own
// message, not an empty output, and no file may stay.
void TestSegmentExporter::movAllSegmentsBeyondEndFails() {
  QTemporaryDir dir;
  const QString path = place(dir, src("plain.mov"), "clip.mov");
  Run run;
  cut(path, segs({{7000, 9000}, {6500, 6800}}), engine, run);
  QCOMPARE(run.error, text(exporttext::kExportFailed));
  QCOMPARE(run.outputs, QStringList());
  QCOMPARE(filesIn(dir.path()), QStringList{"clip.mov"});
}

void TestSegmentExporter::audioReencodedToAac_data() {
  QTest::addColumn<QString>("ext");
  QTest::newRow("flac") << "flac";
  QTest::newRow("mp3") << "mp3";
  QTest::newRow("wav") << "wav";
}

void TestSegmentExporter::audioReencodedToAac() {
  QFETCH(QString, ext);
  QTemporaryDir dir;
  const QString path = place(dir, src("song." + ext), "song." + ext);
  Run run;
  cut(path, segs({{3000, 4500}, {500, 2000}}), engine, run);
  QCOMPARE(run.error, QString());
  // All three formats give the same output name, because the extension comes from the AAC export
  // and not from the source.
  const QString out = dir.filePath("song 구간.m4a");
  QCOMPARE(run.outputs, QStringList{out});
  QCOMPARE(filesIn(dir.path()), (QStringList{"song 구간.m4a", "song." + ext}));
  QCOMPARE(codecs(out), QStringList{"audio:aac"});
  const QJsonObject format = testmedia::probe(out).value("format").toObject();
  QCOMPARE(format.value("tags").toObject().value("major_brand").toString(), QString("M4A "));
  QCOMPARE(format.value("tags").toObject().value("title").toString(), "노래 " + ext);
  QCOMPARE(stream(out, "audio").value("sample_rate").toString(), QString("44100"));
  // Both segments last 1500 ms. Encoding again isn't tied to keyframes, so the sum is met within
  // 60 ms without anything added at the starts.
  QVERIFY2(std::abs(testmedia::durationMs(out) - 3000) <= 60, qPrintable(QString::number(testmedia::durationMs(out))));
  QCOMPARE(decodeErrors(out), QString());
}

// The content can't go into the MP4 container, so the export moves to QuickTime and the name gets
// the .mov extension to match. The audio is still PCM afterwards: the container changes, not the
// codec.
void TestSegmentExporter::containerFallsBackToMov() {
  QTemporaryDir dir;
  const QString path = place(dir, src("pcm.mp4"), "pcm.mp4");
  Run run;
  cut(path, segs({{1000, 3000}}), engine, run);
  QCOMPARE(run.error, QString());
  QCOMPARE(run.outputs, QStringList{dir.filePath("pcm 구간.mov")});
  QCOMPARE(codecs(run.outputs[0]), (QStringList{"video:h264", "audio:pcm_s16le"}));
  QCOMPARE(decodeErrors(run.outputs[0]), QString());
}

// The .m4a name selects stream copy, and neither the first container nor the QuickTime one takes
// Vorbis. The message then names the codec as the reason, and no half-made file stays from either
// try.
void TestSegmentExporter::codecNotCopyable() {
  QTemporaryDir dir;
  const QString path = place(dir, src("vorbis.m4a"), "song.m4a");
  Run run;
  cut(path, segs({{1000, 3000}}), engine, run);
  QCOMPARE(run.error, text(exporttext::kCodecUnsupported));
  QCOMPARE(run.outputs, QStringList());
  QCOMPARE(filesIn(dir.path()), QStringList{"song.m4a"});
}

// The .mp3 name selects the AAC export although the content is an MP4 with video. Without an audio
// stream the cut fails with the message for unsupported formats.
void TestSegmentExporter::noAudioForAacPreset() {
  QTemporaryDir dir;
  const QString path = place(dir, src("silent.mp3"), "silent.mp3");
  Run run;
  cut(path, segs({{1000, 2000}}), engine, run);
  QCOMPARE(run.error, text(exporttext::kFormatUnsupported));
  QCOMPARE(filesIn(dir.path()), QStringList{"silent.mp3"});
}

// The message tells which path was taken last. A source FFmpeg can't open is handed to the engine,
// so with an engine it is the engine's failure that is reported, and without one the lack of it.
void TestSegmentExporter::unreadableSourceUsesEngine_data() {
  QTest::addColumn<bool>("withEngine");
  QTest::addColumn<QString>("error");
  QTest::newRow("engine") << true << text(exporttext::kEngineFailed);
  QTest::newRow("no engine") << false << text(exporttext::kNoEngine);
}

void TestSegmentExporter::unreadableSourceUsesEngine() {
  QFETCH(bool, withEngine);
  QFETCH(QString, error);
  QTemporaryDir dir;
  const QString path = place(dir, src("garbage.mp4"), "broken.mp4");
  Run run;
  cut(path, segs({{1000, 2000}, {3000, 4000}}), withEngine ? engine : nullptr, run);
  QCOMPARE(run.error, error);
  QCOMPARE(run.outputs, QStringList());
  QCOMPARE(filesIn(dir.path()), QStringList{"broken.mp4"});
}

void TestSegmentExporter::cancelBeforeLoadLeavesNothing() {
  QTemporaryDir dir;
  const QString path = place(dir, src("fast.mp4"), "clip.mp4");
  SegmentExporter exporter(path, segs({{1000, 5000}}), engine);
  Run run;
  start(exporter, run);
  // Called straight after the start, with no event loop run in between by this test, so the cut is
  // cancelled at its earliest.
  exporter.cancel();
  finish(run);
  // No outputs together with no error is how a cancelled cut reports itself; a failed one has an
  // error text.
  QCOMPARE(run.outputs, QStringList());
  QCOMPARE(run.error, QString());
  QCOMPARE(filesIn(dir.path()), QStringList{"clip.mp4"});
}

void TestSegmentExporter::sessionCancelledRemovesOutput() {
  QTemporaryDir dir;
  // Makes a session on fast.mp4 for one segment of 3 s, with the output already named. create()
  // can return null, so the output is set just when there is a job.
  const auto make = [&](const QString &name) {
    auto job = ExportSession::create(MediaAsset::load(src("fast.mp4")), {{1000, 4000}}, ExportPreset::Passthrough);
    if (job) job->setOutput(dir.filePath(name), "mp4");
    return job;
  };
  auto cancelled = make("a.mp4");
  QVERIFY(cancelled);
  // Cancelled before it runs: run() must notice the earlier request and return Cancelled instead
  // of clearing it and starting anew.
  cancelled->cancelExport();
  QCOMPARE(cancelled->run().status, ExportSession::Status::Cancelled);
  QVERIFY(!QFile::exists(dir.filePath("a.mp4")));

  auto done = make("b.mp4");
  QCOMPARE(done->run().status, ExportSession::Status::Completed);
  QCOMPARE(done->progress(), 1.0);
  QVERIFY(std::abs(testmedia::durationMs(dir.filePath("b.mp4")) - 3000) <= 60);

  // A name taken after it was chosen is neither overwritten nor removed.
  QFile taken(dir.filePath("c.mp4"));
  QVERIFY(taken.open(QIODevice::WriteOnly));
  taken.write("mine");
  taken.close();
  auto late = make("c.mp4");
  // The file appeared before the session ran, so run() has to refuse the name. Cleaning up after
  // the failure mustn't delete the file either, since this session didn't make it; its content is
  // read back to prove both.
  const ExportSession::Outcome outcome = late->run();
  QCOMPARE(outcome.status, ExportSession::Status::Failed);
  QVERIFY(!outcome.error.isEmpty());
  QVERIFY(taken.open(QIODevice::ReadOnly));
  QCOMPARE(taken.readAll(), QByteArray("mine"));
}

void TestSegmentExporter::writeFailureLeavesNothing_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("error");  // empty: any description
  QTest::newRow("stream copy") << "fast.mp4" << "clip.mp4" << QString();
  QTest::newRow("aac") << "song.flac" << "song.flac" << QString();
  QTest::newRow("engine") << "clip.mkv" << "clip.mkv" << text(exporttext::kEngineFailed);
}

void TestSegmentExporter::writeFailureLeavesNothing() {
  QFETCH(QString, file);
  QFETCH(QString, name);
  QFETCH(QString, error);
  QTemporaryDir dir;
  const QString path = place(dir, src(file), name);
  Run run;
  {
    // The folder is immutable just within this block. It has to be released before the file list
    // is compared and the temporary folder deletes itself, which would fail on a locked folder.
    ImmutableFolder locked(dir.path());
    QVERIFY2(locked.ok, "chattr +i failed");
    cut(path, segs({{1000, 2000}, {3000, 4000}}), engine, run);
  }
  QVERIFY(!run.error.isEmpty());
  // The text of a failed write depends on where it went wrong in the FFmpeg paths, so those rows
  // ask just for some message; the engine path has one fixed text.
  if (!error.isEmpty()) QCOMPARE(run.error, error);
  QCOMPARE(run.outputs, QStringList());
  QCOMPARE(filesIn(dir.path()), QStringList{name});
}

// A disk that fills up while the cut is written: the cut fails with nothing left but the source,
// also on the engine path, whose stream output only logs its failed writes and carries on.
void TestSegmentExporter::fullDiskFails_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("exact");
  QTest::addColumn<QString>("error");  // empty: any description
  QTest::newRow("engine") << "full.mkv" << false << text(exporttext::kEngineFailed);
  QTest::newRow("stream copy") << "full.mp4" << false << QString();
  // With exact cutting set, the same two sources are cut by a different way than above, and both
  // the joined output and the one per segment have to fail just as cleanly.
  QTest::newRow("exact, one file") << "full.mp4" << true << QString();
  QTest::newRow("exact, per segment") << "full.mkv" << true << QString();
}

void TestSegmentExporter::fullDiskFails() {
  QFETCH(QString, file);
  QFETCH(bool, exact);
  QFETCH(QString, error);
  SmallDisk disk("600k");
  // Mounting a tmpfs needs rights that an ordinary run doesn't have, so the test is skipped there
  // instead of failing.
  if (!disk.mounted) QSKIP(qPrintable("a small tmpfs cannot be mounted here (needs root): " + disk.error));
  const QString path = disk.filePath(file);
  QVERIFY(QFile::copy(src(file), path));
  // Makes sure the test means something: with more than 400000 bytes taken of the 600k disk, a
  // copy of 9 of the 10 seconds can't fit in what is left. A smaller source would let the cut
  // succeed.
  QVERIFY(QFileInfo(path).size() > 400000);
  SegmentExporter exporter(path, segs({{500, 9500}}), engine);
  if (exact) exporter.setExact(true);
  Run run;
  start(exporter, run);
  finish(run);
  QVERIFY2(!run.error.isEmpty(), qPrintable(run.outputs.join(", ")));
  if (!error.isEmpty()) QCOMPARE(run.error, error);
  QCOMPARE(run.outputs, QStringList());
  QCOMPARE(filesIn(disk.path()), QStringList{file});
}

// What counts as a whole output before it is published: a file FFmpeg reads whose length covers
// what was cut into it; a file cut short or without a length does not.
void TestSegmentExporter::wholeOutputs_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<double>("keptFraction");  // of the file's bytes, from its start
  QTest::addColumn<qint64>("expectedMs");
  QTest::addColumn<bool>("whole");
  QTest::newRow("Matroska, whole") << "clip.mkv" << 1.0 << qint64(12000) << true;
  // The output may fall somewhat short: 12000 ms against 12800 passes, while the next row, 2000 ms
  // short, doesn't.
  QTest::newRow("Matroska, a little shorter than asked") << "clip.mkv" << 1.0 << qint64(12800) << true;
  QTest::newRow("Matroska, shorter than asked") << "clip.mkv" << 1.0 << qint64(14000) << false;
  QTest::newRow("Matroska, cut short") << "clip.mkv" << 0.4 << qint64(12000) << false;
  // An expected length of -1 leaves out the comparison with what was asked, yet a file that stops
  // at 40 percent of its bytes must still be recognised as incomplete.
  QTest::newRow("Matroska, cut short, length not asked") << "clip.mkv" << 0.4 << qint64(-1) << false;
  // ffmpeg writes an MP4's index at the end unless told otherwise, so the first 40 percent lack it
  // and the file can't be opened at all.
  QTest::newRow("MP4, cut short") << "fast.mp4" << 0.4 << qint64(12000) << false;
  QTest::newRow("MP4, whole") << "fast.mp4" << 1.0 << qint64(12000) << true;
  QTest::newRow("not media") << "garbage.mp4" << 1.0 << qint64(-1) << false;
}

void TestSegmentExporter::wholeOutputs() {
  QFETCH(QString, file);
  QFETCH(double, keptFraction);
  QFETCH(qint64, expectedMs);
  QFETCH(bool, whole);
  QTemporaryDir dir;
  QFile in(src(file));
  QVERIFY(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  QFile out(dir.filePath("out." + QFileInfo(file).suffix()));
  QVERIFY(out.open(QIODevice::WriteOnly));
  // Keeps the beginning of the file, as a write that stopped halfway would. A fraction of 1.0
  // gives an unchanged copy.
  out.write(bytes.left(qsizetype(double(bytes.size()) * keptFraction)));
  out.close();
  QCOMPARE(cutOutputIsWhole(out.fileName(), expectedMs), whole);
}

// ---- the engine path ----------------------------------------------------------------------

void TestSegmentExporter::mkvOneFilePerSegment_data() {
  QTest::addColumn<seg::SegmentList>("segments");
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QString>("source");
  // Outputs are numbered by start time, not by the order given: "clip 구간 1" holds 1000 to 3000,
  // although that segment comes second here.
  QTest::newRow("three") << segs({{6000, 8000}, {1000, 3000}, {9000, 11500}})
                         << QStringList{"clip 구간 1.mkv", "clip 구간 2.mkv", "clip 구간 3.mkv"} << "clip.mkv";
  QTest::newRow("one") << segs({{2000, 5000}}) << QStringList{"clip 구간.mkv"} << "clip.mkv";
  // Percent sequences in a file name are text, never placeholders.
  QTest::newRow("percent sequences in the name") << segs({{1000, 3000}, {6000, 8000}})
                                                 << QStringList{"a%2Cb%1 구간 1.mkv", "a%2Cb%1 구간 2.mkv"} << "a%2Cb%1.mkv";
}

void TestSegmentExporter::mkvOneFilePerSegment() {
  QFETCH(seg::SegmentList, segments);
  QFETCH(QStringList, names);
  QFETCH(QString, source);
  QTemporaryDir dir;
  const QString path = place(dir, src("clip.mkv"), source);
  SegmentExporter exporter(path, segments, engine);
  Run run;
  start(exporter, run);
  finish(run);
  QCOMPARE(run.error, QString());
  QStringList expected;
  for (const QString &n : names) expected << dir.filePath(n);
  QCOMPARE(run.outputs, expected);
  // Brings the segments into the order of the numbered names, so that segments[i] and expected[i]
  // belong together below.
  std::sort(segments.begin(), segments.end(), [](auto &a, auto &b) { return a.start < b.start; });
  for (qsizetype i = 0; i < names.size(); ++i) {
    // The allowed range is wide because of the keyframe: a 2000 ms segment may come out between
    // 1900 and 3100 ms.
    const qint64 length = segments[i].end - segments[i].start, got = testmedia::durationMs(expected[i]);
    // The engine's copy starts at the keyframe before the start time (one second here).
    QVERIFY2(got >= length - 100 && got <= length + 1100, qPrintable(QString("%1: %2 ms").arg(names[i]).arg(got)));
    QCOMPARE(codecs(expected[i], true), codecs(path, true));
    QCOMPARE(testmedia::probe(expected[i]).value("format").toObject().value("format_name").toString(),
             QString("matroska,webm"));
  }
}

// Ogg has no entry in the table of types, so the engine cuts it, one file per segment. A source
// with sound alone gets the extension .mka instead of .mkv, and the Vorbis audio is copied.
void TestSegmentExporter::oggGivesMka() {
  QTemporaryDir dir;
  const QString path = place(dir, src("song.ogg"), "song.ogg");
  Run run;
  cut(path, segs({{1000, 2000}, {3000, 5000}}), engine, run);
  QCOMPARE(run.error, QString());
  QCOMPARE(run.outputs, (QStringList{dir.filePath("song 구간 1.mka"), dir.filePath("song 구간 2.mka")}));
  for (qsizetype i = 0; i < 2; ++i) {
    QCOMPARE(codecs(run.outputs[i]), QStringList{"audio:vorbis"});
    const qint64 got = testmedia::durationMs(run.outputs[i]), want = i ? 2000 : 1000;
    // The engine starts a little early (its seek lands before the start time), never late.
    QVERIFY2(got >= want - 100 && got <= want + 1100, qPrintable(QString::number(got)));
  }
}

void TestSegmentExporter::engineQuotesAndBackslashes() {
  QTemporaryDir dir;
  // Both the folder and the file name hold a quote and a backslash, so the whole path has to
  // survive the escaping in the stream output chain, not just its last part.
  const QString path = place(dir, src("clip.mkv"), "we\"ird\\dir/a\"b\\c.mkv");
  QVERIFY(!path.isEmpty());
  Run run;
  cut(path, segs({{2000, 5000}}), engine, run);
  QCOMPARE(run.error, QString());
  const QString out = dir.filePath("we\"ird\\dir/a\"b\\c 구간.mkv");
  QCOMPARE(run.outputs, QStringList{out});
  QCOMPARE(filesIn(QFileInfo(path).absolutePath()), (QStringList{"a\"b\\c 구간.mkv", "a\"b\\c.mkv"}));
  // The upper folder holds the subfolder and no files. A path cut off at a quote or backslash
  // could have put an output here.
  QCOMPARE(filesIn(dir.path()), QStringList());
  const qint64 got = testmedia::durationMs(out);
  QVERIFY2(got >= 2900 && got <= 4100, qPrintable(QString::number(got)));
}

// Matroska needs the engine, so a null one has to end in a message rather than a crash, with
// nothing written.
void TestSegmentExporter::engineWithoutEngine() {
  QTemporaryDir dir;
  const QString path = place(dir, src("clip.mkv"), "clip.mkv");
  Run run;
  cut(path, segs({{1000, 2000}}), nullptr, run);
  QCOMPARE(run.error, text(exporttext::kNoEngine));
  QCOMPARE(filesIn(dir.path()), QStringList{"clip.mkv"});
}

// The file doesn't exist, yet the engine does, so the message is the one for a failed engine run.
// Two segments are given so that a failure in the first can't leave a numbered output behind.
void TestSegmentExporter::engineMissingSource() {
  QTemporaryDir dir;
  Run run;
  cut(dir.filePath("gone.mkv"), segs({{1000, 2000}, {3000, 4000}}), engine, run);
  QCOMPARE(run.error, text(exporttext::kEngineFailed));
  QCOMPARE(filesIn(dir.path()), QStringList());
}

void TestSegmentExporter::engineCancelDuringSecondSegment() {
  QTemporaryDir dir;
  const QString path = place(dir, src("long.mkv"), "long.mkv");
  // The middle segment lasts 388 seconds so that there is time to cancel inside it; the third
  // shows that nothing is started ahead of its turn.
  SegmentExporter exporter(path, segs({{0, 2000}, {2000, 390000}, {390000, 392000}}), engine);
  Run run;
  start(exporter, run);
  // If each of the three segments counts for a third, 0.34 lies just inside the second. Waiting
  // for run.done as well ends the wait at once if the cut fails or finishes early, and the next
  // line then prints why.
  QTRY_VERIFY_WITH_TIMEOUT(exporter.progress() > 0.34 || run.done, 60000);
  QVERIFY2(!run.done, qPrintable(run.error + " " + run.outputs.join(", ")));
  // The finished first segment has its name; the second is written under a temporary one until
  // it is complete.
  QVERIFY(QFile::exists(dir.filePath("long 구간 1.mkv")));
  QVERIFY(!QFile::exists(dir.filePath("long 구간 2.mkv")));
  QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files).size(), 1);
  QVERIFY(!QFile::exists(dir.filePath("long 구간 3.mkv")));
  exporter.cancel();
  finish(run);
  // Cancelling takes back the whole cut: the first segment was complete and had its final name,
  // and it is removed too.
  QCOMPARE(run.outputs, QStringList());
  QCOMPARE(run.error, QString());
  QCOMPARE(filesIn(dir.path()), QStringList{"long.mkv"});
}

void TestSegmentExporter::destroyWhileRunningLeavesNothing() {
  QTemporaryDir dir;
  const QString path = place(dir, src("long.mkv"), "long.mkv");
  const QString mp4 = place(dir, src("fast.mp4"), "clip.mp4");
  // Declared before the exporters so that they outlive them; a late callback would still find a
  // valid object to count in.
  Run engineRun, avRun;
  // Held by pointers so that the test can destroy each exporter at a chosen moment, in the middle
  // of its work.
  auto cutting = std::make_unique<SegmentExporter>(path, segs({{0, 2000}, {2000, 390000}}), engine);
  auto copying = std::make_unique<SegmentExporter>(mp4, segs({{0, 9000}}), engine);
  start(*cutting, engineRun);
  start(*copying, avRun);
  copying.reset();  // while the source is being opened
  QTRY_VERIFY_WITH_TIMEOUT(cutting->progress() > 0.6, 60000);  // inside the second segment
  QVERIFY(QFile::exists(dir.filePath("long 구간 1.mkv")));
  cutting.reset();
  // Gives callbacks already queued for this thread a chance to arrive. Without it the count of
  // zero below could merely mean that they hadn't been delivered yet.
  QCoreApplication::processEvents();
  QCOMPARE(engineRun.calls + avRun.calls, 0);
  QCOMPARE(filesIn(dir.path()), (QStringList{"clip.mp4", "long.mkv"}));
}

// The engine would copy the whole file for a segment that starts past its end: such segments
// are left out (the rest numbered among themselves), one that runs past the end is cut there,
// and with nothing left the cut fails with no file written.
void TestSegmentExporter::engineSegmentsPastTheEnd_data() {
  QTest::addColumn<seg::SegmentList>("segments");
  QTest::addColumn<QStringList>("names");     // empty: the cut fails
  QTest::addColumn<QList<qint64>>("lengths");  // ms of each output, from its keyframe
  QTest::newRow("only past the end") << segs({{8000, 9000}}) << QStringList() << QList<qint64>();
  QTest::newRow("all past the end") << segs({{6000, 7000}, {8000, 9000}}) << QStringList() << QList<qint64>();
  // One segment is left, so the output gets the plain name without a number, as if just that one
  // had been asked for.
  QTest::newRow("one of two past the end") << segs({{8000, 9000}, {1000, 2000}}) << QStringList{"clip 구간.mkv"}
                                           << QList<qint64>{1000};
  QTest::newRow("one of three past the end") << segs({{1000, 2000}, {3000, 3500}, {7000, 9000}})
                                             << QStringList{"clip 구간 1.mkv", "clip 구간 2.mkv"}
                                             << QList<qint64>{1000, 500};
  // The source ends at 5000, so 3000 to 9000 gives 2000 ms.
  QTest::newRow("over the end") << segs({{3000, 9000}}) << QStringList{"clip 구간.mkv"} << QList<qint64>{2000};
}

void TestSegmentExporter::engineSegmentsPastTheEnd() {
  QFETCH(seg::SegmentList, segments);
  QFETCH(QStringList, names);
  QFETCH(QList<qint64>, lengths);
  QTemporaryDir dir;
  const QString path = place(dir, src("five.mkv"), "clip.mkv");
  // The rows depend on this length: if the source were longer, the segments meant to lie past its
  // end would not.
  QVERIFY(std::abs(testmedia::durationMs(path) - 5000) <= 100);
  Run run;
  cut(path, segments, engine, run);
  // An empty list of names marks a row where the cut has to fail; the source must then be the
  // folder's one file.
  if (names.isEmpty()) {
    QCOMPARE(run.error, text(exporttext::kEngineFailed));
    QCOMPARE(run.outputs, QStringList());
    QCOMPARE(filesIn(dir.path()), QStringList{"clip.mkv"});
    return;
  }
  QCOMPARE(run.error, QString());
  QStringList expected;
  for (const QString &n : names) expected << dir.filePath(n);
  QCOMPARE(run.outputs, expected);
  for (qsizetype i = 0; i < names.size(); ++i) {
    const qint64 got = testmedia::durationMs(expected[i]);
    QVERIFY2(got >= lengths[i] - 100 && got <= lengths[i] + 1100, qPrintable(QString("%1: %2 ms").arg(names[i]).arg(got)));
  }
}

// On a busy machine the engine's first read can pass a packet from the file's start to the output
// before its seek to the range: the output then starts at 0 with that packet and the range follows
// after a gap (seen: a 2 s range over a 5 s file's end written as 4.98 s, within the length the
// check allowed). Such outputs are made here the way they come out (the source's first packets, then
// the range, by FFmpeg's concat reader) and must be told from the range's own outputs.
void TestSegmentExporter::engineOutputFromTheFileStart_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<qint64>("start");
  QTest::addColumn<qint64>("end");
  QTest::addColumn<bool>("stray");  // the output begins with packets from the file's start
  QTest::addColumn<QString>("extension");
  QTest::newRow("matroska, range over the end") << "five.mkv" << 3000LL << 5000LL << true << "mkv";
  QTest::newRow("matroska, range near the start") << "five.mkv" << 1000LL << 2000LL << true << "mkv";
  QTest::newRow("matroska, the range alone") << "five.mkv" << 3000LL << 5000LL << false << "mkv";
  QTest::newRow("mp4 source") << "fast.mp4" << 4000LL << 6000LL << true << "mkv";
  QTest::newRow("audio only") << "song.flac" << 3000LL << 5000LL << true << "mka";
  QTest::newRow("audio only, the range alone") << "song.flac" << 3000LL << 5000LL << false << "mka";
}

void TestSegmentExporter::engineOutputFromTheFileStart() {
  QFETCH(QString, source);
  QFETCH(qint64, start);
  QFETCH(qint64, end);
  QFETCH(bool, stray);
  QFETCH(QString, extension);
  QTemporaryDir dir;
  const auto seconds = [](qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 3); };
  const QString range = dir.filePath("range." + extension), output = dir.filePath("output." + extension);
  // With -ss before -i, ffmpeg seeks in the source and copies from there, which gives an output
  // holding the range alone, the good case.
  QVERIFY(testmedia::ffmpeg({"-ss", seconds(start), "-i", src(source), "-t", seconds(end - start), "-c", "copy", range}));
  if (stray) {
    const QString head = dir.filePath("head." + extension), list = dir.filePath("list.txt");
    // 0.03 s is less than one video frame of 0.04 s, so the head holds next to nothing but the
    // very start of the source.
    QVERIFY(testmedia::ffmpeg({"-i", src(source), "-t", "0.03", "-c", "copy", head}));
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The duration line tells the concat reader where the next file begins. For a start of 3000 it
    // is 2.980, so the output has the first packets at 0, then a gap, then the range at about its
    // place in the source. The three-argument arg() fills all places at once, so a percent sign in
    // a path can't be taken for a placeholder.
    f.write(QString("file '%1'\nduration %2\nfile '%3'\n").arg(head, seconds(start - 20), range).toUtf8());
    // Closed before ffmpeg reads the list; otherwise its lines might still sit in the buffer.
    f.close();
    // "-safe 0" is needed because the list holds absolute paths, which the concat reader refuses
    // by default.
    QVERIFY(testmedia::ffmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", output}));
  } else {
    QVERIFY(QFile::copy(range, output));
  }
  QCOMPARE(engineOutputRunsFromBeforeTheRange(src(source), output, TimeRange{start, end}), stray);
}

// A source named with 68 Hangul syllables (204 bytes of UTF-8): the outputs' names fit the
// 255-byte limit, and so must the temporary names they are written under, on every path.
void TestSegmentExporter::longNamesCut_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("extension");
  QTest::addColumn<seg::SegmentList>("segments");
  QTest::addColumn<int>("syllables");  // of the source's name (3 bytes each)
  QTest::addColumn<int>("kept");       // of them in the outputs' names
  QTest::addColumn<int>("cuts");       // run one after another: the later ones get " (n)"
  QTest::addColumn<QStringList>("suffixes");  // after the kept part of the name
  const seg::SegmentList two = segs({{1000, 2000}, {3000, 4000}}), one = segs({{1000, 2000}});
  QTest::newRow("stream copy") << "fast.mp4" << "mp4" << two << 68 << 68 << 1 << QStringList{" 구간.mp4"};
  QTest::newRow("aac") << "song.flac" << "flac" << one << 68 << 68 << 1 << QStringList{" 구간.m4a"};
  QTest::newRow("engine") << "clip.mkv" << "mkv" << two << 68 << 68 << 1 << QStringList{" 구간 1.mkv", " 구간 2.mkv"};
  // 246 bytes: with " 구간", " (n)" and the extension too long for 255; shortened to 231 bytes.
  QTest::newRow("too long, stream copy") << "fast.mp4" << "mp4" << two << 82 << 77 << 2
                                         << QStringList{" 구간.mp4", " 구간 (2).mp4"};
  QTest::newRow("too long, aac") << "song.flac" << "flac" << one << 82 << 77 << 1 << QStringList{" 구간.m4a"};
  QTest::newRow("too long, engine") << "clip.mkv" << "mkv" << two << 82 << 77 << 2
                                    << QStringList{" 구간 1.mkv", " 구간 2.mkv", " 구간 1 (2).mkv", " 구간 2 (2).mkv"};
  // "exact" in the extension column isn't an extension but a mark that the test turns into
  // setExact(true) and the source's real suffix.
  QTest::newRow("too long, exact") << "fast.mp4" << "exact" << two << 82 << 77 << 1 << QStringList{" 구간.mp4"};
}

// Checks two limits at once: the final names must be as expected and fit 255 bytes, and since each
// cut succeeds, the temporary names must have fitted the same limit.
void TestSegmentExporter::longNamesCut() {
  QFETCH(QString, file);
  QFETCH(QString, extension);
  QFETCH(seg::SegmentList, segments);
  QFETCH(int, syllables);
  QFETCH(int, kept);
  QFETCH(int, cuts);
  QFETCH(QStringList, suffixes);
  const bool exact = extension == "exact";
  if (exact) extension = QFileInfo(file).suffix();
  QString base;
  // Steps of 97 give different syllables, so a name shortened at the wrong place or with
  // characters swapped can't look right by chance. Up to 82 steps stay within the Hangul
  // syllables, 3 bytes each in UTF-8.
  for (int i = 0; i < syllables; ++i) base += QChar(0xAC00 + i * 97);
  QCOMPARE(base.toUtf8().size(), 3 * syllables);
  QTemporaryDir dir;
  const QString path = place(dir, src(file), base + "." + extension);
  QVERIFY(!path.isEmpty());
  QStringList outputs;
  // The cuts run one after another in the same folder, so from the second on the shortened names
  // are taken and a number has to fit in as well. The longest, 231 bytes plus " 구간 2 (2).mkv" with
  // 17, comes to 248.
  for (int c = 0; c < cuts; ++c) {
    SegmentExporter exporter(path, segments, engine);
    if (exact) exporter.setExact(true);
    Run run;
    start(exporter, run);
    finish(run);
    QCOMPARE(run.error, QString());
    outputs += run.outputs;
  }
  QStringList expected;
  for (const QString &suffix : suffixes) {
    expected << dir.filePath(base.left(kept) + suffix);
    QVERIFY((base.left(kept) + suffix).toUtf8().size() <= 255);
  }
  QCOMPARE(outputs, expected);
  for (const QString &out : expected) QVERIFY2(testmedia::durationMs(out) > 500, qPrintable(out));
  // One more than the outputs, for the source: anything beyond that would be a temporary file left
  // behind.
  QCOMPARE(filesIn(dir.path()).size(), expected.size() + 1);
}

// Names shortened to a number of bytes lose whole characters only: never half of a UTF-8
// sequence, a surrogate pair or a syllable written as conjoining jamo.
void TestSegmentExporter::shortenToBytes_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("bytes");
  QTest::addColumn<QString>("shortened");
  const QString jamo = QString::fromUtf8("\u1112\u1161\u11AB");  // 한 as three conjoining jamo, 9 bytes
  QTest::newRow("fits") << "abc" << 3 << "abc";
  QTest::newRow("ascii") << "abcdef" << 4 << "abcd";
  // Each syllable takes 3 bytes: two make 6, a third would make 9 and pass the limit of 8, so two
  // stay.
  QTest::newRow("syllables") << QString::fromUtf8("가나다라") << 8 << QString::fromUtf8("가나");
  QTest::newRow("syllables, exact fit") << QString::fromUtf8("가나다라") << 9 << QString::fromUtf8("가나다");
  // 1 + 9 + 9 = 19 bytes, one over the limit. Dropping the last jamo alone would fit at 16 but
  // leave a different syllable, so all three go and 10 bytes stay.
  QTest::newRow("conjoining jamo") << "a" + jamo + jamo << 18 << "a" + jamo;
  // Each emoji takes 4 bytes in UTF-8 and two QChars: 2 + 4 + 4 = 10 is over 9, so the second goes
  // as a whole.
  QTest::newRow("emoji") << QString::fromUtf8("ab\U0001F600\U0001F600") << 9 << QString::fromUtf8("ab\U0001F600");
  // When not even the first character fits, the result is empty instead of over the limit.
  QTest::newRow("nothing fits") << QString::fromUtf8("가") << 2 << QString();
}

void TestSegmentExporter::shortenToBytes() {
  QFETCH(QString, name);
  QFETCH(int, bytes);
  QFETCH(QString, shortened);
  QCOMPARE(::shortenToBytes(name, bytes), shortened);
}

// The folders of recent cuts: newest first, each once, at most the last twenty; names with
// commas, quotes and line breaks come back as they were.
void TestSegmentExporter::recentCutFolders() {
  // Starts from an empty list whatever earlier runs left in the settings. It is cleared again at
  // the end, but a failed check returns before that, so both are needed.
  platform::Settings::shared().remove(cutfolders::kSettingsKey);
  QCOMPARE(cutfolders::recent(), QStringList());
  const QStringList odd{"/m/a, b", "/m/\"q\"", "/m/line\nbreak", "/m/영상 폴더/"};
  for (const QString &f : odd) cutfolders::remember(f);
  // A relative path isn't remembered, as the list compared next shows: it holds just the four
  // absolute folders, the last one without its trailing slash.
  cutfolders::remember("relative/folder");
  QCOMPARE(cutfolders::recent(), (QStringList{"/m/영상 폴더", "/m/line\nbreak", "/m/\"q\"", "/m/a, b"}));
  // Remembering a known folder moves it to the front instead of adding it twice, so the size stays
  // at four.
  cutfolders::remember("/m/a, b");
  QCOMPARE(cutfolders::recent().value(0), QString("/m/a, b"));
  QCOMPARE(cutfolders::recent().size(), 4);
  // Thirty new folders push out the four older ones and the first ten of their own: /n/29 down to
  // /n/10 make twenty.
  for (int i = 0; i < 30; ++i) cutfolders::remember(QString("/n/%1").arg(i));
  QCOMPARE(cutfolders::recent().size(), cutfolders::kRemembered);
  QCOMPARE(cutfolders::recent().first(), QString("/n/29"));
  QCOMPARE(cutfolders::recent().last(), QString("/n/10"));
  platform::Settings::shared().remove(cutfolders::kSettingsKey);
}

// Temporary outputs of cuts whose process died are removed by the next cut in the folder, also
// those meant for another file; one that a running cut holds stays.
void TestSegmentExporter::abandonedTemporariesSwept_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("output");
  QTest::newRow("stream copy") << "fast.mp4" << "clip 구간.mp4";
  QTest::newRow("engine") << "clip.mkv" << "clip 구간.mkv";
}

void TestSegmentExporter::abandonedTemporariesSwept() {
  QFETCH(QString, file);
  QFETCH(QString, output);
  QTemporaryDir dir;
  const QString path = place(dir, src(file), "clip." + QFileInfo(file).suffix());
  // Two calls for the same folder must give two different names; they look like real temporary
  // outputs, but no running cut holds them.
  const QStringList abandoned{PendingOutput::temporaryPathIn(dir.path()), PendingOutput::temporaryPathIn(dir.path())};
  for (const QString &p : abandoned) {
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("half a cut");
  }
  // Stands for a cut still in progress, with another target name in the same folder. It must stay
  // alive until the last check, since the object is what marks the file as in use.
  const PendingOutput live(dir.filePath("other 구간.mkv"));
  QVERIFY(live.isOpen());
  Run run;
  cut(path, segs({{1000, 3000}}), engine, run);
  QCOMPARE(run.error, QString());
  QCOMPARE(run.outputs, QStringList{dir.filePath(output)});
  // The abandoned files had no link to this cut's own output name, so their removal shows that the
  // sweep covers the folder and not just one target.
  for (const QString &p : abandoned) QVERIFY2(!QFile::exists(p), qPrintable(p));
  QVERIFY(QFile::exists(live.path()));
  // Source, new output and the held temporary file are all that may remain. The list is sorted
  // because the temporary name isn't known beforehand and filesIn() gives a sorted list.
  QStringList left{QFileInfo(path).fileName(), output, QFileInfo(live.path()).fileName()};
  left.sort();
  QCOMPARE(filesIn(dir.path()), left);
}

// The .moc file is included after this because a class with Q_OBJECT defined in a source file
// needs its generated code in the same translation unit, below the class.
NAVELTA_TEST_GUILESS_MAIN(TestSegmentExporter)
#include "tst_segment_exporter.moc"
