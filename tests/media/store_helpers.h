#pragma once
// Small file-system helpers shared by the media store tests.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include "child_process.h"
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storetest {

// A well-formed store key derived from a name (the store does not care where a key came from).
inline QString keyFor(const QString &name) {
  return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Sets the modification time (and access time) of a path, not following a final link.
inline bool setMtime(const QString &path, qint64 seconds, long nanoseconds = 0) {
  const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

inline qint64 mtimeSeconds(const QString &path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

// Every name below a folder that ends in ".part" (leftovers of JPEG writes).
inline QStringList partFilesBelow(const QString &root) {
  QStringList found;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(".part")) found << path;
  }
  return found;
}

// Runs a program to its end; its exit code, or -1 when it could not run.
inline int run(const QString &program, const QStringList &args, QByteArray *out = nullptr) {
  ChildProcess process;
  process.start(program, args);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return -1;
  if (out) *out = process.readAllStandardOutput();
  return process.exitCode();
}

}  // namespace storetest
