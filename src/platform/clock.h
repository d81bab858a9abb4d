#pragma once

namespace platform {
// Monotonic uptime in seconds (CLOCK_MONOTONIC); every deadline compares against it.
double uptime();
}
