#include "core/engine_log.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace enginelog {

namespace {

std::atomic<quint64> writeErrors{0};
std::atomic<libvlc_log_cb> traceCallback{nullptr};

void route(void *data, int level, const libvlc_log_t *context, const char *format, va_list args) {
  // Below the error level only the trace wants a message: nothing is formatted for it here.
  if (level < LIBVLC_ERROR) {
    if (const libvlc_log_cb trace = traceCallback.load()) trace(data, level, context, format, args);
    return;
  }
  va_list forTrace;
  va_copy(forTrace, args);
  char text[512];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  const char *name = nullptr, *header = nullptr;
  uintptr_t id = 0;
  libvlc_log_get_object(context, &name, &header, &id);
  if (n >= 0 && isStreamOutputWriteError(level, name, text)) writeErrors.fetch_add(1);
  if (const libvlc_log_cb trace = traceCallback.load()) {
    trace(data, level, context, format, forTrace);
  } else if (n >= 0) {
    const char *module = nullptr, *file = nullptr;
    unsigned line = 0;
    libvlc_log_get_context(context, &module, &file, &line);
    std::fprintf(stderr, "[%016" PRIxPTR "] %s %s error: %s\n", id, module ? module : "", name ? name : "", text);
  }
  va_end(forTrace);
}

}  // namespace

void install(libvlc_instance_t *engine) {
  if (!engine) return;
  static std::mutex lock;
  static std::set<libvlc_instance_t *> routed;
  const std::lock_guard<std::mutex> hold(lock);
  if (!routed.insert(engine).second) return;
  libvlc_log_set(engine, &route, nullptr);
}

void setTrace(libvlc_log_cb trace) { traceCallback.store(trace); }

quint64 streamOutputWriteErrors() { return writeErrors.load(); }

bool isStreamOutputWriteError(int level, const char *objectName, const char *message) {
  if (level < LIBVLC_ERROR || !objectName || !message) return false;
  // The file access says so for every failed write, whatever the muxer above it does next (its
  // own "could not write frame" also follows timestamp trouble that loses no data written).
  return std::strcmp(objectName, "access out") == 0 && std::strncmp(message, "cannot write", 12) == 0;
}

}  // namespace enginelog
