#pragma once
#include <QMutex>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace platform {

// The per-user settings store: QSettings (organisation and application "NAVELTA") with
// registered defaults that answer for missing keys. The INI backend hands lists of numbers and
// booleans back as strings, so the typed readers convert. Used from the main thread.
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
  QStringList allKeys() const;  // stored keys plus registered defaults
  void sync();

  // Converters for values that went through the INI format.
  static bool toBool(const QVariant &v);
  static qint64 toInteger(const QVariant &v, bool *ok = nullptr);

 private:
  Settings();
  std::unique_ptr<QSettings> store;
  QVariantMap defaults;
};

}  // namespace platform
