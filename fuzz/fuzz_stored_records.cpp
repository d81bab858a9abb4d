// The per-file records as the settings store hands them back. The input is split at its first
// newline into the text of a "segments." value and of a "position." value; both are written into
// an INI file and parsed by QSettings exactly as the store would, put into the settings store and
// read back through seg::readSegments and watchedFraction with the rules applied after loading.
#include "fuzz_support.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_rules.h"

#include <QFile>
#include <QSettings>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const QString ini = fuzz::setUp() + "/records.ini";
  static const QString positionKey = mediaKey(QStringLiteral("/media/clip.mp4"));
  static const QString segmentsKey = segmentsKeyFor(positionKey);
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  const qsizetype cut = bytes.indexOf('\n');
  const QByteArray segmentsText = cut < 0 ? bytes : bytes.left(cut);
  const QByteArray positionText = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
  {
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    file.write("[General]\n" + segmentsKey.toLatin1() + "=" + segmentsText + "\n" + positionKey.toLatin1() + "=" +
               positionText + "\n");
  }
  QVariant segments, position;
  {
    QSettings parsed(ini, QSettings::IniFormat);
    segments = parsed.value(segmentsKey);
    position = parsed.value(positionKey);
  }
  platform::Settings &settings = platform::Settings::shared();
  settings.setValue(segmentsKey, segments);
  settings.setValue(positionKey, position);
  const QVariantList record = settings.listValue(positionKey);
  const seg::LoadedSegments loaded = seg::readSegments(settings, positionKey, true, record);
  for (const seg::Segment &s : loaded.segments)
    if (s.start < 0 || s.start >= s.end) abort();
  const seg::SegmentList merged = seg::normalizeSegments(loaded.segments);
  if (seg::segmentsTotal(merged) < 0) abort();
  const qint64 restore = record.isEmpty() ? -1 : platform::Settings::toInteger(record.at(0));
  const seg::LoadStart start = seg::loadStart(loaded.segments, loaded.on, restore);
  if (start.activeSegment >= 0 && !seg::validIndex(loaded.segments, start.activeSegment)) abort();
  for (const qint64 probed : {qint64(-1), qint64(0), qint64(60000)}) {
    const double watched = watchedFraction(record, probed);
    if (std::isnan(watched)) abort();
  }
  return 0;
}
