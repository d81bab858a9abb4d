// Seamless segment looping: how long the picture stands still at each jump between two segments
// when the Player's spare player takes over, against plain seeking with one libvlc player.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_segment_loop [folder]
//
// The clips (a 720p H.264 MP4 with a 2 s GOP, a 640x360 MPEG-TS above the 4 MiB of the keyframe
// index, a 1080p MP4 for the memory figure) are made once with the ffmpeg CLI and kept in the
// folder (default /tmp/navelta-bench). Each clip is looped over two 3-second segments in the real
// Player with NAVELTA_SEEK_TEST set; its stderr is read through a pipe for the "segment end" lines
// that tell when and how each jump went (swap, wait or seek). Every picture the visible video view
// draws is timed on the monotonic clock; per jump the longest pause between two drawn pictures
// within 300 ms of the jump is the figure. The baseline is one bare libvlc player on the same
// engine that seeks with libvlc_media_player_set_time at each segment end; its pictures are timed
// where the engine hands them over (the VideoFrames listener).
// Goals: every jump after the first two is a swap, no gap over 60 ms at a swap, and resident
// memory under 250 MB after 20 jumps of looping the 1080p clip.
#include "bench_support.h"
#include "core/player.h"
#include "core/video_frames.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_rules.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {
const seg::SegmentList kSegments = {{5000, 8000}, {20000, 23000}};
const int kPlayerJumps = 22;  // the first two may come before the spare is ready
const int kPlainJumps = 20;
const int kMemoryJumps = 20;
const double kWindowSeconds = 0.3;  // a picture gap belongs to a jump when it reaches within 300 ms of it
const double kGapGoalMs = 60;
const double kMemoryGoalMB = 250;

struct Clip {
  QString path;
  QString description;
};

// Each clip in a folder of its own: the Player lists the media files beside an opened file too.
Clip makeClip(const QString &base, const QString &name, const QString &size, const QString &bitrate,
              const QString &format, const QString &description) {
  const QString path = base + "/segment-loop-" + name + "/" + name + "." + (format == "mpegts" ? "ts" : "mp4");
  if (!bench::makeClip(path, size, bitrate, format, 40)) return {};
  return {path, description};
}

// The longest pause between two consecutive pictures that reaches within the window around `at`,
// in ms. `times` ends with the moment the recording stopped, so a picture frozen to the end counts.
double gapNear(const std::vector<double> &times, double at) {
  double gap = 0;
  for (size_t k = 1; k < times.size(); ++k)
    if (times[k] >= at - kWindowSeconds && times[k - 1] <= at + kWindowSeconds)
      gap = std::max(gap, times[k] - times[k - 1]);
  return gap * 1000.0;
}
// The longest pause that stays clear of every jump's window, in ms.
double gapAway(const std::vector<double> &times, const std::vector<Jump> &jumps) {
  double gap = 0;
  for (size_t k = 1; k < times.size(); ++k) {
    const bool near = std::any_of(jumps.begin(), jumps.end(), [&](const Jump &j) {
      return times[k] >= j.at - kWindowSeconds && times[k - 1] <= j.at + kWindowSeconds;
    });
    if (!near) gap = std::max(gap, times[k] - times[k - 1]);
  }
  return gap * 1000.0;
}

// After the last jump: waits for the first picture after it (up to 5 s) and then for the rest of
// its window, so that the last jump's gap is not cut short by the end of the recording.
void settle(const std::vector<Jump> &jumps, const std::function<double()> &lastPicture) {
  if (!jumps.empty()) waitFor([&] { return lastPicture() > jumps.back().at; }, 5000);
  pause(int(kWindowSeconds * 1000) + 100);
}

struct Run {
  std::vector<Jump> jumps;
  std::vector<double> gaps;  // ms, one per jump
  double steadyGap = 0;      // ms, away from the jumps
  quint64 pictures = 0;
  quint64 sparesCreated = 0, swaps = 0;
  bool complete = false;
  QString failure;
};

// With BENCH_TRACE set: per jump, the moments of the pictures around it in ms from the decision,
// to tell a late decision (a long pause before 0) from a slow first picture after the switch.
void trace(const std::vector<double> &times, const Jump &j) {
  if (!qEnvironmentVariableIsSet("BENCH_TRACE")) return;
  std::string line;
  for (double t : times)
    if (t >= j.at - 0.15 && t <= j.at + 0.2) line += " " + std::to_string(int((t - j.at) * 1000.0));
  std::fprintf(progress, "   %s %lld>%lld:%s\n", j.mode.c_str(), (long long)j.from, (long long)j.to, line.c_str());
}

void measure(Run &run, std::vector<double> times) {
  times.push_back(platform::uptime());
  for (const Jump &j : run.jumps) {
    run.gaps.push_back(gapNear(times, j.at));
    trace(times, j);
  }
  run.steadyGap = gapAway(times, run.jumps);
  run.pictures = times.size() - 1;
}

// ---- The Player ------------------------------------------------------------------------------

// Pictures drawn by whichever of the two video views is the visible one at that moment.
struct DrawnPictures {
  bool recording = false;
  std::vector<double> times;
  void watch(VideoSurface *surface) {
    QObject::connect(surface, &VideoSurface::pictureDrawn, surface, [this, surface] {
      if (recording && surface->opacity() >= 1.0) times.push_back(platform::uptime());
    });
  }
};

void emptyPlaylist(Player &p) {
  while (!p.files().isEmpty()) {
    p.window->table->selectRow(0);
    const qsizetype before = p.files().size();
    p.removeSelectedRow();
    if (p.files().size() == before) break;
  }
  waitFor([&] { return !p.enginePlayer() && !p.loop.sparePlayer(); }, 5000);
  pause(500);  // the retirement queue stops the players off the main thread
}

// Loops the file over the two segments for `jumps` jumps. `rssKb` (when given) gets the resident
// memory while the file still plays, before the players are retired.
Run loopInPlayer(Player &p, StderrTap &tap, DrawnPictures &drawn, const QString &path, int jumps,
                 long *rssKb = nullptr) {
  Run run;
  seg::writeSegments(platform::Settings::shared(), mediaKey(path), true, kSegments, true);
  platform::Settings::shared().sync();
  const qint64 g = p.loadGeneration();
  const quint64 spares = p.loop.sparesCreated, swaps = p.loop.swaps;
  p.addURLs({QUrl::fromLocalFile(path)});
  const bool playing = waitFor(
      [&] {
        return p.loadGeneration() != g && p.enginePlayer() && p.enginePlayer()->playing() &&
               p.segmentState.activeSegment >= 0;
      },
      15000);
  if (!playing) {
    run.failure = "the Player did not start playing inside the first segment";
    emptyPlaylist(p);
    return run;
  }
  const size_t first = tap.count();
  drawn.times.clear();
  drawn.recording = true;
  run.complete = waitFor([&] { return tap.count() >= first + size_t(jumps); }, jumps * 6000 + 20000);
  run.jumps = tap.slice(first, size_t(jumps));
  settle(run.jumps, [&] { return drawn.times.empty() ? 0.0 : drawn.times.back(); });
  drawn.recording = false;
  if (!run.complete) run.failure = QString("only %1 jumps before the time ran out").arg(run.jumps.size());
  measure(run, drawn.times);
  run.sparesCreated = p.loop.sparesCreated - spares;
  run.swaps = p.loop.swaps - swaps;
  if (rssKb) *rssKb = statusKb("VmRSS");
  emptyPlaylist(p);
  return run;
}

// ---- Plain seeking ---------------------------------------------------------------------------

struct DeliveredPictures {
  std::mutex mutex;
  std::vector<double> times;
};

// One bare player on the engine: plays from the first segment's start and, on a 25 ms clock like
// the Player's segment clock, seeks to the other segment's start when the engine time passes a
// segment's end.
Run plainSeeking(libvlc_instance_t *engine, const QString &path, int jumps) {
  Run run;
  VlcPlayerHandle mp(libvlc_media_player_new(engine));
  VlcMedia media(libvlc_media_new_path(engine, QFile::encodeName(path).constData()));
  if (!mp || !media) {
    run.failure = "the engine made no player";
    return run;
  }
  libvlc_media_add_option(media.get(), startTimeOption(kSegments[0].start).constData());
  libvlc_media_player_set_media(mp.get(), media.get());
  auto frames = std::make_shared<VideoFrames>();
  frames->install(mp.get());
  auto delivered = std::make_shared<DeliveredPictures>();
  frames->setListener([delivered] {
    const double now = platform::uptime();
    std::lock_guard<std::mutex> g(delivered->mutex);
    delivered->times.push_back(now);
  });
  libvlc_media_player_play(mp.get());

  qsizetype active = 0;
  bool landed = false;
  QTimer clock;
  clock.setTimerType(Qt::PreciseTimer);
  clock.setInterval(25);
  QObject::connect(&clock, &QTimer::timeout, &clock, [&] {
    const qint64 t = libvlc_media_player_get_time(mp.get());
    const seg::Segment &s = kSegments[active];
    // Until the seek has landed the engine may still report the old time.
    if (!landed) {
      landed = t >= s.start - 1500 && t < s.end;
      return;
    }
    if (t < s.end || int(run.jumps.size()) >= jumps) return;
    active = (active + 1) % kSegments.size();
    Jump j;
    j.at = platform::uptime();
    j.from = t;
    j.to = kSegments[active].start;
    j.mode = "seek";
    run.jumps.push_back(j);
    landed = false;
    libvlc_media_player_set_time(mp.get(), j.to);
  });
  clock.start();
  run.complete = waitFor([&] { return int(run.jumps.size()) >= jumps; }, jumps * 6000 + 20000);
  clock.stop();
  settle(run.jumps, [&] {
    std::lock_guard<std::mutex> g(delivered->mutex);
    return delivered->times.empty() ? 0.0 : delivered->times.back();
  });
  if (!run.complete) run.failure = QString("only %1 jumps before the time ran out").arg(run.jumps.size());
  libvlc_media_player_stop(mp.get());
  mp.reset();
  frames->detach();
  std::lock_guard<std::mutex> g(delivered->mutex);
  measure(run, delivered->times);
  return run;
}

// ---- The report ------------------------------------------------------------------------------

struct Tally {
  int swap = 0, wait = 0, seek = 0, over = 0, overAtSwap = 0;
  double largest = 0, largestAtSwap = 0;
  bool swapsAfterTwo = true;
};

Tally tally(const Run &run) {
  Tally t;
  for (size_t i = 0; i < run.jumps.size(); ++i) {
    const std::string &m = run.jumps[i].mode;
    const double gap = run.gaps[i];
    (m == "swap" ? t.swap : m == "wait" ? t.wait : t.seek) += 1;
    t.largest = std::max(t.largest, gap);
    if (gap > kGapGoalMs) ++t.over;
    if (m == "swap") {
      t.largestAtSwap = std::max(t.largestAtSwap, gap);
      if (gap > kGapGoalMs) ++t.overAtSwap;
    }
    if (i >= 2 && m != "swap") t.swapsAfterTwo = false;
  }
  return t;
}

const char *met(bool ok) { return ok ? "met" : "NOT met"; }

void printFile(const Clip &clip, const Run &player, const Run *plain) {
  std::printf("\n== %s\n   %s, %.1f MiB; segments %lld-%lld ms and %lld-%lld ms\n", qPrintable(clip.path),
              qPrintable(clip.description), double(QFileInfo(clip.path).size()) / 1048576.0,
              (long long)kSegments[0].start, (long long)kSegments[0].end, (long long)kSegments[1].start,
              (long long)kSegments[1].end);
  if (!player.failure.isEmpty()) std::printf("   Player: %s\n", qPrintable(player.failure));
  if (plain && !plain->failure.isEmpty()) std::printf("   plain seeking: %s\n", qPrintable(plain->failure));
  std::printf("   %4s | %-29s | %s\n", "", "Player", plain ? "plain seeking" : "");
  std::printf("   %4s | %-5s %13s %9s | %13s %9s\n", "jump", "mode", "from>to", "gap ms", "from>to", "gap ms");
  const size_t rows = std::max(player.jumps.size(), plain ? plain->jumps.size() : 0);
  for (size_t i = 0; i < rows; ++i) {
    QString left = QString(" %1 |").arg("", 29), right;
    if (i < player.jumps.size()) {
      const Jump &j = player.jumps[i];
      left = QString(" %1 %2 %3 |")
                 .arg(QString::fromStdString(j.mode), -5)
                 .arg(QString("%1>%2").arg(j.from).arg(j.to), 13)
                 .arg(player.gaps[i], 9, 'f', 1);
    }
    if (plain && i < plain->jumps.size()) {
      const Jump &j = plain->jumps[i];
      right = QString(" %1 %2").arg(QString("%1>%2").arg(j.from).arg(j.to), 13).arg(plain->gaps[i], 9, 'f', 1);
    }
    std::printf("   %4zu |%s%s\n", i + 1, qPrintable(left), qPrintable(right));
  }
  const Tally a = tally(player);
  std::printf("   Player: %zu jumps: swap %d, wait %d, seek %d; spare players made %llu, swaps counted %llu\n",
              player.jumps.size(), a.swap, a.wait, a.seek, (unsigned long long)player.sparesCreated,
              (unsigned long long)player.swaps);
  std::printf("           jumps with a gap over %.0f ms: %d (at swaps: %d); largest gap at a jump %.1f ms, "
              "at a swap %.1f ms; away from jumps %.1f ms; %llu pictures drawn\n",
              kGapGoalMs, a.over, a.overAtSwap, a.largest, a.largestAtSwap, player.steadyGap,
              (unsigned long long)player.pictures);
  if (plain) {
    const Tally b = tally(*plain);
    std::printf("   plain seeking: %zu jumps; jumps with a gap over %.0f ms: %d; largest gap at a jump %.1f ms; "
                "away from jumps %.1f ms; %llu pictures delivered\n",
                plain->jumps.size(), kGapGoalMs, b.over, b.largest, plain->steadyGap,
                (unsigned long long)plain->pictures);
  }
  std::printf("   goal: every jump after the first two is a swap: %s; no gap over %.0f ms at a swap: %s\n",
              met(player.complete && a.swapsAfterTwo), kGapGoalMs, met(player.complete && a.overAtSwap == 0));
}
}  // namespace

int main(int argc, char **argv) {
  tuneHeapForPictures();  // as the program does
  const long rssAtStart = statusKb("VmRSS");
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "no X server: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/navelta-bench");
  // Removed at exit, after the settings store (made later, so destroyed earlier) has written into it.
  static QTemporaryDir *home = new QTemporaryDir(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
  std::atexit([] { delete home; });
  isolateHome(home->path());
  qputenv("NAVELTA_SEEK_TEST", ".");  // a test script with one step that does nothing

  QApplication app(argc, argv);
  QApplication::setApplicationName("NAVELTA");
  QApplication::setOrganizationName("NAVELTA");

  const Clip clips[] = {
      makeClip(folder, "loop-720p", "1280x720", "4M", "mp4", "1280x720 H.264/AAC MP4, 25 fps, GOP 2 s, 40 s"),
      makeClip(folder, "loop-360p", "640x360", "3M", "mpegts", "640x360 H.264/AAC MPEG-TS, 25 fps, GOP 2 s, 40 s"),
      makeClip(folder, "loop-1080p", "1920x1080", "8M", "mp4", "1920x1080 H.264/AAC MP4, 25 fps, GOP 2 s, 40 s")};
  for (const Clip &c : clips) {
    if (c.path.isEmpty()) {
      std::fprintf(stderr, "ffmpeg could not make the clips in %s\n", qPrintable(folder));
      return 1;
    }
  }
  if (QFileInfo(clips[1].path).size() <= 4 * 1024 * 1024) {
    std::fprintf(stderr, "%s is not above 4 MiB\n", qPrintable(clips[1].path));
    return 1;
  }

  progress = fdopen(dup(2), "w");
  if (!progress) return 1;
  setvbuf(progress, nullptr, _IOLBF, 0);
  StderrTap tap;
  if (!tap.start()) {
    std::fprintf(progress, "could not redirect stderr\n");
    return 1;
  }

  auto player = std::make_unique<Player>();
  player->applicationDidFinishLaunching();
  if (!player->engine) {
    tap.stop();
    std::fprintf(stderr, "no engine\n");
    return 1;
  }
  Player &p = *player;
  waitFor([&] { return p.window->isVisible() && p.window->windowHandle() && p.window->windowHandle()->isExposed(); },
          5000);
  pause(500);
  const long rssLaunched = statusKb("VmRSS");
  DrawnPictures drawn;
  drawn.watch(p.window->surface);
  drawn.watch(p.window->spareSurface);

  // The memory figure first, from a fresh program; its jumps are reported as well.
  std::fprintf(progress, "looping %s in the Player (%d jumps) ...\n", qPrintable(clips[2].path), kMemoryJumps);
  long rssLooped = -1;
  const Run memoryRun = loopInPlayer(p, tap, drawn, clips[2].path, kMemoryJumps, &rssLooped);
  const long peak = statusKb("VmHWM");

  Run players[2], plains[2];
  // BENCH_PLAYER_ONLY=1 leaves out the plain-seeking baseline (to try a change quickly).
  const bool baseline = !qEnvironmentVariableIsSet("BENCH_PLAYER_ONLY");
  // BENCH_MEMORY_ONLY=1: the 1080p memory figure alone.
  const int gapClips = qEnvironmentVariableIsSet("BENCH_MEMORY_ONLY") ? 0 : 2;
  for (int i = 0; i < gapClips; ++i) {
    std::fprintf(progress, "looping %s in the Player (%d jumps) ...\n", qPrintable(clips[i].path), kPlayerJumps);
    players[i] = loopInPlayer(p, tap, drawn, clips[i].path, kPlayerJumps);
    if (!baseline) continue;
    std::fprintf(progress, "plain seeking in %s (%d jumps) ...\n", qPrintable(clips[i].path), kPlainJumps);
    plains[i] = plainSeeking(p.engine, clips[i].path, kPlainJumps);
  }
  const bool openGL = p.window->surface->usesOpenGL();
  const QSize view = p.window->surface->size();
  p.releasePlayers();
  pause(300);
  tap.stop();

  std::printf("Segment looping: the Player's spare player against plain seeking\n");
  std::printf("goal: every jump after the first two is a swap, and no gap over %.0f ms at a swap;\n"
              "      resident memory under %.0f MB after %d jumps of looping a 1080p file\n",
              kGapGoalMs, kMemoryGoalMB, kMemoryJumps);
  std::printf("gap: the longest pause between two pictures reaching within %.0f ms of a jump (Player: pictures\n"
              "     drawn by the visible video view, %s, %dx%d; plain seeking: pictures handed over by the\n"
              "     engine's video callbacks of one libvlc player seeking with libvlc_media_player_set_time)\n",
              kWindowSeconds * 1000, openGL ? "OpenGL" : "raster", view.width(), view.height());
  for (int i = 0; i < gapClips; ++i) printFile(clips[i], players[i], baseline ? &plains[i] : nullptr);
  printFile(clips[2], memoryRun, nullptr);
  std::printf("\nresident memory (VmRSS): at start %.1f MB, Player window up %.1f MB, after %zu jumps of looping "
              "the 1080p file %.1f MB (peak VmHWM %.1f MB)\n",
              megabytes(rssAtStart), megabytes(rssLaunched), memoryRun.jumps.size(), megabytes(rssLooped),
              megabytes(peak));
  std::printf("goal: under %.0f MB after %d jumps: %s\n", kMemoryGoalMB, kMemoryJumps,
              met(memoryRun.complete && megabytes(rssLooped) < kMemoryGoalMB));
  std::fflush(stdout);
  player.reset();
  return 0;
}
