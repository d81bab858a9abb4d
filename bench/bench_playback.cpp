// Playback smoothness and CPU cost of the application's own video path (libvlc "vmem" callbacks
// drawn by VideoSurface) against libvlc drawing the same clip with its own "xcb_x11" output.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_playback [folder] [--rounds N] [--seconds S]
//                                                          [--opengl] [--embedded]
//
// The 1080p H.264/AAC clip is made once with the ffmpeg CLI and kept in the folder (default
// /tmp/navelta-bench). Each round runs A (the real Player, this program with --run-player),
// B (bench_playback_reference: libvlc's xcb_x11 output, picture 1:1) and S (the same, picture
// scaled to A's video view) one after the other as child processes; --opengl adds G (the Player
// with VideoSurface forced to OpenGL) and --embedded adds C (libvlc's default output in a window
// of ours). Every CPU figure thus belongs to one process: each child measures its own CPU time
// from the start of playback on. The X server's CPU time over each run is read from /proc when the
// server can be found.
#include "core/player.h"
#include "core/video_frames.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {
const int kClipSeconds = 20;
const int kFps = 25;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

int runPlayer(int argc, char **argv, const QString &clip, double seconds, bool opengl) {
  // Removed at exit, after the settings store (made later, so destroyed earlier) has written into it.
  static QTemporaryDir *home = new QTemporaryDir(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
  std::atexit([] { delete home; });
  const QString root = home->path();
  prepareHome(root);
  setenv("HOME", root.toUtf8().constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8().constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/.local/share").toUtf8().constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/.cache").toUtf8().constData(), 1);
  if (opengl) VideoSurface::setRendering(VideoSurface::Rendering::OpenGL);

  QApplication app(argc, argv);
  QApplication::setApplicationName("NAVELTA");
  QApplication::setOrganizationName("NAVELTA");
  Player player;
  player.applicationDidFinishLaunching();
  if (!player.engine) return 1;
  if (qEnvironmentVariableIsSet("BENCH_VLC_LOG")) libvlc_log_set(player.engine, &printEngineMessage, nullptr);
  player.addURLs({QUrl::fromLocalFile(clip)});

  // Pictures the surface actually drew, and the longest pause between two of them.
  quint64 drawn = 0, lastSerial = 0;
  qint64 lastDrawNs = -1, maxGapNs = 0;
  int longGaps = 0;
  QElapsedTimer wall;
  double cpuStart = 0;
  bool started = false;
  QObject::connect(player.window->surface, &VideoSurface::pictureDrawn, &app, [&] {
    if (!started || player.window->surface->drawnSerial() == lastSerial) return;
    lastSerial = player.window->surface->drawnSerial();
    ++drawn;
    const qint64 now = wall.nsecsElapsed();
    if (lastDrawNs >= 0) {
      maxGapNs = std::max(maxGapNs, now - lastDrawNs);
      if (now - lastDrawNs > 100'000'000) ++longGaps;
    }
    lastDrawNs = now;
  });

  QJsonObject result;
  auto finish = [&] {
    const double cpu = cpuSeconds() - cpuStart;
    libvlc_media_stats_t stats{};
    if (libvlc_media_t *m = libvlc_media_player_get_media(player.enginePlayer()->handle())) {
      libvlc_media_get_stats(m, &stats);
      libvlc_media_release(m);
    }
    const std::shared_ptr<VideoFrames> frames = player.window->surface->source();
    result = {{"displayed", stats.i_displayed_pictures},
              {"lost", stats.i_lost_pictures},
              {"decoded", stats.i_decoded_video},
              {"delivered", double(frames ? frames->displayed() : 0)},
              {"drawn", double(drawn)},
              {"maxGapMs", double(maxGapNs) / 1e6},
              {"longGaps", longGaps},
              {"cpu", cpu},
              {"wall", double(wall.nsecsElapsed()) / 1e9},
              {"width", player.window->surface->width()},
              {"height", player.window->surface->height()},
              {"opengl", player.window->surface->usesOpenGL()}};
    app.quit();
  };
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    // The measure starts when the load has made the engine player and started it.
    if (!player.enginePlayer()) return;
    poll.stop();
    started = true;
    cpuStart = cpuSeconds();
    wall.start();
    QTimer::singleShot(int(seconds * 1000), &app, finish);
  });
  poll.start();
  app.exec();
  player.releasePlayers();
  if (result.isEmpty()) return 1;
  std::printf("RESULT %s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
  return 0;
}

// ---- The driver -----------------------------------------------------------------------------

QString ensureClip(const QString &base) {
  // In a folder of its own: the Player puts the other media files beside an opened file into its
  // playlist too, and would probe them while it plays.
  const QString name = QString("testsrc2-1080p%1-%2s").arg(kFps).arg(kClipSeconds);
  const QString folder = base + "/" + name;
  const QString path = folder + "/" + name + ".mp4";
  if (QFileInfo(path).size() > 0) return path;
  QDir().mkpath(folder);
  const QString part = folder + "/making.part";
  const QString rate = QString::number(kFps), length = QString::number(kClipSeconds);
  const QStringList args = {"-y", "-hide_banner", "-loglevel", "error",
                            "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=" + rate + ":duration=" + length,
                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + length,
                            "-c:v", "libx264", "-preset", "veryfast", "-b:v", "8M", "-maxrate", "10M",
                            "-bufsize", "16M", "-pix_fmt", "yuv420p", "-g", QString::number(kFps * 2),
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

struct RunResult {
  QJsonObject values;
  double xCpu = -1;
  bool ok = false;
};

RunResult runChild(const QString &program, const QStringList &args, pid_t xServer, const QString &home = {}) {
  RunResult r;
  QProcess child;
  if (!home.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    child.setProcessEnvironment(env);
  }
  const double xBefore = processCpu(xServer);
  child.start(program, args);
  const bool finished = child.waitForFinished(120000);
  if (!finished) {
    child.kill();
    child.waitForFinished();
  }
  const double xAfter = processCpu(xServer);
  if (xBefore >= 0 && xAfter >= 0) r.xCpu = xAfter - xBefore;
  for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
    if (line.startsWith("RESULT ")) r.values = QJsonDocument::fromJson(line.mid(7)).object();
  r.ok = finished && child.exitCode() == 0 && !r.values.isEmpty();
  if (!r.ok) {
    // The end of the child's log tells why.
    const QList<QByteArray> log = child.readAllStandardError().split('\n');
    for (qsizetype i = std::max<qsizetype>(0, log.size() - 25); i < log.size(); ++i)
      std::fprintf(stderr, "  | %s\n", log[i].constData());
  }
  return r;
}

QString cell(const QJsonObject &o, const char *key, int decimals = 0) {
  if (!o.contains(key)) return "-";
  return QString::number(o.value(key).toDouble(), 'f', decimals);
}

void printRow(const QString &name, const RunResult &r) {
  const QJsonObject &o = r.values;
  const QString path =
      o.contains("opengl") ? (o.value("opengl").toBool() ? "GL" : "raster") : o.value("mode").toString();
  std::printf("%-4s %-11s %9s %5s %7s %9s %6s %9s %6s %7s %7s\n", qPrintable(name), qPrintable(path),
              qPrintable(cell(o, "displayed")), qPrintable(cell(o, "lost")), qPrintable(cell(o, "decoded")),
              qPrintable(cell(o, "delivered")), qPrintable(cell(o, "drawn")), qPrintable(cell(o, "maxGapMs", 1)),
              qPrintable(cell(o, "longGaps")), qPrintable(cell(o, "cpu", 2)),
              r.xCpu >= 0 ? qPrintable(QString::number(r.xCpu, 'f', 2)) : "-");
}

struct Kind {
  QString tag;          // row name
  QString description;  // legend line
  bool reference;       // bench_playback_reference, otherwise this program's Player
  QString mode;         // "xcb_x11"/"embedded" for the reference, "auto"/"opengl" for the Player
  double cpu = 0, x = 0;
  int runs = 0;
  bool xKnown = true;
  void add(const RunResult &r) {
    cpu += r.values.value("cpu").toDouble();
    x += r.xCpu;
    xKnown = xKnown && r.xCpu >= 0;
    ++runs;
  }
  double meanCpu() const { return runs ? cpu / runs : 0; }
  double meanTotal() const { return runs ? (cpu + x) / runs : 0; }
};

int drive(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString folder = "/tmp/navelta-bench";
  int rounds = 2;
  double seconds = 15;
  QList<Kind> kinds = {
      {"A", "Player (vmem callbacks + VideoSurface, drawing path chosen automatically)", false, "auto"},
      {"B", "libvlc's xcb_x11 output in its own X11 window, picture 1:1 (unscaled)", true, "xcb_x11"},
      {"S", "libvlc's xcb_x11 output, picture scaled to A's video view (--zoom)", true, "xcb_x11_fit"}};
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--rounds" && i + 1 < args.size()) rounds = std::max(1, args[++i].toInt());
    else if (args[i] == "--seconds" && i + 1 < args.size()) seconds = std::clamp(args[++i].toDouble(), 1.0, 19.0);
    else if (args[i] == "--opengl")
      kinds.append({"G", "Player with VideoSurface forced to its OpenGL path", false, "opengl"});
    else if (args[i] == "--embedded")
      kinds.append({"C", "libvlc's default output in a QWidget (libvlc_media_player_set_xwindow)", true, "embedded"});
    else if (!args[i].startsWith("--")) folder = args[i];
    else {
      std::fprintf(stderr, "usage: %s [folder] [--rounds N] [--seconds S] [--opengl] [--embedded]\n", argv[0]);
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "no X server: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }
  const QString clip = ensureClip(folder);
  if (clip.isEmpty()) {
    std::fprintf(stderr, "ffmpeg could not make the clip in %s\n", qPrintable(folder));
    return 1;
  }
  const QString self = QCoreApplication::applicationFilePath();
  const QString reference = QCoreApplication::applicationDirPath() + "/bench_playback_reference";
  const pid_t xServer = findXServer();
  const QString secs = QString::number(seconds);
  QTemporaryDir referenceHome(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
  prepareHome(referenceHome.path());

  // Every kind once per round, in the order given; the references get the size of A's video view.
  QList<QPair<QString, RunResult>> rows;
  QSize size;
  for (int round = 1; round <= rounds; ++round) {
    for (Kind &kind : kinds) {
      const QStringList referenceArgs = {clip, secs, QString::number(size.width()), QString::number(size.height()),
                                         kind.mode};
      const RunResult r = kind.reference ? runChild(reference, referenceArgs, xServer, referenceHome.path())
                                         : runChild(self, {"--run-player", clip, secs, kind.mode}, xServer);
      if (!r.ok) {
        std::fprintf(stderr, "run %s%d failed\n", qPrintable(kind.tag), round);
        return 1;
      }
      if (kind.tag == "A") size = QSize(r.values.value("width").toInt(), r.values.value("height").toInt());
      rows.append({QString("%1%2").arg(kind.tag).arg(round), r});
      kind.add(r);
    }
  }

  std::printf("\nclip %s, %g s per run, video view %dx%d\n", qPrintable(clip), seconds, size.width(), size.height());
  for (const Kind &kind : kinds) std::printf("%s = %s\n", qPrintable(kind.tag), qPrintable(kind.description));
  std::printf("\n%-4s %-11s %9s %5s %7s %9s %6s %9s %6s %7s %7s\n", "run", "path", "displayed", "lost", "decoded",
              "delivered", "drawn", "maxGap ms", ">100ms", "CPU s", "X srv s");
  for (const auto &row : rows) printRow(row.first, row.second);
  std::printf("\nmean CPU s:");
  for (const Kind &kind : kinds) std::printf("  %s %.2f", qPrintable(kind.tag), kind.meanCpu());
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("   ratio A/B %.2f  A/S %.2f\n", ratio(kinds[0].meanCpu(), kinds[1].meanCpu()),
              ratio(kinds[0].meanCpu(), kinds[2].meanCpu()));
  if (std::all_of(kinds.begin(), kinds.end(), [](const Kind &k) { return k.xKnown; }) && xServer > 0) {
    std::printf("with X server:");
    for (const Kind &kind : kinds) std::printf("  %s %.2f", qPrintable(kind.tag), kind.meanTotal());
    std::printf("   ratio A/B %.2f  A/S %.2f\n", ratio(kinds[0].meanTotal(), kinds[1].meanTotal()),
                ratio(kinds[0].meanTotal(), kinds[2].meanTotal()));
  }
  std::printf("(displayed/lost/decoded: libvlc media statistics, where lost counts the pictures dropped as too\n"
              " late (libvlc 3 keeps no separate late count); delivered: pictures the callbacks got; drawn:\n"
              " pictures VideoSurface drew; maxGap and >100ms: pauses between drawn pictures; path: how the\n"
              " picture reached the window)\n");
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && QByteArrayView(argv[1]) == "--run-player")
    return runPlayer(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toDouble(),
                     argc >= 5 && QByteArrayView(argv[4]) == "opengl");
  return drive(argc, argv);
}
