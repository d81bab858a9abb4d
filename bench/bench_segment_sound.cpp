// Sound at segment jumps: what is heard when the Player loops two segments, beside mpv's A-B loop
// on the same files and the same sound server, in the same run.
//
// Command line (kept stable; ./scripts/bench calls it this way):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_segment_sound [folder] [seconds]
// folder: where the files are made with the ffmpeg CLI (default /tmp/navelta-bench); seconds: how
// long each file loops (default 40).
//
// Set-up: a PulseAudio daemon of the benchmark's own with a 48 kHz null sink (tests/support), its
// monitor recorded with parecord. Each file's sound is a tone of 300 Hz + 100 Hz/s, so the pitch
// heard names the media position (calibrated on FFmpeg's own decode of the file). The Player loops
// the stored segments [3500, 8500] and [14300, 19300]; mpv 0.35 (--ab-loop-a/-b) loops the first.
//
// Output (stdout, kept stable): "load average at start: ...", one table, "load average at end: ...":
//   file | player | start heard ms median [min..max] | end heard ms median [min..max] |
//   together max ms | silence max ms | clicks
// start/end heard: the first sound of each new segment less its marked start, the last sound of
// the old one less its marked end; together: both sounds heard at a quarter of the tone's level or
// more; silence: the longest stretch without sound around a jump; clicks: jumps whose peak above
// 5 kHz reaches -46 dB of the tone (steady playback reads about -80 dB).
// Goal: every jump within 10 ms of its bounds, no silence over 2 ms, at most a 5 ms fade heard
// together, no click.
#include "app/player.h"
#include "app/player_test_access.h"
#include "bench_player.h"
#include "bench_support.h"
#include "chirp.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "segments/segment_rules.h"
#include "sound_server.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace bench;

namespace {
const seg::SegmentList kSegments = {{3500, 8500}, {14300, 19300}};

struct File {
  QString name, path;
};

struct Row {
  QString file, player;
  QVector<double> starts, ends;
  double together = 0, silence = 0;
  int clicks = 0, jumps = 0;
  QString error;
};

QString spread(QVector<double> v) {
  if (v.isEmpty()) return "-";
  std::sort(v.begin(), v.end());
  return QString("%1 [%2..%3]").arg(v[v.size() / 2], 0, 'f', 0).arg(v.first(), 0, 'f', 0).arg(v.last(), 0, 'f', 0);
}

void add(Row &row, const chirp::Reading &r, const seg::SegmentList &segments) {
  for (const chirp::Seam &s : r.seams) {
    // The first landing after opening the file leaves its start, not a segment.
    if (s.endHeard < segments.first().start - 1000) continue;
    double startOff = 1e9, endOff = 1e9;
    for (const seg::Segment &g : segments) {
      if (std::abs(s.startHeard - g.start) < std::abs(startOff)) startOff = s.startHeard - g.start;
      if (std::abs(s.endHeard - g.end) < std::abs(endOff)) endOff = s.endHeard - g.end;
    }
    row.starts << startOff;
    row.ends << endOff;
    row.together = std::max(row.together, s.overlapMs);
    row.silence = std::max(row.silence, s.silenceMs);
    if (s.clickDb >= -46) ++row.clicks;
    ++row.jumps;
  }
}

Row inPlayer(Player &p, const SoundServer &sound, const File &f, const chirp::Calibration &c, int seconds) {
  Row row{f.name, "NAVELTA", {}, {}, 0, 0, 0, 0, {}};
  seg::writeSegments(platform::Settings::shared(), mediaKey(f.path), true, kSegments, true);
  SoundRecorder rec(sound);
  if (!rec.start()) {
    row.error = "no recording";
    return row;
  }
  p.addURLs({QUrl::fromLocalFile(f.path)});
  pause(seconds * 1000);
  const QVector<float> samples = rec.stop();
  emptyPlaylist(p);
  add(row, chirp::read(samples, c, 1.0), kSegments);
  return row;
}

Row inMpv(const SoundServer &sound, const File &f, const chirp::Calibration &c, int seconds) {
  Row row{f.name, "mpv A-B", {}, {}, 0, 0, 0, 0, {}};
  SoundRecorder rec(sound);
  if (!rec.start()) {
    row.error = "no recording";
    return row;
  }
  QProcess mpv;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", sound.server());
  mpv.setProcessEnvironment(env);
  const seg::Segment s = kSegments.first();
  mpv.start("mpv", {"--no-config", "--really-quiet", "--no-video", "--ao=pulse", "--start=" + QString::number(s.start / 1000.0),
                    "--ab-loop-a=" + QString::number(s.start / 1000.0), "--ab-loop-b=" + QString::number(s.end / 1000.0),
                    f.path});
  if (!mpv.waitForStarted()) {
    row.error = "mpv did not start";
    rec.stop();
    return row;
  }
  pause(seconds * 1000);
  mpv.terminate();
  if (!mpv.waitForFinished(5000)) mpv.kill();
  mpv.waitForFinished(5000);
  add(row, chirp::read(rec.stop(), c, 1.0), {s});
  return row;
}

QString loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}
}  // namespace

int main(int argc, char **argv) {
  const QString loadAtStart = loadAverage();
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "no X server: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }
  const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/navelta-bench")) +
                         "/segment-sound";
  const int seconds = argc > 2 ? std::max(10, atoi(argv[2])) : 40;
  static QTemporaryDir *home = new QTemporaryDir(QDir::tempPath() + "/navelta-bench-home-XXXXXX");
  std::atexit([] { delete home; });
  isolateHome(home->path());
  SoundServer sound;
  if (!sound.start()) {
    std::fprintf(stderr, "%s\n", qPrintable(sound.error()));
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("NAVELTA");
  QApplication::setOrganizationName("NAVELTA");
  QDir().mkpath(folder);

  const QStringList h264{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "50"};
  struct Kind {
    const char *name, *file;
    QStringList audio;
    bool video;
    QStringList videoArgs;
  };
  const QList<Kind> kinds{
      {"MP4", "chirp.mp4", {"-c:a", "aac", "-b:a", "160k", "-shortest"}, true, h264},
      {"MP3", "chirp.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, false, {}},
      {"TS", "chirp.ts", {"-c:a", "aac", "-b:a", "160k", "-shortest", "-f", "mpegts"}, true,
       h264 + QStringList{"-b:v", "3M"}},
  };
  QList<File> files;
  QHash<QString, chirp::Calibration> calibration;
  for (const Kind &k : kinds) {
    const QString path = folder + "/" + k.file;
    if (!QFileInfo::exists(path) && !chirp::make(path, 25, k.audio, k.video, k.videoArgs)) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(path));
      return 1;
    }
    const chirp::Calibration c = chirp::calibrate(path);
    if (!c.ok) {
      std::fprintf(stderr, "no tone in %s\n", qPrintable(path));
      return 1;
    }
    files << File{k.name, path};
    calibration.insert(path, c);
  }

  platform::Settings::shared().setValue("volume", qint64(100));
  auto player = std::make_unique<Player>();
  player->applicationDidFinishLaunching();
  if (!PlayerTestAccess(*player).engine()) {
    std::fprintf(stderr, "no engine\n");
    return 1;
  }
  QList<Row> rows;
  for (const File &f : files) rows << inPlayer(*player, sound, f, calibration.value(f.path), seconds);
  for (const File &f : files) rows << inMpv(sound, f, calibration.value(f.path), seconds);
  player->releasePlayers();
  player.reset();

  std::printf("load average at start: %s\n", qPrintable(loadAtStart));
  std::printf("| file | player | start heard (ms, median [min..max]) | end heard | together (max ms) | "
              "silence (max ms) | clicks |\n|---|---|---|---|---|---|---|\n");
  for (const Row &r : rows) {
    if (!r.error.isEmpty()) {
      std::printf("| %s | %s | %s | | | | |\n", qPrintable(r.file), qPrintable(r.player), qPrintable(r.error));
      continue;
    }
    std::printf("| %s | %s | %s | %s | %.1f | %.1f | %d of %d |\n", qPrintable(r.file), qPrintable(r.player),
                qPrintable(spread(r.starts)), qPrintable(spread(r.ends)), r.together, r.silence, r.clicks, r.jumps);
  }
  std::printf("load average at end: %s\n", qPrintable(loadAverage()));
  std::fflush(stdout);
  return 0;
}
