/*
 * Gives benchmarks in one process their plumbing. StderrTap swaps fd 2 for a pipe; its reader
 * thread cuts the stream into lines and stores parsed jumps under a mutex, so count() and slice()
 * work while it runs. stop() puts fd 2 back and joins the thread. The free functions run the Qt
 * event loop, read process memory and prepare folders and clips on disk.
 */
#include "bench_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

namespace bench {

FILE *progress = stderr;

JumpModes countModes(const std::vector<Jump> &jumps) {
  JumpModes m;
  for (const Jump &j : jumps) (j.mode == "swap" ? m.swap : j.mode == "wait" ? m.wait : m.seek) += 1;
  return m;
}

// ---- StderrTap -------------------------------------------------------------------------------

bool StderrTap::start() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stderr);
  // The old stderr is duplicated before dup2 replaces it; stop() restores fd 2 from this copy and
  // line() forwards text to it.
  saved = dup(2);
  if (saved < 0 || dup2(fds[1], 2) < 0) return false;
  // From here fd 2 is this process's own write end, so putting the old stderr back lets the reader
  // see end of file.
  close(fds[1]);
  readEnd = fds[0];
  verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
  reader = std::thread([this] { run(); });
  return true;
}

void StderrTap::stop() {
  // Without a joinable thread the tap is not running, which lets the destructor call this again
  // after an explicit stop().
  if (!reader.joinable()) return;
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  finished = true;
  reader.join();
  close(readEnd);
}

size_t StderrTap::count() const {
  std::lock_guard<std::mutex> g(mutex);
  return jumps.size();
}

std::vector<Jump> StderrTap::slice(size_t from, size_t n) const {
  std::lock_guard<std::mutex> g(mutex);
  std::vector<Jump> out;
  for (size_t i = from; i < jumps.size() && out.size() < n; ++i) out.push_back(jumps[i]);
  return out;
}

void StderrTap::run() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd p{readEnd, POLLIN, 0};
    // The 50 ms limit lets the loop look at finished even when no end of file arrives, as when a
    // child process still holds the write end.
    const int ready = ::poll(&p, 1, 50);
    if (ready <= 0) {
      if (finished) break;  // nothing left to read after fd 2 went back
      continue;
    }
    const ssize_t n = read(readEnd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      line(pending.substr(0, end));
  }
}

void StderrTap::line(const std::string &text) {
  Jump j;
  char mode[16] = {};
  long long from = 0, to = 0;
  // For "  @12.5 segment end at 60000 -> 90000 (swap)" all four fields convert; 15 letters plus
  // the terminator just fit mode.
  if (std::sscanf(text.c_str(), "  @%lf segment end at %lld -> %lld (%15[a-z])", &j.at, &from, &to, mode) == 4) {
    j.from = from;
    j.to = to;
    j.mode = mode;
    std::lock_guard<std::mutex> g(mutex);
    jumps.push_back(j);
  }
  const bool seekTestLine = text.rfind("  ", 0) == 0 || text.rfind("step ", 0) == 0;
  if (verbose || !seekTestLine) {
    const std::string out = text + "\n";
    if (write(saved, out.data(), out.size()) < 0) return;
  }
}

// ---- Event loop, memory, environment ---------------------------------------------------------

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  bool ok = false;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) {
      ok = true;
      loop.quit();
    } else if (clock.elapsed() > timeoutMs) {
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  return ok;
}

void pause(int ms) { waitFor([] { return false; }, ms); }

long statusKb(const char *field) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  // With the colon, "VmRSS" matches only that exact name; "VmRSS:   2048 kB" gives 2048.
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
  return -1;
}

// The kernel's kB is 1024 bytes and the result counts millions of bytes: 1000 kB gives 1.024.
double megabytes(long kb) { return double(kb) * 1024.0 / 1e6; }

void isolateHome(const QString &root) {
  for (const char *sub : {".config", ".local/share", ".cache"}) QDir(root).mkpath(sub);
  QFile asound(root + "/.asoundrc");
  if (asound.open(QIODevice::WriteOnly)) asound.write("pcm.!default { type null }\n");
  qputenv("HOME", QFile::encodeName(root));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/.config"));
  qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/.local/share"));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/.cache"));
}

bool makeClip(const QString &path, const QString &size, const QString &bitrate, const QString &format,
              int seconds) {
  // A non-empty file is taken as it is, whatever size, bitrate or duration is asked for, so
  // changed parameters need a new path.
  if (QFileInfo(path).size() > 0) return true;
  const QFileInfo target(path);
  QDir().mkpath(target.absolutePath());
  // Kept in the target's folder so that the final rename stays on one file system; -f names the
  // format because .part does not.
  const QString part = target.absolutePath() + "/making.part";
  const QString d = QString::number(seconds);
  QStringList args = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin",
                      "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + d,
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d,
                      "-c:v", "libx264", "-preset", "veryfast", "-b:v", bitrate, "-pix_fmt", "yuv420p",
                      "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",  // a keyframe every 2 s exactly
                      "-c:a", "aac", "-b:a", "128k", "-shortest"};
  if (format == "mp4") args << "-movflags" << "+faststart";
  args << "-f" << format << part;
  std::fprintf(progress, "making %s ...\n", qPrintable(path));
  QProcess ff;
  ff.setProcessChannelMode(QProcess::ForwardedChannels);
  ff.start("ffmpeg", args);
  if (!ff.waitForFinished(-1) || ff.exitStatus() != QProcess::NormalExit || ff.exitCode() != 0) {
    QFile::remove(part);
    return false;
  }
  return QFile::rename(part, path);
}

}  // namespace bench
