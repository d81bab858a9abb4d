#pragma once
#include <QMap>
#include <QMutex>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace platform {

class SerialQueue;

// The per-user settings store: QSettings (organisation and application "NAVELTA") with
// registered defaults that answer for missing keys. The INI backend hands lists of numbers and
// booleans back as strings, so the typed readers convert. Used from the main thread.
//
// Reads and writes go to a copy in memory, read once from the file; the file is written on a
// serial queue of its own. QSettings' own write locks the file and flushes it to the disk twice
// (fdatasync); on a busy disk that took 30–300 ms, which on the main thread held up the pictures of
// segment looping at the position save of a jump. Changes made before a write runs are written
// together.
class Settings {
 public:
  static Settings &shared();

  void registerDefaults(const QVariantMap &defaults);
  bool contains(const QString &key) const;  // stored or registered
  bool boolValue(const QString &key) const;          // missing: false
  qint64 integerValue(const QString &key) const;     // missing: 0
  QVariantList listValue(const QString &key) const;  // missing: empty
  QVariantMap mapValue(const QString &key) const;    // missing: empty
  QVariant value(const QString &key) const;          // raw; registered default when missing
  void setValue(const QString &key, const QVariant &value);
  void remove(const QString &key);
  // Removes every key that begins with one of the prefixes: those held here now, and, when the
  // file is written, those the file holds then, written meanwhile by another player of the same
  // user. Keys set after this call stay.
  void removeByPrefix(const QStringList &prefixes);
  QStringList allKeys() const;  // stored keys plus registered defaults
  // Blocks until every change made so far is in the file (tests and quitting).
  void sync();

  // Converters for values that went through the INI format.
  static bool toBool(const QVariant &v);
  static qint64 toInteger(const QVariant &v, bool *ok = nullptr);

 private:
  Settings();
  ~Settings();
  void queueChange(const QString &key, const QVariant &value);  // invalid: a removal
  void queueWrite();  // with `pendingLock` held
  void writeChanges();  // on the queue

  QVariantMap values;  // the stored keys, as the file will hold them
  QVariantMap defaults;
  // Changes not yet handed to the file: a key with a value is set, one with an invalid QVariant
  // removed. Guarded by `pendingLock`; `writeQueued` while a write is queued that will take them.
  // `pendingPrefixes` go first, against the keys of the file: every change in `pending` was made
  // after them.
  QMutex pendingLock;
  QStringList pendingPrefixes;
  QMap<QString, QVariant> pending;
  bool writeQueued = false;
  std::unique_ptr<SerialQueue> writer;  // last: it finishes its writes before the rest goes
};

}  // namespace platform
