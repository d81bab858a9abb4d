/*
 * Builds and recognises the settings keys of the per-file memory, and packs a playback position
 * into a record or turns one into a share.
 */
#include "memory_keys.h"

#include "platform/digest.h"
#include "platform/settings.h"

QString mediaKey(const QString &path) { return "position." + platform::sha256Hex(path.toUtf8()); }

QString segmentsKeyFor(const QString &key) {
  // 9 is the length of "position."; a key without that prefix gives an empty string.
  return key.startsWith("position.") ? "segments." + key.mid(9) : QString();
}

QVariantList positionRecord(qint64 p, qint64 length) {
  if (p < 0 || length <= 0) return {};
  // With a length of 100000, position 98499 is kept and 98500 becomes 0; a length of 1500 or less
  // always records 0.
  const qint64 s = p < length - 1500 ? p : 0;
  return {QVariant::fromValue<qint64>(s), QVariant::fromValue<qint64>(-1), QVariant::fromValue<qint64>(-1),
          QVariant::fromValue<qint64>(length)};
}

double watchedFraction(const QVariantList &record, qint64 probedDuration) {
  if (record.isEmpty()) return 0;
  const double p = double(platform::Settings::toInteger(record.at(0)));
  const double length = record.size() > 3 ? double(platform::Settings::toInteger(record.at(3))) : double(probedDuration);
  return length > 0 ? p / length : 0;
}

QStringList memoryKeyPrefixes() { return {QStringLiteral("position."), QStringLiteral("segments.")}; }

bool isMemoryKey(const QString &key) { return key.startsWith("position.") || key.startsWith("segments."); }
