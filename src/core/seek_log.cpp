/*
 * Turns the engine's log into a seek trace: seekLog formats each message, seekLogKeeps selects by
 * substring, and the kept ones are stamped with the milliseconds since seekLogStart.
 */
#include "seek_log.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstring>

double seekLogStart = 0;

bool seekLogKeeps(const char *message) {
  static const char *const wanted[] = {"seeking with", "Decoder wait done", "reusing provided vout",
                                       "end of video preroll", "thread(s) for decoding"};
  for (const char *w : wanted)
    if (std::strstr(message, w)) return true;
  return false;
}

void seekLog(void *, int, const libvlc_log_t *, const char *format, va_list args) {
  char text[512];
  va_list copy;
  // Formatting uses up a va_list; the copy leaves the caller's args intact.
  va_copy(copy, args);
  const int n = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (!seekLogKeeps(text)) return;
  std::fprintf(stderr, "  +%.0f ms  %s\n", (platform::uptime() - seekLogStart) * 1000.0, text);
}
