// A folder of broken media played through a real Player with auto-next: zero-byte files, files cut
// off at several points, random bytes under media extensions, a transport stream of 192-byte
// packets and an MP4 whose index (at the end) is cut off. The player must show the failure toast
// where a file cannot be played, keep the event loop turning, and leave a settings file that
// still parses.
#include "core/player.h"
#include "platform/settings.h"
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
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestCorruptMedia : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;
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
    return p->currentIndex() >= 0 ? QFileInfo(p->files().at(p->currentIndex()).toLocalFile()).fileName() : QString();
  }
  void emptyPlaylist() {
    while (!p->files().isEmpty()) {
      p->window->table->selectRow(0);
      p->removeSelectedRow();
    }
    p->window->toastLabel->hide();
  }
  // Writes one broken file of the given kind; false when it could not be made.
  bool make(const QString &kind, const QString &path) {
    if (kind == "zero") return write(path, {});
    if (kind == "mp4 cut 1k") return write(path, mp4.left(1024));
    if (kind == "mp4 cut half") return write(path, mp4.left(mp4.size() / 2));
    if (kind == "mp4 index cut") return write(path, mp4.left(mp4.lastIndexOf("moov") + 40));  // the index is the tail
    if (kind == "ts cut odd") return write(path, ts.left(ts.size() / 3 + 77));
    if (kind == "noise") return write(path, noise(200000));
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
    p->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(p->window));
    if (!platform::Settings::shared().boolValue("autoNext")) p->toggleAuto();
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
    QTRY_VERIFY_WITH_TIMEOUT(p->loadGeneration() != g || p->toastVisible(), 10000);
    QCOMPARE(currentName(), name);
    const QString text = QStringLiteral("재생할 수 없는 파일입니다 · ") + name;
    if (unplayable) {
      QTRY_VERIFY_WITH_TIMEOUT(p->toastVisible() && p->toastText() == text, 15000);
    } else {
      // Either it plays what is there to the end or it fails with the toast; never silence.
      QTRY_VERIFY_WITH_TIMEOUT(
          p->session.player && (libvlc_media_player_get_state(p->session.player->handle()) == libvlc_Ended ||
                                (p->toastVisible() && p->toastText() == text)),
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
        {"ts cut odd", "04 cut.ts"},    {"m2ts", "05 m2ts.ts"},      {"mp4 index cut", "06 noindex.mp4"},
        {"noise", "07 noise.ts"},       {"zero", "08 last.mkv"}};
    for (const auto &[kind, name] : files) QVERIFY2(make(kind, dir + "/" + name), qPrintable(name));
    // Off and on again: the switch is then stored in the settings file, not only a default.
    p->toggleAuto();
    p->toggleAuto();
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    gap.start();
    beat.start(50);
    const qint64 g = p->loadGeneration();
    p->addURLs({QUrl::fromLocalFile(dir)});
    QTRY_VERIFY_WITH_TIMEOUT(p->loadGeneration() != g, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(p->files().size(), qsizetype(files.size()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(currentName(), QStringLiteral("08 last.mkv"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(p->toastVisible() && p->toastText() == QStringLiteral("재생할 수 없는 파일입니다 · 08 last.mkv"),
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
};

NAVELTA_TEST_MAIN(TestCorruptMedia)
#include "tst_corrupt_media.moc"
