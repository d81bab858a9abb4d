#pragma once
#include <QString>
#include <QUrl>
#include <QVariantList>

// The per-file memory switch and the key of the loaded file's records in the settings store.
class FileMemory {
 public:
  bool remember = true;
  QString key;  // media key of the loaded file; empty when none

  // The loaded file's stored position record; empty when nothing is stored or memory is off.
  QVariantList record() const;
  // Stores the position record of the loaded file (nothing when memory is off or nothing is loaded).
  void save(qint64 position, qint64 length) const;
  // Watched share of a listed file (0 when memory is off).
  double watchedFraction(const QUrl &url, qint64 probedDuration) const;
  // Turns the memory on or off and stores the switch; off forgets every file's records.
  void setRemember(bool on);
};
