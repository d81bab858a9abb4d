#pragma once
#include <QFuture>
#include <QImage>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

// The on-disk cache of what the player learns about media files: probed facts ("info.json"),
// posters ("poster.jpg"), the preview step ("step") and hover-preview frames ("p/<ms>.jpg"), one
// entry folder per store key under the cache root. Nothing is kept in memory; every call goes to
// the file system, may run on any thread and reports failure only as an empty result.
//
// A store key is empty when there is none (not a local file, or its attributes are unreadable).
// Calls given an empty or malformed key read nothing and write nothing.
class MediaStore {
 public:
  // The process-wide store rooted at <GenericDataLocation>/NAVELTA/Media.
  static MediaStore &shared();

  // A store rooted elsewhere (tests). The root folder is created with its parents; a failure is
  // ignored and later writes fail quietly.
  explicit MediaStore(const QString &root);

  const QString &root() const { return rootPath; }

  // 40 lower-case hex digits: the first 20 bytes of SHA-256("<path>|<size>|<mtime seconds>").
  // Empty for anything but an existing local file.
  static QString keyForURL(const QUrl &url);
  // Whether text has the shape of a store key.
  static bool isKey(const QString &key);

  // The entry folder of a key, empty when the key is. With create set, makes "<key>/p" and its
  // parents; without, touches nothing and does not check for existence.
  QString folder(const QString &key, bool create) const;
  // Sets a folder's modification time (its recency) to now; failure ignored.
  static void touch(const QString &folder);

  // Encodes the image as JPEG (quality 74) into "<target>.<UUID>.part" beside the target, then
  // renames it over the target (no sync to the disk: the cache needs the rename's atomicity only). True when the target now holds the image; on
  // failure nothing of the write is left behind. The writer holds an exclusive flock on the
  // temporary file while it exists, which tells a live write from an abandoned one.
  static bool writeJPEG(const QImage &image, const QString &target);
  // Removes a temporary file that no writer holds any more (its writer died mid-write); false
  // when it is still being written, already gone or cannot be removed.
  static bool removeIfAbandoned(const QString &partPath);
  // Removes the abandoned temporary files of every entry (see removeIfAbandoned). Returns how
  // many were removed. Part of the pass that pruneInBackground starts.
  int removeStaleParts() const;
  // The temporary name writeJPEG uses for a target: a fresh upper-case UUID each call.
  static QString partPathFor(const QString &target);
  // The decoded image, or a null image when the file is missing or not an image.
  static QImage imageAt(const QString &path);

  // The "info.json" object of the key; refreshes the entry's recency only when one was read.
  std::optional<QJsonObject> infoForKey(const QString &key) const;
  QImage posterForKey(const QString &key) const;
  // Writes the poster (when not null) and then "info.json", the latter even if the poster failed.
  void saveInfo(const QJsonObject &info, const QImage &poster, const QString &key) const;

  // The stored step when "step" holds one of at least 1, else the step for the duration (about
  // 240 buckets, whole seconds, at least 1000 ms), which is then stored.
  qint64 previewStepForKey(const QString &key, qint64 durationMs) const;
  static qint64 stepForDuration(qint64 durationMs);
  // Bucket times of the frames in "<key>/p" (names ending in ".jpg", leading integer).
  QSet<qint64> previewBucketsForKey(const QString &key) const;
  QImage previewForKey(const QString &key, qint64 bucket) const;
  void savePreview(const QImage &image, const QString &key, qint64 bucket) const;

  // Pruning: once the entries take more than pruneTrigger bytes on disk, the least recently used
  // are deleted until they take less than pruneTarget.
  static constexpr qint64 pruneTrigger = 1073741824;  // 1 GiB
  static constexpr qint64 pruneTarget = 858993460;    // four fifths of it, rounded up

  struct PruneEntry {
    qint64 recency = 0;  // modification time in ns since the epoch; oldest sorts first
    qint64 size = 0;     // allocated bytes of everything below the entry
    QString path;
  };
  // The pruning rule. Calls remove for entries, oldest first (ties by path), while the total is
  // at least pruneTarget, and only when the total exceeds pruneTrigger at all. A failed removal
  // keeps its size in the total. Returns the total left.
  static qint64 prune(std::vector<PruneEntry> entries,
                      const std::function<bool(const PruneEntry &)> &remove);
  // The direct entries of a cache root (hidden ones skipped) with their recency and allocated
  // size. Symbolic links are never followed: a link counts as itself.
  static std::vector<PruneEntry> scan(const QString &root);
  // Deletes an entry and everything below it without following links; true on success.
  static bool removeEntry(const PruneEntry &entry);
  // One pruning pass over this store's root, on the calling thread. Returns the total left.
  qint64 pruneNow(const std::function<bool(const PruneEntry &)> &remove = removeEntry) const;
  // Runs removeStaleParts and then pruneNow on a background worker at idle priority and returns
  // at once. The future is only for callers that want to wait (tests); it is safe to drop.
  QFuture<void> pruneInBackground() const;

 private:
  QString rootPath;
};
