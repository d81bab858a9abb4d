#include "media/media_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The leading decimal integer of a text, the way strtoll reads it: optional blanks and sign,
// then digits; no digits reads as 0.
qint64 leadingInteger(const QByteArray &text) {
  return std::strtoll(text.constData(), nullptr, 10);
}

// Replaces a whole small file atomically (temporary file in the same folder, then rename).
bool writeWhole(const QString &path, const QByteArray &bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

QString bucketName(qint64 bucket) { return QString::number(bucket) + QStringLiteral(".jpg"); }

}  // namespace

MediaStore &MediaStore::shared() {
  // Never destroyed: a worker that outlives the quit's bounded wait (stuck in the engine) may
  // still reach it while the static destructors run.
  static MediaStore *store =
      new MediaStore(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/NAVELTA/Media");
  return *store;
}

MediaStore::MediaStore(const QString &root) : rootPath(root) {
  if (!rootPath.isEmpty()) QDir().mkpath(rootPath);
}

QString MediaStore::keyForURL(const QUrl &url) {
  if (!url.isLocalFile()) return {};
  QString path = url.toLocalFile();
  if (path.isEmpty()) return {};
  if (QDir::isRelativePath(path)) path = QDir::current().absoluteFilePath(path);

  // stat follows a symbolic link to the media file itself, so rewriting the file behind a
  // link changes the key as it does for the file reached directly.
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  const double seconds = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
  char tail[64];
  std::snprintf(tail, sizeof tail, "|%llu|%.0f", (unsigned long long)st.st_size, seconds);

  const QByteArray digest =
      QCryptographicHash::hash(path.toUtf8() + tail, QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.left(20).toHex());
}

bool MediaStore::isKey(const QString &key) {
  if (key.size() != 40) return false;
  for (const QChar c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

QString MediaStore::folder(const QString &key, bool create) const {
  // Only well-formed keys name a folder, so no text can reach outside the cache root.
  if (rootPath.isEmpty() || !isKey(key)) return {};
  const QString path = rootPath + '/' + key;
  if (create) QDir().mkpath(path + "/p");
  return path;
}

void MediaStore::touch(const QString &folder) {
  if (folder.isEmpty()) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0);
}

QString MediaStore::partPathFor(const QString &target) {
  return target + '.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".part";
}

bool MediaStore::writeJPEG(const QImage &image, const QString &target) {
  if (image.isNull() || target.isEmpty()) return false;
  const QString part = partPathFor(target);

  QFile file(part);
  // NewOnly: the name is fresh, so never open (and later delete) somebody else's file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  // Held until the file is closed: the start-up sweep removes only the temporary files nobody
  // holds, which are those of a process that died while writing them.
  ::flock(file.handle(), LOCK_EX);
  QImageWriter writer(&file, "jpg");
  writer.setQuality(74);
  // Readers see the old file or the whole new one: the rename is atomic. The bytes are not
  // synced to the disk first; a frame lost to a power failure (an empty or torn file under its
  // name) reads as no image and is made again, while a sync per frame would stall every write
  // behind whatever else the disk is doing.
  const bool written = writer.canWrite() && writer.write(image) && file.flush() &&
                       file.error() == QFileDevice::NoError;
  const bool renamed = written && ::rename(QFile::encodeName(part).constData(),
                                           QFile::encodeName(target).constData()) == 0;
  file.close();
  if (!renamed) {
    QFile::remove(part);
    return false;
  }
  return true;
}

bool MediaStore::removeIfAbandoned(const QString &partPath) {
  const QByteArray path = QFile::encodeName(partPath);
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A writer holds its lock until it has renamed or removed the file; a lock we can take means
  // the writer is gone. The name is checked again under the lock: a writer that finished in
  // the meantime has renamed this very file to its target, which must stay.
  bool removed = false;
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
      held.st_ino == named.st_ino && held.st_dev == named.st_dev)
    removed = ::unlink(path.constData()) == 0;
  ::close(fd);
  return removed;
}

int MediaStore::removeStaleParts() const {
  if (rootPath.isEmpty()) return 0;
  int removed = 0;
  const QDir root(rootPath);
  for (const QString &key : root.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
    if (!isKey(key)) continue;
    for (const QString &sub : {key, key + "/p"}) {
      if (QFileInfo(root.filePath(sub)).isSymLink()) continue;  // never sweep outside the cache
      const QDir dir(root.filePath(sub));
      for (const QString &name : dir.entryList({"*.part"}, QDir::Files | QDir::Hidden | QDir::System))
        if (removeIfAbandoned(dir.filePath(name))) ++removed;
    }
  }
  return removed;
}

QImage MediaStore::imageAt(const QString &path) {
  if (path.isEmpty()) return {};
  return QImage(path);
}

std::optional<QJsonObject> MediaStore::infoForKey(const QString &key) const {
  const QString dir = folder(key, false);
  if (dir.isEmpty()) return std::nullopt;
  QFile file(dir + "/info.json");
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  touch(dir);
  return document.object();
}

QImage MediaStore::posterForKey(const QString &key) const {
  const QString dir = folder(key, false);
  return dir.isEmpty() ? QImage() : imageAt(dir + "/poster.jpg");
}

void MediaStore::saveInfo(const QJsonObject &info, const QImage &poster, const QString &key) const {
  const QString dir = folder(key, true);
  if (dir.isEmpty()) return;
  if (!poster.isNull()) writeJPEG(poster, dir + "/poster.jpg");
  writeWhole(dir + "/info.json", QJsonDocument(info).toJson(QJsonDocument::Compact));
}

qint64 MediaStore::stepForDuration(qint64 durationMs) {
  const qint64 share = durationMs / 240;
  const qint64 seconds = ((share + 999) / 1000) * 1000;
  return seconds > 1000 ? seconds : 1000;
}

qint64 MediaStore::previewStepForKey(const QString &key, qint64 durationMs) const {
  const QString dir = folder(key, true);
  if (!dir.isEmpty()) {
    QFile file(dir + "/step");
    const qint64 stored = file.open(QIODevice::ReadOnly) ? leadingInteger(file.readAll()) : 0;
    if (stored >= 1) return stored;
  }
  const qint64 step = stepForDuration(durationMs);
  if (!dir.isEmpty()) {
    writeWhole(dir + "/step", QByteArray::number(step));
    touch(dir);
  }
  return step;
}

QSet<qint64> MediaStore::previewBucketsForKey(const QString &key) const {
  const QString dir = folder(key, false);
  if (dir.isEmpty()) return {};
  QSet<qint64> buckets;
  const QStringList names = QDir(dir + "/p").entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString &name : names)
    if (name.endsWith(QLatin1String(".jpg"))) buckets.insert(leadingInteger(name.chopped(4).toUtf8()));
  return buckets;
}

QImage MediaStore::previewForKey(const QString &key, qint64 bucket) const {
  const QString dir = folder(key, false);
  return dir.isEmpty() ? QImage() : imageAt(dir + "/p/" + bucketName(bucket));
}

void MediaStore::savePreview(const QImage &image, const QString &key, qint64 bucket) const {
  const QString dir = folder(key, true);
  if (dir.isEmpty()) return;
  writeJPEG(image, dir + "/p/" + bucketName(bucket));
}
