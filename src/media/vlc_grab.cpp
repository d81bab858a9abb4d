/*
 * Takes one still frame or the basic facts of a file through libvlc, blocking the calling thread.
 * For a grab, a temporary player decodes into a buffer held by GrabContext, while callbacks on
 * libvlc's threads decide whether a picture counts. A frame, an end or error event, or the caller
 * giving up settles `done`; the caller then detaches the events and stops the player before it
 * frees the buffer. A probe needs no player: it starts a parse, polls its status and reads
 * duration and tracks.
 */
#include "media/vlc_grab.h"

#include "core/engine.h"
#include "core/video_frames.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QSemaphore>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Shared by the waiting thread and libvlc's video and event threads for one grab. `done` changes
// only by atomic exchange: whoever sets it first (a displayed frame, an end or error event, or the
// waiting thread giving up) decides the grab.
struct GrabContext {
  libvlc_media_t *media = nullptr;  // for the visible picture size
  // Allocated in grabFormat and freed there when the format is negotiated again, or by grabWithVLC
  // once the player is gone.
  unsigned char *buffer = nullptr;
  unsigned width = 0;
  unsigned height = 0;
  int maximumWidth = 0;
  qint64 startMs = 0;
  std::atomic<bool> started{false};  // the player has reached the start time
  std::atomic<int> done{0};
  QSemaphore wake{0};
  // Written only by grabDisplay after it has won `done`; stays null when something else ends the
  // grab.
  QImage image;
};

// Tells libvlc the size and layout to deliver and allocates the matching buffer. Returning 0
// reports failure, so no pictures arrive for this format.
unsigned grabFormat(void **opaque, char *chroma, unsigned *width, unsigned *height, unsigned *pitches,
                    unsigned *lines) {
  auto *ctx = static_cast<GrabContext *>(*opaque);
  unsigned pictureWidth = *width, pictureHeight = *height;
  // The visible picture, not the decoder's padded buffer (which would stretch it).
  visiblePictureSize(ctx->media, &pictureWidth, &pictureHeight);
  const QSize size = grabOutputSize(pictureWidth, pictureHeight, ctx->maximumWidth);
  if (size.isEmpty()) return 0;
  const unsigned w = unsigned(size.width()), h = unsigned(size.height());
  std::memcpy(chroma, "RV32", 4);
  *width = w;
  *height = h;
  pitches[0] = w * 4;
  lines[0] = h;
  // Nothing is allocated on the first call, and freeing null does nothing. For 320 × 180 the pitch
  // is 1280 bytes and the new buffer 230400.
  std::free(ctx->buffer);
  ctx->buffer = static_cast<unsigned char *>(std::calloc(size_t(w) * h, 4));
  if (!ctx->buffer) return 0;
  ctx->width = w;
  ctx->height = h;
  return 1;
}

// Every picture is decoded into the same buffer, so no picture identifier is needed and null is
// returned.
void *grabLock(void *opaque, void **planes) {
  planes[0] = static_cast<GrabContext *>(opaque)->buffer;
  return nullptr;
}

void grabDisplay(void *opaque, void *) {
  auto *ctx = static_cast<GrabContext *>(opaque);
  // The order of the tests matters: `done` is claimed last, so a picture shown before the start
  // time is reached leaves the grab open for a later one.
  if (!ctx->buffer || !ctx->started.load() || ctx->done.exchange(1) == 1) return;
  // RV32 is B, G, R and an unused byte: QImage's RGB32 words on a little-endian machine, once the
  // unused byte reads as opaque.
  QImage image(int(ctx->width), int(ctx->height), QImage::Format_RGB32);
  // If the image cannot be allocated, the waiting thread is still woken below and returns a null
  // image.
  if (!image.isNull()) {
    const size_t row = size_t(ctx->width) * 4;
    for (unsigned y = 0; y < ctx->height; ++y) {
      auto *line = reinterpret_cast<quint32 *>(image.scanLine(int(y)));
      std::memcpy(line, ctx->buffer + y * row, row);
      for (unsigned x = 0; x < ctx->width; ++x) line[x] |= 0xff000000u;
    }
    ctx->image = image;
  }
  ctx->wake.release();
}

// The engine shows a picture or two from the beginning of the file before it has moved to the
// start time; only pictures after it reports a time near the start are taken.
void grabTime(const libvlc_event_t *event, void *opaque) {
  auto *ctx = static_cast<GrabContext *>(opaque);
  // For a start of 5000 ms, a reported time of 4000 or later opens the gate, and it never closes
  // again.
  if (event->u.media_player_time_changed.new_time >= ctx->startMs - 1000) ctx->started.store(true);
}

void grabEvent(const libvlc_event_t *, void *opaque) {
  auto *ctx = static_cast<GrabContext *>(opaque);
  // Only the winner of the exchange releases the semaphore, so an end event after an accepted
  // frame changes nothing.
  if (ctx->done.exchange(1) == 0) ctx->wake.release();
}

}  // namespace

QSize grabOutputSize(unsigned width, unsigned height, int maximumWidth) {
  if (width == 0 || height == 0) return {};
  // A 1920 × 1080 picture with a maximum of 321 gives width 320 and height 180. A maximum below 2,
  // negative ones included, refuses the picture.
  const long m = std::min<long>(maximumWidth, long(width));
  if (m < 2) return {};
  const long w = m & ~1L;
  const long h0 = std::lround(double(height) * double(w) / double(width));
  // Very flat pictures would round to a height of 0: 1000 × 3 at width 100 gives 0, raised to 2.
  const long h1 = h0 >= 3 ? h0 : 2;
  return QSize(int(w), int(h1 & ~1L));
}

QImage grabWithVLC(libvlc_instance_t *engine, const QString &path, qint64 ms, int maximumWidth,
                   double waitSeconds, const std::function<bool()> &cancelled) {
  if (!engine || path.isEmpty()) return {};
  VlcMedia media(libvlc_media_new_path(engine, QFile::encodeName(path).constData()));
  if (!media) return {};
  for (const char *option : {":no-audio", ":no-spu", ":no-sub-autodetect-file", ":avcodec-hw=none"})
    libvlc_media_add_option(media.get(), option);
  char start[48];
  // The option takes seconds: 12345 ms becomes 12.345, and a negative time starts at 0.
  std::snprintf(start, sizeof start, ":start-time=%.3f", double(std::max<qint64>(ms, 0)) / 1000.0);
  libvlc_media_add_option(media.get(), start);

  // The media stays referenced until the player is gone: the format callback reads its tracks.
  VlcPlayerHandle player(libvlc_media_player_new_from_media(media.get()));
  if (!player) return {};

  GrabContext ctx;
  ctx.media = media.get();
  ctx.maximumWidth = maximumWidth;
  ctx.startMs = std::max<qint64>(ms, 0);
  // Within the first second there is nothing to skip, so the very first picture may be taken.
  ctx.started.store(ctx.startMs <= 1000);
  // Callbacks and events are registered before play, since libvlc's threads may use them as soon
  // as playback starts.
  libvlc_video_set_callbacks(player.get(), grabLock, nullptr, grabDisplay, &ctx);
  libvlc_video_set_format_callbacks(player.get(), grabFormat, nullptr);
  libvlc_event_manager_t *events = libvlc_media_player_event_manager(player.get());
  libvlc_event_attach(events, libvlc_MediaPlayerEncounteredError, grabEvent, &ctx);
  libvlc_event_attach(events, libvlc_MediaPlayerEndReached, grabEvent, &ctx);
  libvlc_event_attach(events, libvlc_MediaPlayerTimeChanged, grabTime, &ctx);

  if (libvlc_media_player_play(player.get()) == 0) {
    QDeadlineTimer deadline(qint64(waitSeconds * 1000));
    for (;;) {
      const qint64 left = deadline.remainingTime();
      // With a cancel function the wait is cut into slices of at most 50 ms so that it is polled;
      // otherwise one wait covers all the remaining time.
      const int slice = cancelled ? int(std::min<qint64>(left, 50)) : int(left);
      if (left <= 0 || ctx.wake.tryAcquire(1, slice)) break;
      if (cancelled && cancelled()) break;
    }
  }

  ctx.done.exchange(1);  // no frame is taken from now on
  libvlc_event_detach(events, libvlc_MediaPlayerEncounteredError, grabEvent, &ctx);
  libvlc_event_detach(events, libvlc_MediaPlayerEndReached, grabEvent, &ctx);
  libvlc_event_detach(events, libvlc_MediaPlayerTimeChanged, grabTime, &ctx);
  // The player must stop before the buffer is freed and the image read, because its threads write
  // to both.
  libvlc_media_player_stop(player.get());
  // Released by hand because ctx is declared after the player and would otherwise be destroyed
  // first.
  player.reset();
  std::free(ctx.buffer);
  return ctx.image;
}

QString codecName(bool video, uint32_t fourcc) {
  static const QHash<QString, QString> names{
      {"a52", "AC-3"},   {"alac", "ALAC"},  {"ap4h", "ProRes"}, {"apch", "ProRes"}, {"apcn", "ProRes"},
      {"apco", "ProRes"}, {"apcs", "ProRes"}, {"araw", "PCM"},   {"av01", "AV1"},    {"avc1", "H.264"},
      {"dts", "DTS"},    {"wmv2", "WMV"},   {"eac3", "E-AC-3"}, {"f32l", "PCM"},    {"flac", "FLAC"},
      {"h264", "H.264"}, {"hevc", "H.265"}, {"hvc1", "H.265"},  {"mjpg", "MJPEG"},  {"mp1v", "MPEG-1"},
      {"mp2v", "MPEG-2"}, {"mp3", "MP3"},   {"mp4a", "AAC"},    {"wmv3", "WMV"},    {"mp4v", "MPEG-4"},
      {"mpga", "MP3"},   {"mpgv", "MPEG-2"}, {"opus", "Opus"},  {"s16l", "PCM"},    {"s24l", "PCM"},
      {"theo", "Theora"}, {"vorb", "Vorbis"}, {"vp80", "VP8"},  {"vp90", "VP9"},    {"wma2", "WMA"},
      {"wvc1", "VC-1"}};

  // The low byte comes first: 0x31637661 gives "avc1", which the table turns into "H.264".
  const char bytes[4] = {char(fourcc & 0xff), char((fourcc >> 8) & 0xff), char((fourcc >> 16) & 0xff),
                         char((fourcc >> 24) & 0xff)};
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(QByteArrayView(bytes, 4));
  // Bytes that are not valid UTF-8 leave the text empty, so the name can then come only from
  // libvlc's description.
  if (utf8.hasError()) text.clear();
  // Short codes are padded with spaces, so "mp3 " must be trimmed to match its key.
  text = text.trimmed();
  const auto found = names.constFind(text.toLower());
  if (found != names.constEnd()) return found.value();

  const char *description =
      libvlc_media_get_codec_description(video ? libvlc_track_video : libvlc_track_audio, fourcc);
  QString shortName = description ? QString::fromUtf8(description) : QString();
  // Keeps the part before the first dash, so "Abc - Long name" becomes "Abc".
  const qsizetype dash = shortName.indexOf(QLatin1String(" - "));
  if (dash >= 0) shortName.truncate(dash);
  if (shortName.size() >= 1 && shortName.size() <= 12) return shortName;
  return text.toUpper();
}

VlcProbe probeWithVLC(libvlc_instance_t *engine, const QString &path, const std::function<bool()> &cancelled) {
  VlcProbe probe;
  if (!engine || path.isEmpty()) return probe;
  VlcMedia media(libvlc_media_new_path(engine, QFile::encodeName(path).constData()));
  if (!media) return probe;

  int status = 0;
  if (libvlc_media_parse_with_options(media.get(), libvlc_media_parse_local, 4000) == 0) {
    // 230 polls of 20 ms last at least 4.6 s, longer than the 4 s parse limit given to libvlc, so
    // its own timeout status can still be seen. Status 0 means no result yet.
    for (int poll = 0; poll < 230; ++poll) {
      status = libvlc_media_get_parsed_status(media.get());
      if (status != 0) break;
      if (cancelled && cancelled()) {
        libvlc_media_parse_stop(media.get());
        return probe;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  probe.parsed = status == libvlc_media_parsed_status_done;
  MediaInfo &info = probe.info;
  // Duration and tracks are read even when the parse did not finish, so a caller may get partial
  // facts with `parsed` false.
  info.duration = libvlc_media_get_duration(media.get());

  libvlc_media_track_t **tracks = nullptr;
  const unsigned count = libvlc_media_tracks_get(media.get(), &tracks);
  QString audioCodec;
  for (unsigned i = 0; i < count; ++i) {
    const libvlc_media_track_t *track = tracks[i];
    if (track->i_type == libvlc_track_video && track->video && !info.hasVideo) {
      info.hasVideo = true;
      // A damaged header can make the engine report all bits set; no picture is that large.
      const auto dimension = [](unsigned v) { return v <= 65535 ? v : 0u; };
      info.width = dimension(track->video->i_width);
      info.height = dimension(track->video->i_height);
      info.codec = codecName(true, track->i_codec);
    } else if (track->i_type == libvlc_track_audio && audioCodec.isEmpty()) {
      // A track whose codec has no name leaves this empty, and the next audio track is tried.
      audioCodec = codecName(false, track->i_codec);
    }
  }
  if (tracks) libvlc_media_tracks_release(tracks, count);
  if (!info.hasVideo) info.codec = audioCodec;
  return probe;
}
