#pragma once
#include <QString>

namespace platform {

// The outcome of a move to the trash: the trashed file's path on success; on failure the
// system's description of the error (empty when there is none).
struct TrashResult {
  bool ok = false;
  QString trashedPath;
  QString error;
};

// Moves a file to the freedesktop trash (QFile::moveToTrash), and counts it as trashed only when
// it landed in a real trash: "Trash/files" under the data home, or ".Trash-<uid>/files" or
// ".Trash/<uid>/files" at the top of the file's volume, with a ".trashinfo" record that says
// where it came from. Qt reports success also when it could not set up the trash and moved the
// file into a "files" folder of the working directory instead, and when it could not write the
// record (a full disk); such a file is moved back to where it was (with the record written for it
// removed) and the move counts as failed, with the system's reason when there is one. The record
// is written anew with its path escaped as the trash format asks. When the file cannot be moved
// back, the error names where it is.
TrashResult moveToTrash(const QString &path);

// The "Path=" value of a trash record for the file at original: its absolute path, or its path
// from volumeRoot when given (a volume's own trash), percent-encoded byte by byte except "/".
QByteArray trashInfoPath(const QString &original, const QString &volumeRoot = {});

// Whether folder is the "files" folder of a trash that a file on the volume whose top is
// volumeRoot may go to, for the user uid with the data home dataHome (the home trash counts only
// when dataHome is an absolute path). Compared as canonical paths: folder must exist.
bool isTrashFilesFolder(const QString &folder, const QString &dataHome, const QString &volumeRoot, uint uid);

}  // namespace platform
