// Seamless segment looping: how long the picture stands still at each jump between two segments
// when the Player's spare player takes over.
//
// Command line (kept stable; ./scripts/bench calls it this way):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_segment_loop [folder]
// folder: where the clips are made once with the ffmpeg CLI and kept (default /tmp/navelta-bench).
// Environment: BENCH_PLAIN=1 adds plain seeking with one bare libvlc player as a baseline for the
// stored-segment video files; BENCH_MEMORY_ONLY=1 runs the 1080p memory figure alone;
// BENCH_TRACE=1 prints the picture moments around every jump and the main thread's longest pause
// near it (a pause past 30 ms prints the main thread's stack on stderr); BENCH_VERBOSE=1 passes the
// program's diagnostics through; BENCH_ONLY="<file> <path>" (or a part, e.g. "fresh") runs only the
// matching rows and no memory figure.
//
// Output (stdout, kept stable): a line "load average at start: <1 min> <5 min> <15 min>", one table
// with a row per run, a line "load average at end: ...", the memory line and the goal lines:
//   file | path | fps | jumps | switches | waits | seeks | gaps>60ms@switch | largest@switch ms |
//   gaps>1.5 intervals | interval ms | wraps read | lost@wraps | repeated@wraps | beyond marks
// path: "stored" (segments stored before the file opens) or "fresh" (the file opens without
// segments, with fast seeking, and two segments are marked as the keys "[" and "]" do, the first
// then switched off to mark the second). gaps>60ms@switch: switches whose picture gap exceeds
// 60 ms; largest@switch: the longest of those gaps; gaps>1.5 intervals: switches whose gap exceeds
// 1.5 picture intervals (60 ms at 25 fps, 30 ms at 50 fps). An audio file has no pictures ("-").
// The video clips show their frame number in a thin band along the bottom, and every picture the
// visible view draws is read by it; a wrap is a change from the pictures of one stored segment to
// those of another (or of the same one again). At each wrap the pictures of the pass before it are
// held against the stored end and those after it against the stored start, a segment covering the
// frames whose time t has start <= t < end: lost@wraps counts marked frames next to the seam
// (within the last and first 5 frames of the marks, and all marked frames a pass stopped short of
// or started past) that were never shown, repeated@wraps marked frames there shown more than once,
// beyond marks the pictures shown past the end or before the start. wraps read: wraps found
// over the jumps the program reported after the first picture recorded (a picture the view had
// already replaced when it was read is not read). Plain seeking reads no numbers ("-").
//
// Each run loops one file over two 3-second segments in the real Player with NAVELTA_SEEK_TEST
// set; its stderr is read through a pipe for the "segment end" lines that tell when and how each
// jump went (swap, wait or seek). Every picture the visible video view draws is timed on the
// monotonic clock; per jump the longest pause between two drawn pictures within 300 ms of the
// jump is its gap.
// Goals (on a machine whose load average stays under 1): every jump after the first two is a
// switch on every path, no gap at a switch longer than 1.5 picture intervals, every jump seen as a
// wrap with 0 frames lost and 0 repeated there, and resident memory at most 300 MB while looping
// the 1080p clip.
#include "bench_support.h"
#include "app/player.h"
#include "app/player_test_access.h"
#include "bench_player.h"
#include "core/video_frames.h"
#include "numbered_clip.h"
#include "test_media.h"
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
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <execinfo.h>
#include <functional>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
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
const double kMemoryGoalMB = 300;
const int kSeamFrames = 5;  // marked frames on each side of a seam that are checked one by one

struct Clip {
  QString name;  // the row's label
  QString path;
  int fps = 25;  // 0: audio only
  QString description;
};

// Makes a file once (`make` writes the path it is given); only a complete file takes the final name.
bool makeMedia(const QString &path, const std::function<bool(const QString &)> &make) {
  if (QFileInfo(path).size() > 0) return true;
  const QFileInfo target(path);
  QDir().mkpath(target.absolutePath());
  const QString part = target.absolutePath() + "/making.part." + target.suffix();
  std::fprintf(progress ? progress : stderr, "making %s ...\n", qPrintable(path));
  if (!make(part)) {
    QFile::remove(part);
    return false;
  }
  return QFile::rename(part, path);
}

// An H.264/AAC clip of 40 s of moving test pictures with the frame number in a band along the
// bottom and a keyframe every 2 s exactly, in a folder of its own (the Player lists the media
// files beside an opened file too).
Clip videoClip(const QString &base, const QString &name, const QString &size, int fps, const QString &bitrate,
               const QString &format, const QString &description) {
  const QString path = base + "/segment-loop-numbered-" + name + "/" + name + "." + (format == "mpegts" ? "ts" : "mp4");
  const QString g = QString::number(2 * fps);
  QStringList video{"-c:v", "libx264", "-preset", "veryfast", "-b:v", bitrate, "-g", g, "-keyint_min", g,
                    "-sc_threshold", "0"};
  if (format == "mp4") video << "-movflags" << "+faststart";
  video << "-f" << format;
  const bool made = makeMedia(path, [&](const QString &part) {
    return !numbered::movingClip(part, 40, fps, 2 * fps, size, video, {}, {"-c:a", "aac", "-b:a", "128k"}).isEmpty();
  });
  if (!made) return {};
  return {name, path, fps, description};
}

Clip audioClip(const QString &base) {
  const QString path = base + "/segment-loop-audio/tone.m4a";
  const bool made = makeMedia(path, [](const QString &part) {
    return testmedia::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=40", "-c:a", "aac",
                              "-b:a", "128k", part});
  });
  if (!made) return {};
  return {"audio-aac", path, 0, "AAC in MP4, 40 s, no video"};
}

// The same file under another path, so that it has no stored segments.
Clip freshCopy(const Clip &c) {
  if (c.path.isEmpty()) return {};
  const QString path = QFileInfo(c.path).absolutePath() + "-fresh/" + QFileInfo(c.path).fileName();
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!QFileInfo::exists(path) && !QFile::copy(c.path, path)) return {};
  return {c.name, path, c.fps, c.description};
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
void settle(const std::vector<Jump> &jumps, const std::function<double()> &lastPicture, bool pictures) {
  if (pictures && !jumps.empty()) waitFor([&] { return lastPicture() > jumps.back().at; }, 5000);
  pause(int(kWindowSeconds * 1000) + 100);
}

// The frame numbers shown across the seams of a loop, against the stored marks.
struct WrapFigures {
  int wraps = 0;
  int lost = 0;      // marked frames next to a seam never shown
  int repeated = 0;  // marked frames next to a seam shown more than once
  int beyond = 0;    // pictures shown past a segment's end or before its start
  int unread = 0;    // pictures whose number could not be read
  std::vector<std::string> lines;  // one per wrap
};

// The frames a segment covers: those whose time t has start <= t < end.
struct FrameRange {
  int first = 0, last = -1;
};
FrameRange framesOf(const seg::Segment &s, int fps) {
  return {int((s.start * fps + 999) / 1000), int((s.end * fps + 999) / 1000) - 1};
}

// A run of consecutive pictures nearest to one segment; `begin`/`end` index the run's pictures.
struct Pass {
  int segment = -1;
  size_t begin = 0, end = 0;
};

// Splits the pictures (frame numbers, -1 where unread) into passes over the marks and judges
// every seam between two passes.
WrapFigures wrapFigures(const std::vector<int> &numbers, const seg::SegmentList &marks, int fps) {
  WrapFigures w;
  if (marks.isEmpty() || fps <= 0) return w;
  std::vector<FrameRange> ranges;
  for (const seg::Segment &s : marks) ranges.push_back(framesOf(s, fps));
  const auto nearest = [&](int n) {
    int best = 0, bestDistance = INT_MAX;
    for (size_t i = 0; i < ranges.size(); ++i) {
      const int d = n < ranges[i].first ? ranges[i].first - n : n > ranges[i].last ? n - ranges[i].last : 0;
      if (d < bestDistance) best = int(i), bestDistance = d;
    }
    return best;
  };
  std::vector<Pass> passes;
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (numbers[k] < 0) {
      ++w.unread;
      continue;
    }
    const int segment = nearest(numbers[k]);
    // A number lower than the one before by more than a few frames starts the same segment again.
    const bool again = !passes.empty() && passes.back().segment == segment && numbers[k] < numbers[passes.back().end - 1] - kSeamFrames;
    if (passes.empty() || passes.back().segment != segment || again) passes.push_back({segment, k, k + 1});
    else passes.back().end = k + 1;
  }
  for (size_t i = 1; i < passes.size(); ++i) {
    const Pass &before = passes[i - 1], &after = passes[i];
    const FrameRange left = ranges[size_t(before.segment)], entered = ranges[size_t(after.segment)];
    const int last = numbers[before.end - 1], first = numbers[after.begin];
    // The marked frames checked one by one: the end's last few (all from where the pass stopped,
    // if it stopped short) and the start's first few (all up to where the next began, if later).
    std::map<int, int> shown;
    // Neither reaches past its own pass: the start of the first pass recorded and the end of the
    // last one are where the recording began and stopped, not seams.
    const int tailFrom =
        std::max({left.first, std::min(last, left.last) - kSeamFrames, numbers[before.begin]});
    const int headTo =
        std::min({entered.last, std::max(first, entered.first) + kSeamFrames, numbers[after.end - 1]});
    for (int f = tailFrom; f <= left.last; ++f) shown[f] = 0;
    for (int f = entered.first; f <= headTo; ++f) shown[f] = 0;
    int beyond = 0;
    for (size_t k = before.begin; k < after.end; ++k) {
      const int n = numbers[k];
      if (n < 0) continue;
      const bool inBefore = k < before.end;
      if (inBefore ? n > left.last : n < entered.first) ++beyond;
      // A frame counts on the side of the seam it was shown on.
      if (inBefore ? n < tailFrom : n > headTo) continue;
      auto it = shown.find(n);
      if (it != shown.end()) ++it->second;
    }
    int lost = 0, repeated = 0;
    for (const auto &[frame, times] : shown) {
      if (times == 0) ++lost;
      if (times > 1) repeated += times - 1;
    }
    const size_t unreadAtSeam = after.begin - before.end;
    ++w.wraps;
    w.lost += lost, w.repeated += repeated, w.beyond += beyond;
    char line[200];
    std::snprintf(line, sizeof line, "%d -> %d (marks %d / %d): lost %d, repeated %d, beyond %d%s", last, first,
                  left.last, entered.first, lost, repeated, beyond,
                  unreadAtSeam ? qPrintable(QString(", %1 unread at the seam").arg(unreadAtSeam)) : "");
    w.lines.push_back(line);
  }
  return w;
}

// The frame number a picture's band shows, read from its brightness plane, or -1. The buffer
// holds the whole picture (the engine scales it into the buffer's shape when a transport stream's
// size comes late), so its bottom rows are the band.
int bandNumber(const VideoPicture &pic) {
  const QImage luma(pic.plane(0), pic.width, pic.height, pic.pitch[0], QImage::Format_Grayscale8);
  return numbered::bandNumber(luma);
}

struct Run {
  QString name, path;
  int fps = 25;
  std::vector<Jump> jumps;
  std::vector<double> gaps;  // ms, one per jump
  seg::SegmentList marks;    // as stored when the loop began
  std::vector<int> numbers;  // the frame number of every picture shown, -1 where unread
  WrapFigures wraps;
  // Jumps whose seam the recording can show: those decided after its first picture (on the fresh
  // path the loop may jump as the second segment is marked, before the recording begins).
  int wrapsExpected = 0;
  bool numbersRead = false;  // plain seeking reads none
  double steadyGap = 0;      // ms, away from the jumps
  quint64 pictures = 0;
  quint64 sparesCreated = 0, swaps = 0;
  bool complete = false;
  QString failure;
};

// With BENCH_TRACE set, the main thread's beats (a 5 ms timer) tell a blocked event loop from a late
// decoder. With each beat: the thread's processor time and its time spent waiting for a processor
// (schedstat), in s, to tell work on the main thread from a wait on something else and from the
// scheduler.
std::vector<double> mainBeats, mainCpu, mainQueued;
// Set by each beat; a watchdog thread takes the main thread's stack when a beat is 30 ms late.
std::atomic<double> lastBeat{0};
pthread_t mainThread;
void printStack(int) {
  void *frames[48];
  const int n = backtrace(frames, 48);
  const char head[] = "  main thread late, its stack:\n";
  if (write(2, head, sizeof head - 1) < 0) return;
  backtrace_symbols_fd(frames, n, 2);
}
void watchMainThread() {
  mainThread = pthread_self();
  std::signal(SIGUSR2, printStack);
  std::thread([] {
    double sampled = 0;
    for (;;) {
      usleep(2000);
      const double last = lastBeat.load();
      if (last > 0 && last != sampled && platform::uptime() - last > 0.03) {
        sampled = last;
        std::fprintf(stderr, "  @%.3f main thread's beat late by %.0f ms\n", platform::uptime(),
                     (platform::uptime() - last) * 1000.0);
        pthread_kill(mainThread, SIGUSR2);
      }
    }
  }).detach();
}

void recordBeat() {
  lastBeat = platform::uptime();
  mainBeats.push_back(platform::uptime());
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  mainCpu.push_back(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
  static FILE *stat = std::fopen(qPrintable(QString("/proc/self/task/%1/schedstat").arg(gettid())), "r");
  unsigned long long run = 0, queued = 0;
  if (stat) {
    std::rewind(stat);
    if (std::fscanf(stat, "%llu %llu", &run, &queued) != 2) queued = 0;
  }
  mainQueued.push_back(double(queued) / 1e9);
}

// With BENCH_TRACE set: per jump, the moments of the pictures around it in ms from the decision,
// to tell a late decision (a long pause before 0) from a slow first picture after the switch.
void trace(const std::vector<double> &times, const Jump &j) {
  if (!qEnvironmentVariableIsSet("BENCH_TRACE")) return;
  std::string line;
  for (double t : times)
    if (t >= j.at - 0.15 && t <= j.at + 0.2) line += " " + std::to_string(int((t - j.at) * 1000.0));
  double beatGap = 0, beatAt = 0, cpu = 0, queued = 0;
  for (size_t k = 1; k < mainBeats.size(); ++k)
    if (mainBeats[k] >= j.at - kWindowSeconds && mainBeats[k - 1] <= j.at + kWindowSeconds &&
        mainBeats[k] - mainBeats[k - 1] > beatGap) {
      beatGap = mainBeats[k] - mainBeats[k - 1];
      beatAt = mainBeats[k - 1] - j.at;
      cpu = mainCpu[k] - mainCpu[k - 1];
      queued = mainQueued[k] - mainQueued[k - 1];
    }
  std::fprintf(progress, "   %s %lld>%lld:%s | main thread's longest beat %.1f ms from %+.0f (working %.1f, queued %.1f)\n",
               j.mode.c_str(), (long long)j.from, (long long)j.to, line.c_str(), beatGap * 1000.0, beatAt * 1000.0,
               cpu * 1000.0, queued * 1000.0);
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

// Pictures drawn by whichever of the two video views is the visible one at that moment, with the
// frame number each showed (-1 when it could not be read, also when the view's source had moved on
// to a newer picture by the time the signal came).
struct DrawnPictures {
  bool recording = false;
  std::vector<double> times;
  std::vector<int> numbers;
  void clear() {
    times.clear();
    numbers.clear();
  }
  void watch(VideoSurface *surface) {
    QObject::connect(surface, &VideoSurface::pictureDrawn, surface, [this, surface] {
      if (!recording || surface->opacity() < 1.0) return;
      times.push_back(platform::uptime());
      const std::shared_ptr<VideoFrames> &source = surface->source();
      const std::shared_ptr<const VideoPicture> pic = source ? source->latest() : nullptr;
      numbers.push_back(pic && pic->serial == surface->drawnSerial() ? bandNumber(*pic) : -1);
    });
  }
};

bool playsPast(Player &p, qint64 t, int timeoutMs) {
  return waitFor([&] { return p.enginePlayer() && p.enginePlayer()->playing() && p.enginePlayer()->time() >= t; },
                 timeoutMs);
}

// The fresh path: the file opened without segments (fast seeking); the user marks the first
// segment as it plays ("[" and "]"), switches segment playback off, clicks the timeline at the
// second segment and marks it too, which switches segment playback on again.
bool markFresh(Player &p) {
  const PlayerTestAccess access(p);
  const seg::Segment a = kSegments[0], b = kSegments[1];
  if (!playsPast(p, a.start, 15000)) return false;
  access.markA();
  if (!playsPast(p, a.end, 10000)) return false;
  access.markB();
  access.toggleSegments();
  pause(300);
  p.jump(b.start - 400);
  if (!playsPast(p, b.start, 10000)) return false;
  access.markA();
  if (!playsPast(p, b.end, 10000)) return false;
  access.markB();
  return access.segmentState().segments.size() == 2 && access.segmentState().live();
}

// Loops the file over the two segments for `jumps` jumps. `rssKb` (when given) gets the resident
// memory while the file still plays, before the players are retired.
Run loopInPlayer(Player &p, StderrTap &tap, DrawnPictures &drawn, const Clip &clip, bool fresh, int jumps,
                 long *rssKb = nullptr) {
  const PlayerTestAccess access(p);
  Run run;
  run.name = clip.name;
  run.path = fresh ? "fresh" : "stored";
  run.fps = clip.fps;
  seg::writeSegments(platform::Settings::shared(), mediaKey(clip.path), true, fresh ? seg::SegmentList{} : kSegments,
                     true);
  platform::Settings::shared().sync();
  const qint64 g = p.loadGeneration();
  p.addURLs({QUrl::fromLocalFile(clip.path)});
  bool playing = false;
  if (fresh) {
    playing = waitFor([&] { return p.loadGeneration() != g && p.enginePlayer(); }, 15000) && markFresh(p);
  } else {
    playing = waitFor(
        [&] {
          return p.loadGeneration() != g && p.enginePlayer() && p.enginePlayer()->playing() &&
                 access.segmentState().activeSegment >= 0;
        },
        15000);
  }
  if (!playing) {
    run.failure = fresh ? "marking the segments did not work" : "the Player did not start playing inside the first segment";
    emptyPlaylist(p);
    return run;
  }
  const quint64 spares = access.loop().sparesCreated, swaps = access.loop().swaps;
  const size_t first = tap.count();
  run.marks = access.segmentState().segments;
  drawn.clear();
  drawn.recording = true;
  run.complete = waitFor([&] { return tap.count() >= first + size_t(jumps); }, jumps * 6000 + 20000);
  run.jumps = tap.slice(first, size_t(jumps));
  settle(run.jumps, [&] { return drawn.times.empty() ? 0.0 : drawn.times.back(); }, clip.fps > 0);
  drawn.recording = false;
  if (!run.complete) run.failure = QString("only %1 jumps before the time ran out").arg(run.jumps.size());
  measure(run, drawn.times);
  if (clip.fps > 0) {
    run.numbers = drawn.numbers;
    run.numbersRead = true;
    run.wraps = wrapFigures(run.numbers, run.marks, clip.fps);
    const double recordedFrom = drawn.times.empty() ? 0.0 : drawn.times.front();
    run.wrapsExpected = int(std::count_if(run.jumps.begin(), run.jumps.end(), [&](const Jump &j) {
      return !drawn.times.empty() && j.at > recordedFrom;
    }));
  }
  run.sparesCreated = access.loop().sparesCreated - spares;
  run.swaps = access.loop().swaps - swaps;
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
Run plainSeeking(libvlc_instance_t *engine, const Clip &clip, int jumps) {
  Run run;
  run.name = clip.name;
  run.path = "plain";
  run.fps = clip.fps;
  VlcPlayerHandle mp(libvlc_media_player_new(engine));
  VlcMedia media(libvlc_media_new_path(engine, QFile::encodeName(clip.path).constData()));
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
  }, true);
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
  int swap = 0, wait = 0, seek = 0, overAtSwap = 0, beyondIntervalAtSwap = 0;
  double largestAtSwap = 0;
  bool swapsAfterTwo = true;
};

Tally tally(const Run &run) {
  Tally t;
  const double interval = run.fps > 0 ? 1000.0 / run.fps : 0;
  for (size_t i = 0; i < run.jumps.size(); ++i) {
    const std::string &m = run.jumps[i].mode;
    const double gap = run.gaps[i];
    (m == "swap" ? t.swap : m == "wait" ? t.wait : t.seek) += 1;
    // Plain seeking has no switches: its jumps are what a switch replaces.
    if (m == "swap" || run.path == "plain") {
      t.largestAtSwap = std::max(t.largestAtSwap, gap);
      if (gap > kGapGoalMs) ++t.overAtSwap;
      if (interval > 0 && gap > 1.5 * interval) ++t.beyondIntervalAtSwap;
    }
    if (i >= 2 && m != "swap") t.swapsAfterTwo = false;
  }
  return t;
}

QString loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "unknown";
  const QStringList parts = QString::fromLatin1(f.readAll()).split(' ');
  return parts.size() >= 3 ? parts.mid(0, 3).join(' ') : QStringLiteral("unknown");
}

// Every jump seen as a wrap, none of them losing or repeating a marked frame.
bool wrapsOnMarks(const Run &r) {
  return r.complete && r.wrapsExpected > 0 && r.wraps.wraps == r.wrapsExpected && r.wraps.lost == 0 &&
         r.wraps.repeated == 0;
}

void printRow(const Run &r) {
  const Tally t = tally(r);
  const bool audio = r.fps == 0;
  const bool read = r.numbersRead;
  std::printf("%-12s | %-6s | %3d | %5zu | %8d | %5d | %5d | %16s | %18s | %18s | %11s | %10s | %19s | %23s | %12s\n",
              qPrintable(r.name), qPrintable(r.path), r.fps, r.jumps.size(), t.swap, t.wait, t.seek,
              audio ? "-" : qPrintable(QString::number(t.overAtSwap)),
              audio ? "-" : qPrintable(QString::number(t.largestAtSwap, 'f', 1)),
              audio ? "-" : qPrintable(QString::number(t.beyondIntervalAtSwap)),
              audio ? "-" : qPrintable(QString::number(1000.0 / r.fps, 'f', 0)),
              read ? qPrintable(QString("%1/%2").arg(r.wraps.wraps).arg(r.wrapsExpected)) : "-",
              read ? qPrintable(QString::number(r.wraps.lost)) : "-",
              read ? qPrintable(QString::number(r.wraps.repeated)) : "-",
              read ? qPrintable(QString::number(r.wraps.beyond)) : "-");
}

void printDetails(const Run &r) {
  std::printf("\n%s (%s): %s\n", qPrintable(r.name), qPrintable(r.path), qPrintable(r.failure.isEmpty() ? "complete" : r.failure));
  for (size_t i = 0; i < r.jumps.size(); ++i)
    std::printf("   %2zu %-5s %6lld>%-6lld %7.1f ms\n", i + 1, r.jumps[i].mode.c_str(), (long long)r.jumps[i].from,
                (long long)r.jumps[i].to, r.gaps[i]);
  if (r.fps > 0)
    std::printf("   longest pause away from jumps %.1f ms; %llu pictures; spare players made %llu\n", r.steadyGap,
                (unsigned long long)r.pictures, (unsigned long long)r.sparesCreated);
  if (!r.numbersRead) return;
  QStringList marks;
  for (const seg::Segment &s : r.marks) {
    const FrameRange f = framesOf(s, r.fps);
    marks << QString("%1-%2 ms (frames %3-%4)").arg(s.start).arg(s.end).arg(f.first).arg(f.last);
  }
  std::printf("   marks %s; %d of %zu pictures unread\n", qPrintable(marks.join(", ")), r.wraps.unread,
              r.numbers.size());
  for (size_t i = 0; i < r.wraps.lines.size(); ++i) std::printf("   wrap %2zu: %s\n", i + 1, r.wraps.lines[i].c_str());
}
}  // namespace

int main(int argc, char **argv) {
  tuneHeapForPictures();  // as the program does
  const QString loadAtStart = loadAverage();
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
  QTimer beat;
  if (qEnvironmentVariableIsSet("BENCH_TRACE")) {
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, &beat, [] { recordBeat(); });
    watchMainThread();
    beat.start();
  }

  const Clip hd = videoClip(folder, "720p25-mp4", "1280x720", 25, "4M", "mp4", "1280x720 H.264/AAC MP4, 25 fps");
  const Clip ts = videoClip(folder, "360p25-ts", "640x360", 25, "3M", "mpegts", "640x360 H.264/AAC MPEG-TS, 25 fps");
  const Clip hd50 = videoClip(folder, "720p50-mp4", "1280x720", 50, "6M", "mp4", "1280x720 H.264/AAC MP4, 50 fps");
  const Clip full = videoClip(folder, "1080p25-mp4", "1920x1080", 25, "8M", "mp4", "1920x1080 H.264/AAC MP4, 25 fps");
  const Clip audio = audioClip(folder);
  const Clip hdFresh = freshCopy(hd), tsFresh = freshCopy(ts);
  for (const Clip *c : {&hd, &ts, &hd50, &full, &audio, &hdFresh, &tsFresh}) {
    if (c->path.isEmpty()) {
      std::fprintf(stderr, "ffmpeg could not make the clips in %s\n", qPrintable(folder));
      return 1;
    }
  }
  if (QFileInfo(ts.path).size() <= 4 * 1024 * 1024) {
    std::fprintf(stderr, "%s is not above 4 MiB\n", qPrintable(ts.path));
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
  const long rssLaunched = statusKb("VmRSS");
  DrawnPictures drawn;
  drawn.watch(access.window()->surface);
  drawn.watch(access.window()->spareSurface);

  // BENCH_ONLY="<file> <path>" (or a part of it, e.g. "fresh") runs only the matching rows, without
  // the memory figure: to look at one row's jumps closely.
  const QString only = qEnvironmentVariable("BENCH_ONLY");
  const auto chosen = [&](const Clip &c, bool fresh) {
    return only.isEmpty() || (c.name + (fresh ? " fresh" : " stored")).contains(only);
  };
  // The memory figure first, from a fresh program; its jumps are reported as well.
  long rssLooped = -1;
  std::vector<Run> runs;
  if (only.isEmpty()) {
    std::fprintf(progress, "looping %s in the Player (%d jumps) ...\n", qPrintable(full.path), kMemoryJumps);
    runs.push_back(loopInPlayer(p, tap, drawn, full, false, kMemoryJumps, &rssLooped));
  }
  const long peak = statusKb("VmHWM");

  if (!qEnvironmentVariableIsSet("BENCH_MEMORY_ONLY")) {
    struct Plan {
      const Clip *clip;
      bool fresh;
    };
    const Plan plans[] = {{&hd, false}, {&ts, false}, {&hd50, false}, {&audio, false}, {&hdFresh, true}, {&tsFresh, true}};
    for (const Plan &plan : plans) {
      if (!chosen(*plan.clip, plan.fresh)) continue;
      std::fprintf(progress, "looping %s (%s) in the Player (%d jumps) ...\n", qPrintable(plan.clip->path),
                   plan.fresh ? "fresh" : "stored", kPlayerJumps);
      runs.push_back(loopInPlayer(p, tap, drawn, *plan.clip, plan.fresh, kPlayerJumps));
    }
    if (qEnvironmentVariableIsSet("BENCH_PLAIN")) {
      for (const Clip *c : {&hd, &ts, &hd50}) {
        std::fprintf(progress, "plain seeking in %s (%d jumps) ...\n", qPrintable(c->path), kPlainJumps);
        runs.push_back(plainSeeking(access.engine(), *c, kPlainJumps));
      }
    }
  }
  const bool openGL = access.window()->surface->usesOpenGL();
  const QSize view = access.window()->surface->size();
  p.releasePlayers();
  pause(300);
  tap.stop();

  std::printf("Segment looping with the spare player (segments %lld-%lld ms and %lld-%lld ms; video view %s, %dx%d)\n",
              (long long)kSegments[0].start, (long long)kSegments[0].end, (long long)kSegments[1].start,
              (long long)kSegments[1].end, openGL ? "OpenGL" : "raster", view.width(), view.height());
  std::printf("load average at start: %s\n", qPrintable(loadAtStart));
  std::printf("%-12s | %-6s | %3s | %5s | %8s | %5s | %5s | %16s | %18s | %18s | %11s | %10s | %19s | %23s | %12s\n",
              "file", "path", "fps", "jumps", "switches", "waits", "seeks", "gaps>60ms@switch", "largest@switch ms",
              "gaps>1.5 intervals", "interval ms", "wraps read", "lost@wraps (goal 0)", "repeated@wraps (goal 0)",
              "beyond marks");
  for (const Run &r : runs) printRow(r);
  std::printf("load average at end: %s\n", qPrintable(loadAverage()));
  std::printf("resident memory (VmRSS): at start %.1f MB, window up %.1f MB, looping the 1080p file %.1f MB "
              "(peak VmHWM %.1f MB)\n",
              megabytes(rssAtStart), megabytes(rssLaunched), megabytes(rssLooped), megabytes(peak));
  bool switches = true, gaps = true, wraps = true;
  for (const Run &r : runs) {
    if (r.path == "plain") continue;
    const Tally t = tally(r);
    switches = switches && r.complete && t.swapsAfterTwo;
    gaps = gaps && r.complete && t.beyondIntervalAtSwap == 0;
    if (r.numbersRead) wraps = wraps && wrapsOnMarks(r);
  }
  const auto met = [](bool ok) { return ok ? "met" : "NOT met"; };
  std::printf("goal: every jump after the first two is a switch: %s\n", met(switches));
  std::printf("goal: no gap at a switch longer than 1.5 picture intervals: %s\n", met(gaps));
  std::printf("goal: every jump seen as a wrap, 0 frames lost and 0 repeated at the wraps: %s\n", met(wraps));
  if (only.isEmpty())
    std::printf("goal: at most %.0f MB while looping the 1080p file: %s\n", kMemoryGoalMB,
                met(runs.front().complete && megabytes(rssLooped) <= kMemoryGoalMB));
  for (const Run &r : runs) printDetails(r);
  std::fflush(stdout);
  player.reset();
  return 0;
}
