/*
 * Keeps a newest-first list of folders in the settings store and hands each one to PendingOutput,
 * which removes the abandoned outputs there.
 */
#include "segments/cut_folders.h"

#include "platform/settings.h"
#include "segments/export_session.h"

#include <QDir>
#include <QThreadPool>

namespace cutfolders {

QStringList recent() {
  QStringList folders;
  for (const QVariant &v : platform::Settings::shared().listValue(kSettingsKey)) {
    const QString folder = v.toString();
    if (QDir::isAbsolutePath(folder) && !folders.contains(folder)) folders << folder;
  }
  return folders;
}

void remember(const QString &folder) {
  if (!QDir::isAbsolutePath(folder)) return;
  // Cleaned before the comparison, so "/v/a/" and "/v/a" count as one folder.
  const QString clean = QDir::cleanPath(folder);
  QStringList folders = recent();
  // A known folder moves to the front: with A, B stored, remembering B gives B, A.
  folders.removeAll(clean);
  folders.prepend(clean);
  QVariantList stored;
  for (const QString &f : folders.mid(0, kRemembered)) stored << f;
  platform::Settings::shared().setValue(kSettingsKey, stored);
}

int sweep(const QStringList &folders) {
  int removed = 0;
  for (const QString &folder : folders) removed += PendingOutput::removeAbandoned(folder);
  return removed;
}

void sweepInBackground() {
  const QStringList folders = recent();
  if (folders.isEmpty()) return;
  // The list was read on the calling thread and is captured by value, so the task itself reads no
  // settings.
  QThreadPool::globalInstance()->start([folders] { sweep(folders); });
}

}  // namespace cutfolders
