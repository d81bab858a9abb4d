/*
 * Turns times, byte counts and picture sizes into short display text, using stateless functions
 * that choose a format by threshold.
 */
#include "formats.h"

#include <algorithm>

QString timeText(qint64 ms) {
  const qint64 t = std::max<qint64>(ms, 0);
  const qint64 seconds = t / 1000;
  // 3,599,999 ms gives "59:59"; one more gives "1:00:00".
  if (t < 3600000) return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
  return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

QString sizeText(qint64 bytes) {
  const double b = double(bytes);
  if (bytes >= 1000000000) return QString::asprintf("%.1fGB", b / 1e9);
  if (bytes >= 10000000) return QString::asprintf("%.0fMB", b / 1e6);
  if (bytes >= 1000000) return QString::asprintf("%.1fMB", b / 1e6);
  return QString::asprintf("%.0fKB", std::max(b / 1e3, 1.0));  // never below 1KB
}

QString resolutionBadge(int width, int height) {
  // Sorting the sides makes portrait and landscape agree: 1080 × 1920 is "1080p" too.
  const int s = std::min(width, height);
  const int l = std::max(width, height);
  // Either side suffices: 3840 × 1600 is "4K" by its long side.
  if (s > 1999 || l > 3799) return "4K";
  if (s > 1399) return "1440p";
  if (s > 999) return "1080p";
  if (s > 699) return "720p";
  return QString::asprintf("%up", unsigned(s));
}
