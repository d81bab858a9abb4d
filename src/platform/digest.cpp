/*
 * Hashes the bytes in one call; empty input also gives 64 digits.
 */
#include "digest.h"

#include <QCryptographicHash>

namespace platform {
QString sha256Hex(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
}  // namespace platform
