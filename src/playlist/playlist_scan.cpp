/*
 * Turns opened URLs and command-line arguments into playable file lists, and plans what happens
 * when a row is removed. Arguments become normalized URLs first; scanURLs() then expands folders,
 * filters by extension, sorts and removes duplicates. Nothing here keeps state between calls
 * except the fixed extension set.
 */
#include "playlist_scan.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

const QSet<QString> &supportedExtensions() {
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const QString &e : QStringLiteral("mp4 m4v mkv avi mov wmv webm mpg mpeg ts mts m2ts flv ogv mp3 m4a wav "
                                           "flac ogg aac opus aiff")
                                .split(' '))
      s.insert(e);
    return s;
  }();
  return set;
}

bool isSupportedMediaPath(const QString &path) {
  // Only the text after the last dot counts, in either case: "a.b.MKV" passes as "mkv". The file
  // itself is not opened.
  return supportedExtensions().contains(QFileInfo(path).suffix().toLower());
}

QUrl normalizedFileURL(const QUrl &url) {
  if (!url.isLocalFile()) return url;
  QString path = QDir::cleanPath(url.toLocalFile());
  // cleanPath() strips the trailing slash, which scanURLs() needs to tell a folder from a file, so
  // it is put back: "/a/../b/" becomes "/b/". The second test keeps the root from becoming "//".
  if (url.toLocalFile().endsWith('/') && !path.endsWith('/')) path += '/';
  return QUrl::fromLocalFile(path);
}

void sortNaturally(QList<QUrl> &urls) {
  // An explicit locale: the POSIX locale of a bare session would turn numeric mode off.
  QCollator collator(QLocale::system().language() == QLocale::C ? QLocale(QLocale::English) : QLocale::system());
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Numeric mode puts "2.mp4" before "10.mp4". The stable sort leaves paths that compare equal,
  // such as ones differing only in case, in their incoming order.
  std::stable_sort(urls.begin(), urls.end(), [&](const QUrl &a, const QUrl &b) {
    return collator.compare(a.toLocalFile(), b.toLocalFile()) < 0;
  });
}

static void appendUnique(QList<QUrl> &list, QSet<QUrl> &seen, const QUrl &u) {
  if (seen.contains(u)) return;
  seen.insert(u);
  list.append(u);
}

ScanResult scanURLs(const QList<QUrl> &urls) {
  ScanResult r;
  QList<QUrl> toScan = urls;
  if (urls.size() == 1) {
    const QUrl f = normalizedFileURL(urls.first());
    if (f.isLocalFile() && isSupportedMediaPath(f.toLocalFile()) && !f.toLocalFile().endsWith('/')) {
      r.single = f;
      r.singleFile = true;
      // One media file opens its whole folder: "/m/b.mp4" scans "/m", without subfolders. The file
      // need not turn up in that scan, so callers must take it from r.single as well.
      toScan = {QUrl::fromLocalFile(QFileInfo(f.toLocalFile()).absolutePath())};
    }
  }
  // Shared by all inputs, so a file given both directly and through its folder appears once, at
  // its first place.
  QSet<QUrl> seen;
  for (const QUrl &u : toScan) {
    // A URL that is not local leaves the path empty and falls through both branches.
    const QString path = u.isLocalFile() ? u.toLocalFile() : QString();
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
      QList<QUrl> folder;
      QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot,
                      r.singleFile ? QDirIterator::NoIteratorFlags : QDirIterator::Subdirectories);
      while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!fi.isFile() || !isSupportedMediaPath(fi.fileName())) continue;
        folder.append(QUrl::fromLocalFile(QDir::cleanPath(fi.filePath())));
      }
      // Sorted per folder, so the order in which the inputs were given is kept between them.
      sortNaturally(folder);
      for (const QUrl &f : folder) appendUnique(r.found, seen, f);
    } else if (u.isLocalFile() && isSupportedMediaPath(path)) {
      appendUnique(r.found, seen, normalizedFileURL(u));
    }
  }
  return r;
}

// Checks only the form of each argument, not the disk, and lets URLs with other schemes through.
// Relative paths are resolved against workingDirectory.
QList<QUrl> urlsFromArguments(const QStringList &arguments, const QString &workingDirectory) {
  QList<QUrl> out;
  for (const QString &a : arguments) {
    if (a.isEmpty()) continue;
    QUrl u;
    if (a.startsWith("file:", Qt::CaseInsensitive)) u = QUrl(a);
    else if (a.contains("://")) u = QUrl(a);
    else u = QUrl::fromLocalFile(QDir(workingDirectory).absoluteFilePath(a));
    if (u.isValid()) out.append(normalizedFileURL(u));
  }
  return out;
}

// Each non-empty argument ends up as either one URL or one problem, so a bad argument does not
// stop the others.
ArgumentCheck checkOpenArguments(const QStringList &arguments, const QString &workingDirectory) {
  ArgumentCheck check;
  const auto refuse = [&check](const QString &argument, const char *reason) {
    check.problems << QStringLiteral("'%1': %2").arg(argument, QLatin1String(reason));
  };
  for (const QString &argument : arguments) {
    if (argument.isEmpty()) continue;
    QString path;
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || argument.contains(QLatin1String("://"))) {
      QUrl url(argument, QUrl::StrictMode);
      if (url.host() == QLatin1String("localhost")) url.setHost(QString());
      if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
        refuse(argument, "only files and folders on this computer can be opened");
        continue;
      }
      path = url.toLocalFile();
      if (!QDir::isAbsolutePath(path)) {
        refuse(argument, "not an absolute file address");
        continue;
      }
    } else if (QDir::isAbsolutePath(argument)) {
      path = argument;
    } else if (QDir::isAbsolutePath(workingDirectory)) {
      path = QDir(workingDirectory).absoluteFilePath(argument);
    } else {
      refuse(argument, "a relative path without a working folder");
      continue;
    }
    // QFileInfo follows symbolic links: a link counts as what it points to, a dangling one as missing.
    const QFileInfo info(path);
    if (!info.exists()) {
      refuse(argument, "no such file or folder");
    } else if (!info.isDir() && !info.isFile()) {
      refuse(argument, "not a regular file or folder");
    } else {
      check.urls << normalizedFileURL(QUrl::fromLocalFile(path));
    }
  }
  return check;
}

// With 5 rows and index 3, removing row 1 moves the index to 2, and removing row 3 gives -1 with
// loadRow 3, the file that followed. If the last row, 4, was current, loadRow is capped at 3. A
// row out of range leaves the index as it was.
RemovalPlan planRemoval(qint64 count, qint64 index, qint64 row) {
  RemovalPlan p;
  p.newIndex = index;
  if (row < 0 || row >= count) return p;
  p.removedCurrent = (row == index);
  if (row < index) p.newIndex = index - 1;
  else if (row == index) p.newIndex = -1;
  const qint64 remaining = count - 1;
  // Also applies when no row was current before, so removing a row then still picks one to load.
  if (p.newIndex == -1 && remaining > 0) p.loadRow = std::min(row, remaining - 1);
  p.emptied = remaining == 0;
  return p;
}
