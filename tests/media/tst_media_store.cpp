// The media cache on disk: store keys, entry folders, atomic JPEG writes, facts, preview steps
// and preview frames. Pruning has its own test executable (tst_media_store_prune).
#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <set>
#include <thread>

#include "media/media_info.h"
#include "media/media_store.h"
#include "store_helpers.h"
#include "support/test_env.h"

using namespace storetest;

namespace {

// Rows 0, 8, 16 and so on are white and the rest keep the fill colour, so a 90-row image has 12
// white rows. The same arguments give the same pixels, which lets tests compare encoded bytes.
QImage pattern(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  for (int y = 0; y < height; y += 8)
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, Qt::white);
  return image;
}

// What Qt's JPEG encoder makes of an image at a given quality.
QByteArray encoded(const QImage &image, int quality) {
  // The writer fills this array through the buffer. Tests encode the expected bytes in the same
  // process instead of storing them, so they hold for whichever JPEG plugin Qt has loaded.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpg");
  writer.setQuality(quality);
  writer.write(image);
  return bytes;
}

// A file that cannot be opened and an empty file both give an empty array, so compare against
// non-empty bytes when the file has to exist.
QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces an existing file but creates no folders. The file is closed on return, so a time set
// afterwards with setMtime is not moved by a late flush.
bool writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Syncs to the disk made by this process: the test executable's own fdatasync and fsync come
// before the C library's for every caller in it.
std::atomic<int> diskSyncs{0};

}  // namespace

// Counts the call, then passes it on. RTLD_NEXT looks for the next definition after this one; a
// plain call by name would come back here and recurse without end. The static local is looked up
// once, also when several threads arrive together.
extern "C" int fdatasync(int fd) {
  ++diskSyncs;
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

// Same counting and forwarding as fdatasync, into the same counter, so a writer that uses either
// call is noticed.
extern "C" int fsync(int fd) {
  ++diskSyncs;
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

// Qt Test runs the private slots in the order they are declared, and a slot with a "_data" partner
// once for each row of that table. All of them share one temporary folder, which lives as long as
// this object. Tests on rootPath() therefore see the entries left by earlier ones and need keys of
// their own, which is why many build the key from the test name or the row's tag.
class MediaStoreTest : public QObject {
  Q_OBJECT
  QTemporaryDir temp;
  QString rootPath() const { return temp.filePath("Media"); }

 private slots:
  void sharedStoreLivesInDataFolder() {
    std::set<MediaStore *> seen;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        // The call is made before taking the lock, so the four threads can really meet in the
        // first use of shared(). The mutex protects just the set.
        MediaStore *store = &MediaStore::shared();
        std::lock_guard<std::mutex> hold(lock);
        seen.insert(store);
      });
    // After the joins no thread touches the set, so it can be read without the lock.
    for (auto &thread : threads) thread.join();
    QCOMPARE(seen.size(), size_t(1));
    const QString expected = testenv::home() + "/.local/share/NAVELTA/Media";
    QCOMPARE(MediaStore::shared().root(), expected);
    QVERIFY(QFileInfo(expected).isDir());
  }

  void keyOfTheDocumentedExample() {
    const QString path = "/tmp/clip.mp4";
    QFile file(path);
    // The key depends on the path, so the file has to lie at exactly this place. NewOnly makes the
    // open fail if something is there already, and the test is then skipped rather than
    // overwriting it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      QSKIP("/tmp/clip.mp4 exists already and is not this test's to change");
    // Set up after the open has succeeded, so it removes just a file that this test created.
    const auto cleanup = qScopeGuard([&] { QFile::remove(path); });
    QVERIFY(file.resize(1048576));
    file.close();
    // The time is set last, because resizing changes it. A quarter second rounds down, so the key
    // is built from 1048576 bytes and second 1700000000.
    QVERIFY(setMtime(path, 1700000000, 250000000));
    QCOMPARE(MediaStore::keyForURL(QUrl::fromLocalFile(path)),
             QString("1ab30b6716fe0e950777766824395d13f608f07d"));
  }

  void keyFollowsSizeAndSecond_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<long>("nanoseconds");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("sameKey");
    // The file starts at 1000 bytes, modified at 1600000000.25 s, with content "a".
    QTest::newRow("content only") << qint64(1000) << 250000000L << qint64(1600000000) << true;
    // 0.4 s rounds down to 1600000000 just like the starting 0.25 s, so the key stays.
    QTest::newRow("same rounded second") << qint64(1000) << 400000000L << qint64(1600000000) << true;
    QTest::newRow("one byte more") << qint64(1001) << 250000000L << qint64(1600000000) << false;
    QTest::newRow("next second") << qint64(1000) << 250000000L << qint64(1600000001) << false;
    // 0.75 s rounds up to 1600000001, so the key changes although the whole second is the same.
    QTest::newRow("rounds up to next second") << qint64(1000) << 750000000L << qint64(1600000000) << false;
  }
  void keyFollowsSizeAndSecond() {
    QFETCH(qint64, size);
    QFETCH(long, nanoseconds);
    QFETCH(qint64, seconds);
    QFETCH(bool, sameKey);
    const QString path = temp.filePath("rewrite.bin");
    QVERIFY(writeFile(path, QByteArray(1000, 'a')));
    QVERIFY(setMtime(path, 1600000000, 250000000));
    const QString before = MediaStore::keyForURL(QUrl::fromLocalFile(path));
    // Both keys are checked for their form, since two empty strings would otherwise count as the
    // same key.
    QVERIFY(MediaStore::isKey(before));

    // The content changes from "a" to "b" in every row, so a row that expects the same key also
    // shows that content plays no part in it.
    QVERIFY(writeFile(path, QByteArray(size, 'b')));
    QVERIFY(setMtime(path, seconds, nanoseconds));
    const QString after = MediaStore::keyForURL(QUrl::fromLocalFile(path));
    QVERIFY(MediaStore::isKey(after));
    QCOMPARE(after == before, sameKey);
  }

  void keyIsLowerHexOfTheFirstTwentyDigestBytes() {
    const QString path = temp.filePath("plain.bin");
    QVERIFY(writeFile(path, "12345"));
    QVERIFY(setMtime(path, 1234567890, 600000000));
    const QString key = MediaStore::keyForURL(QUrl::fromLocalFile(path));
    QVERIFY(QRegularExpression("^[0-9a-f]{40}$").match(key).hasMatch());
    // The hashed text is the UTF-8 path, the size in bytes and the modification time rounded to a
    // second, joined by bars. Here 5 bytes at 1234567890.6 s give "|5|1234567891". Forty hex
    // digits are the first 20 of the 32 digest bytes.
    const QByteArray text = path.toUtf8() + "|5|1234567891";
    QCOMPARE(key, QString(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(40)));
  }

  void noKey_data() {
    QTest::addColumn<QUrl>("url");
    QTest::newRow("web address") << QUrl("https://example.org/clip.mp4");
    QTest::newRow("missing file") << QUrl::fromLocalFile(temp.filePath("missing.mp4"));
    QTest::newRow("empty") << QUrl();
  }
  // A key needs the size and time of a local file. Where there is none, the result is an empty
  // string, which callers have to expect.
  void noKey() {
    QFETCH(QUrl, url);
    QVERIFY(MediaStore::keyForURL(url).isEmpty());
  }

  void twoPathsToOneFileGiveTwoKeys() {
    const QString path = temp.filePath("one.bin");
    QVERIFY(writeFile(path, "x"));
    const QString linked = temp.filePath("linked.bin");
    // The link leads to the same size and time, so the path as given is all that can tell the two
    // keys apart. Links are not resolved to their target for the key.
    QVERIFY(QFile::link(path, linked));
    const QString direct = MediaStore::keyForURL(QUrl::fromLocalFile(path));
    const QString viaLink = MediaStore::keyForURL(QUrl::fromLocalFile(linked));
    QVERIFY(MediaStore::isKey(direct) && MediaStore::isKey(viaLink));
    QVERIFY(direct != viaLink);
  }

  void keyFollowsTheFileBehindALink() {
    // Rewriting the file behind a link must give the link a new key too, or stale facts and
    // frames would be served for it.
    const QString path = temp.filePath("target.bin");
    QVERIFY(writeFile(path, "short"));
    const QString linked = temp.filePath("alias.bin");
    QVERIFY(QFile::link(path, linked));
    const QString before = MediaStore::keyForURL(QUrl::fromLocalFile(linked));
    // The size goes from 5 to 18 bytes, so the key must change even if both writes fall within the
    // same second.
    QVERIFY(writeFile(path, "a good deal longer"));
    const QString after = MediaStore::keyForURL(QUrl::fromLocalFile(linked));
    QVERIFY(MediaStore::isKey(after));
    QVERIFY(before != after);
  }

  void folderNeedsAWellFormedKey_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("none") << QString();
    // Joined to the root unchecked, this key would name a folder outside the store.
    QTest::newRow("climbs out") << QString("../../../../../../../../../../../../tmp/x");
    QTest::newRow("upper case") << keyFor("a").toUpper();
    // 39 characters, one short of a key's 40.
    QTest::newRow("too short") << keyFor("a").left(39);
  }
  void folderNeedsAWellFormedKey() {
    QFETCH(QString, key);
    MediaStore store(rootPath());
    QVERIFY(store.folder(key, true).isEmpty());
    store.saveInfo(QJsonObject{{"duration", 5}}, QImage(), key);
    store.savePreview(pattern(16, 16, Qt::red), key, 1000);
    // The step is still worked out from the duration, 600000 giving 3000, though there is no entry
    // to store it in.
    QCOMPARE(store.previewStepForKey(key, 600000), qint64(3000));
    QVERIFY(!store.infoForKey(key));
    // The root is shared with later tests, so this check holds only while no earlier test has made
    // an entry there. Keep this test ahead of those that do.
    QVERIFY(QDir(rootPath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }

  void folderCreatesOnlyWhenAsked() {
    MediaStore store(rootPath());
    const QString key = keyFor("folder");
    const QString plain = store.folder(key, false);
    QCOMPARE(plain, rootPath() + "/" + key);
    QVERIFY(!QFileInfo::exists(plain));
    // Asking for creation returns the same path as before and also makes the "p" subfolder, where
    // the preview frames go.
    QCOMPARE(store.folder(key, true), plain);
    QVERIFY(QFileInfo(plain + "/p").isDir());
  }

  void jpegWriteMatchesTheEncoderAtQuality74() {
    const QImage image = pattern(120, 90, QColor(200, 40, 90));
    const QString target = temp.filePath("poster.jpg");
    QVERIFY(MediaStore::writeJPEG(image, target));
    const QByteArray written = contents(target);
    QCOMPARE(written, encoded(image, 74));
    // Shows that quality changes the bytes of this image; without it the comparison with 74 could
    // pass at another quality.
    QVERIFY(written != encoded(image, 90));
    QCOMPARE(MediaStore::imageAt(target).size(), image.size());
    QVERIFY(partFilesBelow(temp.path()).isEmpty());

    // An existing target is replaced whole.
    const QImage other = pattern(60, 40, Qt::blue);
    QVERIFY(MediaStore::writeJPEG(other, target));
    QCOMPARE(contents(target), encoded(other, 74));
    // A null image is refused, and the JPEG already at the target stays as it was.
    QVERIFY(!MediaStore::writeJPEG(QImage(), target));
    QCOMPARE(contents(target), encoded(other, 74));
  }

  // Frames and posters are written without a sync to the disk (which would stall each write
  // behind other programs' disk work); the rename alone keeps readers from torn files.
  void jpegWritesDoNotSync() {
    MediaStore store(rootPath());
    const QString key = QString(40, 'e');
    // The counter runs from the start of the process, so the test looks at the difference.
    const int before = diskSyncs.load();
    for (qint64 bucket = 0; bucket < 5000; bucket += 1000) store.savePreview(pattern(64, 36, Qt::red), key, bucket);
    QVERIFY(MediaStore::writeJPEG(pattern(64, 36, Qt::green), temp.filePath("synced.jpg")));
    // Buckets 0, 1000, 2000, 3000 and 4000 must all be there. Otherwise a store that saved nothing
    // would pass the sync check too.
    QCOMPARE(store.previewBucketsForKey(key).size(), 5);
    QCOMPARE(diskSyncs.load() - before, 0);
  }

  // The name starts with the full target path, so the temporary file lies in the target's folder
  // and the rename stays within one file system. A new UUID for each call keeps two writers of one
  // target out of each other's file.
  void temporaryNameIsTargetDotUuidDotPart() {
    const QString target = temp.filePath("p/7000.jpg");
    const QString first = MediaStore::partPathFor(target);
    const QRegularExpression shape("^" + QRegularExpression::escape(target) +
                                   "\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.part$");
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    QVERIFY(first != MediaStore::partPathFor(target));
  }

  void failedJpegWriteLeavesNothing_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("folder is a regular file") << "file";
    QTest::newRow("folder missing") << "missing";
    QTest::newRow("target is a folder") << "folder";
  }
  // With the first two setups there is no folder to hold the temporary file, so the write fails at
  // its start. With the third the temporary file can be made and the rename is what fails, so the
  // part file has to be removed again.
  void failedJpegWriteLeavesNothing() {
    QFETCH(QString, setup);
    QTemporaryDir dir;
    QString target;
    if (setup == "file") {
      QVERIFY(writeFile(dir.filePath("blocker"), "not a folder"));
      target = dir.filePath("blocker/poster.jpg");
    } else if (setup == "missing") {
      target = dir.filePath("gone/poster.jpg");
    } else {
      QVERIFY(QDir(dir.path()).mkpath("poster.jpg/inside"));
      target = dir.filePath("poster.jpg");
    }
    QVERIFY(!MediaStore::writeJPEG(pattern(32, 32, Qt::green), target));
    QVERIFY(partFilesBelow(dir.path()).isEmpty());
    QVERIFY(!QFileInfo(target).isFile());
  }

  void imageAtReadsOnlyImages() {
    const QString text = temp.filePath("notes.jpg");
    QVERIFY(writeFile(text, "this is not a JPEG"));
    QVERIFY(MediaStore::imageAt(text).isNull());
    QVERIFY(MediaStore::imageAt(temp.filePath("absent.jpg")).isNull());
    const QString real = temp.filePath("real.jpg");
    QVERIFY(MediaStore::writeJPEG(pattern(20, 10, Qt::red), real));
    QCOMPARE(MediaStore::imageAt(real).size(), QSize(20, 10));
  }

  // Each round makes 20 writes from two threads to one target. Either image may come last, so both
  // are accepted, but the bytes must match one of them completely and no part file may remain. The
  // target is read after both joins, so this checks the final state and not a reader in mid-write.
  void concurrentWritersLeaveOneWholeJpeg() {
    const QImage red = pattern(160, 120, Qt::red), blue = pattern(160, 120, Qt::blue);
    const QByteArray redBytes = encoded(red, 74), blueBytes = encoded(blue, 74);
    const QString target = temp.filePath("race/7000.jpg");
    QVERIFY(QDir().mkpath(temp.filePath("race")));
    for (int round = 0; round < 20; ++round) {
      std::thread a([&] { for (int i = 0; i < 10; ++i) MediaStore::writeJPEG(red, target); });
      std::thread b([&] { for (int i = 0; i < 10; ++i) MediaStore::writeJPEG(blue, target); });
      a.join();
      b.join();
      const QByteArray bytes = contents(target);
      QVERIFY(bytes == redBytes || bytes == blueBytes);
      QCOMPARE(QDir(temp.filePath("race")).entryList(QDir::Files | QDir::Hidden), QStringList{"7000.jpg"});
    }
  }

  void infoReadRefreshesRecencyOnlyForAnObject_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("isObject");
    QTest::newRow("object") << QByteArray(R"({"duration":5000,"video":true})") << true;
    // An empty object is still an object: the result has a value and the entry counts as used.
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("array") << QByteArray(R"([{"duration":5000}])") << false;
    QTest::newRow("scalar") << QByteArray("42") << false;
    QTest::newRow("bad JSON") << QByteArray(R"({"duration":)") << false;
    QTest::newRow("empty file") << QByteArray() << false;
  }
  void infoReadRefreshesRecencyOnlyForAnObject() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, isObject);
    MediaStore store(rootPath());
    const QString key = keyFor(QTest::currentDataTag());
    const QString dir = store.folder(key, true);
    QVERIFY(writeFile(dir + "/info.json", stored));
    // Has to follow the write of info.json, because creating a file in the folder moves the
    // folder's own time.
    QVERIFY(setMtime(dir, 1000000000));
    const qint64 before = QDateTime::currentSecsSinceEpoch();

    const std::optional<QJsonObject> info = store.infoForKey(key);
    QCOMPARE(info.has_value(), isObject);
    if (isObject) {
      QCOMPARE(*info, QJsonDocument::fromJson(stored).object());
      // The second of slack allows for file times taken from a coarser clock than the one read
      // above.
      QVERIFY(mtimeSeconds(dir) >= before - 1);
    } else {
      QCOMPARE(mtimeSeconds(dir), qint64(1000000000));
    }
  }

  void infoOfAnEntryWithoutFileIsNone() {
    MediaStore store(rootPath());
    const QString key = keyFor("never saved");
    QVERIFY(!store.infoForKey(key));
    // Asking for facts must not create the entry as a side effect.
    QVERIFY(!QFileInfo::exists(store.folder(key, false)));
    QVERIFY(store.posterForKey(key).isNull());
  }

  void savedInfoAndPosterReadBack() {
    MediaStore store(rootPath());
    const QString key = keyFor("saved");
    MediaInfo info;
    info.duration = 123456;
    info.width = 1920;
    info.height = 1080;
    info.codec = "H.264";
    info.bytes = 987654321;
    info.hasVideo = true;
    const QImage poster = pattern(240, 135, QColor(10, 120, 200));
    store.saveInfo(info.toJson(), poster, key);

    const QByteArray raw = contents(store.folder(key, false) + "/info.json");
    // The JSON is stored in compact form. The check works because none of the values saved here
    // contains a space.
    QVERIFY(!raw.contains('\n') && !raw.contains(' '));
    const std::optional<QJsonObject> read = store.infoForKey(key);
    QVERIFY(read);
    // QJsonObject returns its keys sorted, hence the alphabetical order. The image is not among
    // them; the poster has its own file.
    QCOMPARE(read->keys(), (QStringList{"bytes", "codec", "duration", "height", "video", "width"}));
    const MediaInfo back = MediaInfo::fromJson(*read);
    QCOMPARE(back.duration, info.duration);
    QCOMPARE(back.width, info.width);
    QCOMPARE(back.height, info.height);
    QCOMPARE(back.codec, info.codec);
    QCOMPARE(back.bytes, info.bytes);
    QCOMPARE(back.hasVideo, info.hasVideo);
    QCOMPARE(contents(store.folder(key, false) + "/poster.jpg"), encoded(poster, 74));
    QCOMPARE(store.posterForKey(key).size(), poster.size());
  }

  // The poster and the facts are stored independently: a failed poster write must neither stop
  // info.json from being written nor leave a part file behind.
  void infoIsSavedWhenThePosterFails() {
    MediaStore store(rootPath());
    const QString key = keyFor("poster fails");
    const QString dir = store.folder(key, true);
    QVERIFY(QDir(dir).mkpath("poster.jpg/occupied"));  // the rename onto it must fail
    store.saveInfo(QJsonObject{{"duration", 4000}, {"video", true}}, pattern(64, 36, Qt::red), key);
    const std::optional<QJsonObject> read = store.infoForKey(key);
    QVERIFY(read);
    QCOMPARE(read->value("duration").toInteger(), qint64(4000));
    QVERIFY(store.posterForKey(key).isNull());
    QVERIFY(partFilesBelow(dir).isEmpty());
  }

  void infoWithoutPosterWritesNoPoster() {
    MediaStore store(rootPath());
    const QString key = keyFor("audio only");
    store.saveInfo(MediaInfo{}.toJson(), QImage(), key);
    QVERIFY(store.infoForKey(key));
    QVERIFY(!QFileInfo::exists(store.folder(key, false) + "/poster.jpg"));
  }

  void writeIntoAnEntryThatCannotBeCreated() {
    // The entry's name is taken by a regular file, so neither its folder nor "p" can be made.
    QTemporaryDir own;
    // A separate root, because the test lists everything in it and the shared one holds other
    // tests' entries.
    const QString root = own.filePath("Media");
    MediaStore store(root);
    const QString key = keyFor("blocked");
    // The store has to be constructed first: writeFile makes no folders, so this relies on the
    // root existing by now.
    QVERIFY(writeFile(root + "/" + key, "in the way"));
    store.savePreview(pattern(40, 30, Qt::yellow), key, 5000);
    store.saveInfo(QJsonObject{{"duration", 1}}, pattern(40, 30, Qt::yellow), key);
    QVERIFY(store.previewForKey(key, 5000).isNull());
    QVERIFY(!store.infoForKey(key));
    QVERIFY(partFilesBelow(own.path()).isEmpty());
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{key});
    QCOMPARE(contents(root + "/" + key), QByteArray("in the way"));
  }

  void mediaInfoReadsAnyObject_data() {
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<quint32>("width");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("video");
    QTest::newRow("empty") << QJsonObject{} << qint64(0) << quint32(0) << QString("") << false;
    // Values of the wrong JSON type are not converted: the string "5000" gives 0, and the number 1
    // does not count as true.
    QTest::newRow("mistyped") << QJsonObject{{"duration", "5000"}, {"width", true}, {"codec", 3}, {"video", 1}}
                              << qint64(0) << quint32(0) << QString("") << false;
    // A width of -4 does not fit the unsigned field and becomes 0, while the other values are
    // kept.
    QTest::newRow("width out of range") << QJsonObject{{"duration", 7}, {"width", -4}, {"video", true}}
                                        << qint64(7) << quint32(0) << QString("") << true;
    // The largest 32-bit unsigned value passes unchanged. It is written as a double because it
    // does not fit an int.
    QTest::newRow("full") << QJsonObject{{"duration", 90000}, {"width", 4294967295.0}, {"codec", "VP9"}, {"video", true}}
                          << qint64(90000) << quint32(4294967295u) << QString("VP9") << true;
  }
  void mediaInfoReadsAnyObject() {
    QFETCH(QJsonObject, object);
    QFETCH(qint64, duration);
    QFETCH(quint32, width);
    QFETCH(QString, codec);
    QFETCH(bool, video);
    const MediaInfo info = MediaInfo::fromJson(object);
    QCOMPARE(info.duration, duration);
    QCOMPARE(info.width, width);
    QCOMPARE(info.codec, codec);
    QCOMPARE(info.hasVideo, video);
    QVERIFY(info.thumbnail.isNull());
  }

  // The expected steps fit this rule: divide the duration by 240, dropping the remainder, round up
  // to a whole 1000 and use at least 1000. So 600000 gives 2500 and then 3000, and 3600000 gives
  // exactly 15000.
  void stepFromDuration_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("step");
    QTest::newRow("0") << qint64(0) << qint64(1000);
    QTest::newRow("negative") << qint64(-60000) << qint64(1000);
    QTest::newRow("1") << qint64(1) << qint64(1000);
    QTest::newRow("90,000") << qint64(90000) << qint64(1000);
    QTest::newRow("240,000") << qint64(240000) << qint64(1000);
    // 240001 / 240 is 1000 once the remainder is dropped, so the step does not grow yet.
    QTest::newRow("240,001") << qint64(240001) << qint64(1000);
    QTest::newRow("480,000") << qint64(480000) << qint64(2000);
    // 480240 / 240 is 2001, the first quotient above 2000, and rounds up to 3000.
    QTest::newRow("480,240") << qint64(480240) << qint64(3000);
    QTest::newRow("600,000") << qint64(600000) << qint64(3000);
    QTest::newRow("3,600,000") << qint64(3600000) << qint64(15000);
  }
  void stepFromDuration() {
    QFETCH(qint64, duration);
    QFETCH(qint64, step);
    MediaStore store(rootPath());
    const QString key = keyFor(QString("step ") + QTest::currentDataTag());
    QVERIFY(setMtime(store.folder(key, true), 1000000000));
    QCOMPARE(store.previewStepForKey(key, duration), step);
    const QString dir = store.folder(key, false);
    QCOMPARE(contents(dir + "/step"), QByteArray::number(step));
    // Storing a new step refreshes the entry's time, unlike reading a stored one, which
    // storedStepWins checks.
    QVERIFY(mtimeSeconds(dir) > 1000000000);
    // Once stored, the step holds whatever duration comes later.
    QCOMPARE(store.previewStepForKey(key, 7200000), step);
  }

  void storedStepWins_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qint64>("step");
    QTest::newRow("plain") << QByteArray("7000") << qint64(7000);
    QTest::newRow("leading digits") << QByteArray("4000ms") << qint64(4000);
    QTest::newRow("blank and line end") << QByteArray(" 9000\n") << qint64(9000);
    // A stored step is not held to the lower limit of 1000 or to whole thousands; any positive
    // number is taken.
    QTest::newRow("one") << QByteArray("1") << qint64(1);
  }
  void storedStepWins() {
    QFETCH(QByteArray, stored);
    QFETCH(qint64, step);
    MediaStore store(rootPath());
    const QString key = keyFor(QString("stored step ") + QTest::currentDataTag());
    const QString dir = store.folder(key, true);
    QVERIFY(writeFile(dir + "/step", stored));
    QVERIFY(setMtime(dir, 1000000000));
    // This duration alone would give 15000, which none of the rows stores, so a recomputed step
    // cannot pass for a stored one.
    QCOMPARE(store.previewStepForKey(key, 3600000), step);
    QCOMPARE(contents(dir + "/step"), stored);
    QCOMPARE(mtimeSeconds(dir), qint64(1000000000));
  }

  void unusableStepIsRecomputed_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("text") << QByteArray("fast");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("negative") << QByteArray("-2000");
  }
  // Zero, a negative number or text without leading digits counts as no step. It is worked out
  // from the duration and the file is overwritten, so the next call finds a usable value.
  void unusableStepIsRecomputed() {
    QFETCH(QByteArray, stored);
    MediaStore store(rootPath());
    const QString key = keyFor(QString("bad step ") + QTest::currentDataTag());
    const QString dir = store.folder(key, true);
    QVERIFY(writeFile(dir + "/step", stored));
    QCOMPARE(store.previewStepForKey(key, 600000), qint64(3000));
    QCOMPARE(contents(dir + "/step"), QByteArray("3000"));
  }

  void bucketListing() {
    MediaStore store(rootPath());
    const QString key = keyFor("buckets");
    QVERIFY(store.previewBucketsForKey(key).isEmpty());
    QVERIFY(!QFileInfo::exists(store.folder(key, false)));

    const QString p = store.folder(key, true) + "/p";
    QVERIFY(MediaStore::writeJPEG(pattern(40, 30, Qt::red), p + "/5000.jpg"));
    QVERIFY(writeFile(p + "/abc.jpg", "x"));
    QVERIFY(writeFile(MediaStore::partPathFor(p + "/7000.jpg"), "half a frame"));
    // The listing goes by file names and does not open the files. "abc" is not a number and is
    // listed as bucket 0, while the unfinished 7000 frame is left out because its name ends in
    // ".part".
    QCOMPARE(store.previewBucketsForKey(key), (QSet<qint64>{5000, 0}));
  }

  void previewFramesRoundTrip() {
    MediaStore store(rootPath());
    const QString key = keyFor("previews");
    const QString dir = store.folder(key, true);
    // Set after the folder and its "p" exist. Saving frames then changes the time of "p" and not
    // that of the entry folder.
    QVERIFY(setMtime(dir, 1000000000));
    const QImage frame = pattern(400, 225, QColor(30, 200, 60));
    store.savePreview(frame, key, 15000);
    store.savePreview(frame, key, 0);
    QCOMPARE(store.previewBucketsForKey(key), (QSet<qint64>{0, 15000}));
    QCOMPARE(contents(dir + "/p/15000.jpg"), encoded(frame, 74));
    QCOMPARE(store.previewForKey(key, 15000).size(), frame.size());
    QVERIFY(store.previewForKey(key, 30000).isNull());
    QCOMPARE(mtimeSeconds(dir), qint64(1000000000));  // frames do not count as use of the entry
  }
};

// The class has Q_OBJECT and is declared in a .cpp file, so the moc output has to be included
// after it or the program does not link.
NAVELTA_TEST_GUILESS_MAIN(MediaStoreTest)
#include "tst_media_store.moc"
