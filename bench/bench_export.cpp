// Cutting speed: the segment exporter against `ffmpeg -ss A -to B -i … -c copy` for the same
// three segments of a large 1080p MP4 (stream copy on both sides).
//
// Run: build/bench/bench_export [cache folder]   (default /tmp/navelta-bench)
// The source (over 500 MB) is generated once into the cache folder and reused. Goal: the
// exporter takes at most 1.1 × ffmpeg's time.
#include "segments/segment_exporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSeconds = 140;  // 140 s at 40 Mbit/s: about 560 MB
// The source has to reach this size both when an earlier one is reused and when a new one has just
// been encoded.
constexpr qint64 kMinBytes = 500LL * 1000 * 1000;
// An odd count gives median() a true middle value: with 5 rounds it takes index 2, the third
// smallest. The results table spells out the number 5, so its heading has to change with this.
constexpr int kRounds = 5;

// Blocks without a time limit. The result is false when the program cannot start, crashes or exits
// with a non-zero code; its error output goes straight to this program's stderr.
bool run(const QString &program, const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString ensureSource(const QString &folder) {
  const QString path = QDir(folder).filePath("bench_1080p.mp4");
  if (QFileInfo(path).size() >= kMinBytes) return path;
  std::printf("generating %s (once)…\n", qPrintable(path));
  std::fflush(stdout);
  const QString d = QString::number(kSeconds);
  const bool ok = run("ffmpeg", {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                 "testsrc2=size=1920x1080:rate=25:duration=" + d, "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset",
                                 "ultrafast", "-b:v", "40M", "-maxrate", "40M", "-bufsize", "80M", "-g", "50", "-c:a",
                                 "aac", "-shortest", "-f", "mp4", path + ".part"});
  // The encoder writes under the .part name and the file gets its final name only after a clean
  // exit and the size check, so an interrupted run leaves nothing that looks like a finished
  // source.
  if (!ok || QFileInfo(path + ".part").size() < kMinBytes || !QFile::rename(path + ".part", path)) {
    QFile::remove(path + ".part");
    return {};
  }
  return path;
}

// Reads the file once so that both sides start from the page cache.
void warm(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  // An empty read means end of file or a read error; either one ends the loop.
  while (!f.read(8 << 20).isEmpty()) {
  }
}

double timeExporter(const QString &source, const seg::SegmentList &segments, QString *error) {
  SegmentExporter exporter(source, segments, nullptr);
  QEventLoop loop;
  QStringList outputs;
  QElapsedTimer clock;
  clock.start();
  // The lambda writes to locals by reference, which stay alive because exec() below blocks until
  // it has run. The completion has to arrive from the event loop: a quit() issued before exec()
  // starts would have no effect.
  exporter.startWithCompletion([&](const QStringList &o, const QString &e) {
    outputs = o;
    *error = e;
    loop.quit();
  });
  loop.exec();
  // The time is taken before the outputs are deleted, so removing large files is not charged to
  // the cut.
  const double seconds = clock.nsecsElapsed() / 1e9;
  for (const QString &o : outputs) QFile::remove(o);
  return seconds;
}

// Runs one ffmpeg process per segment, one after the other. After a failure the && skips the
// remaining runs, and the caller sees ok as false.
double timeFfmpeg(const QString &source, const seg::SegmentList &segments, const QString &folder, bool *ok) {
  QElapsedTimer clock;
  clock.start();
  *ok = true;
  QStringList outputs;
  for (qsizetype i = 0; i < segments.size(); ++i) {
    const QString out = QDir(folder).filePath(QString("ffmpeg_cut_%1.mp4").arg(i + 1));
    outputs << out;
    *ok = *ok && run("ffmpeg", {"-y", "-v", "error", "-nostdin", "-ss", QString::number(segments[i].start / 1000.0, 'f', 3),
                                "-to", QString::number(segments[i].end / 1000.0, 'f', 3), "-i", source, "-c", "copy", out});
  }
  const double seconds = clock.nsecsElapsed() / 1e9;
  for (const QString &o : outputs) QFile::remove(o);
  return seconds;
}

// How long ffmpeg needs to start and exit doing nothing (part of every ffmpeg run above).
double timeFfmpegStart() {
  QElapsedTimer clock;
  clock.start();
  run("ffmpeg", {"-hide_banner", "-loglevel", "quiet", "-version"});
  return clock.nsecsElapsed() / 1e9;
}

// Takes a copy, so the caller's round order survives the sort. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/navelta-bench");
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
    return 1;
  }
  const QString source = ensureSource(folder);
  if (source.isEmpty()) {
    std::fprintf(stderr, "could not generate the source\n");
    return 1;
  }
  const qint64 ms = kSeconds * 1000LL;
  seg::SegmentList segments;
  // With ms = 140000 the segments are 14000–49000, 63333–98000 and 112777–133000. The odd 333 and
  // 777 ms keep the later starts off whole seconds. Multiplying before dividing keeps the integer
  // results exact.
  segments.append({ms / 10, ms * 35 / 100});
  segments.append({ms * 45 / 100 + 333, ms * 70 / 100});
  segments.append({ms * 80 / 100 + 777, ms * 95 / 100});
  std::printf("source: %s, %.0f MB, segments:", qPrintable(source), QFileInfo(source).size() / 1e6);
  for (const seg::Segment &s : segments) std::printf(" %.3f–%.3f s", s.start / 1000.0, s.end / 1000.0);
  std::printf("\n");
  warm(source);

  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    QString error;
    bool ok = false;
    // Each side starts with no dirty pages left by the other; the order alternates.
    const auto exporter = [&] {
      ::sync();
      ours.push_back(timeExporter(source, segments, &error));
    };
    const auto ffmpeg = [&] {
      ::sync();
      theirs.push_back(timeFfmpeg(source, segments, folder, &ok));
    };
    // Rounds 0, 2 and 4 run the exporter first, rounds 1 and 3 ffmpeg.
    if (round % 2) {
      ffmpeg();
      exporter();
    } else {
      exporter();
      ffmpeg();
    }
    if (!error.isEmpty() || !ok) {
      std::fprintf(stderr, "round %d failed: %s%s\n", round + 1, qPrintable(error), ok ? "" : " (ffmpeg)");
      return 1;
    }
    std::printf("round %d: exporter %.3f s, ffmpeg %.3f s\n", round + 1, ours.back(), theirs.back());
  }
  std::vector<double> starts;
  for (int i = 0; i < kRounds; ++i) starts.push_back(timeFfmpegStart());
  const double a = median(ours), b = median(theirs), start = median(starts);
  // Takes one start-up per segment off ffmpeg's median: 0.60 s with 0.05 s start-ups leaves 0.45
  // s. The floor of 1 ms keeps the division below from meeting zero or a negative time.
  const double bare = std::max(1e-3, b - start * double(segments.size()));
  std::printf("\n%-34s %9s\n", "median of 5 rounds", "time");
  std::printf("%-34s %8.3fs\n", "SegmentExporter (1 joined file)", a);
  std::printf("%-34s %8.3fs\n", "ffmpeg -ss -to -c copy (3 files)", b);
  std::printf("%-34s %8.3fs\n", "  of which 3 ffmpeg start-ups", start * double(segments.size()));
  std::printf("%-34s %8.2fx (goal <= 1.10x)\n", "ratio exporter / ffmpeg", a / b);
  std::printf("%-34s %8.2fx\n", "ratio without ffmpeg's start-ups", a / bare);
  // The exit code follows the ratio that includes ffmpeg's start-ups: 0 when the goal is met, 2
  // when it is missed. Failures before this point return 1.
  return a / b <= 1.1 ? 0 : 2;
}
