#include "platform/trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {

QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Writes the record of a trashed file anew, whole or not at all (a temporary file renamed over
// the one Qt wrote), and reads it back. Qt neither checks its own write (a full disk leaves an
// empty record, and the desktop's trash cannot restore the file) nor escapes the path. Returns
// the error text, empty on success.
QString writeTrashInfo(const QString &infoPath, const QByteArray &pathValue) {
  const QByteArray record = "[Trash Info]\nPath=" + pathValue + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
  QSaveFile file(infoPath);
  if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size() || !file.commit())
    return file.errorString().isEmpty() ? errnoText(ENOSPC) : file.errorString();
  QFile back(infoPath);
  if (!back.open(QIODevice::ReadOnly) || back.readAll() != record) return errnoText(EIO);
  return {};
}

}  // namespace

QByteArray trashInfoPath(const QString &original, const QString &volumeRoot) {
  QByteArray path = QFile::encodeName(QFileInfo(original).absoluteFilePath());
  if (!volumeRoot.isEmpty()) {
    const QByteArray top = QFile::encodeName(QDir(volumeRoot).absolutePath());
    const QByteArray prefix = top.endsWith('/') ? top : top + '/';
    if (path.startsWith(prefix)) path = path.mid(prefix.size());
  }
  return path.toPercentEncoding("/");
}

bool isTrashFilesFolder(const QString &folder, const QString &dataHome, const QString &volumeRoot, uint uid) {
  const QString landed = canonical(folder);
  if (landed.isEmpty()) return false;
  QStringList trashes;
  if (QDir::isAbsolutePath(dataHome)) trashes << dataHome + "/Trash/files";
  if (QDir::isAbsolutePath(volumeRoot)) {
    const QDir top(volumeRoot);
    trashes << top.filePath(QString(".Trash-%1/files").arg(uid)) << top.filePath(QString(".Trash/%1/files").arg(uid));
  }
  for (const QString &trash : trashes)
    if (canonical(trash) == landed) return true;
  return false;
}

TrashResult moveToTrash(const QString &path) {
  const QFileInfo source(path);
  const QString original = source.absoluteFilePath();
  // Read before the move: the volume the file is on.
  const QString volumeRoot = QStorageInfo(source.absolutePath()).rootPath();
  QFile file(original);
  if (!file.moveToTrash()) return {false, {}, file.errorString()};

  const QFileInfo landed(file.fileName());  // Qt names the trashed file here, maybe relative
  const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString misplaced = landed.absoluteFilePath();
  const QString info = QDir(landed.absolutePath() + "/../info").filePath(landed.fileName() + ".trashinfo");
  // Not a trash, or a trash that cannot tell where the file came from: the file goes back to its
  // place, and the record written for it goes.
  const auto moveBack = [&](const QString &why) -> TrashResult {
    if (!QFile::rename(misplaced, original)) return {false, {}, misplaced};
    QFile::remove(info);
    return {false, {}, why};
  };
  const uint uid = uint(::getuid());
  if (!isTrashFilesFolder(landed.absolutePath(), dataHome, volumeRoot, uid)) return moveBack({});
  // The home trash records absolute paths, a volume's trash paths from the volume's top.
  const bool homeTrash = isTrashFilesFolder(landed.absolutePath(), dataHome, {}, uid);
  const QString failed = writeTrashInfo(info, trashInfoPath(original, homeTrash ? QString() : volumeRoot));
  if (!failed.isEmpty()) return moveBack(failed);
  return {true, misplaced, {}};
}

}  // namespace platform
