#pragma once
// Helpers shared by the benchmarks that run the real Player in-process: reading the program's
// seek-test lines from stderr, running the event loop until a condition holds, resident memory,
// an isolated HOME and clips made once with the ffmpeg CLI.
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Where progress lines go: the terminal's stderr, also while fd 2 goes into a StderrTap's pipe.
extern FILE *progress;

// One jump between segments as the program reports it with NAVELTA_SEEK_TEST set.
struct Jump {
  double at = 0;  // platform::uptime() of the decision
  qint64 from = 0, to = 0;
  std::string mode;  // swap, wait or seek
};

struct JumpModes {
  int swap = 0, wait = 0, seek = 0;
  int total() const { return swap + wait + seek; }
};
JumpModes countModes(const std::vector<Jump> &jumps);

// Redirects fd 2 into a pipe; a thread reads it and keeps the "segment end" lines. Lines that are
// not seek-test output go on to the terminal (all of them with BENCH_VERBOSE=1).
class StderrTap {
 public:
  ~StderrTap() { stop(); }
  bool start();
  void stop();
  size_t count() const;
  std::vector<Jump> slice(size_t from, size_t n) const;
  std::vector<Jump> all() const { return slice(0, count()); }

 private:
  void run();
  void line(const std::string &text);

  mutable std::mutex mutex;
  std::vector<Jump> jumps;
  std::thread reader;
  std::atomic<bool> finished{false};
  int saved = -1, readEnd = -1;
  bool verbose = false;
};

// Runs the event loop until `done` answers true or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs);
void pause(int ms);

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long statusKb(const char *field);
double megabytes(long kb);

// A HOME of its own: no settings or remembered positions from elsewhere, and a sound device that
// takes everything (machines without a sound card still run the engine's audio output and clock).
void isolateHome(const QString &root);

// An H.264/AAC clip of testsrc2 with a keyframe every 2 s exactly, made once at `path` with the
// ffmpeg CLI (`format` "mp4" or "mpegts"). Only a complete clip takes the final name, so an
// interrupted run makes it again. Answers false when ffmpeg failed.
bool makeClip(const QString &path, const QString &size, const QString &bitrate, const QString &format,
              int seconds);

}  // namespace bench
