/*
 * Joins seconds and nanoseconds into one double: 5 s and 250000000 ns give 5.25.
 */
#include "clock.h"

#include <time.h>

namespace platform {
double uptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
}  // namespace platform
