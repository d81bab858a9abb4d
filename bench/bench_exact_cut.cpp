// Exact cut speed: three segments of a generated 1080p MP4 with a keyframe every 10 s, cut by the
// exact cut, by the plain cut (stream copy from the keyframe before each mark), and re-encoded
// whole by `ffmpeg -c:v libx264 -preset veryfast`, one run each, side by side.
//
// Run: build/bench/bench_exact_cut [cache folder]   (default /tmp/navelta-bench)
// The source (120 s, 10 s GOP) is generated once into the cache folder and reused. Goals: the exact
// cut takes at most the plain cut's time plus the re-encoded pictures' duration (encoding them in
// real time), and the 60 s segment cut exactly on its own takes at most a fifth of the full
// re-encode's time for 60 s. The same segment marked one picture after a keyframe (nearly a GOP
// to encode again) is timed too, for information.
#include "segments/segment_exporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSeconds = 120;
constexpr int kGop = 10;  // seconds between keyframes

bool run(const QString &program, const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString ensureSource(const QString &folder) {
  const QString path = QDir(folder).filePath("bench_exact_1080p_gop10.mp4");
  if (QFileInfo(path).size() > 0) return path;
  std::printf("generating %s (once)…\n", qPrintable(path));
  std::fflush(stdout);
  const QString d = QString::number(kSeconds);
  const QString g = QString::number(kGop * 25);
  const bool ok = run("ffmpeg", {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                 "testsrc2=size=1920x1080:rate=25:duration=" + d, "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset",
                                 "veryfast", "-b:v", "8M", "-g", g, "-keyint_min", g, "-sc_threshold", "0", "-c:a", "aac",
                                 "-shortest", "-f", "mp4", path + ".part"});
  if (!ok || !QFile::rename(path + ".part", path)) {
    QFile::remove(path + ".part");
    return {};
  }
  return path;
}

double timeCut(const QString &source, const seg::SegmentList &segments, bool exact, QString *error) {
  SegmentExporter exporter(source, segments, nullptr);
  exporter.setExact(exact, [](const QString &why) { std::printf("fallback: %s\n", qPrintable(why)); });
  QEventLoop loop;
  QStringList outputs;
  QElapsedTimer clock;
  clock.start();
  exporter.startWithCompletion([&](const QStringList &o, const QString &e) {
    outputs = o;
    *error = e;
    loop.quit();
  });
  loop.exec();
  const double seconds = clock.nsecsElapsed() / 1e9;
  for (const QString &o : outputs) QFile::remove(o);
  return seconds;
}

// The whole source re-encoded, as a cut by re-encoding everything would.
double timeFullReencode(const QString &source, const QString &folder, bool *ok) {
  const QString out = QDir(folder).filePath("bench_exact_full.mp4");
  QElapsedTimer clock;
  clock.start();
  *ok = run("ffmpeg", {"-y", "-v", "error", "-nostdin", "-i", source, "-c:v", "libx264", "-preset", "veryfast", "-c:a",
                       "copy", out});
  const double seconds = clock.nsecsElapsed() / 1e9;
  QFile::remove(out);
  return seconds;
}

QString loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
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
  // Marks 1 s, 9.6 s and 4 s after a keyframe: 9 s, 0.4 s and 6 s of pictures to encode again.
  seg::SegmentList segments;
  segments.append({11000, 20000});
  segments.append({29600, 89600});  // the 60 s segment
  segments.append({94000, 110000});
  double reencoded = 0;
  for (const seg::Segment &s : segments) reencoded += (kGop * 1000 - s.start % (kGop * 1000)) % (kGop * 1000) / 1000.0;
  std::printf("source: %s, %.0f MB, GOP %d s, load average %s\n", qPrintable(source), QFileInfo(source).size() / 1e6,
              kGop, qPrintable(loadAverage()));

  QString error;
  const double plain = timeCut(source, segments, false, &error);
  if (!error.isEmpty()) return std::fprintf(stderr, "plain cut failed: %s\n", qPrintable(error)), 1;
  const double exact = timeCut(source, segments, true, &error);
  if (!error.isEmpty()) return std::fprintf(stderr, "exact cut failed: %s\n", qPrintable(error)), 1;
  // The 60 s segment alone, as marked above (0.4 s to encode again), and marked one picture after
  // a keyframe (the worst case: almost a whole GOP to encode again).
  const double exact60 = timeCut(source, {segments.at(1)}, true, &error);
  if (!error.isEmpty()) return std::fprintf(stderr, "exact cut failed: %s\n", qPrintable(error)), 1;
  const double exact60Worst = timeCut(source, {{20040, 80040}}, true, &error);
  if (!error.isEmpty()) return std::fprintf(stderr, "exact cut failed: %s\n", qPrintable(error)), 1;
  bool ok = false;
  const double full = timeFullReencode(source, folder, &ok);
  if (!ok) return std::fprintf(stderr, "ffmpeg re-encode failed\n"), 1;
  const double fullSegment = full * 60.0 / kSeconds;  // the 60 s segment's share of the re-encode

  std::printf("\n%-44s %9s\n", "one run each", "time");
  std::printf("%-44s %8.2fs\n", "plain cut (stream copy, 1 joined file)", plain);
  std::printf("%-44s %8.2fs\n", "exact cut (1 joined file)", exact);
  std::printf("%-44s %8.2fs\n", "ffmpeg -c:v libx264 -preset veryfast (whole)", full);
  std::printf("%-44s %8.2fs\n", "pictures encoded again (their duration)", reencoded);
  std::printf("%-44s %8.2fs  (goal exact <= this)\n", "plain + real-time encoding of those", plain + reencoded);
  std::printf("%-44s %8.2fs\n", "exact cut of the 60 s segment alone", exact60);
  std::printf("%-44s %8.2fs\n", "the same marked 1 picture after a keyframe", exact60Worst);
  std::printf("%-44s %8.2fx  (goal <= 0.20)\n", "exact 60 s segment / its full re-encode", exact60 / fullSegment);
  std::printf("%-44s %8.2fx  (worst case, for information)\n", "marked after a keyframe / full re-encode",
              exact60Worst / fullSegment);
  std::printf("%-44s %8.2fx\n", "all three segments / full re-encode of 60 s", exact / fullSegment);
  std::printf("load average after: %s\n", qPrintable(loadAverage()));
  return exact <= plain + reencoded && exact60 <= 0.2 * fullSegment ? 0 : 2;
}
