// Hover preview latency and the frame grabber's background work on 1080p H.264 (a keyframe every
// 2 s), with the ffmpeg tools beside them:
//  1. one hover frame: memory hit, disk hit, uncached by the FFmpeg generator (warm decoder; hover
//     tolerance and exact), uncached by libvlc, the grabber's whole hover path, and
//     `ffmpeg -ss T -i F -frames:v 1` for the same times;
//  2. prebuilding every bucket of a one-hour file;
//  3. the facts (and posters) of 100 uncached files with three workers, beside ffprobe per file.
// Prints the results; there are no goals to pass.
//
// Run: build/bench/bench_hover [cache folder]   (default /tmp/navelta-bench)
// The media are generated once into the cache folder and reused; the media store of the run lives
// there too, so the user's own cache is never touched.
#include "core/engine.h"
#include "media/frame_grabber.h"
#include "media/image_generator.h"
#include "media/media_store.h"
#include "media/media_timeline.h"
#include "media/vlc_grab.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kBaseSeconds = 60;
// Copies of the base minute that make up the long file: 60 × 60 s = 3600 s.
constexpr int kHourCopies = 60;
constexpr int kFactFiles = 100;
// Must not exceed kBaseSeconds: hoverLatency() draws this many different whole seconds from the
// minute, and would never finish if there were too few.
constexpr int kHoverSamples = 30;

// Waits without a time limit and reports false for a failed start, a crash or a non-zero exit
// code. Standard output is collected by the process object and dropped with it.
bool run(const QString &program, const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Generates a file once: into "<path>.part", renamed when complete.
bool ensure(const QString &path, const QString &program, QStringList args) {
  // Any non-empty file counts as done, whatever arguments made it. After changing the encoding
  // arguments, the cached file has to be deleted or its name changed.
  if (QFileInfo(path).size() > 0) return true;
  std::printf("generating %s (once)…\n", qPrintable(path));
  std::fflush(stdout);
  // Callers leave out the output path, which is added last here. They pass "-f mp4" because ffmpeg
  // cannot tell the format from a name ending in .part.
  args << path + ".part";
  if (!run(program, args) || !QFile::rename(path + ".part", path)) {
    QFile::remove(path + ".part");
    return false;
  }
  return true;
}

// At 25 frames per second, "-g 50" gives the keyframe every 2 s that the printed heading promises.
// An empty result means the encode failed.
QString ensureMinute(const QString &folder) {
  const QString path = QDir(folder).filePath("hover_1080p_minute.mp4");
  const QString d = QString::number(kBaseSeconds);
  const bool ok = ensure(path, "ffmpeg",
                         {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                          "testsrc2=size=1920x1080:rate=25:duration=" + d, "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset",
                          "veryfast", "-crf", "30", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                          "-f", "mp4"});
  return ok ? path : QString();
}

// An hour of the same minute, joined by stream copy.
QString ensureHour(const QString &folder, const QString &minute) {
  const QString path = QDir(folder).filePath("hover_1080p_hour.mp4");
  const QString list = QDir(folder).filePath("hover_hour.txt");
  QFile f(list);
  if (!f.open(QIODevice::WriteOnly)) return {};
  // The concat demuxer reads one "file" line per part, so naming the same minute 60 times repeats
  // it without encoding again. "-safe 0" lets the list hold absolute paths.
  for (int i = 0; i < kHourCopies; ++i) f.write(QString("file '%1'\n").arg(minute).toUtf8());
  f.close();
  const bool ok = ensure(path, "ffmpeg",
                         {"-y", "-v", "error", "-nostdin", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy",
                          "-f", "mp4"});
  return ok ? path : QString();
}

QStringList ensureFactFiles(const QString &folder) {
  const QString dir = QDir(folder).filePath("hover_facts");
  QDir().mkpath(dir);
  const QString clip = QDir(dir).filePath("source.mp4");
  if (!ensure(clip, "ffmpeg",
              {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10",
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264",
               "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4"}))
    return {};
  QStringList files;
  for (int i = 0; i < kFactFiles; ++i) {
    const QString copy = QDir(dir).filePath(QString("clip-%1.mp4").arg(i, 3, 10, QChar('0')));
    // Copies left by an earlier run are kept, and a missing one is made from the source clip. One
    // failed copy makes the whole list empty, which stops the program in main().
    if (!QFileInfo::exists(copy) && !QFile::copy(clip, copy)) return {};
    files << copy;
  }
  return files;
}

void warm(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  // The data is thrown away; reading it in 8 MiB pieces is enough to bring the file into the page
  // cache. The loop ends on an empty read, at the end of the file or on an error.
  while (!f.read(8 << 20).isEmpty()) {
  }
}

// Works on its own sorted copy. With 30 samples the median is index 15, the upper of the two
// middle values, and p90 is index 30 * 9 / 10 = 27, the 28th smallest.
void report(const char *label, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("  %-44s no samples\n", label);
    return;
  }
  std::sort(ms.begin(), ms.end());
  const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
  const double median = ms[ms.size() / 2], p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  std::printf("  %-44s median %8.2f ms  mean %8.2f  p90 %8.2f  max %8.2f  (n=%zu)\n", label, median, mean, p90,
              ms.back(), ms.size());
  std::fflush(stdout);
}

double since(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e6; }

// Waits on the main thread's event loop until done() holds.
void waitFor(const std::function<bool()> &done) {
  // Runs an event loop while it waits, so callbacks queued to the main thread can make done()
  // true. The condition is tested before the loop starts and then on a 1 ms timer, so times
  // measured through it can include up to about one tick of delay. There is no time limit: a
  // condition that stays false blocks for good.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  if (!done()) loop.exec();
}

void hoverLatency(libvlc_instance_t *engine, const QString &source, const QString &storeRoot) {
  std::printf("\n1. One hover frame of %s (1080p, keyframe every 2 s), %d times at bucket times\n",
              qPrintable(QFileInfo(source).fileName()), kHoverSamples);
  // The fixed seed gives the same times in every run, so results from different runs can be
  // compared.
  QRandomGenerator random(42);
  std::vector<qint64> times;
  while (int(times.size()) < kHoverSamples) {
    // Whole seconds from 0 to 59; a value drawn before is skipped, so no sample finds its frame
    // already made by an earlier one in the same loop.
    const qint64 t = qint64(random.bounded(kBaseSeconds)) * 1000;
    if (std::find(times.begin(), times.end(), t) == times.end()) times.push_back(t);
  }
  warm(source);

  for (qint64 tolerance : {qint64(1000), qint64(0)}) {
    ImageGenerator::Settings s;
    s.maximumSize = QSize(400, 400);
    s.toleranceBeforeMs = s.toleranceAfterMs = tolerance;
    // Each tolerance gets a generator of its own, so neither profits from a file the other has
    // opened.
    ImageGenerator generator(source, s);
    QElapsedTimer clock;
    clock.start();
    // Times are whole seconds, so half a second after the first of them is a position that no
    // sample asks for. This request takes the cost of opening the file out of the samples and is
    // reported on its own line.
    generator.copyImageAt(times.front() + 500);  // opens the file
    const double open = since(clock);
    std::vector<double> ms;
    for (qint64 t : times) {
      clock.restart();
      if (!generator.copyImageAt(t).ok()) std::printf("  (generator failed at %lld)\n", t);
      ms.push_back(since(clock));
    }
    const QString label = QString("FFmpeg generator, warm, tolerance ±%1 ms").arg(tolerance);
    report(qPrintable(label), ms);
    std::printf("  %-44s %8.2f ms\n", "  (first request, opening the file)", open);
  }

  std::vector<double> vlc, cli;
  for (qint64 t : times) {
    QElapsedTimer clock;
    clock.start();
    if (grabWithVLC(engine, source, t, 400, 3.0).isNull()) std::printf("  (libvlc failed at %lld)\n", t);
    vlc.push_back(since(clock));
  }
  report("libvlc grab (new player per frame)", vlc);
  const QString out = QDir(storeRoot).filePath("cli-frame.jpg");
  for (qint64 t : times) {
    QElapsedTimer clock;
    clock.start();
    // "-ss" stands before "-i", so ffmpeg seeks in the input instead of decoding up to the time.
    // The -2 keeps the aspect ratio with an even height.
    run("ffmpeg", {"-y", "-v", "error", "-nostdin", "-ss", QString::number(t / 1000.0, 'f', 3), "-i", source,
                   "-frames:v", "1", "-vf", "scale=400:-2", out});
    cli.push_back(since(clock));
  }
  report("ffmpeg -ss T -i F -frames:v 1 (a process)", cli);

  // The grabber's hover path: generator, store write, delivery on the main thread.
  FrameGrabber &grabber = FrameGrabber::shared();
  const QUrl url = QUrl::fromLocalFile(source);
  const QString key = MediaStore::keyForURL(url);
  std::vector<double> whole;
  for (qint64 t : times) {
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    // The callback sets a local flag by reference, so the wait has to stay inside the loop body.
    // It also keeps the requests apart: the next one is sent only after this one has been
    // answered.
    grabber.previewURL(url, key, t, [&](const QImage &) { done = true; });
    waitFor([&] { return done; });
    whole.push_back(since(clock));
  }
  report("FrameGrabber::previewURL, request to answer", whole);

  // The timeline's lookups: the frames just stored, first from disk, then from memory.
  MediaTimeline timeline;
  timeline.setPreviewURL(url);
  timeline.setDuration(kBaseSeconds * 1000);
  timeline.setHasVideo(true);
  timeline.prepareFrames();
  // Prebuilding on the shared grabber would compete with the lookups timed below, so it is stopped
  // first.
  grabber.cancelPrebuild();
  std::vector<double> disk, memory;
  for (qint64 t : times) {
    QElapsedTimer clock;
    clock.start();
    // This depends on the previewURL loop above having run for the same times, because it put the
    // frames into the store. The second lookup below must directly follow the first to measure the
    // memory hit.
    const bool found = !timeline.frameAt(t).isNull();
    disk.push_back(since(clock));
    clock.restart();
    timeline.frameAt(t);
    memory.push_back(since(clock));
    if (!found) std::printf("  (no stored frame for %lld)\n", t);
  }
  report("timeline, disk hit (JPEG from the store)", disk);
  report("timeline, memory hit", memory);
}

void prebuildHour(libvlc_instance_t *engine, const QString &hour, const QString &storeRoot) {
  const qint64 duration = qint64(kBaseSeconds) * kHourCopies * 1000;
  const qint64 step = MediaStore::stepForDuration(duration);
  // Asks for the order with nothing cached yet, so its length is the number of frames the full
  // pass should deliver. The wait below uses it as its end condition.
  const int buckets = int(FrameGrabber::prebuildOrder(step, duration, {}).size());
  std::printf("\n2. Prebuild of %s: %d buckets, step %lld ms\n", qPrintable(QFileInfo(hour).fileName()), buckets, step);
  // Starting from an empty folder keeps frames of an earlier run from shortening the pass. This
  // grabber has its own store, apart from the shared one used in part 1.
  QDir(storeRoot + "/prebuild").removeRecursively();
  MediaStore store(storeRoot + "/prebuild");
  FrameGrabber grabber(store);
  grabber.setEngine(engine);
  const QUrl url = QUrl::fromLocalFile(hour);
  int delivered = 0;
  double coarse = 0;
  QElapsedTimer clock;
  clock.start();
  grabber.prebuildURL(url, MediaStore::keyForURL(url), step, duration, {}, [&](qint64, const QImage &) {
    // The clock still includes the start delay here; it is taken off when the line is printed. A
    // 16th frame at 1900 ms shows as 0.40 s.
    if (++delivered == 16) coarse = since(clock);
  });
  waitFor([&] { return delivered >= buckets; });
  // The constant has to match the grabber's delay, or both printed times shift by the difference.
  const double total = since(clock) - 1500;  // the pass waits 1.5 s before it starts
  std::printf("  all %d buckets in %.2f s (%.1f ms per frame), the first 16 after %.2f s\n", delivered, total / 1000,
              total / delivered, (coarse - 1500) / 1000);
  std::fflush(stdout);
}

void factsOfFiles(libvlc_instance_t *engine, const QStringList &files, const QString &storeRoot) {
  std::printf("\n3. Facts and posters of %lld uncached files (640x360 H.264/AAC, 10 s)\n", qlonglong(files.size()));
  QDir(storeRoot + "/facts").removeRecursively();
  MediaStore store(storeRoot + "/facts");
  FrameGrabber grabber(store);
  grabber.setEngine(engine);
  int answers = 0, posters = 0;
  QElapsedTimer clock;
  clock.start();
  // All requests are queued before the wait begins, so the workers can overlap and the time covers
  // the whole set, not a sum of single requests.
  for (const QString &f : files)
    grabber.infoForURL(QUrl::fromLocalFile(f), {}, [&](const MediaInfo &info) {
      ++answers;
      // Adding the bool counts only the answers that came with a picture; files without one still
      // count as answered.
      posters += !info.thumbnail.isNull();
    });
  waitFor([&] { return answers >= files.size(); });
  const double grabberMs = since(clock);
  std::printf("  %-44s %8.2f s  (%.1f ms per file, %d posters)\n", "FrameGrabber::infoForURL, 3 workers",
              grabberMs / 1000, grabberMs / files.size(), posters);

  clock.restart();
  // ffprobe reads the container and stream facts only and makes no poster, so it does less per
  // file than the grabber did above.
  for (const QString &f : files) run("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", f});
  const double serial = since(clock);
  std::printf("  %-44s %8.2f s  (%.1f ms per file)\n", "ffprobe per file, one after the other", serial / 1000,
              serial / files.size());

  clock.restart();
  // Works in fixed groups: the next three start only when the slowest of the current three has
  // finished. With 100 files the last group holds just one, which the std::min below takes care
  // of.
  for (int i = 0; i < files.size(); i += 3) {
    std::vector<std::unique_ptr<QProcess>> batch;
    for (int j = i; j < std::min<int>(i + 3, files.size()); ++j) {
      batch.push_back(std::make_unique<QProcess>());
      // Sending the JSON to the null device means no pipe has to be read while another process of
      // the group is being waited for.
      batch.back()->setStandardOutputFile(QProcess::nullDevice());
      batch.back()->start("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", files[j]});
    }
    // Each process must have ended before the batch goes out of scope, because destroying a
    // running QProcess kills it.
    for (auto &p : batch) p->waitForFinished(-1);
  }
  const double parallel = since(clock);
  std::printf("  %-44s %8.2f s  (%.1f ms per file)\n", "ffprobe per file, three at a time", parallel / 1000,
              parallel / files.size());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/navelta-bench");
  QDir().mkpath(folder);
  const QString storeRoot = QDir(folder).absoluteFilePath("hover_store");
  // The shared media store lives below XDG_DATA_HOME: keep it inside the cache folder.
  setenv("XDG_DATA_HOME", qPrintable(storeRoot + "/data"), 1);
  // Without a display server the offscreen platform lets QApplication start; it has to be chosen
  // before the application object is made.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // Clears what an interrupted run may have left, so that the frames in part 1 really are
  // uncached. It happens before the shared grabber is first used.
  QDir(storeRoot).removeRecursively();
  QDir().mkpath(storeRoot);

  libvlc_instance_t *engine = createEngine(QCoreApplication::applicationDirPath());
  if (!engine) {
    std::fprintf(stderr, "no libvlc engine\n");
    return 1;
  }
  // Part 1 goes through the shared grabber and needs the engine set here; the other two parts hand
  // the same engine to grabbers of their own.
  FrameGrabber::shared().setEngine(engine);
  const QString minute = ensureMinute(folder);
  const QString hour = minute.isEmpty() ? QString() : ensureHour(folder, minute);
  const QStringList facts = ensureFactFiles(folder);
  if (minute.isEmpty() || hour.isEmpty() || facts.isEmpty()) {
    std::fprintf(stderr, "could not generate the media\n");
    return 1;
  }

  hoverLatency(engine, minute, storeRoot);
  prebuildHour(engine, hour, storeRoot);
  factsOfFiles(engine, facts, storeRoot);
  // Only the store is removed. The generated media lie beside it in the cache folder and stay for
  // the next run.
  QDir(storeRoot).removeRecursively();
  return 0;
}
