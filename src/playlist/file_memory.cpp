/*
 * Reads and writes position records in the shared settings store, doing neither while the memory
 * is off.
 */
#include "playlist/file_memory.h"

#include "platform/settings.h"
#include "playlist/memory_keys.h"

QVariantList FileMemory::record() const {
  if (!remember || key.isEmpty()) return {};
  return platform::Settings::shared().listValue(key);
}

void FileMemory::save(qint64 position, qint64 length) const {
  if (!remember || key.isEmpty()) return;
  const QVariantList record = positionRecord(position, length);
  if (!record.isEmpty()) platform::Settings::shared().setValue(key, record);
}

double FileMemory::watchedFraction(const QUrl &url, qint64 probedDuration) const {
  if (!remember) return 0;
  return ::watchedFraction(platform::Settings::shared().listValue(mediaKey(url.toLocalFile())), probedDuration);
}

void FileMemory::setRemember(bool on) {
  remember = on;
  auto &settings = platform::Settings::shared();
  settings.setValue("remember", remember);
  // The switch is stored under "remember", which begins with neither prefix and so outlives this
  // removal. `key` stays set, so switching back on lets save() record the loaded file again.
  if (!remember) settings.removeByPrefix(memoryKeyPrefixes());
}
