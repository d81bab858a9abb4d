#pragma once
#include <QString>
#include <QStringList>
#include <QVariantList>

// "position." and the lower-case hex SHA-256 of the path's UTF-8 bytes.
QString mediaKey(const QString &path);
// The same key with the prefix "segments.".
QString segmentsKeyFor(const QString &mediaKey);

// The stored position record (s, -1, -1, L): s is 0 when p lies within the last 1500 ms.
// Empty when nothing is to be stored (p < 0 or L <= 0).
QVariantList positionRecord(qint64 position, qint64 length);

// Watched share of a file from its record; `probedDuration` stands in for a missing length.
double watchedFraction(const QVariantList &record, qint64 probedDuration);

// Whether a settings key belongs to the per-file memory.
bool isMemoryKey(const QString &key);
QStringList memoryKeyPrefixes();  // "position." and "segments."
