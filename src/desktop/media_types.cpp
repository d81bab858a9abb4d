#include "desktop/media_types.h"

const QStringList &mediaMimeTypes() {
  // Keep in step with MimeType= in data/navelta.desktop (the desktop tests compare the two).
  static const QStringList types = {
      "video/mp4",       "video/x-m4v",       "video/x-matroska", "video/x-msvideo", "video/avi",
      "video/quicktime", "video/x-ms-wmv",    "video/webm",       "video/mpeg",      "video/mp2t",
      "video/x-flv",     "video/ogg",         "audio/mpeg",       "audio/mp4",       "audio/x-m4a",
      "audio/x-wav",     "audio/wav",         "audio/flac",       "audio/x-flac",    "audio/ogg",
      "audio/x-vorbis+ogg", "audio/aac",      "audio/x-aac",      "audio/x-opus+ogg", "audio/x-aiff",
  };
  return types;
}
