#pragma once
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

// The 22 lower-case extensions of media files the playlist accepts.
const QSet<QString> &supportedExtensions();
// Whether a path's lower-cased extension is supported (nothing else is consulted).
bool isSupportedMediaPath(const QString &path);
// A file URL with "." and ".." removed from its path; other URLs unchanged.
QUrl normalizedFileURL(const QUrl &url);
// Finder-style order: case-insensitive, runs of digits by value.
void sortNaturally(QList<QUrl> &urls);

// What one addition found: the media files in order without duplicates, and for the single-file
// case the file to play.
struct ScanResult {
  QList<QUrl> found;
  QUrl single;      // the one file handed over (single-file case)
  bool singleFile = false;
};

// Expands folders (skipping hidden entries; recursive unless a single file was handed over, which
// lists only its own folder), keeps supported files and orders each folder naturally. Runs on the
// scan queue: touches only the file system.
ScanResult scanURLs(const QList<QUrl> &urls);

// Turns command-line arguments (paths or file:// URIs) into file URLs.
QList<QUrl> urlsFromArguments(const QStringList &arguments, const QString &workingDirectory);

// What a command line may open: the program's own, and the one a second launch hands over to the
// running player (which checks it again itself, since anything on the session bus can send one).
// Accepted are existing files and folders of this machine, as paths (relative ones against the
// working folder, which must be absolute) or file:// URIs without a remote host. Refused, each
// with one line in `problems` ("'<argument>': <reason>"): paths that do not exist, things that are
// neither a regular file nor a folder (FIFOs, sockets, devices: opening them can block or never
// end), other URL schemes and remote file URLs. Empty arguments are skipped. Extensions are not
// looked at here: the playlist does that, as for every other way in.
struct ArgumentCheck {
  QList<QUrl> urls;  // normalised file URLs, in the order given
  QStringList problems;
};
ArgumentCheck checkOpenArguments(const QStringList &arguments, const QString &workingDirectory);

// Row removal: the new current index and the row to load afterwards (-1 none).
struct RemovalPlan {
  qint64 newIndex = -1;
  qint64 loadRow = -1;
  bool removedCurrent = false;
  bool emptied = false;
};
RemovalPlan planRemoval(qint64 count, qint64 index, qint64 row);
