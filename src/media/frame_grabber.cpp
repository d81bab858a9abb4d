#include "media/frame_grabber.h"

#include "media/image_generator.h"
#include "media/media_store.h"
#include "media/vlc_grab.h"
#include "platform/allocator.h"
#include "platform/main_thread.h"
#include "platform/pool_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Background work of the grabber yields to playback: the calling thread (and the engine threads
// it starts) run at a lower scheduling priority.
void lowerThreadPriority() { setpriority(PRIO_PROCESS, id_t(gettid()), 10); }

ImageGenerator::Settings generatorSettings(int box, qint64 tolerance) {
  ImageGenerator::Settings s;
  s.maximumSize = QSize(box, box);
  s.toleranceBeforeMs = s.toleranceAfterMs = tolerance;
  s.appliesPreferredTrackTransform = true;
  return s;
}

}  // namespace

FrameGrabber &FrameGrabber::shared() {
  static FrameGrabber *grabber = [] {
    auto *g = new FrameGrabber(MediaStore::shared());
    // Main-thread deliveries use the grabber as their context, so it belongs to the main thread
    // whichever thread asked first.
    if (QCoreApplication *app = QCoreApplication::instance()) {
      g->moveToThread(app->thread());
      // Probes, grabs and passes end when the application quits instead of running into its
      // teardown (static destructors under a running probe). A worker stuck in the engine is
      // not waited for longer than the bound; the program's own exit watchdog covers the rest.
      QObject::connect(app, &QCoreApplication::aboutToQuit, g, [g] { g->shutDown(3000); });
    }
    return g;
  }();
  return *grabber;
}

FrameGrabber::FrameGrabber(MediaStore &store, QObject *parent) : QObject(parent), media(store) {
  infoOps.setMaxThreadCount(3);
  lookups.setMaxThreadCount(2);
}

FrameGrabber::~FrameGrabber() {
  cancelPrebuild();
  {
    std::lock_guard<std::mutex> hold(lock);
    hasPending = false;
    pending = {};
  }
  if (avGenerator) avGenerator->cancelAll();
  waitForIdle();
}

bool FrameGrabber::shutDown(int limitMs) {
  quitting = true;
  cancelPrebuild();
  {
    std::lock_guard<std::mutex> hold(lock);
    hasPending = false;
    pending = {};
    ++vlcEpoch;
  }
  if (avGenerator) avGenerator->cancelAll();
  platform::clearPool(lookups);
  platform::clearPool(infoOps);
  QDeadlineTimer deadline(limitMs);
  bool idle = platform::waitForPool(lookups, int(std::max<qint64>(deadline.remainingTime(), 0)));
  idle = platform::waitForPool(infoOps, int(std::max<qint64>(deadline.remainingTime(), 0))) && idle;
  for (platform::SerialQueue *queue : {&prebuildQueue, &generatorQueue, &previewQueue})
    idle = queue->drainFor(std::max<qint64>(deadline.remainingTime(), 0)) && idle;
  return idle;
}

void FrameGrabber::waitForIdle() {
  platform::waitForPool(lookups);
  platform::waitForPool(infoOps);
  prebuildQueue.drain();
  generatorQueue.drain();
  previewQueue.drain();
}

qint64 FrameGrabber::posterTime(qint64 duration) {
  qint64 t = duration >= 1 ? std::min(duration - 500, std::max<qint64>(duration / 10, 1000)) : 1000;
  return t < 0 ? 0 : t;
}

QList<qint64> FrameGrabber::prebuildOrder(qint64 step, qint64 duration, const QSet<qint64> &have) {
  QList<qint64> order;
  if (step < 1 || duration < 1) return order;
  const qint64 last = (duration - 1) / step;
  for (qint64 stride : {16, 8, 4, 2, 1})
    for (qint64 i = 0; i <= last; i += stride) {
      if (stride < 16 && i % (stride * 2) == 0) continue;  // an earlier stride visited it
      if (!have.contains(i * step)) order << i * step;
    }
  return order;
}

// Media info ------------------------------------------------------------------------------------

void FrameGrabber::infoForURL(const QUrl &url, Wanted wanted, InfoCompletion completion) {
  if (quitting) return;
  platform::startOnPool(lookups, [this, url, wanted = std::move(wanted), completion = std::move(completion)]() mutable {
    const QString key = MediaStore::keyForURL(url);
    if (!key.isEmpty()) {
      if (const auto facts = media.infoForKey(key)) {
        MediaInfo info = MediaInfo::fromJson(*facts);
        if (info.hasVideo) info.thumbnail = media.posterForKey(key);
        platform::onMain(this, [completion = std::move(completion), info] { completion(info); });
        return;
      }
    }
    if (quitting) return;
    platform::startOnPool(infoOps, [this, url, key, wanted = std::move(wanted), completion = std::move(completion)] {
      lowerThreadPriority();
      parseURL(url, key, wanted, completion);
    });
  });
}

void FrameGrabber::parseURL(const QUrl &url, const QString &key, Wanted wanted, InfoCompletion completion) {
  // A file that left the list (its row was removed) or a quit stops the probe at its next test;
  // it then stores and reports nothing.
  const auto abandoned = [this, &wanted] { return quitting.load() || (wanted && !wanted()); };
  if (abandoned()) return;
  const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
  MediaInfo info;
  bool parsed = false;
  if (!path.isEmpty()) {
    const VlcProbe probe = probeWithVLC(engine(), path, abandoned);
    info = probe.info;
    parsed = probe.parsed;
  }
  if (abandoned()) return;
  const QFileInfo file(path);
  info.bytes = file.isFile() ? file.size() : 0;

  if (info.hasVideo) {
    const qint64 t = posterTime(info.duration);
    ImageGenerator::Settings settings = generatorSettings(240, 2000);
    settings.timeLimitMs = posterLimitMs;
    settings.abandoned = abandoned;
    ImageGenerator generator(path, settings);
    QImage poster = generator.copyImageAt(t).image;
    // libvlc's parse reads no picture size from a transport stream's video (it learns it only by
    // decoding); FFmpeg's reading of the stream, done for the poster anyway, has it.
    const QSize stored = generator.pictureSize();
    if ((info.width == 0 || info.height == 0) && stored.width() > 0 && stored.height() > 0) {
      info.width = quint32(stored.width());
      info.height = quint32(stored.height());
    }
    if (poster.isNull() && !abandoned()) poster = grabWithVLC(engine(), path, t, 240, 5.0, abandoned);
    if (abandoned()) return;
    info.thumbnail = poster;
  }

  // A video file without a poster is probed again next time rather than cached without one.
  if (!key.isEmpty() && parsed && info.duration > 0 && (!info.thumbnail.isNull() || !info.hasVideo))
    media.saveInfo(info.toJson(), info.hasVideo ? info.thumbnail : QImage(), key);
  platform::onMain(this, [completion = std::move(completion), info] { completion(info); });
}

// Hover previews --------------------------------------------------------------------------------

// A generator's file stays open until its last request has run; dropping it on its own queue
// keeps the closing off the main thread.
void FrameGrabber::retireGenerator(std::shared_ptr<ImageGenerator> generator) {
  if (!generator) return;
  generator->cancelAll();
  generatorQueue.async([old = std::move(generator)]() mutable { old.reset(); });
}

void FrameGrabber::previewURL(const QUrl &url, const QString &key, qint64 ms, ImageCompletion completion) {
  const quint64 request = ++avRequest;
  if (url != avURL) {
    retireGenerator(std::move(avGenerator));
    avURL = url;
    avFailed = false;
    ++avGeneratorId;
    if (url.isLocalFile())
      avGenerator = std::make_shared<ImageGenerator>(url.toLocalFile(), generatorSettings(400, 1000));
  }
  if (avFailed || !avGenerator) {
    vlcPreview(url, key, ms, std::move(completion));
    return;
  }

  // Newest request wins: whatever the generator is still working on ends as cancelled.
  std::shared_ptr<ImageGenerator> generator = avGenerator;
  generator->cancelAll();
  const quint64 ticket = generator->ticket(), generatorId = avGeneratorId;
  generatorQueue.async([this, generator, ticket, generatorId, request, url, key, ms,
                        completion = std::move(completion)]() mutable {
    const ImageGenerator::Result result = generator->copyImageAt(std::max<qint64>(ms, 0), ticket);
    generator.reset();
    if (result.cancelled) return;
    if (result.ok() && !key.isEmpty()) media.savePreview(result.image, key, ms);
    platform::onMain(this, [this, generatorId, request, url, key, ms, image = result.image,
                            completion = std::move(completion)]() mutable {
      if (generatorId != avGeneratorId || request != avRequest) return;  // reset or superseded
      if (!image.isNull()) {
        completion(image);
        return;
      }
      avFailed = true;
      vlcPreview(url, key, ms, std::move(completion));
    });
  });
}

void FrameGrabber::vlcPreview(const QUrl &url, const QString &key, qint64 ms, ImageCompletion completion) {
  if (quitting) return;
  std::lock_guard<std::mutex> hold(lock);
  pending = PendingPreview{url, key, ms, std::move(completion)};  // a waiting request is dropped
  hasPending = true;
  if (draining) return;
  draining = true;
  previewQueue.async([this] { drainPreviews(); });
}

void FrameGrabber::drainPreviews() {
  std::unique_lock<std::mutex> hold(lock);
  while (hasPending) {
    PendingPreview request = std::move(pending);
    pending = {};
    hasPending = false;
    const quint64 epoch = vlcEpoch;
    hold.unlock();
    const QString path = request.url.isLocalFile() ? request.url.toLocalFile() : QString();
    const QImage image = grabWithVLC(engine(), path, request.ms, 400, 3.0, [this] { return quitting.load(); });
    if (!image.isNull() && !request.key.isEmpty()) media.savePreview(image, request.key, request.ms);
    platform::onMain(this, [this, epoch, image, done = std::move(request.done)] {
      bool current;
      {
        std::lock_guard<std::mutex> check(lock);
        current = epoch == vlcEpoch;
      }
      if (current) done(image);
    });
    hold.lock();
  }
  draining = false;
}

void FrameGrabber::resetPreview() {
  retireGenerator(std::move(avGenerator));
  avURL = QUrl();
  avFailed = false;
  ++avGeneratorId;
  ++avRequest;
  std::lock_guard<std::mutex> hold(lock);
  pending = {};
  hasPending = false;
  ++vlcEpoch;
}

// Prebuilding -----------------------------------------------------------------------------------

void FrameGrabber::prebuildURL(const QUrl &url, const QString &key, qint64 step, qint64 duration,
                               const QSet<qint64> &have, FrameCallback each) {
  if (quitting) return;
  qint64 generation;
  {
    std::lock_guard<std::mutex> hold(prebuildLock);
    generation = ++prebuildGeneration;
    if (prebuildGenerator) prebuildGenerator->cancelAll();
  }
  prebuildWake.notify_all();
  const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
  prebuildQueue.async([this, generation, path, key, step, duration, have, each = std::move(each)] {
    runPrebuild(generation, path, key, step, duration, have, each);
  });
}

void FrameGrabber::cancelPrebuild() {
  {
    std::lock_guard<std::mutex> hold(prebuildLock);
    ++prebuildGeneration;
    if (prebuildGenerator) prebuildGenerator->cancelAll();
  }
  prebuildWake.notify_all();
}

void FrameGrabber::runPrebuild(qint64 generation, const QString &path, const QString &key, qint64 step,
                               qint64 duration, const QSet<qint64> &have, const FrameCallback &each) {
  {
    // The pass starts 1.5 s after the request, unless it is superseded before.
    std::unique_lock<std::mutex> hold(prebuildLock);
    prebuildWake.wait_for(hold, std::chrono::milliseconds(1500), [&] { return !prebuildCurrent(generation); });
  }
  if (!prebuildCurrent(generation) || path.isEmpty()) return;
  const QList<qint64> order = prebuildOrder(step, duration, have);
  if (order.isEmpty()) return;
  lowerThreadPriority();

  auto generator = std::make_shared<ImageGenerator>(path, generatorSettings(400, std::max<qint64>(step / 2, 500)));
  {
    std::lock_guard<std::mutex> hold(prebuildLock);
    if (!prebuildCurrent(generation)) return;
    prebuildGenerator = generator;
  }
  const auto cancelled = [this, generation] { return !prebuildCurrent(generation); };
  bool useVLC = false;
  for (qsizetype i = 0; i < order.size() && !cancelled(); ++i) {
    const qint64 bucket = order[i];
    QImage frame;
    if (!useVLC) {
      const ImageGenerator::Result result = generator->copyImageAt(bucket);
      if (result.cancelled) break;
      frame = result.image;
      // A generator that cannot do the first item hands the whole pass to libvlc; a later
      // failure only skips its item.
      if (frame.isNull() && i == 0) useVLC = true;
    }
    if (useVLC) frame = grabWithVLC(engine(), path, bucket, 400, 3.0, cancelled);
    if (frame.isNull()) continue;
    if (cancelled()) break;
    // Encoded and written outside any lock: a cancel or a new request from the main thread never
    // waits for the disk. A cancel that comes during the write lets this one frame land.
    media.savePreview(frame, key, bucket);
    platform::onMain(this, [this, generation, bucket, frame, each] {
      if (prebuildCurrent(generation)) each(bucket, frame);
    });
  }
  {
    std::lock_guard<std::mutex> hold(prebuildLock);
    if (prebuildGenerator == generator) prebuildGenerator.reset();
  }
  generator.reset();
  releaseFreeHeap();
}
