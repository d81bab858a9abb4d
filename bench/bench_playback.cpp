// Playback beside mpv: the CPU time, the lost pictures and the resident memory of the real Player
// playing a clip, against mpv playing the same clip in a window of the same size, one after the
// other in the same run; and the memory of the program's window before any file, beside mpv's idle
// window.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_playback [folder] [--rounds N] [--settle S]
//       [--seconds S] [--clips 1080p25,720p30] [--pointer still,moving] [--libvlc] [--opengl] [--embedded]
//
// The H.264/AAC clips (1080p at 25 pictures a second, 720p at 30) are made once with the ffmpeg CLI
// and kept in the folder (default /tmp/navelta-bench). For every clip, pointer mode and round:
//   A  the Player (this program with --run-player: vmem callbacks drawn by VideoSurface);
//   M  mpv --vo=x11 --hwdec=no in a window of A's video view size (its on-screen controller loaded);
// the order alternates from round to round. Each plays for --settle seconds (default 15) before
// the measure and is then measured for --seconds (default 20): CPU time (user + system) of the
// process over the measure, lost pictures over the measure (libvlc's lost count; mpv's dropped
// frames), and VmRSS and VmHWM at its end. "moving" moves the pointer over the video every 20 ms,
// so that A's transport bar and mpv's controller stay shown; "still" keeps it off the window.
// W is the program's own executable (src/navelta of the same build) with no file, and MW mpv's idle
// window (--idle --force-window) of the same size, both read after --settle seconds.
// WL is the Player again under Wayland: a headless sway (the CPU renderer, an output of the X
// screen's size) started for the run, the window handed over in shared memory as the program
// does without a graphics device; its "X srv" column is the compositor's CPU. It runs for the
// 1080p clip with the pointer still, beside A in the same round.
// --libvlc adds B (libvlc's own xcb_x11 output, picture 1:1) and S (the same, scaled to A's view),
// both measured from their start for --seconds, without a settle; --opengl adds G (the Player with
// VideoSurface forced to OpenGL); --embedded adds C (libvlc's default output in a window of ours).
//
// Goals, printed as "GOAL |" lines: the window before any file at most 60 MB; the resident memory
// playing 1080p at most 1.3x mpv's; CPU at most 1.0x mpv's with the pointer still and 1.1x with it
// moving, for both clips; no lost picture; under Wayland (WL against A, 1080p, pointer still) CPU
// at most 1.05x and resident memory at most 1.1x. CPU and lost pictures depend on what else runs on the
// machine, so they are judged only when the 1-minute load average stayed below 1 before every run
// that the figure takes in; memory is judged always. Every row shows the load it started under.
#include "bench_support.h"
#include "app/player.h"
#include "app/player_test_access.h"
#include "core/video_frames.h"
#include "platform/allocator.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"
#include "ui/window_system.h"
#include "wayland_session.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const int kClipSeconds = 45;  // settle + measure must fit inside

struct ClipShape {
  QString tag;
  QString size;
  int fps;
  QString bitrate;
};
const QList<ClipShape> kClips = {{"1080p25", "1920x1080", 25, "8M"}, {"720p30", "1280x720", 30, "4M"}};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return f.readAll().split(' ').value(0).toDouble();
}

// Moves the pointer around an ellipse inside `area` (global coordinates), one step per call.
void movePointer(const QRect &area, int step) {
  const double a = step * 0.15;
  const QPoint c = area.center();
  QCursor::setPos(c.x() + int(area.width() * 0.3 * std::cos(a)), c.y() + int(area.height() * 0.3 * std::sin(a)));
}

// ---- Run A: the application's Player -------------------------------------------------------

// BENCH_VLC_LOG=1 prints the engine's messages (which modules and converters it chose).
void printEngineMessage(void *, int level, const libvlc_log_t *ctx, const char *fmt, va_list args) {
  const char *module = nullptr, *file = nullptr;
  unsigned line = 0;
  libvlc_log_get_context(ctx, &module, &file, &line);
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, args);
  std::fprintf(stderr, "[vlc %d %s] %s\n", level, module ? module : "?", text);
}

// A HOME of its own for a child: no remembered position from an earlier run, no settings or cache
// left behind, and a sound device that takes everything (machines without a sound card still run
// the engine's audio output and its clock, as a desktop would).
void prepareHome(const QString &root) {
  for (const char *sub : {".config", ".local/share", ".cache"}) QDir(root).mkpath(sub);
  QFile asound(root + "/.asoundrc");
  if (asound.open(QIODevice::WriteOnly)) asound.write("pcm.!default { type null }\n");
}

libvlc_media_stats_t mediaStats(EnginePlayer *player) {
  libvlc_media_stats_t stats{};
  if (!player) return stats;
  if (libvlc_media_t *m = libvlc_media_player_get_media(player->handle())) {
    libvlc_media_get_stats(m, &stats);
    libvlc_media_release(m);
  }
  return stats;
}

int runPlayer(int argc, char **argv, const QString &clip, double settle, double seconds, bool opengl, bool moving) {
  tuneHeapForPictures();  // as the program's main does
  // Removed at exit, after the settings store (made later, so destroyed earlier) has written into it.
  static QTemporaryDir *home = new QTemporaryDir(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
  std::atexit([] { delete home; });
  bench::isolateHome(home->path());
  if (opengl) VideoSurface::setRendering(VideoSurface::Rendering::OpenGL);
  else windowsystem::keepRasterWindowsOffEGL();  // as the program's main does

  QApplication app(argc, argv);
  windowsystem::settleRasterWindows();
  QApplication::setApplicationName("NAVELTA");
  QApplication::setOrganizationName("NAVELTA");
  Player player;
  const PlayerTestAccess access(player);
  player.applicationDidFinishLaunching();
  if (!access.engine()) return 1;
  if (qEnvironmentVariableIsSet("BENCH_VLC_LOG")) libvlc_log_set(access.engine(), &printEngineMessage, nullptr);
  player.addURLs({QUrl::fromLocalFile(clip)});
  VideoSurface *surface = access.window()->surface;

  // Pictures the surface actually drew over the measure, and the longest pause between two of them.
  quint64 drawn = 0, lastSerial = 0, deliveredAtStart = 0;
  qint64 lastDrawNs = -1, maxGapNs = 0;
  int longGaps = 0;
  QElapsedTimer wall;
  double cpuStart = 0;
  bool measuring = false;
  libvlc_media_stats_t statsAtStart{};
  QObject::connect(surface, &VideoSurface::pictureDrawn, &app, [&] {
    if (!measuring || surface->drawnSerial() == lastSerial) return;
    lastSerial = surface->drawnSerial();
    ++drawn;
    const qint64 now = wall.nsecsElapsed();
    if (lastDrawNs >= 0) {
      maxGapNs = std::max(maxGapNs, now - lastDrawNs);
      if (now - lastDrawNs > 100'000'000) ++longGaps;
    }
    lastDrawNs = now;
  });

  // The pointer: circling over the video view, or off the window altogether.
  int step = 0;
  QTimer pointer;
  pointer.setInterval(20);
  QObject::connect(&pointer, &QTimer::timeout, &app, [&] {
    movePointer(QRect(surface->mapToGlobal(QPoint(0, 0)), surface->size()), step++);
  });

  QJsonObject result;
  auto finish = [&] {
    const double cpu = cpuSeconds() - cpuStart;
    const libvlc_media_stats_t stats = mediaStats(player.enginePlayer());
    const std::shared_ptr<VideoFrames> frames = surface->source();
    result = {{"displayed", stats.i_displayed_pictures - statsAtStart.i_displayed_pictures},
              {"lost", stats.i_lost_pictures - statsAtStart.i_lost_pictures},
              {"decoded", stats.i_decoded_video - statsAtStart.i_decoded_video},
              {"delivered", double((frames ? frames->displayed() : 0) - deliveredAtStart)},
              {"drawn", double(drawn)},
              {"maxGapMs", double(maxGapNs) / 1e6},
              {"longGaps", longGaps},
              {"cpu", cpu},
              {"wall", double(wall.nsecsElapsed()) / 1e9},
              {"rss", bench::megabytes(bench::statusKb("VmRSS"))},
              {"hwm", bench::megabytes(bench::statusKb("VmHWM"))},
              {"width", surface->width()},
              {"height", surface->height()},
              {"opengl", surface->usesOpenGL()}};
    app.quit();
  };
  auto startMeasure = [&] {
    measuring = true;
    cpuStart = cpuSeconds();
    statsAtStart = mediaStats(player.enginePlayer());
    if (const std::shared_ptr<VideoFrames> frames = surface->source()) deliveredAtStart = frames->displayed();
    wall.start();
    QTimer::singleShot(int(seconds * 1000), &app, finish);
  };
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    // The settle starts when the load has made the engine player and started it.
    if (!player.enginePlayer()) return;
    poll.stop();
    if (moving) {
      pointer.start();
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
      const QRect window = access.window()->frameGeometry(), all = screen->geometry();
      QCursor::setPos(window.right() + 10 < all.right() ? QPoint(all.right() - 2, all.bottom() - 2)
                                                         : QPoint(all.left() + 2, all.bottom() - 2));
    }
    QTimer::singleShot(int(settle * 1000), &app, startMeasure);
  });
  poll.start();
  app.exec();
  pointer.stop();
  player.releasePlayers();
  if (result.isEmpty()) return 1;
  std::printf("RESULT %s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
  return 0;
}

// ---- The driver -----------------------------------------------------------------------------

QString ensureClip(const QString &base, const ClipShape &shape) {
  // In a folder of its own: the Player puts the other media files beside an opened file into its
  // playlist too, and would probe them while it plays.
  const QString name = QString("testsrc2-%1-%2s").arg(shape.tag).arg(kClipSeconds);
  const QString folder = base + "/" + name;
  const QString path = folder + "/" + name + ".mp4";
  if (QFileInfo(path).size() > 0) return path;
  QDir().mkpath(folder);
  const QString part = folder + "/making.part";
  const QString rate = QString::number(shape.fps), length = QString::number(kClipSeconds);
  const QStringList args = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin",
                            "-f", "lavfi", "-i", "testsrc2=size=" + shape.size + ":rate=" + rate + ":duration=" + length,
                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + length,
                            "-c:v", "libx264", "-preset", "veryfast", "-b:v", shape.bitrate, "-maxrate", shape.bitrate,
                            "-bufsize", "16M", "-pix_fmt", "yuv420p", "-g", QString::number(shape.fps * 2),
                            "-c:a", "aac", "-b:a", "128k", "-shortest", "-movflags", "+faststart",
                            "-f", "mp4", part};
  std::fprintf(stderr, "making %s ...\n", qPrintable(path));
  QProcess ff;
  ff.setProcessChannelMode(QProcess::ForwardedChannels);
  ff.start("ffmpeg", args);
  if (!ff.waitForFinished(-1) || ff.exitStatus() != QProcess::NormalExit || ff.exitCode() != 0) {
    QFile::remove(part);
    return {};
  }
  // Only a complete clip takes the final name.
  if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) return {};
  return path;
}

// The X server of $DISPLAY (Xvfb or Xorg), found by its display argument; 0 when not found.
pid_t findXServer() {
  const QString display = qEnvironmentVariable("DISPLAY").section('.', 0, 0);
  if (display.isEmpty()) return 0;
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    QFile f("/proc/" + entry + "/cmdline");
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> argv = f.readAll().split('\0');
    if (argv.isEmpty()) continue;
    const QByteArray name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
    if (name != "Xvfb" && name != "Xorg" && name != "X") continue;
    if (argv.contains(display.toLocal8Bit())) return pid;
  }
  return 0;
}

// User + system CPU seconds of a process from /proc; -1 when unreadable.
double processCpu(pid_t pid) {
  if (pid <= 0) return -1;
  QFile f(QString("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = f.readAll();
  // Fields after the parenthesised command name; utime and stime are fields 14 and 15.
  const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (rest.size() < 13) return -1;
  return double(rest[11].toLongLong() + rest[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in MB ("VmRSS", "VmHWM"); -1 when missing.
double processMegabytes(pid_t pid, const char *field) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(prefix)) return bench::megabytes(line.mid(prefix.size()).trimmed().split(' ').value(0).toLong());
  return -1;
}

void waitMs(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct RunResult {
  QJsonObject values;
  double xCpu = -1;
  double load = -1;  // 1-minute load average when the run started
  bool ok = false;
  double value(const char *key) const { return values.value(key).toDouble(); }
};

QProcessEnvironment childEnvironment(const QString &home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!home.isEmpty()) {
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
  }
  // No session bus: the program must not hand its files to a player started elsewhere.
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  // The X11 runs stay on X11; the Wayland runs name their compositor themselves.
  env.remove("WAYLAND_DISPLAY");
  env.remove("SWAYSOCK");
  return env;
}

void printLogTail(QProcess &child) {
  const QList<QByteArray> log = child.readAllStandardError().split('\n');
  for (qsizetype i = std::max<qsizetype>(0, log.size() - 25); i < log.size(); ++i)
    std::fprintf(stderr, "  | %s\n", log[i].constData());
}

RunResult runChild(const QString &program, const QStringList &args, pid_t xServer, const QString &home = {},
                   const QProcessEnvironment &extra = {}) {
  RunResult r;
  r.load = loadAverage();
  QProcess child;
  QProcessEnvironment env = childEnvironment(home);
  for (const QString &key : extra.keys()) env.insert(key, extra.value(key));
  child.setProcessEnvironment(env);
  const double xBefore = processCpu(xServer);
  child.start(program, args);
  const bool finished = child.waitForFinished(180000);
  if (!finished) {
    child.kill();
    child.waitForFinished();
  }
  const double xAfter = processCpu(xServer);
  if (xBefore >= 0 && xAfter >= 0) r.xCpu = xAfter - xBefore;
  for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
    if (line.startsWith("RESULT ")) r.values = QJsonDocument::fromJson(line.mid(7)).object();
  r.ok = finished && child.exitCode() == 0 && !r.values.isEmpty();
  if (!r.ok) printLogTail(child);  // the end of the child's log tells why
  return r;
}

// mpv's JSON IPC over its Unix socket (plain POSIX: the program links no Qt network module).
class MpvConnection {
 public:
  ~MpvConnection() {
    if (fd >= 0) ::close(fd);
  }
  bool connect(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (fd < 0) fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return true;
    if (fd >= 0) ::close(fd);  // a fresh socket for the next try
    fd = -1;
    return false;
  }
  // One property; null when mpv does not answer within two seconds.
  QJsonValue property(const QString &name) {
    const int id = ++request;
    const QJsonObject ask{{"command", QJsonArray{"get_property", name}}, {"request_id", id}};
    const QByteArray line = QJsonDocument(ask).toJson(QJsonDocument::Compact) + "\n";
    if (fd < 0 || ::write(fd, line.constData(), size_t(line.size())) != line.size()) return {};
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2000) {
      for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
        const QJsonObject answer = QJsonDocument::fromJson(pending.left(end)).object();
        pending.remove(0, end + 1);
        if (answer.value("request_id").toInt() == id) return answer.value("data");
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending.append(buffer, n);
    }
    return {};
  }

 private:
  int fd = -1;
  int request = 0;
  QByteArray pending;
};

QStringList mpvArguments(const QSize &view, const QString &socketPath) {
  return {"--no-config", "--really-quiet", "--vo=x11", "--hwdec=no", "--ao=alsa", "--force-window=yes",
          "--keep-open=yes", QString("--geometry=%1x%2+0+0").arg(view.width()).arg(view.height()),
          "--input-ipc-server=" + socketPath};
}

// mpv playing `clip` (or its idle window when the clip is empty) in a window of the view's size at
// the screen's top left: CPU and dropped frames over the measure, memory at its end.
RunResult runMpv(const QString &clip, const QSize &view, double settle, double seconds, bool moving, pid_t xServer,
                 const QString &home) {
  RunResult r;
  r.load = loadAverage();
  QTemporaryDir sockets(QDir::tempPath() + "/navelta-bench-mpv-XXXXXX");
  const QString socketPath = sockets.path() + "/ipc";
  QStringList args = mpvArguments(view, socketPath);
  if (clip.isEmpty()) args << "--idle=yes";
  else args << clip;
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
  QProcess child;
  child.setProcessEnvironment(childEnvironment(home));
  child.start("mpv", args);
  if (!child.waitForStarted(10000)) {
    std::fprintf(stderr, "mpv did not start (is it installed?)\n");
    return r;
  }
  const pid_t pid = pid_t(child.processId());
  MpvConnection ipc;
  for (int i = 0; i < 100 && !ipc.connect(socketPath); ++i) waitMs(100);
  int step = 0;
  QTimer pointer;
  pointer.setInterval(20);
  QObject::connect(&pointer, &QTimer::timeout, [&] { movePointer(QRect(QPoint(0, 0), view), step++); });
  if (moving) pointer.start();
  waitMs(int(settle * 1000));
  const double cpu0 = processCpu(pid), x0 = processCpu(xServer);
  const double dropped0 = ipc.property("frame-drop-count").toDouble();
  const double decoderDropped0 = ipc.property("decoder-frame-drop-count").toDouble();
  const double frame0 = ipc.property("estimated-frame-number").toDouble();
  waitMs(int(seconds * 1000));
  const double cpu1 = processCpu(pid), x1 = processCpu(xServer);
  const double rss = processMegabytes(pid, "VmRSS"), hwm = processMegabytes(pid, "VmHWM");
  const double dropped = ipc.property("frame-drop-count").toDouble() - dropped0;
  const double decoderDropped = ipc.property("decoder-frame-drop-count").toDouble() - decoderDropped0;
  const double frames = ipc.property("estimated-frame-number").toDouble() - frame0;
  pointer.stop();
  const bool alive = child.state() == QProcess::Running;
  child.terminate();
  if (!child.waitForFinished(5000)) {
    child.kill();
    child.waitForFinished();
  }
  if (!alive || cpu0 < 0 || cpu1 < 0 || rss < 0) {
    printLogTail(child);
    return r;
  }
  if (x0 >= 0 && x1 >= 0) r.xCpu = x1 - x0;
  r.values = {{"cpu", cpu1 - cpu0}, {"rss", rss}, {"hwm", hwm}, {"mode", "mpv x11"}};
  if (!clip.isEmpty()) {
    r.values.insert("lost", dropped + decoderDropped);
    r.values.insert("displayed", frames);
  }
  r.ok = true;
  return r;
}

// The program itself (its executable, not this benchmark) with no file: memory after the settle.
RunResult runWindow(const QString &program, double settle, const QString &home) {
  RunResult r;
  r.load = loadAverage();
  QProcess child;
  child.setProcessEnvironment(childEnvironment(home));
  child.start(program, {});
  if (!child.waitForStarted(10000)) return r;
  waitMs(int(settle * 1000));
  const pid_t pid = pid_t(child.processId());
  const double rss = processMegabytes(pid, "VmRSS"), hwm = processMegabytes(pid, "VmHWM");
  const bool alive = child.state() == QProcess::Running;
  child.terminate();
  if (!child.waitForFinished(15000)) {
    child.kill();
    child.waitForFinished();
  }
  if (!alive || rss < 0) {
    printLogTail(child);
    return r;
  }
  r.values = {{"rss", rss}, {"hwm", hwm}, {"mode", "window"}};
  r.ok = true;
  return r;
}

QString cell(const QJsonObject &o, const char *key, int decimals = 0) {
  if (!o.contains(key)) return "-";
  return QString::number(o.value(key).toDouble(), 'f', decimals);
}

struct Kind {
  QString tag;          // row name
  QString description;  // legend line
  enum Runner { PlayerChild, Reference, Mpv, WaylandPlayer } runner;
  QString mode;  // "xcb_x11"/"xcb_x11_fit"/"embedded" for the reference, "auto"/"opengl" for the Player
};

struct Row {
  QString clip, pointer, kind;
  int round = 0;
  RunResult result;
};

void printRow(const Row &row) {
  const QJsonObject &o = row.result.values;
  const QString path =
      o.contains("opengl") ? (o.value("opengl").toBool() ? "GL" : "raster") : o.value("mode").toString();
  std::printf("%-8s %-7s %-3s %2d %5.2f %-11s %9s %5s %9s %6s %9s %6s %7s %7s %7s %7s\n", qPrintable(row.clip),
              qPrintable(row.pointer), qPrintable(row.kind), row.round, row.result.load, qPrintable(path),
              qPrintable(cell(o, "displayed")), qPrintable(cell(o, "lost")), qPrintable(cell(o, "delivered")),
              qPrintable(cell(o, "drawn")), qPrintable(cell(o, "maxGapMs", 1)), qPrintable(cell(o, "longGaps")),
              qPrintable(cell(o, "cpu", 2)),
              row.result.xCpu >= 0 ? qPrintable(QString::number(row.result.xCpu, 'f', 2)) : "-",
              qPrintable(cell(o, "rss", 1)), qPrintable(cell(o, "hwm", 1)));
}

// Mean of a value over the rows that match, and the highest load any of them started under.
struct Figure {
  double mean = 0, maxLoad = 0;
  int n = 0;
};
Figure figure(const QList<Row> &rows, const QString &clip, const QString &pointer, const QString &kind,
              const char *key) {
  Figure f;
  double sum = 0;
  for (const Row &r : rows) {
    if (r.clip != clip || r.pointer != pointer || r.kind != kind || !r.result.values.contains(key)) continue;
    sum += r.result.value(key);
    f.maxLoad = std::max(f.maxLoad, r.result.load);
    ++f.n;
  }
  f.mean = f.n ? sum / f.n : 0;
  return f;
}

void printGoal(const QString &goal, const QString &figureText, const QString &limit, bool met, bool judged,
               double load) {
  const QString verdict =
      judged ? (met ? "PASS" : "FAIL") : QString("NOT JUDGED (load %1 >= 1)").arg(load, 0, 'f', 2);
  std::printf("GOAL | %-44s | %-26s | %-8s | %s\n", qPrintable(goal), qPrintable(figureText), qPrintable(limit),
              qPrintable(verdict));
}

int drive(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  QString folder = "/tmp/navelta-bench";
  int rounds = 2;
  double settle = 15, seconds = 20;
  QStringList clipTags = {"1080p25", "720p30"}, pointers = {"still", "moving"};
  QList<Kind> kinds = {
      {"A", "Player (vmem callbacks + VideoSurface, drawing path chosen automatically)", Kind::PlayerChild, "auto"},
      {"M", "mpv --vo=x11 --hwdec=no, window of A's video view size, its controller loaded", Kind::Mpv, ""},
      {"WL", "Player under Wayland (headless sway, pixman); X srv = the compositor (1080p, pointer still)",
       Kind::WaylandPlayer, "auto"}};
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--rounds" && hasValue) rounds = std::max(1, args[++i].toInt());
    else if (args[i] == "--settle" && hasValue) settle = std::clamp(args[++i].toDouble(), 1.0, 20.0);
    else if (args[i] == "--seconds" && hasValue) seconds = std::clamp(args[++i].toDouble(), 1.0, 20.0);
    else if (args[i] == "--clips" && hasValue) clipTags = args[++i].split(',', Qt::SkipEmptyParts);
    else if (args[i] == "--pointer" && hasValue) pointers = args[++i].split(',', Qt::SkipEmptyParts);
    else if (args[i] == "--libvlc") {
      kinds.append({"B", "libvlc's xcb_x11 output in its own X11 window, picture 1:1 (unscaled)", Kind::Reference,
                    "xcb_x11"});
      kinds.append({"S", "libvlc's xcb_x11 output, picture scaled to A's video view (--zoom)", Kind::Reference,
                    "xcb_x11_fit"});
    } else if (args[i] == "--opengl")
      kinds.append({"G", "Player with VideoSurface forced to its OpenGL path", Kind::PlayerChild, "opengl"});
    else if (args[i] == "--embedded")
      kinds.append({"C", "libvlc's default output in a QWidget (libvlc_media_player_set_xwindow)", Kind::Reference,
                    "embedded"});
    else if (!args[i].startsWith("--")) folder = args[i];
    else {
      std::fprintf(stderr,
                   "usage: %s [folder] [--rounds N] [--settle S] [--seconds S] [--clips 1080p25,720p30]\n"
                   "       [--pointer still,moving] [--libvlc] [--opengl] [--embedded]\n",
                   argv[0]);
      return 2;
    }
  }
  QList<ClipShape> clips;
  for (const ClipShape &c : kClips)
    if (clipTags.contains(c.tag)) clips.append(c);
  if (clips.isEmpty() || pointers.isEmpty()) {
    std::fprintf(stderr, "no known clip (1080p25, 720p30) or pointer mode (still, moving) chosen\n");
    return 2;
  }
  const QString self = QCoreApplication::applicationFilePath();
  const QString reference = QCoreApplication::applicationDirPath() + "/bench_playback_reference";
  const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("../src/app/navelta");
  const pid_t xServer = findXServer();
  // The Wayland desktop of the WL runs, as large as the X screen.
  const QSize screenSize = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize(1920, 1080);
  WaylandSession wayland(screenSize);
  const bool haveWayland = wayland.start(false);
  if (!haveWayland) std::fprintf(stderr, "no Wayland runs: %s\n", qPrintable(wayland.error()));
  QProcessEnvironment underWayland;
  underWayland.insert("QT_QPA_PLATFORM", "wayland");
  underWayland.insert("WAYLAND_DISPLAY", wayland.socketPath());
  QTemporaryDir referenceHome(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
  prepareHome(referenceHome.path());

  // The window before any file, beside mpv's idle window; mpv's gets A's view size once known.
  QList<Row> rows;
  QSize view(880, 495);
  const auto windowRows = [&](int round) {
    QTemporaryDir windowHome(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
    prepareHome(windowHome.path());
    const RunResult w = runWindow(program, std::max(settle, 5.0), windowHome.path());
    if (!w.ok) std::fprintf(stderr, "the program %s did not stay up\n", qPrintable(program));
    rows.append({"none", "still", "W", round, w});
    const RunResult m = runMpv({}, view, std::max(settle, 5.0), 1, false, xServer, referenceHome.path());
    rows.append({"none", "still", "MW", round, m});
  };

  std::fprintf(stderr, "load average at start: %.2f\n", loadAverage());
  for (const ClipShape &shape : clips) {
    const QString clip = ensureClip(folder, shape);
    if (clip.isEmpty()) {
      std::fprintf(stderr, "ffmpeg could not make the clip in %s\n", qPrintable(folder));
      return 1;
    }
    for (int round = 1; round <= rounds; ++round) {
      for (const QString &pointer : pointers) {
        // Alternating order, so that neither side always runs on the heels of the other.
        QList<Kind> order = kinds;
        if (round % 2 == 0) std::reverse(order.begin(), order.end());
        // A first in the first round: the others take its view size.
        if (round == 1) std::stable_partition(order.begin(), order.end(), [](const Kind &k) { return k.tag == "A"; });
        for (const Kind &kind : order) {
          if (kind.runner == Kind::WaylandPlayer && (!haveWayland || shape.tag != "1080p25" || pointer != "still"))
            continue;
          std::fprintf(stderr, "%s round %d, pointer %s: %s (load %.2f) ...\n", qPrintable(shape.tag), round,
                       qPrintable(pointer), qPrintable(kind.tag), loadAverage());
          RunResult r;
          if (kind.runner == Kind::Mpv) {
            r = runMpv(clip, view, settle, seconds, pointer == "moving", xServer, referenceHome.path());
          } else if (kind.runner == Kind::Reference) {
            // The reference measures from its own start, without a settle.
            r = runChild(reference,
                         {clip, QString::number(seconds), QString::number(view.width()),
                          QString::number(view.height()), kind.mode},
                         xServer, referenceHome.path());
          } else if (kind.runner == Kind::WaylandPlayer) {
            r = runChild(self,
                         {"--run-player", clip, QString::number(settle), QString::number(seconds), kind.mode,
                          pointer},
                         pid_t(wayland.compositorPid()), {}, underWayland);
          } else {
            r = runChild(self,
                         {"--run-player", clip, QString::number(settle), QString::number(seconds), kind.mode,
                          pointer},
                         xServer);
          }
          if (!r.ok) {
            std::fprintf(stderr, "run %s %s round %d (%s) failed\n", qPrintable(kind.tag), qPrintable(shape.tag),
                         round, qPrintable(pointer));
            return 1;
          }
          if (kind.tag == "A") view = QSize(r.values.value("width").toInt(), r.values.value("height").toInt());
          rows.append({shape.tag, pointer, kind.tag, round, r});
        }
      }
    }
  }
  for (int round = 1; round <= rounds; ++round) windowRows(round);

  std::printf("\nclips in %s, settle %g s, measure %g s per run, video view %dx%d\n", qPrintable(folder), settle,
              seconds, view.width(), view.height());
  for (const Kind &kind : kinds) std::printf("%s = %s\n", qPrintable(kind.tag), qPrintable(kind.description));
  std::printf("W = %s with no file; MW = mpv --idle --force-window, same size\n", qPrintable(program));
  std::printf("\n%-8s %-7s %-3s %2s %5s %-11s %9s %5s %9s %6s %9s %6s %7s %7s %7s %7s\n", "clip", "pointer", "run",
              "#", "load", "path", "displayed", "lost", "delivered", "drawn", "maxGap ms", ">100ms", "CPU s",
              "X srv s", "RSS MB", "HWM MB");
  for (const Row &row : rows) printRow(row);
  std::printf("(load: 1-minute load average when the run started; displayed/lost: over the measure, libvlc's\n"
              " statistics for A, where lost counts pictures dropped as too late, and mpv's estimated frame number\n"
              " and dropped frames (output + decoder) for M; delivered: pictures the callbacks got; drawn: pictures\n"
              " VideoSurface drew; maxGap and >100ms: pauses between drawn pictures; X srv: the X server's CPU\n"
              " time over the whole run; RSS/HWM: VmRSS and VmHWM at the end of the measure)\n");

  // Ratios and goals.
  std::printf("\n%-8s %-7s %10s %10s %7s %10s %10s %7s\n", "clip", "pointer", "A CPU s", "M CPU s", "A/M",
              "A RSS MB", "M RSS MB", "A/M");
  for (const ClipShape &shape : clips)
    for (const QString &pointer : pointers) {
      const Figure ac = figure(rows, shape.tag, pointer, "A", "cpu"), mc = figure(rows, shape.tag, pointer, "M", "cpu");
      const Figure ar = figure(rows, shape.tag, pointer, "A", "rss"), mr = figure(rows, shape.tag, pointer, "M", "rss");
      std::printf("%-8s %-7s %10.2f %10.2f %7.2f %10.1f %10.1f %7.2f\n", qPrintable(shape.tag), qPrintable(pointer),
                  ac.mean, mc.mean, mc.mean > 0 ? ac.mean / mc.mean : 0, ar.mean, mr.mean,
                  mr.mean > 0 ? ar.mean / mr.mean : 0);
    }
  std::printf("\n");
  double windowRss = 0, mpvWindowRss = 0;
  for (const Row &r : rows) {
    if (r.kind == "W") windowRss = std::max(windowRss, r.result.value("rss"));
    if (r.kind == "MW") mpvWindowRss = std::max(mpvWindowRss, r.result.value("rss"));
  }
  printGoal("window before any file <= 60 MB", QString("%1 MB (mpv idle %2 MB)").arg(windowRss, 0, 'f', 1).arg(mpvWindowRss, 0, 'f', 1),
            "60 MB", windowRss > 0 && windowRss <= 60, true, 0);
  for (const ClipShape &shape : clips) {
    if (!pointers.contains("still")) break;
    const Figure ar = figure(rows, shape.tag, "still", "A", "rss"), mr = figure(rows, shape.tag, "still", "M", "rss");
    if (shape.tag == "1080p25" && mr.mean > 0)
      printGoal("memory playing 1080p, A/M <= 1.3", QString("%1 / %2 MB = %3x").arg(ar.mean, 0, 'f', 1).arg(mr.mean, 0, 'f', 1).arg(ar.mean / mr.mean, 0, 'f', 2),
                "1.30x", ar.mean / mr.mean <= 1.3, true, 0);
  }
  // Wayland beside X11: the same Player, clip and pointer, the display server's own share left out
  // of both (as it is for mpv).
  {
    const Figure wc = figure(rows, "1080p25", "still", "WL", "cpu"), ac = figure(rows, "1080p25", "still", "A", "cpu");
    const Figure wr = figure(rows, "1080p25", "still", "WL", "rss"), ar = figure(rows, "1080p25", "still", "A", "rss");
    if (wc.n > 0 && ac.mean > 0) {
      const double load = std::max(wc.maxLoad, ac.maxLoad);
      printGoal("CPU 1080p under Wayland, WL/A <= 1.05",
                QString("%1 / %2 s = %3x").arg(wc.mean, 0, 'f', 2).arg(ac.mean, 0, 'f', 2).arg(wc.mean / ac.mean, 0, 'f', 2),
                "1.05x", wc.mean / ac.mean <= 1.05, load < 1, load);
      printGoal("memory 1080p under Wayland, WL/A <= 1.1",
                QString("%1 / %2 MB = %3x").arg(wr.mean, 0, 'f', 1).arg(ar.mean, 0, 'f', 1).arg(wr.mean / ar.mean, 0, 'f', 2),
                "1.10x", wr.mean / ar.mean <= 1.1, true, 0);
    } else if (clips.size() && pointers.contains("still")) {
      printGoal("Player under Wayland", "not measured", "-", false, haveWayland, 0);
    }
  }
  for (const ClipShape &shape : clips)
    for (const QString &pointer : pointers) {
      const Figure ac = figure(rows, shape.tag, pointer, "A", "cpu"), mc = figure(rows, shape.tag, pointer, "M", "cpu");
      if (mc.mean <= 0) continue;
      const double limit = pointer == "still" ? 1.0 : 1.1;
      const double load = std::max(ac.maxLoad, mc.maxLoad);
      printGoal(QString("CPU %1, pointer %2, A/M <= %3").arg(shape.tag, pointer).arg(limit, 0, 'f', 1),
                QString("%1 / %2 s = %3x").arg(ac.mean, 0, 'f', 2).arg(mc.mean, 0, 'f', 2).arg(ac.mean / mc.mean, 0, 'f', 2),
                QString("%1x").arg(limit, 0, 'f', 2), ac.mean / mc.mean <= limit, load < 1, load);
      const Figure lost = figure(rows, shape.tag, pointer, "A", "lost"), mpvLost = figure(rows, shape.tag, pointer, "M", "lost");
      printGoal(QString("no lost picture, %1, pointer %2").arg(shape.tag, pointer),
                QString("A %1, mpv %2 per run").arg(lost.mean, 0, 'f', 1).arg(mpvLost.mean, 0, 'f', 1), "0",
                lost.mean == 0, lost.mean == 0 || lost.maxLoad < 1, lost.maxLoad);
    }
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc >= 7 && QByteArrayView(argv[1]) == "--run-player")
    return runPlayer(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toDouble(),
                     QString::fromLocal8Bit(argv[4]).toDouble(), QByteArrayView(argv[5]) == "opengl",
                     QByteArrayView(argv[6]) == "moving");
  return drive(argc, argv);
}
