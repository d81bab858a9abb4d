#pragma once
#include <QByteArray>
#include <QString>

namespace platform {
// Lower-case hexadecimal SHA-256 of the bytes.
QString sha256Hex(const QByteArray &bytes);
}
