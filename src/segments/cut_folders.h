#pragma once
#include <QString>
#include <QStringList>

// The folders the latest cuts wrote into, remembered in the settings store so that the temporary
// outputs of a cut whose process was killed (full-size "navelta-cut-*.part" files) go at the next
// start, not only with the next cut in the same folder.
namespace cutfolders {

inline constexpr char kSettingsKey[] = "cutFolders";
inline constexpr int kRemembered = 20;

// The remembered folders, newest first.
QStringList recent();
// Puts folder first (once), keeping at most kRemembered. Main thread, like every settings write.
void remember(const QString &folder);
// Removes the abandoned temporary outputs in each folder (PendingOutput::removeAbandoned: only
// files of that name pattern that no live cut holds). Blocking. Returns how many went.
int sweep(const QStringList &folders);
// Reads the remembered folders and sweeps them on a worker thread.
void sweepInBackground();

}  // namespace cutfolders
