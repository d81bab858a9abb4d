/*
 * Keeps the file list free of added duplicates and the probing state in step with it; files must
 * be changed before listChanged() runs.
 */
#include "playlist/playlist.h"

#include <algorithm>

qint64 Playlist::merge(const QList<QUrl> &found, bool replace, const QUrl &focus) {
  if (replace) files.clear();
  QSet<QUrl> listed(files.cbegin(), files.cend());
  for (const QUrl &u : found)
    if (!listed.contains(u)) {
      // Recording each addition also filters repeats within found itself.
      listed.insert(u);
      files.append(u);
    }
  return focus.isEmpty() ? -1 : files.indexOf(focus);
}

void Playlist::listChanged() {
  QSet<QString> paths;
  paths.reserve(files.size());
  for (const QUrl &u : files) paths.insert(u.toLocalFile());
  requests.keep(paths, FileStamp::of);
  // Must follow keep(): facts survive only for paths still asked, so those it forgot lose theirs
  // here.
  infos.removeIf([this](const QHash<QString, MediaInfo>::iterator it) { return !requests.asked(it.key()); });
  wanted->replace(std::move(paths));
}

qint64 Playlist::rowOf(const QString &path) const {
  for (qint64 r = 0; r < files.size(); ++r)
    if (files.at(r).toLocalFile() == path) return r;
  return -1;
}

qint64 Playlist::probedDuration(const QString &path) const {
  const auto it = infos.constFind(path);
  // A negative probed duration counts as unknown.
  return it == infos.constEnd() ? 0 : std::max<qint64>(it->duration, 0);
}
