// Resident memory over a long run: the real Player loops two segments of a 720p MP4 (the spare
// player makes the jumps) while the pointer sweeps the timeline's hover preview every 5 seconds.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_memory_soak [seconds] [folder]
//
// seconds: how long the soak runs (default 3600). folder: where the clip is made once with the
// ffmpeg CLI and kept (default /tmp/navelta-bench; a 10-minute 1280x720 H.264/AAC MP4 with a
// keyframe every 2 s, several minutes to make on two cores).
//
// What runs, all in this process and on a real X server:
//  - the Player plays the clip with segments 5-8 s and 20-23 s looping; NAVELTA_SEEK_TEST is set
//    and the program's stderr is read through a pipe for the "segment end" lines, which tell how
//    each jump went (swap, wait or seek);
//  - every 5 s the pointer is moved onto the stage (the transport bar shows) and then across the
//    timeline in 48 real pointer moves 40 ms apart (QCursor::setPos; the X server sends the moves),
//    starting a little further right each time so that the sweeps cover every bucket; then it
//    leaves the timeline again and the panel hides;
//  - every 2 minutes the file is loaded again (new engine players, the timeline's frames dropped),
//    so the next sweeps read the preview frames from the media store on disk; before every second
//    reload the clip's modification time is set to now, which gives it a new store key, so its
//    frames are made afresh by the generator (hover requests and prebuilding).
// Each pointer move is counted by where the frame of its bucket was at that moment: in the
// timeline's memory (shown before during this load, or delivered by prebuilding or a request), on
// disk (known to the store when the file was loaded), or nowhere yet (asked of the grabber; the
// nearest cached frame stands in meanwhile). A frame counts as shown when the panel's picture
// changes to another non-empty one.
//
// VmRSS is printed when the window is up, after the first minute (warm: the engine's plug-ins,
// both players and the first preview frames are in by then), every 5 minutes (with the range of
// the samples taken after each sweep since the last report) and at the end. VmRSS moves with the
// reload cycle: it drops by about 80 MB at a reload (players, picture pools and the timeline's
// frames go) and climbs back within 15 s, and it sits about 10% higher while the generator makes
// frames than while they come from disk. So the verdict compares the mean of the samples over one
// whole cycle (4 minutes) after the first minute with the mean over the last cycle, and calls
// growth under 10% of the warm mean noise: 10% is about the swing between the two phases of a
// cycle (28 MB of 300 MB in the 3-minute check), the largest thing that legitimately comes and
// goes; averaging over whole cycles takes the periodic part out, so the band is generous for what
// is left, while a leak of 30 MB in an hour still crosses it and shows as a rise from one
// 5-minute report to the next.
#include "bench_support.h"
#include "app/player.h"
#include "app/player_test_access.h"
#include "media/hover_geometry.h"
#include "media/hover_panel.h"
#include "media/media_timeline.h"
#include "media/timeline_geometry.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_rules.h"
#include "ui/player_window.h"
#include "ui/stage_view.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bench;

namespace {
const seg::SegmentList kSegments = {{5000, 8000}, {20000, 23000}};
constexpr int kClipSeconds = 600;
constexpr double kSweepEvery = 5;
constexpr double kReloadEvery = 120;
constexpr double kWarmAfter = 60;
constexpr double kReportEvery = 300;
constexpr int kSweepMoves = 48;
constexpr int kMoveMs = 40;
constexpr double kNoiseShare = 0.10;
constexpr double kHourGoalStart = 600;   // minute 10
constexpr double kHourGoalEnd = 3600;    // minute 60
constexpr double kHourGrowthGoalMB = 10;

struct HoverTally {
  quint64 sweeps = 0, moves = 0;
  quint64 fromMemory = 0, fromDisk = 0, uncached = 0;
  quint64 framesShown = 0;
  quint64 requests = 0;  // frame requests the timeline sent to the grabber
};

// What the bench knows of the current load's preview frames.
struct LoadFrames {
  QSet<qint64> onDisk;  // the store's buckets when the timeline first read them
  QSet<qint64> seen;    // buckets hovered during this load
  bool read = false;
};

class Soak {
 public:
  Soak(Player &player, StderrTap &tap, const QString &clip) : p(player), tap(tap), clip(clip) {
    QObject::connect(access.window()->scrub, &MediaTimeline::frameRequested, access.window()->scrub, [this] { ++hover.requests; });
  }

  bool start() {
    seg::writeSegments(platform::Settings::shared(), mediaKey(clip), true, kSegments, true);
    platform::Settings::shared().sync();
    const qint64 g = p.loadGeneration();
    loadStarts.push_back(tap.count());
    p.addURLs({QUrl::fromLocalFile(clip)});
    return waitPlaying(g);
  }

  // Loads the file again; with `newKey` after setting its modification time to now.
  void reload(bool newKey) {
    if (newKey && ::utimensat(AT_FDCWD, QFile::encodeName(clip).constData(), nullptr, 0) != 0)
      std::fprintf(progress, "could not touch %s\n", qPrintable(clip));
    ++reloads;
    const qint64 g = p.loadGeneration();
    frames = LoadFrames();
    loadStarts.push_back(tap.count());
    p.load(p.currentIndex());
    if (!waitPlaying(g)) std::fprintf(progress, "reload %d: not playing inside a segment after 15 s\n", reloads);
  }

  void sweep() {
    MediaTimeline *t = access.window()->scrub;
    noteStoreFrames();
    // Onto the stage first: the activity shows the transport bar.
    QCursor::setPos(access.window()->stage->mapToGlobal(access.window()->stage->rect().center()));
    if (!waitFor([&] { return t->isVisible(); }, 2000)) return;
    pause(250);  // the bar's fade-in
    ++hover.sweeps;
    const TimelineLane lane = TimelineCell::lane(QRectF(t->rect()));
    const double spacing = 1.0 / kSweepMoves;
    const double offset = spacing * double(hover.sweeps % 4) / 4.0;
    qint64 lastKey = t->previewPanel() ? t->previewPanel()->frame().cacheKey() : 0;
    for (int i = 0; i < kSweepMoves; ++i) {
      const double f = std::min(offset + spacing * (i + 0.5), 1.0);
      const int x = int(std::lround(lane.x + f * lane.width));
      classify(t, TimelineCell::fractionForX(lane, x));
      QCursor::setPos(t->mapToGlobal(QPoint(x, t->height() / 2)));
      pause(kMoveMs);
      noteStoreFrames();
      countShown(t, lastKey);
    }
    pause(300);  // the last request's frame
    countShown(t, lastKey);
    QCursor::setPos(access.window()->stage->mapToGlobal(access.window()->stage->rect().center()));
    pause(50);
  }

  // Jumps by mode, and those after the first two of each load that were not swaps.
  void jumps(JumpModes &all, int &lateNonSwaps) const {
    const std::vector<Jump> js = tap.all();
    all = countModes(js);
    lateNonSwaps = 0;
    size_t load = 0;
    for (size_t i = 0; i < js.size(); ++i) {
      while (load + 1 < loadStarts.size() && loadStarts[load + 1] <= i) ++load;
      if (i >= loadStarts[load] + 2 && js[i].mode != "swap") ++lateNonSwaps;
    }
  }

  HoverTally hover;
  int reloads = 0;

 private:
  bool waitPlaying(qint64 g) {
    return waitFor(
        [&] {
          noteStoreFrames();
          return p.loadGeneration() != g && p.enginePlayer() && p.enginePlayer()->playing() &&
                 access.segmentState().activeSegment >= 0;
        },
        15000);
  }

  // Once the timeline has read the store for this load, its known buckets are the ones on disk
  // (polled every few ms from the load on, before prebuilding can deliver more than a frame or two).
  void noteStoreFrames() {
    const MediaTimeline *t = access.window()->scrub;
    if (frames.read || t->previewStep() == 0) return;
    frames.onDisk = t->availableBuckets();
    frames.read = true;
  }

  void classify(const MediaTimeline *t, double fraction) {
    ++hover.moves;
    const qint64 duration = t->duration();
    if (duration <= 0) return;
    const qint64 step = t->previewStep() != 0 ? t->previewStep() : hovering::localStep(duration);
    const qint64 b = hovering::bucketOf(hovering::timeAt(duration, fraction), step);
    const bool known = t->availableBuckets().contains(b);
    if (frames.seen.contains(b) || (known && !frames.onDisk.contains(b)))
      ++hover.fromMemory;
    else if (frames.onDisk.contains(b))
      ++hover.fromDisk;
    else
      ++hover.uncached;
    frames.seen.insert(b);
  }

  void countShown(const MediaTimeline *t, qint64 &lastKey) {
    const HoverPanel *panel = t->previewPanel();
    if (!panel) return;
    const QImage shown = panel->frame();
    if (!shown.isNull() && shown.cacheKey() != lastKey) ++hover.framesShown;
    lastKey = shown.cacheKey();
  }

  Player &p;
  const PlayerTestAccess access{p};
  StderrTap &tap;
  QString clip;
  LoadFrames frames;
  std::vector<size_t> loadStarts;  // the tap's jump count at each load
};

struct Sample {
  double at = 0;  // seconds since the soak started
  long kb = 0;
};

std::vector<long> window(const std::vector<Sample> &samples, double from, double to) {
  std::vector<long> out;
  for (const Sample &s : samples)
    if (s.at >= from && s.at < to) out.push_back(s.kb);
  return out;
}

long mean(const std::vector<long> &values) {
  double sum = 0;
  for (long v : values) sum += double(v);
  return long(std::lround(sum / double(values.size())));
}

// One report line: VmRSS now and the range of the sweep samples since the previous report.
void report(double at, const char *label, long rssKb, const Soak &soak, const std::vector<Sample> &samples,
            size_t since) {
  JumpModes m;
  int late = 0;
  soak.jumps(m, late);
  const HoverTally &h = soak.hover;
  QString range;
  if (since < samples.size()) {
    const auto [lo, hi] = std::minmax_element(samples.begin() + qsizetype(since), samples.end(),
                                              [](const Sample &a, const Sample &b) { return a.kb < b.kb; });
    range = QString(" (since last %1-%2)").arg(megabytes(lo->kb), 0, 'f', 1).arg(megabytes(hi->kb), 0, 'f', 1);
  }
  // The C heap over all arenas: what is allocated, and the free bytes inside the arenas (counted
  // whether or not a trim has handed their pages back). A leak raises the first; free blocks
  // scattered among live ones, which keep their pages resident, raise the second.
  const struct mallinfo2 heap = mallinfo2();
  std::printf("%7.0f s  VmRSS %7.1f MB%s  heap in use %.1f MB, free in arenas %.1f MB  %s | loads %d | jumps %d "
              "(swap %d, wait %d, seek %d) | hover: %llu sweeps, %llu frames shown, moves from memory %llu / disk "
              "%llu / uncached %llu, %llu requests\n",
              at, megabytes(rssKb), qPrintable(range), double(heap.uordblks + heap.hblkhd) / 1048576.0,
              double(heap.fordblks) / 1048576.0, label, soak.reloads + 1, m.total(), m.swap, m.wait, m.seek,
              (unsigned long long)h.sweeps, (unsigned long long)h.framesShown, (unsigned long long)h.fromMemory,
              (unsigned long long)h.fromDisk, (unsigned long long)h.uncached, (unsigned long long)h.requests);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char **argv) {
  tuneHeapForPictures();  // as the program does
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "no X server: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }
  const double duration = argc > 1 ? std::atof(argv[1]) : 3600.0;
  if (!(duration > 0)) {
    std::fprintf(stderr, "usage: %s [seconds] [folder]\n", argv[0]);
    return 2;
  }
  const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/navelta-bench");
  // Removed at exit, after the settings store (made later, so destroyed earlier) has written into it.
  static QTemporaryDir *home = new QTemporaryDir(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
  std::atexit([] { delete home; });
  isolateHome(home->path());
  qputenv("NAVELTA_SEEK_TEST", ".");  // a test script with one step that does nothing

  QApplication app(argc, argv);
  QApplication::setApplicationName("NAVELTA");
  QApplication::setOrganizationName("NAVELTA");

  // In a folder of its own: the Player lists the media files beside an opened file too.
  const QString clip = folder + "/memory-soak/soak-720p.mp4";
  if (!makeClip(clip, "1280x720", "3M", "mp4", kClipSeconds)) {
    std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(clip));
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
  if (!PlayerTestAccess(*player).engine()) {
    tap.stop();
    std::fprintf(stderr, "no engine\n");
    return 1;
  }
  Player &p = *player;
  const PlayerTestAccess access(p);
  waitFor([&] { return access.window()->isVisible() && access.window()->windowHandle() && access.window()->windowHandle()->isExposed(); },
          5000);
  pause(500);

  std::printf("Memory soak: %s (%.1f MiB, 1280x720 H.264/AAC, %d s, GOP 2 s), segments %lld-%lld ms and "
              "%lld-%lld ms looping, a hover sweep every %.0f s, the file loaded again every %.0f s, for %.0f s\n",
              qPrintable(clip), double(QFileInfo(clip).size()) / 1048576.0, kClipSeconds,
              (long long)kSegments[0].start, (long long)kSegments[0].end, (long long)kSegments[1].start,
              (long long)kSegments[1].end, kSweepEvery, kReloadEvery, duration);
  const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
  Soak soak(p, tap, clip);
  report(0, "start", statusKb("VmRSS"), soak, {}, 0);

  if (!soak.start()) {
    std::printf("the Player did not start playing inside the first segment\n");
    p.releasePlayers();
    tap.stop();
    return 1;
  }
  const double start = platform::uptime();
  double nextSweep = start, nextReload = start + kReloadEvery, nextReport = start + kWarmAfter;
  std::vector<Sample> samples;  // after every sweep
  size_t reportedUpTo = 0;
  long warm = -1;
  for (;;) {
    const double now = platform::uptime();
    if (now - start >= duration) break;
    if (now >= nextReload) {
      soak.reload(soak.reloads % 2 == 1);
      nextReload += kReloadEvery;
    }
    if (now >= nextSweep) {
      soak.sweep();
      nextSweep = std::max(nextSweep + kSweepEvery, platform::uptime());
      samples.push_back({platform::uptime() - start, statusKb("VmRSS")});
      if (verbose) std::fprintf(progress, "%7.1f s  VmRSS %.1f MB\n", samples.back().at, megabytes(samples.back().kb));
    }
    if (platform::uptime() >= nextReport) {
      const long rss = statusKb("VmRSS");
      const bool first = warm < 0;
      if (first) warm = rss;
      report(platform::uptime() - start, first ? "warm" : "", rss, soak, samples, reportedUpTo);
      reportedUpTo = samples.size();
      nextReport = first ? start + kReportEvery : nextReport + kReportEvery;
    }
    const double next = std::min({nextSweep, nextReload, nextReport, start + duration});
    pause(int(std::clamp(next - platform::uptime(), 0.0, 0.2) * 1000) + 1);
  }
  const double ended = platform::uptime() - start;
  const long end = statusKb("VmRSS");
  const long peak = statusKb("VmHWM");
  report(ended, "end", end, soak, samples, reportedUpTo);

  JumpModes modes;
  int late = 0;
  soak.jumps(modes, late);
  p.releasePlayers();
  pause(300);
  tap.stop();

  std::printf("jumps: %d (swap %d, wait %d, seek %d) over %d loads; after the first two of each load, %d not a swap\n",
              modes.total(), modes.swap, modes.wait, modes.seek, soak.reloads + 1, late);
  std::printf("hover: %llu sweeps, %llu pointer moves, %llu frames shown, %llu frame requests\n",
              (unsigned long long)soak.hover.sweeps, (unsigned long long)soak.hover.moves,
              (unsigned long long)soak.hover.framesShown, (unsigned long long)soak.hover.requests);
  // The warm and the end figure average the sweep samples over one whole reload cycle (a load
  // that reads frames from disk and one whose frames the generator makes), so that both sides hold
  // the same phases; a run too short for two cycles after the first minute splits what it has.
  const double span = std::min(2 * kReloadEvery, (ended - kWarmAfter) / 2);
  const std::vector<long> early = window(samples, kWarmAfter, kWarmAfter + span);
  const std::vector<long> last = window(samples, ended - span, ended + 1);
  if (warm < 0 || early.empty() || last.empty()) {
    std::printf("verdict: none, the run was too short for the warm figure (after %.0f s) and samples beyond it\n",
                kWarmAfter);
  } else {
    const long from = mean(early), to = mean(last);
    const double growth = double(to - from) / double(from);
    const auto [earlyLow, earlyHigh] = std::minmax_element(early.begin(), early.end());
    const auto [lastLow, lastHigh] = std::minmax_element(last.begin(), last.end());
    std::printf("VmRSS snapshots: warm %.1f MB, end %.1f MB; peak VmHWM %.1f MB\n", megabytes(warm), megabytes(end),
                megabytes(peak));
    std::printf("VmRSS means of the samples after each sweep over %.0f s: warm (%.0f-%.0f s, %zu samples, range "
                "%.1f-%.1f MB) %.1f MB; end (%.0f-%.0f s, %zu samples, range %.1f-%.1f MB) %.1f MB\n",
                span, kWarmAfter, kWarmAfter + span, early.size(), megabytes(*earlyLow), megabytes(*earlyHigh),
                megabytes(from), ended - span, ended, last.size(), megabytes(*lastLow), megabytes(*lastHigh),
                megabytes(to));
    if (span < 2 * kReloadEvery)
      std::printf("(a run under %.0f s compares windows shorter than a reload cycle, whose phases may differ)\n",
                  kWarmAfter + 4 * kReloadEvery);
    std::printf("verdict: VmRSS from %.1f MB (warm) to %.1f MB (end): %+.1f MB, %+.1f%%: %s (noise band %.0f%% of warm)\n",
                megabytes(from), megabytes(to), megabytes(to - from), 100.0 * growth,
                growth < kNoiseShare ? "no growth beyond noise" : "GROWTH beyond noise", 100.0 * kNoiseShare);
  }
  // The hour's goal: from minute 10 (long past every plug-in, pool and cache that fills once) to
  // minute 60 memory grows by less than 10 MB. Both sides average one whole reload cycle, as above.
  if (ended >= kHourGoalEnd) {
    const std::vector<long> from10 = window(samples, kHourGoalStart, kHourGoalStart + 2 * kReloadEvery);
    const std::vector<long> to60 = window(samples, kHourGoalEnd - 2 * kReloadEvery, kHourGoalEnd + 1);
    const double grown = megabytes(mean(to60) - mean(from10));
    std::printf("goal: VmRSS grows by less than %.0f MB from minute 10 (%.1f MB) to minute 60 (%.1f MB): %+.1f MB: %s\n",
                kHourGrowthGoalMB, megabytes(mean(from10)), megabytes(mean(to60)), grown,
                grown < kHourGrowthGoalMB ? "met" : "NOT met");
  } else {
    std::printf("(the 10 MB goal from minute 10 to minute 60 is judged only on a run of an hour: --soak 3600)\n");
  }
  std::fflush(stdout);
  player.reset();
  return 0;
}
