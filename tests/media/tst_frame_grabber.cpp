// The frame grabber against the real libvlc and FFmpeg: codec names, poster times, the prebuild
// order; media info for a folder of files and the store tree it leaves (with the preview frames a
// prebuild adds); prebuild cancel and resume; hover requests collapsing to the newest; and files
// that are broken, gone or unwritable to cache.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <dlfcn.h>
#include <memory>
#include <mutex>

#include "clip_helpers.h"
#include "core/engine.h"
#include "media/frame_grabber.h"
#include "media/media_store.h"
#include "media/vlc_grab.h"
#include "store_helpers.h"
#include "support/test_env.h"

using namespace cliptest;

namespace {

uint32_t fourcc(const char *text) {
  return uint32_t(uchar(text[0])) | uint32_t(uchar(text[1])) << 8 | uint32_t(uchar(text[2])) << 16 |
         uint32_t(uchar(text[3])) << 24;
}

QStringList filesBelow(const QString &root) {
  QStringList found;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
  found.sort();
  return found;
}

// Collects the media info completions by path.
struct InfoSink {
  QHash<QString, MediaInfo> infos;
  QHash<QString, int> calls;
  FrameGrabber::InfoCompletion forPath(const QString &path) {
    return [this, path](const MediaInfo &info) {
      infos[path] = info;
      calls[path] += 1;
    };
  }
};

// Holds the rename that finishes a JPEG write into a folder named "held-store" until released
// (or 10 s passed), standing for a disk that is slow under another program's load. The test
// executable's own rename comes before the C library's for every caller in it.
struct HeldRename {
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false;  // renames into held-store wait
  bool held = false;     // one is waiting now
};
HeldRename heldRename;

}  // namespace

extern "C" int rename(const char *from, const char *to) {
  using Rename = int (*)(const char *, const char *);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const QByteArray target(to);
  if (target.contains("/held-store/") && target.endsWith(".jpg")) {
    std::unique_lock<std::mutex> hold(heldRename.lock);
    if (heldRename.holding) {
      heldRename.held = true;
      heldRename.changed.notify_all();
      heldRename.changed.wait_for(hold, std::chrono::seconds(10), [] { return !heldRename.holding; });
      heldRename.held = false;
    }
  }
  return real(from, to);
}

class FrameGrabberTest : public QObject {
  Q_OBJECT
  QTemporaryDir temp;
  libvlc_instance_t *engine = nullptr;
  QString colours;  // 12 s colour clip, 320 × 180, a keyframe every second

  QString path(const QString &name) const { return temp.filePath(name); }
  std::unique_ptr<MediaStore> freshStore(const QString &name) {
    return std::make_unique<MediaStore>(temp.filePath(name));
  }
  std::unique_ptr<FrameGrabber> grabberOn(MediaStore &store) {
    auto g = std::make_unique<FrameGrabber>(store);
    g->setEngine(engine);
    return g;
  }

 private slots:
  void initTestCase() {
    QVERIFY(temp.isValid());
    engine = createEngine(QCoreApplication::applicationDirPath());
    QVERIFY(engine);
    colours = colourClip(path("colours.mp4"), 12, "320x180", 25);
    QVERIFY(!colours.isEmpty());
  }
  // Every grabber of a case is gone by now; the engine the cases shared goes with the test.
  void cleanupTestCase() {
    if (engine) libvlc_release(engine);
    engine = nullptr;
  }

  void codecNames_data() {
    QTest::addColumn<bool>("video");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("avc1") << true << QByteArray("avc1") << "H.264";
    QTest::newRow("upper-case HEVC") << true << QByteArray("HEVC") << "H.265";
    QTest::newRow("mp3 with a space") << false << QByteArray("mp3 ") << "MP3";
    QTest::newRow("a52 with a space") << false << QByteArray("a52 ") << "AC-3";
    QTest::newRow("libvlc short name before ' - '") << true << QByteArray("x264") << "H264";
    QTest::newRow("libvlc description of 8 characters") << true << QByteArray("dvsd") << "DV Video";
    QTest::newRow("description of 13 characters: the FourCC") << true << QByteArray("cvid") << "CVID";
    QTest::newRow("unknown FourCC") << false << QByteArray("zq9k") << "ZQ9K";
    QTest::newRow("blank") << false << QByteArray("    ") << "";
    QTest::newRow("not UTF-8") << true << QByteArray("\xff\xfe\xfd\xfc") << "";
  }
  void codecNames() {
    QFETCH(bool, video);
    QFETCH(QByteArray, code);
    QFETCH(QString, name);
    QCOMPARE(codecName(video, fourcc(code.constData())), name);
  }

  void grabSize_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QSize>("output");
    QTest::newRow("portrait 1080 × 1920") << QSize(1080, 1920) << 400 << QSize(400, 710);
    QTest::newRow("landscape 1920 × 1080") << QSize(1920, 1080) << 400 << QSize(400, 224);
    QTest::newRow("small stays") << QSize(300, 200) << 400 << QSize(300, 200);
    QTest::newRow("odd width") << QSize(241, 100) << 400 << QSize(240, 100);
    QTest::newRow("flat") << QSize(400, 1) << 400 << QSize(400, 2);
    QTest::newRow("too narrow") << QSize(1, 100) << 400 << QSize();
    QTest::newRow("no picture") << QSize(0, 0) << 400 << QSize();
  }
  void grabSize() {
    QFETCH(QSize, picture);
    QFETCH(int, maximum);
    QFETCH(QSize, output);
    QCOMPARE(grabOutputSize(unsigned(picture.width()), unsigned(picture.height()), maximum), output);
  }

  void posterTimes_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("time");
    QTest::newRow("two hours") << qint64(7200000) << qint64(720000);
    QTest::newRow("20 s") << qint64(20000) << qint64(2000);
    QTest::newRow("1.2 s") << qint64(1200) << qint64(700);
    QTest::newRow("zero") << qint64(0) << qint64(1000);
    QTest::newRow("unknown") << qint64(-1) << qint64(1000);
    QTest::newRow("300 ms") << qint64(300) << qint64(0);
  }
  void posterTimes() {
    QFETCH(qint64, duration);
    QFETCH(qint64, time);
    QCOMPARE(FrameGrabber::posterTime(duration), time);
  }

  void prebuildOrder_data() {
    QTest::addColumn<qint64>("step");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QList<qint64>>("have");
    QTest::addColumn<QList<qint64>>("order");
    QTest::newRow("five buckets") << qint64(1000) << qint64(5000) << QList<qint64>{}
                                  << QList<qint64>{0, 4000, 2000, 1000, 3000};
    QTest::newRow("duration a multiple of the step")
        << qint64(1000) << qint64(10000) << QList<qint64>{}
        << QList<qint64>{0, 8000, 4000, 2000, 6000, 1000, 3000, 5000, 7000, 9000};
    QTest::newRow("present buckets skipped") << qint64(1000) << qint64(5000) << QList<qint64>{0, 3000, 77}
                                             << QList<qint64>{4000, 2000, 1000};
    QTest::newRow("33 buckets of 3 s")
        << qint64(3000) << qint64(99000) << QList<qint64>{}
        << QList<qint64>{0,     48000, 96000, 24000, 72000, 12000, 36000, 60000, 84000, 6000,  18000,
                         30000, 42000, 54000, 66000, 78000, 90000, 3000,  9000,  15000, 21000, 27000,
                         33000, 39000, 45000, 51000, 57000, 63000, 69000, 75000, 81000, 87000, 93000};
    QTest::newRow("no step") << qint64(0) << qint64(5000) << QList<qint64>{} << QList<qint64>{};
    QTest::newRow("no duration") << qint64(1000) << qint64(0) << QList<qint64>{} << QList<qint64>{};
  }
  void prebuildOrder() {
    QFETCH(qint64, step);
    QFETCH(qint64, duration);
    QFETCH(QList<qint64>, have);
    QFETCH(QList<qint64>, order);
    QCOMPARE(FrameGrabber::prebuildOrder(step, duration, QSet<qint64>(have.begin(), have.end())), order);
  }

  void vlcGrab_data();
  void vlcGrab();
  void storeTreeForFolder();
  void pictureSizes_data();
  void pictureSizes();
  void cachedInfoSkipsPredicate();
  void unwantedFileNeverReports();
  void prebuildWritesEveryBucket();
  void prebuildCancelled();
  void prebuildWriteNeverHoldsTheCaller();
  void removedRowStopsTheProbe();
  void shutDownEndsEverything();
  void prebuildSuperseded();
  void prebuildResumesFromDisk();
  void hoverNewestWins();
  void hoverFallsBackToVLC();
  void vlcHoverCollapses();
  void resetDropsAnswers();
  void badFiles_data();
  void badFiles();
  void unwritableCache();
};

void FrameGrabberTest::vlcGrab_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<qint64>("ms");
  QTest::addColumn<QSize>("size");  // empty: no frame
  QTest::newRow("inside the file") << "colours" << qint64(6500) << QSize(320, 180);
  QTest::newRow("start") << "colours" << qint64(0) << QSize(320, 180);
  QTest::newRow("1080p bounded to 400 wide") << "hd" << qint64(1500) << QSize(400, 224);
  QTest::newRow("portrait by rotation metadata") << "portrait" << qint64(1000) << QSize(180, 320);
  QTest::newRow("past the end") << "colours" << qint64(60000) << QSize();
  QTest::newRow("audio only") << "audio" << qint64(500) << QSize();
  QTest::newRow("missing file") << "missing" << qint64(500) << QSize();
}

// A libvlc grab takes the picture at the start time, cropped to the visible picture and turned
// upright; the end of the file or an error ends the wait well before its limit.
void FrameGrabberTest::vlcGrab() {
  QFETCH(QString, kind);
  QFETCH(qint64, ms);
  QFETCH(QSize, size);
  QString file = colours;
  if (kind == "hd") {
    file = path("hd.mp4");
    if (!QFile::exists(file)) QVERIFY(!testmedia::videoClip(file, 3, "1920x1080").isEmpty());
  } else if (kind == "portrait") {
    file = rotatedCopy(quadrantClip(path("grab-quads.mp4")), path("grab-portrait.mp4"), 90);
  } else if (kind == "audio") {
    file = testmedia::audioClip(path("grab-audio.m4a"), 2, {"-c:a", "aac"});
  } else if (kind == "missing") {
    file = path("no such file.mp4");
  }
  QVERIFY(!file.isEmpty());
  QElapsedTimer clock;
  clock.start();
  const QImage frame = grabWithVLC(engine, file, ms, 400, 30.0 * testenv::slowdown());
  QCOMPARE(frame.isNull(), size.isEmpty());
  if (size.isEmpty()) {
    QVERIFY2(clock.elapsed() < 15000 * testenv::slowdown(), qPrintable(QString("%1 ms").arg(clock.elapsed())));
    return;
  }
  QCOMPARE(frame.size(), size);
  if (kind == "colours") QVERIFY(showsSecond(frame, ms / 1000));
  if (kind != "colours") {
    const QImage reference = referenceFrame(file, ms, path("grab-ref.png")).scaled(size);
    const double difference = meanDifference(frame, reference);
    QVERIFY2(difference < 12, qPrintable(QString::number(difference)));
  }
}

// Media info for a folder: a landscape video, a portrait one by rotation metadata, an audio file
// and a broken file. Facts and posters of the good ones are cached, nothing for the broken one.
void FrameGrabberTest::storeTreeForFolder() {
  const QString folder = path("folder");
  QVERIFY(QDir().mkpath(folder));
  const QString landscape = colourClip(folder + "/landscape.mp4", 6, "640x360", 25, {"-c:a", "aac"});
  const QString quads = quadrantClip(path("quads.mp4"));
  const QString portrait = rotatedCopy(quads, folder + "/portrait.mp4", 90);
  const QString audio = testmedia::audioClip(folder + "/audio.m4a", 3, {"-c:a", "aac"});
  const QString broken = folder + "/broken.mp4";
  QFile b(broken);
  QVERIFY(b.open(QIODevice::WriteOnly));
  b.write(QByteArray(50000, 'x'));
  b.close();
  QVERIFY(!landscape.isEmpty() && !portrait.isEmpty() && !audio.isEmpty());

  auto store = freshStore("tree");
  auto grabber = grabberOn(*store);
  InfoSink sink;
  const QStringList files{landscape, portrait, audio, broken};
  for (const QString &file : files) grabber->infoForURL(QUrl::fromLocalFile(file), {}, sink.forPath(file));
  QTRY_COMPARE_WITH_TIMEOUT(sink.calls.size(), 4, 60000 * testenv::slowdown());
  grabber->waitForIdle();
  QCoreApplication::processEvents();
  for (const QString &file : files) QCOMPARE(sink.calls.value(file), 1);

  // The landscape video.
  const QString landscapeKey = MediaStore::keyForURL(QUrl::fromLocalFile(landscape));
  const QString entry = store->folder(landscapeKey, false);
  QFile json(entry + "/info.json");
  QVERIFY(json.open(QIODevice::ReadOnly));
  const QJsonObject facts = QJsonDocument::fromJson(json.readAll()).object();
  const QStringList members = facts.keys();
  QCOMPARE(QSet<QString>(members.begin(), members.end()),
           (QSet<QString>{"duration", "width", "height", "codec", "bytes", "video"}));
  QVERIFY(std::abs(facts["duration"].toInteger() - testmedia::durationMs(landscape)) <= 100);
  QCOMPARE(facts["width"].toInteger(), 640);
  QCOMPARE(facts["height"].toInteger(), 360);
  QCOMPARE(facts["codec"].toString(), QString("H.264"));
  QCOMPARE(facts["bytes"].toInteger(), QFileInfo(landscape).size());
  QCOMPARE(facts["video"].toBool(), true);
  const QImage poster(entry + "/poster.jpg");
  QCOMPARE(poster.size(), QSize(240, 135));
  const MediaInfo &li = sink.infos[landscape];
  QCOMPARE(li.thumbnail.size(), QSize(240, 135));
  QVERIFY(showsSecond(poster, FrameGrabber::posterTime(li.duration) / 1000));
  QCOMPARE(li.codec, QString("H.264"));

  // The portrait video: poster the right way up, within 240 × 240.
  const QString portraitEntry = store->folder(MediaStore::keyForURL(QUrl::fromLocalFile(portrait)), false);
  const QImage upright(portraitEntry + "/poster.jpg");
  QCOMPARE(upright.size(), QSize(135, 240));
  const QImage reference = referenceFrame(portrait, 1000, path("portrait-ref.png")).scaled(upright.size());
  QVERIFY2(meanDifference(upright.convertToFormat(QImage::Format_RGB32), reference) < 6,
           qPrintable(QString::number(meanDifference(upright.convertToFormat(QImage::Format_RGB32), reference))));
  QVERIFY(sink.infos[portrait].hasVideo);

  // The audio file: facts without a poster.
  const MediaInfo &ai = sink.infos[audio];
  QVERIFY(!ai.hasVideo);
  QCOMPARE(ai.codec, QString("AAC"));
  QVERIFY(ai.thumbnail.isNull());
  QVERIFY(ai.duration > 2900 && ai.duration < 3200);
  const QString audioEntry = store->folder(MediaStore::keyForURL(QUrl::fromLocalFile(audio)), false);
  QVERIFY(QFile::exists(audioEntry + "/info.json"));
  QVERIFY(!QFile::exists(audioEntry + "/poster.jpg"));

  // The broken file: reported, not cached.
  QVERIFY(!sink.infos[broken].hasVideo);
  QVERIFY(sink.infos[broken].duration <= 0);
  QVERIFY(!QFileInfo::exists(store->folder(MediaStore::keyForURL(QUrl::fromLocalFile(broken)), false)));

  // The preview frames the timeline has prebuilt: the step, and frames named by its multiples.
  const qint64 step = store->previewStepForKey(landscapeKey, li.duration);
  QCOMPARE(step, qint64(1000));
  QList<qint64> delivered;
  grabber->prebuildURL(QUrl::fromLocalFile(landscape), landscapeKey, step, li.duration, {},
                       [&](qint64 bucket, const QImage &) { delivered << bucket; });
  QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 6, 30000 * testenv::slowdown());
  QStringList expected{"info.json", "poster.jpg", "step"};
  for (qint64 t = 0; t < 6000; t += 1000) expected << QString("p/%1.jpg").arg(t);
  expected.sort();
  QCOMPARE(filesBelow(entry), expected);
  QCOMPARE(QDir(store->root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 3);
  QVERIFY(storetest::partFilesBelow(store->root()).isEmpty());
}

// The picture size of the first video track, in the record and in the cached facts, whatever the
// container; a transport stream's video tells libvlc's parse none.
void FrameGrabberTest::pictureSizes_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QStringList>("encoding");
  QTest::addColumn<QSize>("size");
  const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
  QTest::newRow("MP4") << "clip.mp4" << h264 << QSize(640, 360);
  QTest::newRow("Matroska") << "clip.mkv" << h264 << QSize(320, 240);
  QTest::newRow("H.264 transport stream") << "녹화 $HOME.ts" << (h264 + QStringList{"-f", "mpegts"}) << QSize(1280, 720);
  QTest::newRow("MPEG-2 transport stream") << "방송.m2t" << QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-shortest", "-f", "mpegts"}
                                          << QSize(720, 576);
}
void FrameGrabberTest::pictureSizes() {
  QFETCH(QString, name);
  QFETCH(QStringList, encoding);
  QFETCH(QSize, size);
  const QString file = testmedia::videoClip(path(name), 3, QString("%1x%2").arg(size.width()).arg(size.height()), encoding);
  QVERIFY(!file.isEmpty());
  auto store = freshStore("sizes " + name);
  auto grabber = grabberOn(*store);
  InfoSink sink;
  grabber->infoForURL(QUrl::fromLocalFile(file), {}, sink.forPath(file));
  QTRY_COMPARE_WITH_TIMEOUT(sink.calls.value(file), 1, 30000 * testenv::slowdown());
  const MediaInfo &info = sink.infos[file];
  QVERIFY(info.hasVideo);
  QCOMPARE(QSize(int(info.width), int(info.height)), size);
  grabber->waitForIdle();
  QFile json(store->folder(MediaStore::keyForURL(QUrl::fromLocalFile(file)), false) + "/info.json");
  QVERIFY(json.open(QIODevice::ReadOnly));
  const QJsonObject facts = QJsonDocument::fromJson(json.readAll()).object();
  QCOMPARE(QSize(int(facts["width"].toInteger()), int(facts["height"].toInteger())), size);
}

// Facts in the store answer without asking the predicate.
void FrameGrabberTest::cachedInfoSkipsPredicate() {
  auto store = freshStore("cached");
  auto grabber = grabberOn(*store);
  InfoSink sink;
  const QUrl url = QUrl::fromLocalFile(colours);
  grabber->infoForURL(url, {}, sink.forPath("first"));
  QTRY_COMPARE_WITH_TIMEOUT(sink.calls.value("first"), 1, 30000 * testenv::slowdown());
  int asked = 0;
  grabber->infoForURL(url, [&asked] { ++asked; return false; }, sink.forPath("second"));
  QTRY_COMPARE_WITH_TIMEOUT(sink.calls.value("second"), 1, 10000 * testenv::slowdown());
  QCOMPARE(asked, 0);
  const MediaInfo &a = sink.infos["first"], &b = sink.infos["second"];
  QCOMPARE(b.duration, a.duration);
  QCOMPARE(b.width, 320u);
  QCOMPARE(b.height, 180u);
  QCOMPARE(b.codec, a.codec);
  QCOMPARE(b.bytes, a.bytes);
  QVERIFY(b.hasVideo);
  QCOMPARE(b.thumbnail.size(), a.thumbnail.size());
}

// A predicate that answers false before probing: nothing is probed, stored or reported.
void FrameGrabberTest::unwantedFileNeverReports() {
  auto store = freshStore("unwanted");
  auto grabber = grabberOn(*store);
  InfoSink sink;
  std::atomic<int> asked{0};
  grabber->infoForURL(QUrl::fromLocalFile(colours), [&asked] { ++asked; return false; }, sink.forPath("x"));
  QTRY_COMPARE_WITH_TIMEOUT(asked.load(), 1, 10000 * testenv::slowdown());
  grabber->waitForIdle();
  QTest::qWait(100);
  QVERIFY(sink.calls.isEmpty());
  QVERIFY(filesBelow(store->root()).isEmpty());
}

// Every bucket is extracted once, coarse positions first, each frame within 400 × 400, showing
// its own second, and written to the store before it is reported.
void FrameGrabberTest::prebuildWritesEveryBucket() {
  auto store = freshStore("prebuild");
  auto grabber = grabberOn(*store);
  const QString key = MediaStore::keyForURL(QUrl::fromLocalFile(colours));
  QList<qint64> delivered;
  bool onDiskFirst = true;
  grabber->prebuildURL(QUrl::fromLocalFile(colours), key, 1000, 12000, {}, [&](qint64 bucket, const QImage &frame) {
    delivered << bucket;
    onDiskFirst = onDiskFirst && store->previewBucketsForKey(key).contains(bucket);
    QVERIFY(showsSecond(frame, bucket / 1000));
    QCOMPARE(frame.size(), QSize(320, 180));
  });
  QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 12, 30000 * testenv::slowdown());
  QCOMPARE(delivered, FrameGrabber::prebuildOrder(1000, 12000, {}));
  QVERIFY(onDiskFirst);
  for (qint64 b : delivered) QVERIFY(showsSecond(store->previewForKey(key, b), b / 1000));
}

// Once cancelPrebuild returns, the pass reports nothing more and writes at most the one frame it
// was writing.
void FrameGrabberTest::prebuildCancelled() {
  const QString longClip = colourClip(path("long.mp4"), 300, "320x180", 25);
  QVERIFY(!longClip.isEmpty());
  auto store = freshStore("cancel");
  auto grabber = grabberOn(*store);
  const QString key = MediaStore::keyForURL(QUrl::fromLocalFile(longClip));
  int reports = 0;
  QStringList atCancel;
  grabber->prebuildURL(QUrl::fromLocalFile(longClip), key, 1000, 300000, {}, [&](qint64, const QImage &) {
    if (++reports == 5) {
      grabber->cancelPrebuild();
      atCancel = filesBelow(store->root());
    }
  });
  QTRY_VERIFY_WITH_TIMEOUT(reports >= 5, 30000 * testenv::slowdown());
  grabber->waitForIdle();
  QTest::qWait(200);
  QCOMPARE(reports, 5);
  const QStringList after = filesBelow(store->root());
  for (const QString &f : atCancel)  // a temporary file at the cancel may have become its frame
    if (!f.endsWith(".part")) QVERIFY(after.contains(f));
  QVERIFY2(after.size() <= atCancel.size() + 1, qPrintable(after.join(' ')));
  QVERIFY(atCancel.size() < 300);
  QVERIFY(storetest::partFilesBelow(store->root()).isEmpty());
}

// A prebuild for another file supersedes the running one: no frame of the old file is written
// once the new request has been made, and the new file is prebuilt.
// The main thread cancels and starts passes while a pass is writing a frame to a slow disk: it
// never waits for that write, and the frame still lands.
void FrameGrabberTest::prebuildWriteNeverHoldsTheCaller() {
  auto store = freshStore("held-store");
  auto grabber = grabberOn(*store);
  const QUrl url = QUrl::fromLocalFile(colours);
  const QString key = MediaStore::keyForURL(url);
  {
    std::lock_guard<std::mutex> hold(heldRename.lock);
    heldRename.holding = true;
  }
  grabber->prebuildURL(url, key, 1000, 12000, {}, [](qint64, const QImage &) {});
  {
    std::unique_lock<std::mutex> hold(heldRename.lock);
    QVERIFY(heldRename.changed.wait_for(hold, std::chrono::seconds(30 * testenv::slowdown()),
                                        [] { return heldRename.held; }));
  }
  grabber->cancelPrebuild();
  grabber->prebuildURL(url, key, 1000, 12000, {}, [](qint64, const QImage &) {});
  grabber->cancelPrebuild();
  bool stillHeld;
  {
    std::lock_guard<std::mutex> hold(heldRename.lock);
    stillHeld = heldRename.held;
    heldRename.holding = false;
  }
  heldRename.changed.notify_all();
  QVERIFY2(stillHeld, "the calls waited for the pass's write");
  grabber->waitForIdle();
  QCOMPARE(store->previewBucketsForKey(key), QSet<qint64>{0});
  QVERIFY(storetest::partFilesBelow(store->root()).isEmpty());
}

// A row removed while its file is probed (the predicate turns false after the first test): the
// probe stops, before its poster or during it, and nothing is stored or reported.
void FrameGrabberTest::removedRowStopsTheProbe() {
  auto store = freshStore("removed");
  auto grabber = grabberOn(*store);
  InfoSink sink;
  std::atomic<int> asked{0};
  const QUrl url = QUrl::fromLocalFile(colours);
  grabber->infoForURL(url, [&asked] { return ++asked == 1; }, sink.forPath("x"));
  QTRY_VERIFY_WITH_TIMEOUT(asked.load() >= 2, 10000 * testenv::slowdown());
  grabber->waitForIdle();
  QTest::qWait(100);
  QVERIFY(sink.calls.isEmpty());
  QVERIFY(filesBelow(store->root()).isEmpty());
}

// Quit: probes waiting and running, a prebuild pass and a hover grab all end within the bound;
// nothing reports afterwards and later requests are dropped.
void FrameGrabberTest::shutDownEndsEverything() {
  auto store = freshStore("shutdown");
  auto grabber = grabberOn(*store);
  const QString dir = path("shutdown-files");
  QVERIFY(QDir().mkpath(dir));
  InfoSink sink;
  std::atomic<int> started{0};
  for (int i = 0; i < 8; ++i) {
    const QString copy = QString("%1/copy%2.mp4").arg(dir).arg(i);
    QVERIFY(QFile::link(colours, copy) || QFile::copy(colours, copy));
    grabber->infoForURL(QUrl::fromLocalFile(copy), [&started] { ++started; return true; }, sink.forPath(copy));
  }
  const QUrl url = QUrl::fromLocalFile(colours);
  const QString key = MediaStore::keyForURL(url);
  int frames = 0;
  grabber->prebuildURL(url, key, 1000, 12000, {}, [&frames](qint64, const QImage &) { ++frames; });
  int hovers = 0;
  grabber->vlcPreview(url, key, 5000, [&hovers](const QImage &) { ++hovers; });
  QTRY_VERIFY_WITH_TIMEOUT(started.load() >= 1, 10000 * testenv::slowdown());
  QVERIFY(grabber->shutDown(10000 * testenv::slowdown()));
  const int reported = sink.calls.size();
  QTest::qWait(300);  // completions queued before the quit may still arrive; nothing after
  const int afterQuit = sink.calls.size() + frames + hovers;
  QVERIFY2(reported < 8, "probes were not stopped");
  grabber->infoForURL(url, {}, sink.forPath("late"));
  grabber->prebuildURL(url, key, 1000, 12000, {}, [&frames](qint64, const QImage &) { ++frames; });
  QTest::qWait(2000);
  QCOMPARE(sink.calls.size() + frames + hovers, afterQuit);
  QVERIFY(!sink.calls.contains("late"));
  QVERIFY(storetest::partFilesBelow(store->root()).isEmpty());
}

void FrameGrabberTest::prebuildSuperseded() {
  const QString longClip = colourClip(path("long-b.mp4"), 200, "320x180", 25);
  QVERIFY(!longClip.isEmpty());
  auto store = freshStore("supersede");
  auto grabber = grabberOn(*store);
  const QString oldKey = MediaStore::keyForURL(QUrl::fromLocalFile(longClip));
  const QString newKey = MediaStore::keyForURL(QUrl::fromLocalFile(colours));
  int oldReports = 0;
  QList<qint64> newReports;
  QSet<qint64> oldAtSwitch;
  grabber->prebuildURL(QUrl::fromLocalFile(longClip), oldKey, 1000, 200000, {}, [&](qint64, const QImage &) {
    if (++oldReports == 3) {
      grabber->prebuildURL(QUrl::fromLocalFile(colours), newKey, 1000, 12000, {},
                           [&](qint64 b, const QImage &) { newReports << b; });
      oldAtSwitch = store->previewBucketsForKey(oldKey);
    }
  });
  QTRY_COMPARE_WITH_TIMEOUT(newReports.size(), 12, 60000 * testenv::slowdown());
  QCOMPARE(oldReports, 3);
  // The old pass stops: a frame it was already writing at the switch may still land (without a
  // report), nothing after it.
  const QSet<qint64> oldAfter = store->previewBucketsForKey(oldKey);
  QVERIFY(oldAfter.contains(oldAtSwitch));
  QVERIFY2(oldAfter.size() <= oldAtSwitch.size() + 1, qPrintable(QString::number(oldAfter.size() - oldAtSwitch.size())));
  QVERIFY(oldAtSwitch.size() < 200);
}

// A pass given what is on disk extracts only the missing buckets, in coarse-to-fine order.
void FrameGrabberTest::prebuildResumesFromDisk() {
  auto store = freshStore("resume");
  auto grabber = grabberOn(*store);
  const QUrl url = QUrl::fromLocalFile(colours);
  const QString key = MediaStore::keyForURL(url);
  QList<qint64> first;
  grabber->prebuildURL(url, key, 1000, 12000, {}, [&](qint64 b, const QImage &) { first << b; });
  QTRY_COMPARE_WITH_TIMEOUT(first.size(), 12, 30000 * testenv::slowdown());
  const QString frames = store->folder(key, false) + "/p/";
  for (const char *gone : {"0.jpg", "5000.jpg", "8000.jpg", "11000.jpg"}) QVERIFY(QFile::remove(frames + gone));
  const QSet<qint64> have = store->previewBucketsForKey(key);
  QCOMPARE(have.size(), 8);
  QList<qint64> second;
  grabber->prebuildURL(url, key, 1000, 12000, have, [&](qint64 b, const QImage &) { second << b; });
  QTRY_COMPARE_WITH_TIMEOUT(second.size(), 4, 30000 * testenv::slowdown());
  grabber->waitForIdle();
  QCoreApplication::processEvents();
  QCOMPARE(second, (QList<qint64>{0, 8000, 5000, 11000}));
  QCOMPARE(store->previewBucketsForKey(key).size(), 12);
}

// A burst of hover requests: only the newest reports, with its frame, which is also stored.
void FrameGrabberTest::hoverNewestWins() {
  auto store = freshStore("hover");
  auto grabber = grabberOn(*store);
  const QUrl url = QUrl::fromLocalFile(colours);
  const QString key = MediaStore::keyForURL(url);
  QList<QPair<qint64, QImage>> answers;
  for (qint64 ms : {1000, 9000, 3000, 11000, 6000})
    grabber->previewURL(url, key, ms, [&answers, ms](const QImage &f) { answers.append({ms, f}); });
  QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000 * testenv::slowdown());
  grabber->waitForIdle();
  QTest::qWait(100);
  QCOMPARE(answers.size(), 1);
  QCOMPARE(answers[0].first, qint64(6000));
  QVERIFY(showsSecond(answers[0].second, 6));
  QCOMPARE(answers[0].second.size(), QSize(320, 180));
  QVERIFY(showsSecond(store->previewForKey(key, 6000), 6));
  QVERIFY(!grabber->previewUsesVLC());

  // Requests one after the other each report once.
  answers.clear();
  for (qint64 ms : {2000, 7000}) {
    grabber->previewURL(url, key, ms, [&answers, ms](const QImage &f) { answers.append({ms, f}); });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), ms == 2000 ? 1 : 2, 10000 * testenv::slowdown());
  }
  QVERIFY(showsSecond(answers[0].second, 2));
  QVERIFY(showsSecond(answers[1].second, 7));
}

// A file the generator cannot read switches to libvlc; its answer still comes exactly once.
void FrameGrabberTest::hoverFallsBackToVLC() {
  auto store = freshStore("fallback");
  auto grabber = grabberOn(*store);
  const QString audio = testmedia::audioClip(path("hover-audio.mp3"), 2);
  QVERIFY(!audio.isEmpty());
  int calls = 0;
  QImage answer(8, 8, QImage::Format_RGB32);
  grabber->previewURL(QUrl::fromLocalFile(audio), MediaStore::keyForURL(QUrl::fromLocalFile(audio)), 500,
                      [&](const QImage &f) { ++calls, answer = f; });
  QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000 * testenv::slowdown());
  QVERIFY(answer.isNull());
  QVERIFY(grabber->previewUsesVLC());
  grabber->waitForIdle();
  QTest::qWait(100);
  QCOMPARE(calls, 1);
  QVERIFY(filesBelow(store->root()).isEmpty());

  // Another file starts with the generator again.
  grabber->previewURL(QUrl::fromLocalFile(colours), QString(), 4000, [&](const QImage &f) { ++calls, answer = f; });
  QVERIFY(!grabber->previewUsesVLC());
  QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 10000 * testenv::slowdown());
  QVERIFY(showsSecond(answer, 4));
}

// libvlc hover grabs: one runs, one waits; a request that arrives while another waits replaces it.
void FrameGrabberTest::vlcHoverCollapses() {
  auto store = freshStore("vlc");
  auto grabber = grabberOn(*store);
  const QUrl url = QUrl::fromLocalFile(colours);
  const QString key = MediaStore::keyForURL(url);
  QList<QPair<qint64, QImage>> answers;
  const auto ask = [&](qint64 ms) {
    grabber->vlcPreview(url, key, ms, [&answers, ms](const QImage &f) { answers.append({ms, f}); });
  };
  ask(2400);
  QTRY_VERIFY(!grabber->previewWaiting());  // the grab of 2400 runs
  for (qint64 ms : {5400, 8400, 10400}) ask(ms);
  QVERIFY(grabber->previewWaiting());
  QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 20000 * testenv::slowdown());
  grabber->waitForIdle();
  QTest::qWait(100);
  QCOMPARE(answers.size(), 2);
  QCOMPARE(answers[0].first, qint64(2400));
  QCOMPARE(answers[1].first, qint64(10400));
  for (const auto &[ms, frame] : answers) {
    QCOMPARE(frame.size(), QSize(320, 180));
    QVERIFY2(showsSecond(frame, ms / 1000), qPrintable(QString("%1 ms").arg(ms)));
    QVERIFY(showsSecond(store->previewForKey(key, ms), ms / 1000));
  }
  QCOMPARE(store->previewBucketsForKey(key), (QSet<qint64>{2400, 10400}));
}

// After resetPreview nothing asked before reports, on either path.
void FrameGrabberTest::resetDropsAnswers() {
  auto store = freshStore("reset");
  auto grabber = grabberOn(*store);
  const QUrl url = QUrl::fromLocalFile(colours);
  int calls = 0;
  grabber->previewURL(url, {}, 3000, [&](const QImage &) { ++calls; });
  grabber->vlcPreview(url, {}, 4000, [&](const QImage &) { ++calls; });
  grabber->vlcPreview(url, {}, 5000, [&](const QImage &) { ++calls; });
  grabber->resetPreview();
  grabber->waitForIdle();
  QTest::qWait(200);
  QCOMPARE(calls, 0);
}

void FrameGrabberTest::badFiles_data() {
  QTest::addColumn<QString>("kind");
  for (const char *kind : {"zero-length", "garbage", "truncated", "audio-only", "deleted", "hostile name"})
    QTest::newRow(kind) << QString(kind);
}

// Broken, truncated, empty, audio-only, vanished and oddly named files: one answer each, no frame
// where there is none, nothing cached that is not sound, never a partial JPEG.
void FrameGrabberTest::badFiles() {
  QFETCH(QString, kind);
  const QString dir = path("bad-" + kind);
  QVERIFY(QDir().mkpath(dir));
  QString file = dir + "/clip.mp4";
  bool video = false, cached = false;
  if (kind == "zero-length") {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
  } else if (kind == "garbage") {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 4000; ++i) f.write(QByteArray::number(i * 2654435761u, 16));
  } else if (kind == "truncated") {
    QFile source(colours), f(file);
    QVERIFY(source.open(QIODevice::ReadOnly) && f.open(QIODevice::WriteOnly));
    f.write(source.read(source.size() / 2));  // the index sits at the end and is gone
  } else if (kind == "audio-only") {
    file = testmedia::audioClip(dir + "/tone.mp3", 2);
    cached = true;
  } else if (kind == "deleted") {
    QVERIFY(QFile::copy(colours, file));
  } else {
    file = dir + "/-i x;$(touch pwned) '\"%s%n :start-time=5.mp4";
    QVERIFY(QFile::copy(colours, file));
    video = cached = true;
  }
  const QUrl url = QUrl::fromLocalFile(file);
  const QString key = MediaStore::keyForURL(url);
  if (kind == "deleted") QVERIFY(QFile::remove(file));  // listed, then gone before the probe

  auto store = freshStore("bad-store-" + kind);
  auto grabber = grabberOn(*store);
  InfoSink sink;
  grabber->infoForURL(url, {}, sink.forPath(file));
  QTRY_COMPARE_WITH_TIMEOUT(sink.calls.value(file), 1, 30000 * testenv::slowdown());
  const MediaInfo info = sink.infos[file];
  QCOMPARE(info.hasVideo, video);
  // Nothing in an empty or random file: the record holds no facts (not "audio of 3 KB").
  if (kind == "zero-length" || kind == "garbage") QVERIFY(info.learntNothing());
  if (video || kind == "audio-only") QVERIFY(!info.learntNothing());
  QCOMPARE(!info.thumbnail.isNull(), video);
  QCOMPARE(QFileInfo::exists(store->folder(key, false) + "/info.json"), cached);

  int calls = 0;
  QImage frame;
  grabber->previewURL(url, key, 1000, [&](const QImage &f) { ++calls, frame = f; });
  QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000 * testenv::slowdown());
  QCOMPARE(!frame.isNull(), video);
  grabber->waitForIdle();
  QTest::qWait(50);
  QCOMPARE(calls, 1);
  QVERIFY(storetest::partFilesBelow(store->root()).isEmpty());
  QVERIFY(!QFile::exists(dir + "/pwned") && !QFile::exists("pwned"));
  if (!cached) QVERIFY(filesBelow(store->root()).isEmpty());
}

// A cache folder that cannot be created (its parent is a file): facts, posters, hover frames and
// prebuilt frames still arrive; nothing is written anywhere.
void FrameGrabberTest::unwritableCache() {
  const QString blocker = path("not-a-folder");
  QFile f(blocker);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.close();
  MediaStore store(blocker + "/Media");
  auto grabber = grabberOn(store);
  const QUrl url = QUrl::fromLocalFile(colours);
  const QString key = MediaStore::keyForURL(url);
  InfoSink sink;
  grabber->infoForURL(url, {}, sink.forPath("x"));
  QTRY_COMPARE_WITH_TIMEOUT(sink.calls.value("x"), 1, 30000 * testenv::slowdown());
  QVERIFY(!sink.infos["x"].thumbnail.isNull());

  QImage frame;
  grabber->previewURL(url, key, 8000, [&](const QImage &img) { frame = img; });
  QTRY_VERIFY_WITH_TIMEOUT(!frame.isNull(), 10000 * testenv::slowdown());
  QVERIFY(showsSecond(frame, 8));

  QList<qint64> delivered;
  grabber->prebuildURL(url, key, 1000, 12000, {}, [&](qint64 b, const QImage &) { delivered << b; });
  QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 12, 30000 * testenv::slowdown());
  QCOMPARE(QFileInfo(blocker).size(), 0);
  QVERIFY(QFileInfo(blocker).isFile());
  QVERIFY(storetest::partFilesBelow(temp.path()).isEmpty());
}

NAVELTA_TEST_GUILESS_MAIN(FrameGrabberTest)
#include "tst_frame_grabber.moc"
