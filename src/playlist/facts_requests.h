#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What identifies one version of a file for its probed facts: its size and modification time.
// A file rewritten at the same path (a second cut to the same name, say) gets another stamp.
struct FileStamp {
  qint64 size = -1;     // -1: the file could not be read
  qint64 modified = 0;  // nanoseconds since the epoch
  bool operator==(const FileStamp &) const = default;
  static FileStamp of(const QString &path);
};

// The bookkeeping of asking for the media facts of playlist rows. A row asks when it comes on
// screen; at most `limit` requests run at once and the others wait. When a slot frees, the
// waiting paths whose rows have left the screen are dropped (they ask again when they come
// back), so the rows on screen are served first however far the list was scrolled.
//
// A path counts as asked (and is not asked again) while it stays listed and its file keeps the
// stamp it had when it was asked.
class FactsRequests {
 public:
  struct Ticket {
    QString path;
    quint64 id = 0;
  };

  explicit FactsRequests(int limit = 3) : maxRunning(limit) {}

  // A row showing `path` came on screen. Queues the path unless it is already asked with this
  // stamp. True when the path was asked before with another stamp: what was learnt is stale.
  bool shown(const QString &path, const FileStamp &stamp);
  // Whether the path is asked (waiting, running or answered) for its current stamp.
  bool asked(const QString &path) const { return entries.contains(path); }
  // The next request to send, if a slot is free. Waiting paths for which `onScreen` answers
  // false are dropped on the way and added to `dropped`.
  std::optional<Ticket> next(const std::function<bool(const QString &)> &onScreen, QStringList *dropped = nullptr);
  // The answer to a ticket arrived. True when it answers the path's current request; a ticket of
  // a path that was dropped, unlisted or asked again since answers nothing.
  bool answered(const Ticket &ticket);
  // Keeps only the listed paths, and of those only the ones whose file still has the stamp it
  // was asked with. Returns the paths forgotten for a new stamp. Running requests of forgotten
  // paths give up their slot (their answers are ignored).
  QStringList keep(const QSet<QString> &listed, const std::function<FileStamp(const QString &)> &stampOf);

  qsizetype count() const { return entries.size(); }  // asked paths
  int running() const { return busy; }
  qsizetype waiting() const { return queue.size(); }

 private:
  enum class Phase { Waiting, Running, Answered };
  struct Entry {
    FileStamp stamp;
    quint64 id = 0;
    Phase phase = Phase::Waiting;
  };
  void forget(const QString &path);

  int maxRunning;
  int busy = 0;
  quint64 lastId = 0;
  QHash<QString, Entry> entries;
  QList<QString> queue;  // waiting paths, oldest first
};
