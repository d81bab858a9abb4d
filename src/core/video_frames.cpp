#include "video_frames.h"
#include "platform/clock.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace {
int alignUp(int v, int a) { return (v + a - 1) / a * a; }
// Whether a buffer dimension is the visible one padded by the decoder: it aligns to 16 to 64
// pixels (whole macroblocks or coding blocks, doubled for field pictures) and adds a few lines
// (360 lines of H.264 come in 386, 720 in 738).
bool padded(unsigned buffer, unsigned visible) { return visible > 0 && visible <= buffer && buffer - visible < 80; }
}  // namespace

// The engine offers its buffer size, which the decoder pads (1920x1080 H.264 comes as 1920x1088
// or 1920x1090, 1280x720 as 1280x738), and would then scale the visible picture up to the whole
// buffer on every frame. When a video track of the media is the same size but for the decoder's
// padding, that smaller visible size is asked for instead: the engine only crops.
void visiblePictureSize(libvlc_media_t *media, unsigned *width, unsigned *height) {
  if (!media) return;
  libvlc_media_track_t **tracks = nullptr;
  const unsigned count = libvlc_media_tracks_get(media, &tracks);
  for (unsigned i = 0; i < count; ++i) {
    const libvlc_media_track_t *t = tracks[i];
    if (t->i_type != libvlc_track_video || !t->video) continue;
    unsigned w = t->video->i_width, h = t->video->i_height;
    if (!(padded(*width, w) && padded(*height, h))) std::swap(w, h);  // a rotated picture
    if (padded(*width, w) && padded(*height, h)) {
      *width = w;
      *height = h;
      break;
    }
  }
  if (tracks) libvlc_media_tracks_release(tracks, count);
}

namespace {
// The visible size for a buffer size: `visible`, turned as the buffer is, when the buffer is it
// padded by the decoder; otherwise the buffer's own size.
QSize unpadded(QSize buffer, QSize visible) {
  unsigned w = unsigned(std::max(0, visible.width())), h = unsigned(std::max(0, visible.height()));
  const unsigned bw = unsigned(buffer.width()), bh = unsigned(buffer.height());
  if (!(padded(bw, w) && padded(bh, h))) std::swap(w, h);
  return padded(bw, w) && padded(bh, h) ? QSize(int(w), int(h)) : buffer;
}
}  // namespace

QSize displaySize(int width, int height, double sampleAspect) {
  if (!(sampleAspect > 0) || qFuzzyCompare(sampleAspect, 1.0)) return {width, height};
  if (sampleAspect > 1) return {int(std::lround(width * sampleAspect)), height};
  return {width, int(std::lround(height / sampleAspect))};
}

QSize VideoFrames::shownSize(const VideoPicture &pic) const {
  QSize known;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (pic.width == shape.width && pic.height == shape.height) known = knownSize;
  }
  if (!known.isEmpty()) return known;
  const QSize own(pic.width, pic.height);
  if (!media || own.isEmpty()) return own;
  libvlc_media_track_t **tracks = nullptr;
  const unsigned count = libvlc_media_tracks_get(media.get(), &tracks);
  QSize shown;
  for (unsigned i = 0; i < count && shown.isEmpty(); ++i) {
    const libvlc_media_track_t *t = tracks[i];
    if (t->i_type != libvlc_track_video || !t->video || !t->video->i_width || !t->video->i_height) continue;
    const libvlc_video_track_t &v = *t->video;
    const double aspect = v.i_sar_num > 0 && v.i_sar_den > 0 ? double(v.i_sar_num) / double(v.i_sar_den) : 1.0;
    shown = displaySize(int(v.i_width), int(v.i_height), aspect);
    // The engine turns a picture the file asks to be turned, and its pixels with it.
    if ((v.i_width > v.i_height) != (own.width() > own.height())) shown.transpose();
  }
  if (tracks) libvlc_media_tracks_release(tracks, count);
  if (shown.isEmpty()) {
    std::lock_guard<std::mutex> g(mutex);
    return unpadded(own, fileSize);
  }
  std::lock_guard<std::mutex> g(mutex);
  if (pic.width == shape.width && pic.height == shape.height) knownSize = shown;
  return shown;
}

QImage pictureImage(const VideoPicture &pic, QSize size) {
  if (pic.width <= 0 || pic.height <= 0 || pic.data.isEmpty()) return {};
  if (size.isEmpty()) size = QSize(pic.width, pic.height);
  struct Free {
    void operator()(SwsContext *c) const { sws_freeContext(c); }
  };
  // Full chroma resolution and accurate rounding: a saved picture is worth the time.
  const std::unique_ptr<SwsContext, Free> context(
      sws_getContext(pic.width, pic.height, AV_PIX_FMT_YUV420P, size.width(), size.height(), AV_PIX_FMT_RGB32,
                     SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!context) return {};
  setPictureColours(context.get(), pic);
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return {};
  scalePicture(context.get(), pic, image);
  return image;
}

void setPictureColours(SwsContext *context, const VideoPicture &pic) {
  const int *coefficients = sws_getCoefficients(hdColours(pic) ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(context, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
}

void scalePicture(SwsContext *context, const VideoPicture &pic, QImage &image) {
  const uint8_t *const source[3] = {pic.plane(0), pic.plane(1), pic.plane(2)};
  const int sourcePitch[3] = {pic.pitch[0], pic.pitch[1], pic.pitch[2]};
  uint8_t *const destination[1] = {image.bits()};
  const int destinationPitch[1] = {int(image.bytesPerLine())};
  sws_scale(context, source, sourcePitch, 0, pic.height, destination, destinationPitch);
}

void VideoFrames::install(libvlc_media_player_t *player) {
  media.reset(libvlc_media_player_get_media(player));
  libvlc_video_set_format_callbacks(player, &VideoFrames::format, &VideoFrames::cleanup);
  libvlc_video_set_callbacks(player, &VideoFrames::lock, &VideoFrames::unlock, &VideoFrames::display, this);
}

void VideoFrames::detach() {
  setListener({});
  onNextPicture({});
  {
    std::lock_guard<std::mutex> g(mutex);
    sizeAwaited = false;
  }
  sizeArrived.notify_all();
}

void VideoFrames::setVideoSize(QSize size) {
  {
    std::lock_guard<std::mutex> g(mutex);
    fileSize = size;
    sizeAwaited = false;
  }
  sizeArrived.notify_all();
}

void VideoFrames::awaitVideoSize() {
  std::lock_guard<std::mutex> g(mutex);
  if (!fileSize.isEmpty()) return;
  sizeAwaited = true;
  sizeAwaitedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVideoSizeWaitMs);
}

void VideoFrames::setListener(std::function<void()> l) {
  std::lock_guard<std::mutex> g(mutex);
  listener = std::move(l);
}

void VideoFrames::onNextPicture(std::function<void()> once) {
  std::lock_guard<std::mutex> g(mutex);
  nextPicture = std::move(once);
}

namespace {
// A cheap fingerprint of a picture: a grid of 32 x 8 luma samples and 8 x 4 of each chroma plane,
// dense enough across the width that narrow vertical detail changes it.
quint64 fingerprint(const VideoPicture &pic) {
  if (pic.width <= 0 || pic.height <= 0 || pic.data.isEmpty()) return 0;
  quint64 h = 1469598103934665603ULL;
  const auto mix = [&h](uchar v) { h = (h ^ v) * 1099511628211ULL; };
  for (int gy = 0; gy < 8; ++gy)
    for (int gx = 0; gx < 32; ++gx)
      mix(pic.plane(0)[(pic.height * (2 * gy + 1) / 16) * pic.pitch[0] + pic.width * (2 * gx + 1) / 64]);
  for (int i = 1; i < 3; ++i)
    for (int gy = 0; gy < 4; ++gy)
      for (int gx = 0; gx < 8; ++gx)
        mix(pic.plane(i)[(pic.height / 2 * (2 * gy + 1) / 8) * pic.pitch[i] + pic.width / 2 * (2 * gx + 1) / 16]);
  return h;
}
}  // namespace

ShownRecord VideoFrames::newestShown() const {
  std::lock_guard<std::mutex> g(mutex);
  return newest ? ShownRecord{newest->serial, newest->shownAt} : ShownRecord{};
}

std::vector<ShownRecord> VideoFrames::shownAfter(quint64 serial) const {
  std::vector<ShownRecord> out;
  std::lock_guard<std::mutex> g(mutex);
  const quint64 last = displayCount.load();
  if (shownRing.empty() || last <= serial) return out;
  const quint64 first = std::max<quint64>(serial + 1, last >= quint64(kShownKept) ? last - kShownKept + 1 : 1);
  out.reserve(last - first + 1);
  for (quint64 s = first; s <= last; ++s) {
    const ShownRecord &r = shownRing[s % kShownKept];
    if (r.serial == s) out.push_back(r);
  }
  return out;
}

std::shared_ptr<const VideoPicture> VideoFrames::latest() const {
  std::lock_guard<std::mutex> g(mutex);
  return newest;
}

unsigned VideoFrames::format(void **opaque, char *chroma, unsigned *width, unsigned *height, unsigned *pitches,
                             unsigned *lines) {
  auto *self = static_cast<VideoFrames *>(*opaque);
  visiblePictureSize(self->media.get(), width, height);
  {
    std::unique_lock<std::mutex> g(self->mutex);
    // On the engine's decoder thread, before its first picture: the file's size is usually a few
    // milliseconds away (a quarter of a second on a slow, busy machine), and without it the padded
    // buffer would hold a stretched picture. The engine may set up several times in a row; each
    // waits until the one deadline.
    if (self->sizeAwaited)
      self->sizeArrived.wait_until(g, self->sizeAwaitedUntil, [self] { return !self->sizeAwaited; });
    const QSize visible = unpadded(QSize(int(*width), int(*height)), self->fileSize);
    *width = unsigned(visible.width());
    *height = unsigned(visible.height());
  }
  const int w = int(*width), h = int(*height);
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return 0;
  std::memcpy(chroma, "I420", 4);
  VideoPicture s;
  s.width = w;
  s.height = h;
  // Chroma pitches are exactly half the luma pitch, so one set of texture coordinates fits all planes.
  s.pitch[0] = alignUp(w, 64);
  s.pitch[1] = s.pitch[2] = s.pitch[0] / 2;
  s.lines[0] = alignUp(h, 2);
  s.lines[1] = s.lines[2] = s.lines[0] / 2;
  for (int i = 0; i < 3; ++i) {
    pitches[i] = unsigned(s.pitch[i]);
    lines[i] = unsigned(s.lines[i]);
  }
  std::lock_guard<std::mutex> g(self->mutex);
  self->shape = s;
  self->knownSize = QSize();
  self->pool.clear();  // pictures already handed out stay valid through their shared owners
  return 1;
}

void VideoFrames::cleanup(void *opaque) {
  auto *self = static_cast<VideoFrames *>(opaque);
  std::lock_guard<std::mutex> g(self->mutex);
  self->pool.clear();
}

void *VideoFrames::lock(void *opaque, void **planes) {
  auto *self = static_cast<VideoFrames *>(opaque);
  std::lock_guard<std::mutex> g(self->mutex);
  // A buffer that neither the view nor the newest slot holds is free to be written.
  std::shared_ptr<VideoPicture> pick;
  for (auto &p : self->pool)
    if (p.use_count() == 1) {
      pick = p;
      break;
    }
  if (!pick) {
    pick = std::make_shared<VideoPicture>(self->shape);
    const VideoPicture &s = self->shape;
    pick->data.resize(s.pitch[0] * s.lines[0] + s.pitch[1] * s.lines[1] + s.pitch[2] * s.lines[2]);
    self->pool.push_back(pick);  // in practice the pool stays at two or three buffers
  }
  for (int i = 0; i < 3; ++i) planes[i] = pick->plane(i);
  return pick.get();  // the raw pointer is the picture id; the pool keeps it alive
}

void VideoFrames::unlock(void *, void *, void *const *) {}

void VideoFrames::display(void *opaque, void *picture) {
  auto *self = static_cast<VideoFrames *>(opaque);
  std::lock_guard<std::mutex> g(self->mutex);
  std::shared_ptr<VideoPicture> shown;
  for (auto &p : self->pool)
    if (p.get() == picture) shown = p;
  if (!shown) return;
  shown->serial = ++self->displayCount;
  shown->shownAt = platform::uptime();
  const quint64 print = fingerprint(*shown);
  if (self->shownRing.empty()) self->shownRing.resize(kShownKept);
  self->shownRing[shown->serial % kShownKept] =
      ShownRecord{shown->serial, shown->shownAt, shown->serial > 1 && print == self->lastPrint};
  self->lastPrint = print;
  self->newest = shown;
  if (self->listener) self->listener();
  if (self->nextPicture) std::exchange(self->nextPicture, {})();
}
