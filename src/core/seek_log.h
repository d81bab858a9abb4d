#pragma once
#include <vlc/vlc.h>

#include <cstdarg>

// Start of the current test-script step, in seconds of uptime; 0 until the first step.
extern double seekLogStart;

// True for the engine messages the seek trace keeps.
bool seekLogKeeps(const char *message);

// The engine log callback of test mode: formats the message into 512 bytes (cut at 511), keeps it
// only when seekLogKeeps says so and writes "  +%.0f ms  %s\n" to the standard error stream.
void seekLog(void *data, int level, const libvlc_log_t *context, const char *format, va_list args);
