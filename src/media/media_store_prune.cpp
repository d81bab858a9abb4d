// Pruning of the media cache: least recently used entries go first once the cache outgrows its
// bound. Sizes are what the entries occupy on disk; symbolic links are never followed, so a link
// inside the cache can neither inflate the total nor lead a deletion outside the cache.
#include "media/media_store.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

qint64 allocatedBytes(const struct stat &st) { return qint64(st.st_blocks) * 512; }

// Allocated bytes of everything below a folder (not the folder itself), links counted as
// themselves and never entered. An item that cannot be read is skipped; the walk goes on with
// its siblings, so one bad item never hides the rest of the entry.
qint64 allocatedBelow(const fs::path &folder) {
  qint64 total = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    total += allocatedBytes(st);
    if (S_ISDIR(st.st_mode)) total += allocatedBelow(it->path());
  }
  return total;
}

}  // namespace

qint64 MediaStore::prune(std::vector<PruneEntry> entries,
                         const std::function<bool(const PruneEntry &)> &remove) {
  qint64 total = 0;
  for (const PruneEntry &entry : entries) total += entry.size;
  if (total <= pruneTrigger) return total;

  std::sort(entries.begin(), entries.end(), [](const PruneEntry &a, const PruneEntry &b) {
    return a.recency != b.recency ? a.recency < b.recency : a.path < b.path;
  });
  for (const PruneEntry &entry : entries) {
    if (total < pruneTarget) break;
    // A failed deletion leaves the entry's bytes on disk, so they stay in the total.
    if (remove(entry)) total -= entry.size;
  }
  return total;
}

std::vector<MediaStore::PruneEntry> MediaStore::scan(const QString &root) {
  std::vector<PruneEntry> entries;
  if (root.isEmpty()) return entries;
  std::error_code error;
  fs::directory_iterator it(QFile::encodeName(root).toStdString(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    if (path.filename().native().starts_with('.')) continue;

    PruneEntry entry;
    entry.path = QFile::decodeName(QByteArray(path.c_str()));
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      entry.recency = std::numeric_limits<qint64>::min();  // vanished: sorts first
    } else {
      entry.recency = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      if (S_ISDIR(st.st_mode)) entry.size = allocatedBelow(path);
    }
    entries.push_back(entry);
  }
  return entries;
}

bool MediaStore::removeEntry(const PruneEntry &entry) {
  // remove_all deletes a link itself, never what it points at.
  std::error_code error;
  fs::remove_all(QFile::encodeName(entry.path).toStdString(), error);
  return !error;
}

qint64 MediaStore::pruneNow(const std::function<bool(const PruneEntry &)> &remove) const {
  return prune(scan(rootPath), remove);
}

QFuture<void> MediaStore::pruneInBackground() const {
  // One idle-priority worker (SCHED_IDLE on Linux) so pruning never competes with playback.
  // The pool is never destroyed: quitting must not wait for a pass in progress.
  static QThreadPool *const pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(1);
    p->setThreadPriority(QThread::IdlePriority);
    return p;
  }();
  const MediaStore store = *this;
  return QtConcurrent::run(pool, [store] {
    store.removeStaleParts();
    store.pruneNow(removeEntry);
  });
}
