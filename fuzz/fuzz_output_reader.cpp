// The yt-dlp line reader over arbitrary output, fed in pieces whose sizes come from the input.
// Beyond the sanitizers it checks the reader's promise never to hold more than lineLimit bytes.
#include "download/output_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size (1..256); the rest is the stream.
  const size_t piece = size_t(data[0]) + 1;
  const char *stream = reinterpret_cast<const char *>(data + 1);
  const size_t length = size - 1;
  download::OutputReader reader;
  for (size_t at = 0; at < length; at += piece) {
    const size_t n = length - at < piece ? length - at : piece;
    const QString progress = reader.feed(QByteArrayView(stream + at, qsizetype(n)));
    if (!progress.isEmpty() && !progress.endsWith(QLatin1Char('%'))) abort();
    if (reader.pendingBytes() > download::OutputReader::lineLimit + 1) abort();
  }
  const QString last = reader.finish();
  if (!last.isEmpty() && !last.endsWith(QLatin1Char('%'))) abort();
  if (reader.pendingBytes() != 0) abort();
  // Whatever was read is kept as trimmed single lines.
  for (const QString *text : {&reader.file(), &reader.error(), &reader.usageError()})
    if (text->contains(QLatin1Char('\n')) || text->contains(QLatin1Char('\r'))) abort();
  return 0;
}
