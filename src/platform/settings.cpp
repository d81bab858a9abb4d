/*
 * Layers two sources behind one lookup: the persistent store answers first, then the registered
 * defaults. Writes and removals touch only the store, so removing a key brings its default back
 * into view. The typed readers all fetch through value() and then convert, because a number or
 * flag may come back as text.
 */
#include "settings.h"

namespace platform {

Settings &Settings::shared() {
  static Settings instance;
  return instance;
}

Settings::Settings() : store(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA")) {}

void Settings::registerDefaults(const QVariantMap &d) {
  for (auto it = d.begin(); it != d.end(); ++it) defaults.insert(it.key(), it.value());
}

bool Settings::contains(const QString &key) const { return store->contains(key) || defaults.contains(key); }

QVariant Settings::value(const QString &key) const {
  if (store->contains(key)) return store->value(key);
  return defaults.value(key);
}

// Text is true only as "true", "yes" (in either case) or a non-zero whole number, so "no", "0" and
// "1.5" are false. QVariant's own conversion would take "no" as true.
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
      // Text that is no whole number is tried as a decimal and cut towards zero: "12.7" gives 12.
      // The range test keeps the cast within qint64 and also rejects NaN, which fails both
      // comparisons.
      const double d = s.toDouble(&good);
      if (good && d >= -9.2e18 && d <= 9.2e18) n = qint64(d);
      else good = false;
    }
  } else if (v.typeId() == QMetaType::Bool) {
    n = v.toBool() ? 1 : 0;
    good = true;
  } else if (v.canConvert<qlonglong>()) {
    n = v.toLongLong(&good);
  }
  if (ok) *ok = good;
  // Failure reads as 0, so only ok tells it from a real 0.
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
  if (v.typeId() == QMetaType::QStringList) {
    QVariantList out;
    // The elements stay text; callers wanting numbers pass them through toInteger().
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

void Settings::setValue(const QString &key, const QVariant &v) { store->setValue(key, v); }

void Settings::remove(const QString &key) { store->remove(key); }

QStringList Settings::allKeys() const {
  QStringList keys = store->allKeys();
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    if (!keys.contains(it.key())) keys << it.key();
  return keys;
}

void Settings::sync() { store->sync(); }

}  // namespace platform
