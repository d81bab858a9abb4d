// A folder of broken media played through a real Player with auto-next: zero-byte files, files cut
// off at several points, random bytes under media extensions, a transport stream of 192-byte
// packets and an MP4 whose index (at the end) is cut off; a transport stream whose 33-bit PTS
// wraps mid-file; headers that claim a 65535 x 65535 picture; and files that are deleted or
// replaced by a truncated copy while they play with the spare player looping their segments. The
// player must show the failure toast where a file cannot be played, keep the event loop turning,
// allocate nothing near the claimed picture size, and leave a settings file and a media cache
// that still parse.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "core/ts_index.h"
#include "media/frame_grabber.h"
#include "media/media_store.h"
#include "media/media_timeline.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_rules.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QDataStream>
#include "child_process.h"
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {
// A line of /proc/self/status in kB ("VmHWM", "VmPeak"); -1 when missing.
qint64 statusKb(const char *field) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// The longest wait of a 50 ms timer while it lives: how long the event loop stood still.
class LoopWatch {
 public:
  LoopWatch() {
    QObject::connect(&beat, &QTimer::timeout, [this] { longest = std::max(longest, gap.restart()); });
    gap.start();
    beat.start(50);
  }
  qint64 longestMs() const { return longest; }

 private:
  QElapsedTimer gap;
  QTimer beat;
  qint64 longest = 0;
};

// Overwrites `count` bytes at `at` of a copy; false when they do not fit.
bool patch(QByteArray &bytes, qsizetype at, const QByteArray &with) {
  if (at < 0 || at + with.size() > bytes.size()) return false;
  bytes.replace(at, with.size(), with);
  return true;
}
}  // namespace

class TestCorruptMedia : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  QByteArray mp4;  // a real clip, index at the end (ffmpeg's default)
  QByteArray ts;   // a real transport stream of 188-byte packets

  static bool write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }
  static QByteArray noise(qsizetype n) {
    QByteArray b(n, 0);
    for (char &c : b) c = char(QRandomGenerator::global()->bounded(256));
    return b;
  }
  static QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString currentName() const {
    return p->currentIndex() >= 0 ? QFileInfo(access.files().at(p->currentIndex()).toLocalFile()).fileName() : QString();
  }
  void emptyPlaylist() {
    playerfixture::emptyPlaylist(access);
    access.window()->toastLabel->hide();
  }
  // Adds one file alone (the last item) and waits for its load.
  void openAlone(const QString &path) {
    const qint64 g = p->loadGeneration();
    p->addURLs({QUrl::fromLocalFile(path)});
    QTRY_VERIFY_WITH_TIMEOUT(p->loadGeneration() != g || access.toastVisible(), 10000);
    QCOMPARE(currentName(), QFileInfo(path).fileName());
  }
  bool failureToastFor(const QString &path) const {
    return access.toastVisible() && access.toastText() == QStringLiteral("재생할 수 없는 파일입니다 · ") + QFileInfo(path).fileName();
  }
  static QString settingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/NAVELTA/NAVELTA.conf";
  }
  // The settings store still writes (auto-next off and on again is stored in the file), the file
  // parses with every value readable, and the media cache holds only complete files: every
  // info.json parses and no ".part" file is left behind.
  void verifyStoredState() {
    access.toggleAuto();
    access.toggleAuto();
    platform::Settings::shared().sync();
    QVERIFY(QFileInfo::exists(settingsFile()));
    QSettings parsed(settingsFile(), QSettings::IniFormat);
    QCOMPARE(parsed.status(), QSettings::NoError);
    QVERIFY(platform::Settings::toBool(parsed.value("autoNext")));
    for (const QString &key : parsed.allKeys()) QVERIFY2(parsed.value(key).isValid(), qPrintable(key));
    const QString root = MediaStore::shared().root();
    const auto parts = [&] {
      QStringList found;
      QDirIterator it(root, {"*.part"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) found << it.next();
      return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(parts().isEmpty(), 10000);
    QDirIterator infos(root, {"info.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (infos.hasNext()) {
      const QString file = infos.next();
      QJsonParseError error{};
      QJsonDocument::fromJson(readAll(file), &error);
      QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(file));
    }
  }
  // An H.264 clip whose container claims a 65535 x 65535 picture over a 320 x 272 stream: Matroska's
  // PixelWidth/PixelHeight, or the MP4 sample entry's and track header's width and height.
  bool hugeHeader(const QString &container, const QString &path) {
    const QString source = media.path() + "/huge-source." + container;
    if (!QFileInfo::exists(source) &&
        testmedia::videoClip(source, 4, "320x272").isEmpty())
      return false;
    QByteArray bytes = readAll(source);
    if (container == "mkv") {
      // Two-byte unsigned elements: PixelWidth (0xB0) 320, PixelHeight (0xBA) 272.
      const qsizetype w = bytes.indexOf(QByteArray::fromHex("b0820140"));
      const qsizetype h = bytes.indexOf(QByteArray::fromHex("ba820110"));
      if (w < 0 || h < 0 || !patch(bytes, w + 2, QByteArray::fromHex("ffff")) ||
          !patch(bytes, h + 2, QByteArray::fromHex("ffff")))
        return false;
    } else {
      // The avc1 sample entry: width and height 24 bytes after its type; the track header: 16.16
      // width and height after 76 bytes of version 0 fields.
      const qsizetype entry = bytes.indexOf("avc1", bytes.indexOf("stsd"));
      const qsizetype track = bytes.indexOf("tkhd");
      if (entry < 0 || track < 0 || !patch(bytes, entry + 28, QByteArray::fromHex("ffffffff")) ||
          !patch(bytes, track + 4 + 76, QByteArray::fromHex("ffff0000ffff0000")))
        return false;
    }
    return write(path, bytes);
  }
  // A PNG whose header claims 65535 x 65535 (8-bit RGB) with one small compressed row.
  static QByteArray hugePng() {
    const auto chunk = [](const QByteArray &type, const QByteArray &data) {
      QByteArray body = type + data;
      quint32 crc = 0xffffffffu;
      for (const char c : body) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
      }
      crc = ~crc;
      QByteArray out;
      QDataStream(&out, QIODevice::WriteOnly) << quint32(data.size());
      out += body;
      QDataStream(&out, QIODevice::Append) << crc;
      return out;
    };
    QByteArray header;
    QDataStream(&header, QIODevice::WriteOnly) << quint32(65535) << quint32(65535) << quint8(8) << quint8(2)
                                               << quint8(0) << quint8(0) << quint8(0);
    const QByteArray row = qCompress(QByteArray(1 + 65535 * 3, 0)).mid(4);  // zlib stream
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", header) + chunk("IDAT", row) + chunk("IEND", {});
  }
  // A baseline JPEG of 320 x 240 whose frame header (SOF0) claims 65535 x 65535.
  bool hugeJpeg(const QString &path) {
    const QString source = media.path() + "/huge-source.jpg";
    if (!testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", "-c:v", "mjpeg",
                            "-pix_fmt", "yuvj420p", "-f", "image2", source}))
      return false;
    QByteArray bytes = readAll(source);
    const qsizetype frame = bytes.indexOf(QByteArray::fromHex("ffc0"));
    // Marker, length, precision, then height and width.
    return frame >= 0 && patch(bytes, frame + 5, QByteArray::fromHex("ffffffff")) && write(path, bytes);
  }
  // A YUV4MPEG2 stream whose header claims 65535 x 65535 4:2:0, with one short frame.
  static QByteArray hugeY4m() {
    return QByteArray("YUV4MPEG2 W65535 H65535 F25:1 Ip A1:1 C420jpeg\nFRAME\n") + QByteArray(1 << 20, char(0x80));
  }
  // Plays a clip with two segments looping until the spare player has made a jump, then calls
  // `change` on the file while it plays.
  void loopThenChange(const QString &path, const std::function<bool()> &change) {
    seg::writeSegments(platform::Settings::shared(), mediaKey(path), true, {{3000, 6000}, {12000, 15000}}, true);
    const quint64 swaps = access.loop().swaps;
    openAlone(path);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(access.loop().swaps > swaps && access.loop().sparePlayer(), 30000);
    QVERIFY(change());
  }
  // Writes one broken file of the given kind; false when it could not be made.
  bool make(const QString &kind, const QString &path) {
    if (kind == "zero") return write(path, {});
    if (kind == "mp4 cut 1k") return write(path, mp4.left(1024));
    if (kind == "mp4 cut half") return write(path, mp4.left(mp4.size() / 2));
    if (kind == "mp4 index cut") return write(path, mp4.left(mp4.lastIndexOf("moov") + 40));  // the index is the tail
    if (kind == "ts cut odd") return write(path, ts.left(ts.size() / 3 + 77));
    if (kind == "noise") return write(path, noise(200000));
    // A zlib header whose flags ask for a preset dictionary (1 in about 2,000 random files starts
    // so): the engine's decompressing reader fails on it and is retried without end.
    if (kind == "dictionary") return write(path, QByteArray("\x78\x20", 2) + noise(200000));
    if (kind == "m2ts") {
      return testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1.5", "-c:v", "libx264",
                                "-f", "mpegts", "-mpegts_m2ts_mode", "1", path});
    }
    return false;
  }

 private slots:
  void initTestCase() {
    const QString mp4Path = testmedia::videoClip(media.path() + "/src.mp4", 3);
    const QString tsPath = testmedia::videoClip(media.path() + "/src.ts", 3);
    QVERIFY(!mp4Path.isEmpty() && !tsPath.isEmpty());
    mp4 = readAll(mp4Path);
    ts = readAll(tsPath);
    QVERIFY(mp4.lastIndexOf("moov") > mp4.lastIndexOf("mdat"));
    QVERIFY(ts.size() > 188 * 10 && ts.at(0) == 0x47 && ts.at(188) == 0x47);
    p = new Player;
    access = PlayerTestAccess(*p);
    p->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(access.window()));
    if (!platform::Settings::shared().boolValue("autoNext")) access.toggleAuto();
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }
  void cleanup() { emptyPlaylist(); }

  // Alone in the list (the last item), a file that cannot be played shows the toast with its name.
  void singleBrokenFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unplayable");  // false: may play what is there
    QTest::newRow("zero bytes") << "zero" << "empty.mp4" << true;
    QTest::newRow("zero bytes mkv") << "zero" << "empty.mkv" << true;
    QTest::newRow("random mp4") << "noise" << "noise.mp4" << true;
    QTest::newRow("random mkv") << "noise" << "noise.mkv" << true;
    QTest::newRow("random ts") << "noise" << "noise.ts" << true;
    QTest::newRow("random mp3") << "noise" << "noise.mp3" << false;  // MPEG audio sync is found in noise
    QTest::newRow("zlib header asking for a dictionary") << "dictionary" << "zlib.mkv" << true;
    QTest::newRow("mp4 cut at 1 KiB") << "mp4 cut 1k" << "cut1k.mp4" << true;
    QTest::newRow("mp4 cut in half") << "mp4 cut half" << "half.mp4" << true;
    QTest::newRow("mp4 index cut off") << "mp4 index cut" << "noindex.mp4" << true;
    QTest::newRow("ts cut mid-packet") << "ts cut odd" << "cut.ts" << false;
    QTest::newRow("ts of 192-byte packets") << "m2ts" << "m2ts.ts" << false;
  }
  void singleBrokenFile() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, unplayable);
    const QString dir = media.path() + "/single-" + QString(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/" + name;
    QVERIFY(make(kind, path));
    // The loop stays responsive: a 50 ms timer never waits more than 2 s.
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
      longest = std::max(longest, gap.restart());
    });
    gap.start();
    beat.start(50);
    const qint64 g = p->loadGeneration();
    p->addURLs({QUrl::fromLocalFile(path)});
    QTRY_VERIFY_WITH_TIMEOUT(p->loadGeneration() != g || access.toastVisible(), 10000);
    QCOMPARE(currentName(), name);
    const qint64 loaded = p->loadGeneration();
    const QString text = QStringLiteral("재생할 수 없는 파일입니다 · ") + name;
    if (unplayable) {
      // A file the engine never gets past opening is given up after 15 s.
      const int wait = kind == "dictionary" ? 30000 : 15000;
      QTRY_VERIFY_WITH_TIMEOUT(access.toastVisible() && access.toastText() == text, wait);
      if (kind == "dictionary") {
        // Its player is dropped, and work delayed for it becomes void.
        QTRY_VERIFY(!access.session().player);
        QVERIFY(p->loadGeneration() > loaded);
      }
    } else {
      // Either it plays what is there to the end or it fails with the toast; never silence.
      QTRY_VERIFY_WITH_TIMEOUT(
          access.session().player && (libvlc_media_player_get_state(access.session().player->handle()) == libvlc_Ended ||
                                (access.toastVisible() && access.toastText() == text)),
          20000);
    }
    QTest::qWait(300);
    QVERIFY2(longest < 2000, qPrintable(QString("the event loop stalled for %1 ms").arg(longest)));
  }

  // A whole folder of them with auto-next: it moves through every file to the last, which cannot
  // be played and so shows the toast; the settings file parses afterwards.
  void folderPlaysThrough() {
    const QString dir = media.path() + "/folder";
    QVERIFY(QDir().mkpath(dir));
    const QList<QPair<QString, QString>> files{
        {"zero", "01 empty.mp4"},       {"noise", "02 noise.mkv"},   {"mp4 cut 1k", "03 cut1k.mp4"},
        {"ts cut odd", "04 cut.ts"},    {"m2ts", "05 m2ts.ts"},      {"dictionary", "05b zlib.mkv"},
        {"mp4 index cut", "06 noindex.mp4"},
        {"noise", "07 noise.ts"},       {"zero", "08 last.mkv"}};
    for (const auto &[kind, name] : files) QVERIFY2(make(kind, dir + "/" + name), qPrintable(name));
    // Off and on again: the switch is then stored in the settings file, not only a default.
    access.toggleAuto();
    access.toggleAuto();
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    gap.start();
    beat.start(50);
    const qint64 g = p->loadGeneration();
    p->addURLs({QUrl::fromLocalFile(dir)});
    QTRY_VERIFY_WITH_TIMEOUT(p->loadGeneration() != g, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(access.files().size(), qsizetype(files.size()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(currentName(), QStringLiteral("08 last.mkv"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(access.toastVisible() && access.toastText() == QStringLiteral("재생할 수 없는 파일입니다 · 08 last.mkv"),
                             15000);
    QVERIFY2(longest < 2000, qPrintable(QString("the event loop stalled for %1 ms").arg(longest)));

    platform::Settings::shared().sync();
    const QString conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/NAVELTA/NAVELTA.conf";
    QVERIFY(QFileInfo::exists(conf));
    QSettings parsed(conf, QSettings::IniFormat);
    QCOMPARE(parsed.status(), QSettings::NoError);
    QVERIFY(platform::Settings::toBool(parsed.value("autoNext")));
    for (const QString &key : parsed.allKeys()) QVERIFY2(parsed.value(key).isValid(), qPrintable(key));
  }

  // The 33-bit PTS passes 2^33 about 5 s into a 12 s stream (above the index's 4 MiB): the index
  // keeps its times in order across the wrap, and the player plays through it to the end with no
  // failure toast.
  void ptsWrapPlaysThrough() {
    const QString dir = media.path() + "/wrap";
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/wrap.ts";
    QVERIFY(!testmedia::videoClip(path, 12, "320x240",
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                                   "-shortest", "-f", "mpegts", "-muxrate", "4000000", "-output_ts_offset", "95437"})
                 .isEmpty());
    QVERIFY(QFileInfo(path).size() > TSIndex::kMinimumSize);
    // The raw timestamps (no overflow correction) run up to just below 2^33, then start again near 0.
    ChildProcess probe;
    probe.start("ffprobe", {"-v", "error", "-correct_ts_overflow", "0", "-select_streams", "v:0", "-show_entries",
                            "packet=pts", "-of", "csv=p=0", path});
    QVERIFY(probe.waitForFinished(60000));
    const qint64 wrap = qint64(1) << 33;
    qint64 highest = 0, lowAfterHigh = -1;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
      const qint64 pts = line.trimmed().split(',').value(0).toLongLong();
      if (pts <= 0) continue;
      highest = std::max(highest, pts);
      if (highest > wrap - 10 * 90000 && pts < 10 * 90000 && lowAfterHigh < 0) lowAfterHigh = pts;
    }
    QVERIFY2(highest > wrap - 10 * 90000 && highest < wrap, qPrintable(QString::number(highest)));
    QVERIFY2(lowAfterHigh >= 0, "the timestamps do not wrap");

    const auto index = TSIndex::indexForURL(path);
    QVERIFY(index);
    QVERIFY2(index->duration() > 11000 && index->duration() < 13500, qPrintable(QString::number(index->duration())));
    for (const qint64 target : {2000, 9000}) {
      qint64 offset = -1, time = -1;
      QVERIFY(index->keyframeNear(target, -1, -1, &offset, &time));
      QVERIFY2(std::llabs(time - target) <= 1000, qPrintable(QString("%1 for %2").arg(time).arg(target)));
    }

    LoopWatch watch;
    openAlone(path);
    if (QTest::currentTestFailed()) return;
    QVERIFY(access.session().ts);
    QTRY_VERIFY_WITH_TIMEOUT(p->enginePlayer() && p->position() > 8000, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        p->enginePlayer() && libvlc_media_player_get_state(p->enginePlayer()->handle()) == libvlc_Ended, 20000);
    QVERIFY(!failureToastFor(path));

    // A seek from before the wrap to after it lands there and plays on.
    p->load(p->currentIndex());
    QTRY_VERIFY_WITH_TIMEOUT(p->enginePlayer() && p->enginePlayer()->playing() && p->position() > 500, 20000);
    p->seek(9000);
    QTRY_VERIFY_WITH_TIMEOUT(p->position() >= 8500 && p->position() < 11500 && p->enginePlayer()->playing(), 10000);

    // Segments on both sides of the wrap loop: the segment in play changes twice and the position
    // stays inside the segments.
    seg::writeSegments(platform::Settings::shared(), mediaKey(path), true, {{1000, 3000}, {7000, 9000}}, true);
    p->load(p->currentIndex());
    int changes = 0;
    qint64 last = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          const qint64 now = access.segmentState().activeSegment;
          if (now >= 0 && now != last) {
            changes += last >= 0;
            last = now;
          }
          return changes >= 2;
        }(),
        30000);
    const qint64 at = p->position();
    QVERIFY2((at >= 500 && at < 3600) || (at >= 6500 && at < 9600), qPrintable(QString::number(at)));
    QVERIFY(!failureToastFor(path));
    QVERIFY2(watch.longestMs() < 2000, qPrintable(QString("the event loop stalled for %1 ms").arg(watch.longestMs())));
    verifyStoredState();
  }

  // Headers that claim a 65535 x 65535 picture meet playback, the probe with its poster, the hover
  // preview and prebuilding. A picture of that size would take 6 GB in I420 and 17 GB in RGBA:
  // neither the resident peak nor the address space may grow by anything near that.
  void hugePictureHeader_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("playable");
    QTest::newRow("matroska pixel size") << "mkv" << "huge.mkv" << true;
    QTest::newRow("mp4 sample entry and track header") << "mp4" << "huge.mp4" << true;
    QTest::newRow("png header under a video name") << "png" << "huge-png.mkv" << false;
    QTest::newRow("y4m header under a video name") << "y4m" << "huge-y4m.avi" << false;
    QTest::newRow("jpeg frame header under a video name") << "jpeg" << "huge-jpeg.mkv" << false;
  }
  void hugePictureHeader() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, playable);
    const QString dir = media.path() + "/huge-" + kind;
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/" + name;
    if (kind == "png") QVERIFY(write(path, hugePng()));
    else if (kind == "y4m") QVERIFY(write(path, hugeY4m()));
    else if (kind == "jpeg") QVERIFY(hugeJpeg(path));
    else QVERIFY(hugeHeader(kind, path));

    // The resident peak starts again from the present figure (clear_refs "5" resets VmHWM).
    QFile peak("/proc/self/clear_refs");
    QVERIFY(peak.open(QIODevice::WriteOnly) && peak.write("5") == 1);
    peak.close();
    const qint64 residentBefore = statusKb("VmRSS"), addressBefore = statusKb("VmPeak");
    LoopWatch watch;
    openAlone(path);
    if (QTest::currentTestFailed()) return;
    if (playable) {
      QTRY_VERIFY_WITH_TIMEOUT(p->enginePlayer() && p->position() > 1000, 20000);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(failureToastFor(path) || (p->enginePlayer() && libvlc_media_player_get_state(
                                                             p->enginePlayer()->handle()) == libvlc_Ended),
                               20000);
    }
    // The facts and poster of the row, a hover frame and a prebuilding pass, straight from the grabber.
    const QUrl url = QUrl::fromLocalFile(path);
    const QString key = MediaStore::keyForURL(url);
    bool probed = false, hovered = false;
    MediaInfo facts;
    FrameGrabber::shared().infoForURL(url, [] { return true; }, [&](const MediaInfo &info) {
      probed = true;
      facts = info;
      qInfo("probed: %lldx%lld, %lld ms, video %d", qint64(info.width), qint64(info.height), qint64(info.duration),
            int(info.hasVideo));
    });
    FrameGrabber::shared().previewURL(url, key, 1000, [&](const QImage &frame) {
      hovered = true;
      QVERIFY(frame.isNull() || (frame.width() <= 400 && frame.height() <= 400));
    });
    QList<QImage> built;
    FrameGrabber::shared().prebuildURL(url, key, 1000, 4000, {}, [&](qint64, const QImage &frame) { built << frame; });
    QTRY_VERIFY_WITH_TIMEOUT(probed && hovered, 30000);
    // A size the engine could not read shows as none, not as 4294967295 x 4294967295.
    QVERIFY2(facts.width <= 65535 && facts.height <= 65535,
             qPrintable(QString("%1x%2").arg(facts.width).arg(facts.height)));
    QTest::qWait(4000);  // prebuilding starts after 1.5 s
    for (const QImage &frame : built) QVERIFY(frame.width() <= 400 && frame.height() <= 400);
    if (playable) QVERIFY(!built.isEmpty());

    const qint64 resident = statusKb("VmHWM") - residentBefore, address = statusKb("VmPeak") - addressBefore;
    qInfo("resident peak +%lld MB, address space peak +%lld MB", resident / 1024, address / 1024);
    QVERIFY2(resident < 400 * 1024, qPrintable(QString("resident peak grew by %1 MB").arg(resident / 1024)));
    QVERIFY2(address < 3 * 1024 * 1024, qPrintable(QString("address space grew by %1 MB").arg(address / 1024)));
    QVERIFY2(watch.longestMs() < 2000, qPrintable(QString("the event loop stalled for %1 ms").arg(watch.longestMs())));
    verifyStoredState();
  }

  // While the spare player loops two segments of a file, the file is deleted, replaced by a
  // truncated copy (an MP4 without its index, which sits at the end), or overwritten in place by
  // one. Playback goes on from the file already open (or ends with the failure toast where the open
  // file itself shrank), and loading the file again shows the failure toast.
  void fileChangesWhilePlaying_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("replaced by a truncated copy") << "truncated";
    QTest::newRow("overwritten in place by a truncated copy") << "in place";
  }
  void fileChangesWhilePlaying() {
    QFETCH(QString, change);
    const QString dir = media.path() + "/vanish-" + change;
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/clip.mp4";
    QVERIFY(!testmedia::videoClip(path, 20).isEmpty());
    LoopWatch watch;
    loopThenChange(path, [&] {
      if (change == "deleted") return QFile::remove(path);
      const QByteArray bytes = readAll(path);
      if (change == "in place") return write(path, bytes.left(bytes.size() / 3));  // same file, now shorter
      const QString copy = dir + "/copy.tmp";
      return write(copy, bytes.left(bytes.size() / 3)) &&
             ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) == 0;
    });
    if (QTest::currentTestFailed()) return;
    // The loop goes on: the segment in play changes at least twice more. Overwritten in place, the
    // open file itself lost its tail: the loop may go on or the file end with the failure toast.
    int changes = 0;
    qint64 last = access.segmentState().activeSegment;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          if (access.segmentState().activeSegment >= 0 && access.segmentState().activeSegment != last) {
            last = access.segmentState().activeSegment;
            ++changes;
          }
          return changes >= 2 || (change == "in place" && failureToastFor(path));
        }(),
        30000);
    qInfo("after the change: %d segment changes, failure toast %d", changes, int(failureToastFor(path)));
    if (changes >= 2) QVERIFY(p->enginePlayer() && p->enginePlayer()->playing());
    // Loaded again, it cannot be played.
    p->load(p->currentIndex());
    QTRY_VERIFY_WITH_TIMEOUT(failureToastFor(path), 20000);
    QVERIFY2(watch.longestMs() < 2000, qPrintable(QString("the event loop stalled for %1 ms").arg(watch.longestMs())));
    verifyStoredState();
    if (QTest::currentTestFailed()) return;
    // Its segments are still stored.
    QSettings parsed(settingsFile(), QSettings::IniFormat);
    const seg::LoadedSegments kept = seg::loadSegments(parsed.value(segmentsKeyFor(mediaKey(path))), {});
    QCOMPARE(kept.segments, seg::SegmentList({{3000, 6000}, {12000, 15000}}));
    QVERIFY(kept.on);
  }
};

NAVELTA_TEST_MAIN(TestCorruptMedia)
#include "tst_corrupt_media.moc"
