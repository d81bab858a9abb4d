/*
 * Keeps stored values and registered defaults in memory and answers reads from there, without
 * touching the file. A change updates the stored map at once and is also noted as pending; a
 * queued task later carries everything pending to the file on the writer's thread. The two threads
 * share the pending data and its flag under one lock. Values set in this run keep their type while
 * those read from the file may be strings, so the typed readers accept both.
 */
#include "settings.h"

#include "serial_queue.h"

namespace platform {

// The first call builds the instance and so reads the whole file on the calling thread.
Settings &Settings::shared() {
  static Settings instance;
  return instance;
}

namespace {
std::unique_ptr<QSettings> openStore() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
}

bool startsWithAny(const QString &key, const QStringList &prefixes) {
  for (const QString &p : prefixes)
    if (key.startsWith(p)) return true;
  return false;
}
}  // namespace

Settings::Settings() : writer(std::make_unique<SerialQueue>("org.navelta.player.settings")) {
  const std::unique_ptr<QSettings> store = openStore();
  for (const QString &key : store->allKeys()) values.insert(key, store->value(key));
}

// The writer's destructor lets a queued write finish: changes made just before the end of the
// program still reach the file.
Settings::~Settings() = default;

void Settings::writeChanges() {
  QStringList prefixes;
  QMap<QString, QVariant> changes;
  {
    QMutexLocker g(&pendingLock);
    prefixes.swap(pendingPrefixes);
    changes.swap(pending);
    // Cleared under the same lock that takes the changes: a change arriving later finds it false
    // and queues another task. Cleared after the write, it would leave such a change without one.
    writeQueued = false;
  }
  if (changes.isEmpty() && prefixes.isEmpty()) return;
  // Made on this thread and used only here; QSettings objects on the same file in different
  // threads are safe.
  const std::unique_ptr<QSettings> store = openStore();
  if (!prefixes.isEmpty())
    for (const QString &key : store->allKeys())
      if (startsWithAny(key, prefixes)) store->remove(key);
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    if (it.value().isValid()) store->setValue(it.key(), it.value());
    else store->remove(it.key());
  }
  store->sync();
}

void Settings::queueChange(const QString &key, const QVariant &v) {
  QMutexLocker g(&pendingLock);
  pending.insert(key, v);
  queueWrite();
}

void Settings::queueWrite() {
  if (writeQueued) return;
  writeQueued = true;
  writer->async([this] { writeChanges(); });
}

void Settings::removeByPrefix(const QStringList &prefixes) {
  if (prefixes.isEmpty()) return;
  values.removeIf([&](const auto &it) { return startsWithAny(it.key(), prefixes); });
  QMutexLocker g(&pendingLock);
  // Changes waiting for the file that the removal covers are superseded by it.
  pending.removeIf([&](const auto &it) { return startsWithAny(it.key(), prefixes); });
  for (const QString &p : prefixes)
    if (!pendingPrefixes.contains(p)) pendingPrefixes << p;
  queueWrite();
}

// Each change has queued a task or joined one still waiting, so once the queue is idle nothing is
// pending.
void Settings::sync() { writer->drain(); }

void Settings::registerDefaults(const QVariantMap &d) {
  for (auto it = d.begin(); it != d.end(); ++it) defaults.insert(it.key(), it.value());
}

bool Settings::contains(const QString &key) const { return values.contains(key) || defaults.contains(key); }

QVariant Settings::value(const QString &key) const {
  const auto it = values.constFind(key);
  if (it != values.cend()) return *it;
  return defaults.value(key);
}

// Text counts as true for "true", "yes" or a nonzero whole number, whatever its case and outer
// spaces: " TRUE " and "2" are true, "0", "on" and "1.5" are false.
bool Settings::toBool(const QVariant &v) {
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    if (s == "true" || s == "yes") return true;
    bool ok = false;
    const qint64 n = s.toLongLong(&ok);
    return ok && n != 0;
  }
  return v.toBool();
}

qint64 Settings::toInteger(const QVariant &v, bool *ok) {
  bool good = false;
  qint64 n = 0;
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed();
    n = s.toLongLong(&good);
    if (!good) {
      const double d = s.toDouble(&good);
      // Text that is no whole number is read as a decimal and cut towards zero: "1e3" gives 1000,
      // "2.9" gives 2. The bounds lie just inside the 64-bit range, because converting a double
      // beyond it is undefined; NaN fails the comparisons as well.
      if (good && d >= -9.2e18 && d <= 9.2e18) n = qint64(d);
      else good = false;
    }
  } else if (v.typeId() == QMetaType::Bool) {
    n = v.toBool() ? 1 : 0;
    good = true;
  } else if (v.canConvert<qlonglong>()) {
    n = v.toLongLong(&good);
  }
  // A failed conversion returns 0, which only `ok` tells apart from a real 0.
  if (ok) *ok = good;
  return good ? n : 0;
}

bool Settings::boolValue(const QString &key) const {
  const QVariant v = value(key);
  return v.isValid() && toBool(v);
}

qint64 Settings::integerValue(const QString &key) const {
  const QVariant v = value(key);
  return v.isValid() ? toInteger(v) : 0;
}

QVariantList Settings::listValue(const QString &key) const {
  const QVariant v = value(key);
  if (v.typeId() == QMetaType::QVariantList) return v.toList();
  // A list of text is rewrapped so that callers get one list type; a value of any other type gives
  // an empty list.
  if (v.typeId() == QMetaType::QStringList) {
    QVariantList out;
    for (const QString &s : v.toStringList()) out << s;
    return out;
  }
  return {};
}

QVariantMap Settings::mapValue(const QString &key) const {
  const QVariant v = value(key);
  if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
  return {};
}

void Settings::setValue(const QString &key, const QVariant &v) {
  if (!v.isValid()) {  // QSettings stores an invalid value as such; here it would read as a removal
    remove(key);
    return;
  }
  values.insert(key, v);
  queueChange(key, v);
}

// Reads fall back to a registered default from here on; the invalid QVariant makes writeChanges()
// delete the key from the file too.
void Settings::remove(const QString &key) {
  values.remove(key);
  queueChange(key, QVariant());
}

// Stored keys come first, in key order, then the defaults that have no stored value, so no key
// appears twice.
QStringList Settings::allKeys() const {
  QStringList keys = values.keys();
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    if (!keys.contains(it.key())) keys << it.key();
  return keys;
}

}  // namespace platform
