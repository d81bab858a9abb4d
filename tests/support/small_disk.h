#pragma once
#include "child_process.h"

#include <QFile>
#include <QTemporaryDir>

namespace testenv {

// A small filesystem of its own (a tmpfs of the given size, mounted for its lifetime), which a
// copy fills up: the way to make writes fail for root, whom permissions do not stop. Mounting
// needs root (CI runs as root); why is in error when it could not be mounted.
struct SmallDisk {
  QTemporaryDir mountPoint;
  QString error;
  bool mounted = false;
  explicit SmallDisk(const QString &size) {
    if (!mountPoint.isValid()) {
      error = "no temporary folder";
      return;
    }
    ChildProcess p;
    p.start("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", mountPoint.path()});
    p.waitForFinished(30000);
    mounted = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!mounted) error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
  }
  ~SmallDisk() {
    if (!mounted) return;
    ChildProcess p;
    p.start("umount", {"-l", mountPoint.path()});
    p.waitForFinished(30000);
  }
  QString path() const { return mountPoint.path(); }
  QString filePath(const QString &name) const { return mountPoint.filePath(name); }
};

// Fills the filesystem of folder up to its last byte with a file of the given name.
inline bool fillUp(const QString &path) {
  QFile filler(path);
  if (!filler.open(QIODevice::WriteOnly)) return false;
  const QByteArray chunk(4096, 'x');
  while (filler.write(chunk) == chunk.size() && filler.flush()) {
  }
  filler.close();
  return true;
}

}  // namespace testenv
