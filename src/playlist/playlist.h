#pragma once
#include "media/media_info.h"
#include "playlist/facts_requests.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>
#include <memory>

// The paths of all listed files, read by probing workers to drop requests for files that left the
// list. Workers capture the shared object, never the playlist or the player.
class WantedPaths {
 public:
  bool contains(const QString &path) const {
    QMutexLocker g(&lock);
    return paths.contains(path);
  }
  void replace(QSet<QString> next) {
    QMutexLocker g(&lock);
    paths = std::move(next);
  }

 private:
  mutable QMutex lock;
  QSet<QString> paths;
};

// The list of files, the current item, auto-next and the probed facts of the listed files.
class Playlist {
 public:
  QList<QUrl> files;
  qint64 index = -1;
  bool autoNext = true;
  QHash<QString, MediaInfo> infos;  // probed facts by file path, of the file's stamp when asked
  FactsRequests requests;           // paths whose facts were asked for, and the waiting ones
  const std::shared_ptr<WantedPaths> wanted = std::make_shared<WantedPaths>();

  qint64 count() const { return files.size(); }
  bool validRow(qint64 row) const { return row >= 0 && row < files.size(); }
  QUrl current() const { return validRow(index) ? files.at(index) : QUrl(); }

  // Appends the files not listed yet, in order; with `replace` the list starts empty. Answers the
  // row of `focus` afterwards (-1 when it is not listed). Linear in the sizes of both lists.
  qint64 merge(const QList<QUrl> &found, bool replace, const QUrl &focus);
  // Brings `wanted`, `requests` and `infos` in line with the listed files (after every change of
  // the list). Facts of a file that was rewritten since they were asked (its size or
  // modification time differ; one stat per asked file) are forgotten, to be asked again.
  void listChanged();
  // The first row listing the path, -1 when none.
  qint64 rowOf(const QString &path) const;
  // The probed duration of a listed file, 0 when unknown.
  qint64 probedDuration(const QString &path) const;
};
