/*
 * Converts a media record to a flat JSON object and back; both directions must use the same member
 * names, and unusable numbers are read as 0 instead of reporting a failure.
 */
#include "media/media_info.h"

#include <QJsonValue>
#include <limits>

namespace {

// JSON numbers arrive as doubles; anything else, and anything that is not a whole number in
// range, reads as 0.
qint64 integerMember(const QJsonObject &object, const char *name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (!value.isDouble()) return 0;
  return value.toInteger(0);
}

quint32 dimensionMember(const QJsonObject &object, const char *name) {
  const qint64 value = integerMember(object, name);
  // Checked while still 64-bit because the cast would wrap: 4294967297 would become 1.
  if (value < 0 || value > qint64(std::numeric_limits<quint32>::max())) return 0;
  return quint32(value);
}

}  // namespace

QJsonObject MediaInfo::toJson() const {
  // The sizes are widened since a quint32 would be ambiguous among QJsonValue's constructors.
  return QJsonObject{
      {"duration", duration},
      {"width", qint64(width)},
      {"height", qint64(height)},
      {"codec", codec.isNull() ? QString("") : codec},
      {"bytes", bytes},
      {"video", hasVideo},
  };
}

MediaInfo MediaInfo::fromJson(const QJsonObject &object) {
  MediaInfo info;
  // A missing duration becomes 0, not the default -1; learntNothing() tests for below 1, so both
  // count as none.
  info.duration = integerMember(object, "duration");
  info.width = dimensionMember(object, "width");
  info.height = dimensionMember(object, "height");
  info.codec = object.value("codec").toString(QString(""));
  info.bytes = integerMember(object, "bytes");
  info.hasVideo = object.value("video").toBool(false);
  return info;
}
