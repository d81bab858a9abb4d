// Moving files to the freedesktop trash: success only when the file is in a real trash folder;
// when Qt cannot set up the trash (a data home it cannot use), the file stays where it was.
// CI runs as root, so the data home is made unusable by a regular file on its path (and by a
// relative path), never by permissions.
#include "platform/trash.h"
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

NAVELTA_TEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
