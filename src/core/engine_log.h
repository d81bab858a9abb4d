#pragma once
#include <vlc/vlc.h>

#include <QtGlobal>

// The engine's log, routed through one callback per engine instance. libvlc takes a single log
// callback per instance, and both the trace of the test mode and the cut's watch for write errors
// need the messages; without a trace the engine's errors go to the standard error stream as the
// engine itself would write them.
namespace enginelog {

// Routes the instance's log through this module (once per instance; later calls do nothing).
void install(libvlc_instance_t *engine);

// Hands every message to trace as well (the test mode's seek trace); null stops it. Errors are
// then no longer written by the router itself, the trace decides what is written.
void setTrace(libvlc_log_cb trace);

// How many write errors the stream output of any routed instance has reported so far (its file
// access: "cannot write: …", for a full disk or a failing device).
// A cut compares the count before and after it; the engine carries on after such an error and
// would otherwise end with a file that is cut short.
quint64 streamOutputWriteErrors();

// Whether a message of the object named objectName at level is a write error of the stream output.
bool isStreamOutputWriteError(int level, const char *objectName, const char *message);

}  // namespace enginelog
