#include "download/output_reader.h"

#include "download/ytdlp_command.h"

#include <QStringDecoder>

namespace download {

QString OutputReader::feed(QByteArrayView bytes) {
  QString progress;
  while (!bytes.isEmpty()) {
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    const QByteArrayView piece = bytes.first(end);
    if (!overlong) {
      // Never hold more than lineLimit + 1 bytes: one byte past the limit is enough to know.
      partial.append(piece.first(qMin(piece.size(), lineLimit + 1 - partial.size())));
      if (partial.size() > lineLimit) {
        overlong = true;
        partial.clear();
      }
    }
    if (end == bytes.size()) break;  // the line goes on in the next piece
    if (!overlong) {
      const QString line = takeLine(partial);
      if (!line.isEmpty()) progress = line;
    }
    partial.clear();
    overlong = false;
    bytes = bytes.sliced(end + 1);
  }
  return progress;
}

QString OutputReader::finish() {
  QString progress;
  if (!overlong && !partial.isEmpty()) progress = takeLine(partial);
  partial.clear();
  overlong = false;
  return progress;
}

QString OutputReader::takeLine(QByteArrayView bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString line = utf8.decode(bytes);
  if (utf8.hasError()) return {};
  line = line.trimmed();
  if (line.startsWith(QLatin1String("FILE:"))) {
    savedFile = line.mid(5);
  } else if (line.startsWith(QLatin1String("ERROR:"))) {
    lastError = line;
  } else if (line.contains(QLatin1String(": error: ")) && isUsageError(line)) {
    lastUsageError = line;  // only for leaving out a refused option; never shown
  } else if (line.endsWith(QLatin1Char('%'))) {
    return line;
  }
  return {};
}

}  // namespace download
