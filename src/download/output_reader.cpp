#include "download/output_reader.h"

#include "download/ytdlp_command.h"

#include <QJsonArray>
#include <QJsonDocument>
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
    const QString value = line.mid(5);
    if (!value.startsWith(QLatin1Char('"'))) {
      savedFile = value;
    } else {
      // A JSON string: the path with its line breaks and spaces escaped, whole on one line.
      const QJsonDocument doc = QJsonDocument::fromJson("[" + value.toUtf8() + "]");
      if (doc.isArray() && doc.array().size() == 1 && doc.array().at(0).isString())
        savedFile = doc.array().at(0).toString();
    }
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
