/*
 * Tracks each asked path from waiting through running to answered. The entries hash holds the
 * state, queue holds just the waiting paths, and busy counts the running ones, so a change of
 * phase must update its counterpart too. A path enters through shown(), gets a slot in next() and
 * releases it in answered() or forget().
 */
#include "playlist/facts_requests.h"

#include <QFile>
#include <sys/stat.h>

FileStamp FileStamp::of(const QString &path) {
  struct stat st;
  // An unreadable file gets the default stamp, so two failed reads compare equal and cause no new
  // request.
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return FileStamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec)};
}

bool FactsRequests::shown(const QString &path, const FileStamp &stamp) {
  const auto it = entries.constFind(path);
  if (it != entries.constEnd() && it->stamp == stamp) return false;
  const bool stale = it != entries.constEnd();
  // Forgetting first gives back the old slot or queue place, so a path is never queued twice. The
  // fresh id then makes a late answer to the old ticket fail in answered().
  if (stale) forget(path);
  entries.insert(path, Entry{stamp, ++lastId, Phase::Waiting});
  queue.append(path);
  return stale;
}

std::optional<FactsRequests::Ticket> FactsRequests::next(const std::function<bool(const QString &)> &onScreen,
                                                          QStringList *dropped) {
  while (busy < maxRunning && !queue.isEmpty()) {
    const QString path = queue.takeFirst();
    Entry &e = entries[path];
    if (onScreen && !onScreen(path)) {
      entries.remove(path);
      if (dropped) dropped->append(path);
      continue;
    }
    e.phase = Phase::Running;
    ++busy;
    return Ticket{path, e.id};
  }
  return std::nullopt;
}

bool FactsRequests::answered(const Ticket &ticket) {
  const auto it = entries.find(ticket.path);
  // The phase test lets a repeated answer pass without lowering busy a second time.
  if (it == entries.end() || it->id != ticket.id || it->phase != Phase::Running) return false;
  it->phase = Phase::Answered;
  --busy;
  return true;
}

void FactsRequests::forget(const QString &path) {
  const auto it = entries.constFind(path);
  if (it == entries.constEnd()) return;
  if (it->phase == Phase::Running) --busy;
  if (it->phase == Phase::Waiting) queue.removeOne(path);
  entries.erase(it);
}

QStringList FactsRequests::keep(const QSet<QString> &listed,
                                const std::function<FileStamp(const QString &)> &stampOf) {
  QStringList gone, changed;
  // Paths are collected first because forget() erases from the hash being walked.
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    if (!listed.contains(it.key())) gone << it.key();
    else if (stampOf && stampOf(it.key()) != it->stamp) changed << it.key();
  }
  for (const QString &path : gone) forget(path);
  for (const QString &path : changed) forget(path);
  return changed;
}
