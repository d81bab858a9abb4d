#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <unistd.h>

namespace platform {

namespace {

QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace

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
  if (isTrashFilesFolder(landed.absolutePath(), dataHome, volumeRoot, uint(::getuid())))
    return {true, landed.absoluteFilePath(), {}};

  // Not a trash: the file goes back to its place, and the record written for it goes.
  const QString misplaced = landed.absoluteFilePath();
  if (!QFile::rename(misplaced, original)) return {false, {}, misplaced};
  QFile::remove(QDir(landed.absolutePath() + "/../info").filePath(landed.fileName() + ".trashinfo"));
  return {false, {}, {}};
}

}  // namespace platform
