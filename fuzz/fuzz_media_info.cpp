// The media store's "info.json" reading: the bytes are written as an entry's info.json, read back
// through MediaStore::infoForKey and turned into the facts the player shows (MediaInfo::fromJson).
#include "fuzz_support.h"
#include "media/media_info.h"
#include "media/media_store.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MediaStore store(fuzz::setUp() + "/media");
  static const QString key = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
  static const QString info = store.folder(key, true) + "/info.json";
  {
    QFile file(info);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
  }
  const std::optional<QJsonObject> object = store.infoForKey(key);
  if (!object) return 0;
  const MediaInfo facts = MediaInfo::fromJson(*object);
  // What was read writes back and reads again to the same facts.
  store.saveInfo(facts.toJson(), QImage(), key);
  const std::optional<QJsonObject> again = store.infoForKey(key);
  if (!again) abort();
  const MediaInfo round = MediaInfo::fromJson(*again);
  if (round.duration != facts.duration || round.width != facts.width || round.height != facts.height ||
      round.codec != facts.codec || round.bytes != facts.bytes || round.hasVideo != facts.hasVideo)
    abort();
  return 0;
}
