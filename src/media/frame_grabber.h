#pragma once
#include <vlc/vlc.h>

#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "media/media_info.h"
#include "platform/serial_queue.h"

class ImageGenerator;
class MediaStore;

// Learns facts about media files and takes still frames from them without touching playback:
// media info for the playlist (from the media store, else a libvlc probe and a poster), hover
// previews for the timeline (the FFmpeg image generator first, libvlc once it failed for the
// file) and background prebuilding of a file's preview buckets. Every frame obtained for a file
// with a store key is written to the store.
//
// Completions and per-frame callbacks run on the main thread, at most once each; a request that
// a newer one supersedes (a newer hover, resetPreview, a newer prebuild or cancelPrebuild) never
// reports.
class FrameGrabber : public QObject {
  Q_OBJECT
 public:
  using Wanted = std::function<bool()>;  // run on a worker thread: is the file still of interest?
  using InfoCompletion = std::function<void(const MediaInfo &info)>;
  using ImageCompletion = std::function<void(const QImage &frame)>;  // a null image: no frame
  using FrameCallback = std::function<void(qint64 bucket, const QImage &frame)>;

  // The process-wide grabber on MediaStore::shared(); created once, even under concurrent first
  // use, and never destroyed.
  static FrameGrabber &shared();

  // A grabber of its own on another store (tests, benchmarks). Create it on the main thread; its
  // destructor cancels what it can and waits for the work already running.
  explicit FrameGrabber(MediaStore &store, QObject *parent = nullptr);
  ~FrameGrabber() override;

  // The engine instance used for every libvlc probe and grab; not owned. Set once at start-up.
  libvlc_instance_t *engine() const { return vlc.load(); }
  void setEngine(libvlc_instance_t *engine) { vlc.store(engine); }
  MediaStore &store() const { return media; }

  // Any thread. The facts of a file: from the store when cached (the predicate is not asked), else
  // probed on the pool of three workers. The completion runs on the main thread at most once; not
  // at all when the predicate answers false before probing.
  void infoForURL(const QUrl &url, Wanted wanted, InfoCompletion completion);
  // The probe itself, on the calling thread (the info pool): libvlc parse, poster, store.
  void parseURL(const QUrl &url, const QString &key, Wanted wanted, InfoCompletion completion);

  // Main thread. A hover frame at ms within 400 × 400 (tolerance one second either way). Only the
  // newest request reports; its completion runs on the main thread exactly once.
  void previewURL(const QUrl &url, const QString &key, qint64 ms, ImageCompletion completion);
  // Main thread. The libvlc branch of previewURL: one grab at a time, one request waiting.
  void vlcPreview(const QUrl &url, const QString &key, qint64 ms, ImageCompletion completion);
  // Main thread. Whether hover previews of the current file go to libvlc (the generator failed).
  bool previewUsesVLC() const { return avFailed; }
  // Whether a libvlc hover request waits for the running grab to end.
  bool previewWaiting() {
    std::lock_guard<std::mutex> hold(lock);
    return hasPending;
  }
  // Main thread. Forgets the hover generator, its failure mark and any waiting request; nothing
  // asked before reports any more.
  void resetPreview();

  // Any thread. After 1.5 s, extracts every bucket of the file not in `have`, coarse positions
  // first (prebuildOrder), writes each to the store and reports it to `each` on the main thread
  // while this request is current. A newer request or cancelPrebuild ends the pass at once.
  void prebuildURL(const QUrl &url, const QString &key, qint64 step, qint64 duration, const QSet<qint64> &have,
                   FrameCallback each);
  // Any thread, never waits for a pass. Ends the current pass at its next test; once this returns
  // no frame of it is reported (one being written at that moment still lands in the store).
  void cancelPrebuild();

  // The buckets a prebuild visits: indexes that are multiples of 16, then 8, 4, 2 and 1 not yet
  // visited, each group ascending, up to (duration − 1) / step, without those in `have`.
  static QList<qint64> prebuildOrder(qint64 step, qint64 duration, const QSet<qint64> &have);
  // The poster time of a file of `duration` ms: min(duration − 500, max(duration / 10, 1000)),
  // 1000 without a duration, never negative.
  static qint64 posterTime(qint64 duration);

  // Blocks until the work queued so far has run (tests, benchmarks, shut-down). Completions
  // still wait for the main thread's event loop.
  void waitForIdle();

  // Quit: cancels everything (waiting probes never start, running ones stop at their next test,
  // prebuilding and hover grabs end) and waits up to `limitMs` for the workers to be idle. True
  // when they are. Nothing reports afterwards, and later requests are dropped. The shared
  // grabber does this when the application is about to quit.
  bool shutDown(int limitMs);

  // How long a poster may take to decode with the image generator before libvlc is tried.
  static constexpr qint64 posterLimitMs = 4000;

 private:
  struct PendingPreview {
    QUrl url;
    QString key;
    qint64 ms = 0;
    ImageCompletion done;
  };
  void drainPreviews();
  void runPrebuild(qint64 generation, const QString &path, const QString &key, qint64 step, qint64 duration,
                   const QSet<qint64> &have, const FrameCallback &each);
  bool prebuildCurrent(qint64 generation) const { return prebuildGeneration.load() == generation; }
  void retireGenerator(std::shared_ptr<ImageGenerator> generator);

  MediaStore &media;
  std::atomic<libvlc_instance_t *> vlc{nullptr};
  std::atomic<bool> quitting{false};

  // Hover generator, main thread only.
  QUrl avURL;
  std::shared_ptr<ImageGenerator> avGenerator;
  quint64 avGeneratorId = 0;
  bool avFailed = false;
  quint64 avRequest = 0;  // the newest hover request; older answers are dropped

  // libvlc hover requests, under `lock`.
  std::mutex lock;
  PendingPreview pending;
  bool hasPending = false;
  bool draining = false;
  quint64 vlcEpoch = 0;  // resetPreview: grabs started before it do not report

  // Prebuilding. `prebuildLock` guards the pass's generator and its start delay; it is never held
  // while a frame is extracted or written, so that the main thread never waits on a pass.
  std::atomic<qint64> prebuildGeneration{0};
  mutable std::mutex prebuildLock;
  std::condition_variable prebuildWake;
  std::shared_ptr<ImageGenerator> prebuildGenerator;

  // Workers last, so that they stop before the state they use goes away.
  QThreadPool lookups;  // cached facts
  QThreadPool infoOps;  // probes, three at once
  platform::SerialQueue generatorQueue{"org.navelta.player.media.generator"};
  platform::SerialQueue previewQueue{"org.navelta.player.media.preview"};
  platform::SerialQueue prebuildQueue{"org.navelta.player.media.prebuild"};
};
