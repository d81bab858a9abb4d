#pragma once
#include "core/engine.h"

#include <vlc/vlc.h>

#include <QByteArray>
#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The visible size of the picture for the buffer size the engine offers: the decoder pads the
// buffer to whole macroblocks; a video track of the media with the same size but for fewer than
// 16 lines or columns (either way round, for a turned picture) gives the visible size.
void visiblePictureSize(libvlc_media_t *media, unsigned *width, unsigned *height);

// One decoded picture in three I420 planes, as the engine wrote it.
struct VideoPicture {
  int width = 0;   // visible pixels
  int height = 0;
  int pitch[3] = {0, 0, 0};  // bytes per line of each plane
  int lines[3] = {0, 0, 0};  // lines of each plane
  QByteArray data;           // the three planes, one after the other
  quint64 serial = 0;        // increases with every displayed picture
  double shownAt = 0;        // when it was displayed (platform::uptime)
  uchar *plane(int i) { return reinterpret_cast<uchar *>(data.data()) + offset(i); }
  const uchar *plane(int i) const { return reinterpret_cast<const uchar *>(data.constData()) + offset(i); }
  int offset(int i) const { return i == 0 ? 0 : i == 1 ? pitch[0] * lines[0] : pitch[0] * lines[0] + pitch[1] * lines[1]; }
};

// Colours are taken as BT.709 in HD pictures and as BT.601 in smaller ones, as the streams seldom say.
inline bool hdColours(const VideoPicture &pic) { return pic.height > 576; }

// The size a picture is shown at. Pixels that are not square (anamorphic video) are made square
// as the engine's own snapshot does: a picture of wide pixels is widened, one of tall pixels is
// made taller. sampleAspect is a pixel's width over its height.
QSize displaySize(int width, int height, double sampleAspect);

struct SwsContext;
// Sets the context's colours for the picture (see hdColours): limited-range YCbCr in, full-range
// RGB out.
void setPictureColours(SwsContext *context, const VideoPicture &pic);
// Converts the whole picture into `image` (RGB32) through a context made for their two sizes.
void scalePicture(SwsContext *context, const VideoPicture &pic, QImage &image);

// The picture in RGB at the given size (its own size when empty), with finer filtering than the
// raster video view uses; a null image when the picture has no size or cannot be converted.
QImage pictureImage(const VideoPicture &pic, QSize size = {});

// One displayed picture: its serial and when it was shown.
struct ShownRecord {
  quint64 serial = 0;
  double at = 0;
  // The picture looks like the one shown before it (the engine shows the same picture again
  // while paused or waiting, and still scenes repeat it too).
  bool repeat = false;
};

// The picture source of one engine player. The engine's video callbacks (on its own threads) write
// into a small pool of buffers and publish the newest one; the view that shows this player takes
// the newest picture on the main thread. Nothing here blocks the engine for longer than a pointer
// swap under a mutex.
class VideoFrames {
 public:
  VideoFrames() = default;
  VideoFrames(const VideoFrames &) = delete;
  VideoFrames &operator=(const VideoFrames &) = delete;

  // Installs the format and picture callbacks on the player (and keeps its media, whose track
  // facts give the visible picture size).
  void install(libvlc_media_player_t *player);
  // Called after the player is released: no listener calls from here on.
  void detach();

  // The video's own size as read from the file, on any thread, at any time. A transport stream
  // tells the engine its track size only after the first pictures; without this size the engine
  // is asked for its padded buffer size and scales the whole picture into it (360 lines into 386).
  // Known before the engine sets up its pictures, it is what the engine is asked for; known later,
  // it is the size the padded pictures are shown at until the engine knows the track.
  void setVideoSize(QSize size);
  // The video's size is being read from the file (any thread): the engine's picture set-up waits
  // for it, a moment at most (kVideoSizeWaitMs from now), so that a transport stream's first
  // pictures too come at the video's own size. setVideoSize (with any size) and detach end the wait.
  void awaitVideoSize();
  static constexpr int kVideoSizeWaitMs = 600;
  // Called on an engine thread after each new picture; set to empty to stop the calls.
  void setListener(std::function<void()> listener);
  // Called once, on an engine thread, after the next new picture (besides the listener).
  void onNextPicture(std::function<void()> once);
  // The newest picture, or none before the first; the caller may keep it as long as it likes.
  std::shared_ptr<const VideoPicture> latest() const;
  // Number of pictures displayed so far.
  quint64 displayed() const { return displayCount.load(); }
  // The serial and display moment of the newest picture (serial 0 before the first).
  ShownRecord newestShown() const;
  // The pictures displayed after `serial`, oldest first, as far as the record of the last
  // kShownKept displays reaches back (a caller sees a gap in the serials where it does not).
  std::vector<ShownRecord> shownAfter(quint64 serial) const;
  static constexpr int kShownKept = 1024;
  // The size a picture of this source is shown at: the visible size of the media's video track
  // in square pixels, turned as the picture is. The engine may hand over the picture scaled into
  // a buffer of another shape, and anamorphic video has pixels that are not square. The picture's
  // own size as long as the engine does not know the track (a transport stream learns it after its
  // first pictures).
  QSize shownSize(const VideoPicture &pic) const;

 private:
  static unsigned format(void **opaque, char *chroma, unsigned *width, unsigned *height, unsigned *pitches,
                         unsigned *lines);
  static void cleanup(void *opaque);
  static void *lock(void *opaque, void **planes);
  static void unlock(void *opaque, void *picture, void *const *planes);
  static void display(void *opaque, void *picture);

  VlcMedia media;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<VideoPicture>> pool;
  std::shared_ptr<VideoPicture> newest;
  VideoPicture shape;  // geometry of the current format (no data)
  mutable QSize knownSize;  // shownSize() for the current format, once the media's track told it
  QSize fileSize;           // setVideoSize()
  bool sizeAwaited = false;  // awaitVideoSize() until setVideoSize() or detach()
  std::chrono::steady_clock::time_point sizeAwaitedUntil;  // … or until then at the latest
  std::condition_variable sizeArrived;
  std::function<void()> listener;
  std::function<void()> nextPicture;
  std::atomic<quint64> displayCount{0};
  std::vector<ShownRecord> shownRing;  // the last kShownKept displays, by serial modulo its size
  quint64 lastPrint = 0;               // fingerprint of the picture shown last
};
