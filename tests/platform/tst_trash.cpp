// Moving files to the freedesktop trash: success only when the file is in a real trash folder;
// when Qt cannot set up the trash (a data home it cannot use), the file stays where it was.
// CI runs as root, so the data home is made unusable by a regular file on its path (and by a
// relative path), never by permissions.
#include "platform/trash.h"
#include "small_disk.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

bool write(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below a folder, as paths relative to it.
QStringList filesBelow(const QString &root) {
  QStringList found;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
  found.sort();
  return found;
}

}  // namespace

class TestTrash : public QObject {
  Q_OBJECT
 private slots:
  void trashFolders_data();
  void trashFolders();
  void moves_data();
  void moves();
  void recordPaths_data();
  void recordPaths();
  void recordsOnASmallDisk_data();
  void recordsOnASmallDisk();
};

// Folders in a temporary folder standing for the data home ("data") and a volume's top ("top").
void TestTrash::trashFolders_data() {
  const QString uid = QString::number(::getuid()), other = QString::number(::getuid() + 1);
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("dataHome");
  QTest::addColumn<bool>("trash");
  QTest::newRow("home trash") << "data/Trash/files" << "data" << true;
  QTest::newRow("home trash through a link") << "link/Trash/files" << "data" << true;
  QTest::newRow("home trash's info") << "data/Trash/info" << "data" << false;
  QTest::newRow("volume trash") << "top/.Trash-" + uid + "/files" << "data" << true;
  QTest::newRow("shared volume trash") << "top/.Trash/" + uid + "/files" << "data" << true;
  QTest::newRow("another user's volume trash") << "top/.Trash-" + other + "/files" << "data" << false;
  QTest::newRow("a files folder elsewhere") << "work/files" << "data" << false;
  QTest::newRow("relative data home") << "data/Trash/files" << "relative" << false;
  QTest::newRow("missing folder") << "data/Trash/nothing" << "data" << false;
}

void TestTrash::trashFolders() {
  QFETCH(QString, folder);
  QFETCH(QString, dataHome);
  QFETCH(bool, trash);
  QTemporaryDir root;
  const uint uid = ::getuid();
  for (const QString &sub : {QString("data/Trash/files"), QString("data/Trash/info"), "top/.Trash-" + QString::number(uid) + "/files",
                             "top/.Trash/" + QString::number(uid) + "/files", "top/.Trash-" + QString::number(uid + 1) + "/files",
                             QString("work/files")})
    QVERIFY(QDir(root.path()).mkpath(sub));
  QVERIFY(QFile::link(root.filePath("data"), root.filePath("link")));
  const QString home = dataHome == "relative" ? QString("data") : root.filePath(dataHome);
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(root.path()));  // where the relative data home would point
  const bool found = platform::isTrashFilesFolder(root.filePath(folder), home, root.filePath("top"), uid);
  QDir::setCurrent(previous);
  QCOMPARE(found, trash);
}

// Real moves through Qt with the data home as given; the working directory is a folder of the
// test's, where Qt puts the file when it cannot set up the trash.
void TestTrash::moves_data() {
  QTest::addColumn<QString>("dataHome");  // below the test folder; "relative:" a relative path
  QTest::addColumn<bool>("trashed");
  QTest::newRow("usable data home") << "share" << true;
  QTest::newRow("data home through a regular file") << "blocker/share" << false;
  QTest::newRow("relative data home") << "relative:share" << false;
}

void TestTrash::moves() {
  QFETCH(QString, dataHome);
  QFETCH(bool, trashed);
  QTemporaryDir root;
  QVERIFY(QDir(root.path()).mkpath("cwd") && QDir(root.path()).mkpath("media") && QDir(root.path()).mkpath("share"));
  QVERIFY(write(root.filePath("blocker"), "a file, not a folder"));
  const QString source = root.filePath("media/영상 \"1\".mkv");
  QVERIFY(write(source, "the source"));
  // The trash must be on the file's volume for the home trash to be taken.
  QCOMPARE(QStorageInfo(root.path()), QStorageInfo(testenv::home()));

  const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
  const QString savedCwd = QDir::currentPath();
  const bool relative = dataHome.startsWith("relative:");
  qputenv("XDG_DATA_HOME", relative ? dataHome.mid(9).toUtf8() : root.filePath(dataHome).toUtf8());
  QVERIFY(QDir::setCurrent(root.filePath("cwd")));
  const platform::TrashResult result = platform::moveToTrash(source);
  QDir::setCurrent(savedCwd);
  qputenv("XDG_DATA_HOME", savedHome);

  QCOMPARE(result.ok, trashed);
  if (trashed) {
    const QString inTrash = root.filePath("share/Trash/files/영상 \"1\".mkv");
    QCOMPARE(result.trashedPath, inTrash);
    QVERIFY(!QFile::exists(source));
    QCOMPARE(read(inTrash), QByteArray("the source"));
    QVERIFY(read(root.filePath("share/Trash/info/영상 \"1\".mkv.trashinfo")).startsWith("[Trash Info]"));
  } else {
    QCOMPARE(result.error, QString());  // Qt gave no reason
    QCOMPARE(read(source), QByteArray("the source"));
    QCOMPARE(filesBelow(root.filePath("cwd")), QStringList());  // neither the file nor its record
  }
  QCOMPARE(filesBelow(root.filePath("media")), trashed ? QStringList() : QStringList{"영상 \"1\".mkv"});
}

// The "Path=" value of a record: escaped byte by byte as in a URI, "/" kept; from the volume's
// top for a volume's trash.
void TestTrash::recordPaths_data() {
  QTest::addColumn<QString>("original");
  QTest::addColumn<QString>("volumeRoot");
  QTest::addColumn<QByteArray>("value");
  QTest::newRow("plain") << "/media/clip.mkv" << QString() << QByteArray("/media/clip.mkv");
  QTest::newRow("Hangul and a space") << "/m/큰 영상.mkv" << QString()
                                      << QByteArray("/m/%ED%81%B0%20%EC%98%81%EC%83%81.mkv");
  QTest::newRow("percent, hash, quote, line break") << "/m/a%b#c\"d\ne.mkv" << QString()
                                                     << QByteArray("/m/a%25b%23c%22d%0Ae.mkv");
  QTest::newRow("volume trash") << "/mnt/usb/films/큰.mkv" << "/mnt/usb"
                                << QByteArray("films/%ED%81%B0.mkv");
  QTest::newRow("volume trash, root with slash") << "/mnt/usb/a b.mkv" << "/mnt/usb/" << QByteArray("a%20b.mkv");
}

void TestTrash::recordPaths() {
  QFETCH(QString, original);
  QFETCH(QString, volumeRoot);
  QFETCH(QByteArray, value);
  QCOMPARE(platform::trashInfoPath(original, volumeRoot), value);
}

// Moves on a small disk of their own, into the home trash (home and data home on the disk) or
// into the volume's own trash: with room, the record names the file's escaped path (from the
// volume's top in the volume's trash); when the disk is full, the move fails and the file stays
// where it was with no record left behind.
void TestTrash::recordsOnASmallDisk_data() {
  QTest::addColumn<bool>("homeOnDisk");
  QTest::addColumn<bool>("full");
  QTest::newRow("home trash") << true << false;
  QTest::newRow("home trash, full disk") << true << true;
  QTest::newRow("volume trash") << false << false;
  QTest::newRow("volume trash, full disk") << false << true;
}

void TestTrash::recordsOnASmallDisk() {
  QFETCH(bool, homeOnDisk);
  QFETCH(bool, full);
  testenv::SmallDisk disk("600k");
  if (!disk.mounted) QSKIP(qPrintable("a small tmpfs cannot be mounted here (needs root): " + disk.error));
  const QString trash = homeOnDisk ? "home/.local/share/Trash" : ".Trash-" + QString::number(::getuid());
  QVERIFY(QDir(disk.path()).mkpath(trash + "/files") && QDir(disk.path()).mkpath(trash + "/info") &&
          QDir(disk.path()).mkpath("media"));
  const QString source = disk.filePath("media/큰 영상.mkv");
  QVERIFY(write(source, QByteArray(200000, 'v')));
  if (full) QVERIFY(testenv::fillUp(disk.filePath("filler")));

  const QByteArray savedHome = qgetenv("HOME"), savedData = qgetenv("XDG_DATA_HOME");
  if (homeOnDisk) {
    qputenv("HOME", disk.filePath("home").toUtf8());
    qputenv("XDG_DATA_HOME", disk.filePath("home/.local/share").toUtf8());
  }
  const platform::TrashResult result = platform::moveToTrash(source);
  qputenv("HOME", savedHome);
  qputenv("XDG_DATA_HOME", savedData);

  QCOMPARE(result.ok, !full);
  if (full) {
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(read(source), QByteArray(200000, 'v'));
    QCOMPARE(filesBelow(disk.filePath(trash)), QStringList());
  } else {
    QCOMPARE(result.trashedPath, disk.filePath(trash + "/files/큰 영상.mkv"));
    QVERIFY(!QFile::exists(source));
    const QList<QByteArray> lines = read(disk.filePath(trash + "/info/큰 영상.mkv.trashinfo")).split('\n');
    QCOMPARE(lines.value(0), QByteArray("[Trash Info]"));
    const QByteArray escaped = "media/%ED%81%B0%20%EC%98%81%EC%83%81.mkv";
    QCOMPARE(lines.value(1), "Path=" + (homeOnDisk ? QFile::encodeName(disk.path()).toPercentEncoding("/") + "/" : QByteArray()) + escaped);
    QVERIFY(lines.value(2).startsWith("DeletionDate="));
    QVERIFY(QDateTime::fromString(QString::fromLatin1(lines.value(2).mid(13)), Qt::ISODate).isValid());
  }
}

NAVELTA_TEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
