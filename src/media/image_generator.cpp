#include "media/image_generator.h"

#include "segments/export_ffmpeg.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>
#include <QTransform>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

struct ScalerFree {
  void operator()(SwsContext *s) const { sws_freeContext(s); }
};

// How the display matrix turns the decoded picture, as a right-angle transform of the image, and
// as the clockwise rotation it amounts to. Mirrored matrices become transposes and flips the way
// the ffmpeg command line's automatic rotation reads them.
struct Orientation {
  QTransform transform;
  int degrees = 0;
  bool swapsSides = false;
};

Orientation orientationOf(const int32_t *matrix) {
  Orientation o;
  if (!matrix) return o;
  double theta = -std::round(av_display_rotation_get(matrix));
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  if (std::fabs(theta - 90) < 1.0) {
    o.degrees = 90;
    o.swapsSides = true;
    o.transform = matrix[3] > 0 ? QTransform(0, 1, 1, 0, 0, 0) : QTransform().rotate(90);
  } else if (std::fabs(theta - 180) < 1.0) {
    o.degrees = 180;
    o.transform = QTransform::fromScale(matrix[0] < 0 ? -1 : 1, matrix[4] < 0 ? -1 : 1);
  } else if (std::fabs(theta - 270) < 1.0) {
    o.degrees = 270;
    o.swapsSides = true;
    o.transform = matrix[3] < 0 ? QTransform(0, -1, -1, 0, 0, 0) : QTransform().rotate(270);
  } else if (std::fabs(theta) < 1.0 && matrix[4] < 0) {
    o.transform = QTransform::fromScale(1, -1);
  }
  return o;
}

}  // namespace

struct ImageGenerator::Decoder {
  ff::Input input;
  ff::Codec codec;
  ff::Packet packet = ff::newPacket();
  ff::Frame frame = ff::newFrame();
  ff::Frame kept = ff::newFrame();  // the newest frame the decoder gave out
  std::unique_ptr<SwsContext, ScalerFree> scaler;

  // Cancellation of the request in progress, read by the I/O interrupt callback too.
  const std::atomic<quint64> *epoch = nullptr;
  quint64 ticket = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::function<bool()> *abandoned = nullptr;
  bool timedOut = false;  // the request ended because its deadline passed

  bool opened = false;
  QString openError;  // a file that cannot be opened stays failed for this generator
  int stream = -1;
  AVRational timeBase{1, 1000};
  int64_t origin = 0;  // stream timestamp of time 0 (the file's start time)
  AVRational sampleAspect{1, 1};
  Orientation orientation;
  QSize pictureSize;  // the stream's picture as stored (before rotation and sample aspect)

  // Position of the decoder since the last seek.
  bool positioned = false;  // packets have been fed since a seek and the end was not reached
  bool drained = false;     // the end of the file was sent to the decoder
  bool haveKept = false;
  int64_t keptTs = AV_NOPTS_VALUE;
  int64_t beforeKeptTs = AV_NOPTS_VALUE;  // the frame before `kept`, NOPTS after a seek

  // Also true once the deadline has passed (noted in timedOut) or the owner gave the request up.
  bool cancelled() {
    if (epoch->load() != ticket) return true;
    if (std::chrono::steady_clock::now() >= deadline) timedOut = true;
    return timedOut || (abandoned && *abandoned && (*abandoned)());
  }

  static int interrupt(void *opaque) { return static_cast<Decoder *>(opaque)->cancelled() ? 1 : 0; }

  QString open(const QString &path);
  int64_t toStream(qint64 ms) const { return av_rescale_q(ms, AVRational{1, 1000}, timeBase); }
  qint64 toMs(int64_t ts) const { return av_rescale_q(ts - origin, timeBase, AVRational{1, 1000}); }
  int64_t indexedKeyframe(int64_t ts, bool before) const;
  bool seek(int64_t ts);
  // A container without a keyframe index may put decoding after the time, or past the last
  // keyframe: each retry starts earlier, 2, 8 and then 32 seconds before `start` (or the end of
  // the file), and moves `start` there.
  bool seekEarlier(int64_t &start, int &retries);
  void keep(AVFrame *f, int64_t ts);
  // Feeds packets until the decoder gives out a frame (into `frame`, its timestamp into ts).
  enum class Next { Frame, End, Failed, Cancelled };
  Next next(int64_t lo, int64_t &ts, QString &error);
  QImage toImage(const AVFrame *f, const ImageGenerator::Settings &settings);
};

QString ImageGenerator::Decoder::open(const QString &path) {
  AVFormatContext *ctx = avformat_alloc_context();
  if (!ctx) return QStringLiteral("out of memory");
  ctx->interrupt_callback = AVIOInterruptCB{&Decoder::interrupt, this};
  // Only ever the local file: an explicit "file:" address cannot be read as another protocol, and
  // the whitelist keeps playlist-like formats from opening anything else.
  AVDictionary *options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const QByteArray address = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
  int ret = avformat_open_input(&ctx, address.constData(), nullptr, &options);
  av_dict_free(&options);
  if (ret < 0) return ff::errorText(ret);
  input.reset(ctx);
  if ((ret = avformat_find_stream_info(ctx, nullptr)) < 0) return ff::errorText(ret);

  // The best video stream, unless that is a cover picture: then the first moving one.
  const AVCodec *decoderCodec = nullptr;
  stream = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &decoderCodec, 0);
  if (stream >= 0 && (ctx->streams[stream]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    stream = -1;
    for (unsigned i = 0; i < ctx->nb_streams && stream < 0; ++i) {
      const AVStream *s = ctx->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
        stream = int(i);
    }
    decoderCodec = stream >= 0 ? avcodec_find_decoder(ctx->streams[stream]->codecpar->codec_id) : nullptr;
  }
  if (stream < 0) return QStringLiteral("no video track");
  if (!decoderCodec) return QStringLiteral("no decoder for the video track");
  AVStream *st = ctx->streams[stream];
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (int(i) != stream) ctx->streams[i]->discard = AVDISCARD_ALL;

  codec.reset(avcodec_alloc_context3(decoderCodec));
  if (!codec) return QStringLiteral("out of memory");
  if ((ret = avcodec_parameters_to_context(codec.get(), st->codecpar)) < 0) return ff::errorText(ret);
  codec->pkt_timebase = st->time_base;
  codec->thread_count = 2;
  if ((ret = avcodec_open2(codec.get(), decoderCodec, nullptr)) < 0) return ff::errorText(ret);

  timeBase = st->time_base;
  origin = ctx->start_time != AV_NOPTS_VALUE ? av_rescale_q(ctx->start_time, AV_TIME_BASE_Q, timeBase) : 0;
  sampleAspect = av_guess_sample_aspect_ratio(ctx, st, nullptr);
  orientation = orientationOf(
      reinterpret_cast<const int32_t *>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
  pictureSize = QSize(st->codecpar->width, st->codecpar->height);
  if (!packet || !frame || !kept) return QStringLiteral("out of memory");
  return {};
}

// The indexed keyframe at or before (or at or after) a timestamp; NOPTS when the container has
// no index there.
int64_t ImageGenerator::Decoder::indexedKeyframe(int64_t ts, bool before) const {
  AVStream *st = input->streams[stream];
  const int i = av_index_search_timestamp(st, ts, before ? AVSEEK_FLAG_BACKWARD : 0);
  if (i < 0) return AV_NOPTS_VALUE;
  const AVIndexEntry *e = avformat_index_get_entry(st, i);
  return e ? e->timestamp : AV_NOPTS_VALUE;
}

bool ImageGenerator::Decoder::seek(int64_t ts) {
  if (av_seek_frame(input.get(), stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(input.get(), stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
    return false;
  avcodec_flush_buffers(codec.get());
  positioned = true;
  drained = false;
  haveKept = false;
  keptTs = beforeKeptTs = AV_NOPTS_VALUE;
  return true;
}

bool ImageGenerator::Decoder::seekEarlier(int64_t &start, int &retries) {
  if (input->duration > 0) start = std::min(start, origin + av_rescale_q(input->duration, AV_TIME_BASE_Q, timeBase));
  start = std::max(origin, start - toStream(2000LL << (2 * retries)));
  ++retries;
  return seek(start);
}

void ImageGenerator::Decoder::keep(AVFrame *f, int64_t ts) {
  beforeKeptTs = haveKept ? keptTs : AV_NOPTS_VALUE;
  av_frame_unref(kept.get());
  av_frame_move_ref(kept.get(), f);
  keptTs = ts;
  haveKept = true;
}

ImageGenerator::Decoder::Next ImageGenerator::Decoder::next(int64_t lo, int64_t &ts, QString &error) {
  for (;;) {
    if (cancelled()) return Next::Cancelled;
    int ret = avcodec_receive_frame(codec.get(), frame.get());
    if (ret == 0) {
      ts = frame->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) ts = haveKept ? keptTs + 1 : lo;
      return Next::Frame;
    }
    if (ret == AVERROR_EOF || (ret == AVERROR(EAGAIN) && drained)) return Next::End;
    if (ret != AVERROR(EAGAIN)) {
      error = ff::errorText(ret);
      return Next::Failed;
    }
    ret = av_read_frame(input.get(), packet.get());
    if (ret < 0) {
      if (cancelled()) {  // an interrupted read leaves the demuxer somewhere: seek next time
        positioned = false;
        return Next::Cancelled;
      }
      avcodec_send_packet(codec.get(), nullptr);  // the end of the file (or a broken rest)
      drained = true;
      continue;
    }
    if (packet->stream_index == stream) {
      // Frames that end before the window are never shown; unreferenced ones need no decoding.
      const AVPacket *p = packet.get();
      const bool early = p->pts != AV_NOPTS_VALUE && p->duration > 0 && p->pts + p->duration < lo;
      codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      avcodec_send_packet(codec.get(), p);
    }
    av_packet_unref(packet.get());
  }
}

QImage ImageGenerator::Decoder::toImage(const AVFrame *f, const ImageGenerator::Settings &settings) {
  if (f->width <= 0 || f->height <= 0) return {};
  AVRational sar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : sampleAspect;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  const double displayWidth = f->width * av_q2d(sar), displayHeight = f->height;

  // The box as seen before turning the picture.
  QSize box = settings.maximumSize;
  const bool turn = settings.appliesPreferredTrackTransform;
  if (turn && orientation.swapsSides) box.transpose();
  double scale = 1.0;
  if (box.width() > 0 && box.height() > 0)
    scale = std::min({1.0, box.width() / displayWidth, box.height() / displayHeight});
  const int outWidth = std::max(1, int(std::lround(displayWidth * scale)));
  const int outHeight = std::max(1, int(std::lround(displayHeight * scale)));

  const bool shrinking = outWidth < f->width || outHeight < f->height;
  scaler.reset(sws_getCachedContext(scaler.release(), f->width, f->height, AVPixelFormat(f->format), outWidth,
                                    outHeight, AV_PIX_FMT_BGRA, shrinking ? SWS_AREA : SWS_BICUBIC, nullptr,
                                    nullptr, nullptr));
  if (!scaler) return {};
  // The frame's own matrix (BT.709 for most HD video) and range, where it names them.
  int *inverse = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0,
      saturation = 0;
  if (sws_getColorspaceDetails(scaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) >= 0) {
    const int space = f->colorspace != AVCOL_SPC_UNSPECIFIED ? int(f->colorspace) : SWS_CS_DEFAULT;
    if (f->color_range == AVCOL_RANGE_JPEG) srcRange = 1;
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), srcRange, table, dstRange, brightness,
                             contrast, saturation);
  }

  // BGRA bytes are QImage's RGB32 words on a little-endian machine; the alpha byte comes out 255.
  QImage image(outWidth, outHeight, QImage::Format_RGB32);
  if (image.isNull()) return {};
  uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  int pitches[4] = {int(image.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, planes, pitches) != outHeight) return {};
  if (turn && !orientation.transform.isIdentity()) image = image.transformed(orientation.transform);
  return image;
}

ImageGenerator::ImageGenerator(QString path, Settings settings)
    : filePath(std::move(path)), config(std::move(settings)) {}

ImageGenerator::~ImageGenerator() = default;

int ImageGenerator::rotation() const { return decoder && decoder->opened ? decoder->orientation.degrees : 0; }

QSize ImageGenerator::pictureSize() const { return decoder && decoder->opened ? decoder->pictureSize : QSize(); }

bool ImageGenerator::begin(quint64 requestTicket, Result &result) {
  if (epoch.load() != requestTicket) {
    result.cancelled = true;
    return false;
  }
  if (!decoder) decoder = std::make_unique<Decoder>();
  Decoder &d = *decoder;
  d.epoch = &epoch;
  d.ticket = requestTicket;
  d.timedOut = false;
  d.abandoned = &config.abandoned;
  d.deadline = config.timeLimitMs > 0
                   ? std::chrono::steady_clock::now() + std::chrono::milliseconds(config.timeLimitMs)
                   : std::chrono::steady_clock::time_point::max();
  if (d.opened) return true;
  if (!d.openError.isEmpty()) {
    result.error = d.openError;
    return false;
  }
  const QString error = d.open(filePath);
  if (d.cancelled()) {  // an interrupted open is tried again by the next request
    endEarly(result);
    decoder.reset();
    return false;
  }
  if (!error.isEmpty()) {
    d.openError = error;
    d.input.reset();
    d.codec.reset();
    result.error = error;
    return false;
  }
  d.opened = true;
  return true;
}

// A request ended by its deadline is a failure with an error, not a cancellation.
void ImageGenerator::endEarly(Result &r) const {
  if (decoder && decoder->timedOut) {
    r.timedOut = true;
    r.error = QStringLiteral("no frame within the time limit");
  } else {
    r.cancelled = true;
  }
}

ImageGenerator::Result ImageGenerator::copyImageAt(qint64 ms, quint64 requestTicket) {
  Result result;
  if (!begin(requestTicket, result)) return result;
  Decoder &d = *decoder;

  const int64_t target = d.origin + d.toStream(std::max<qint64>(ms, 0));
  const int64_t lo = target - d.toStream(std::max<qint64>(config.toleranceBeforeMs, 0));
  const int64_t hi = target + d.toStream(std::max<qint64>(config.toleranceAfterMs, 0));

  auto answer = [&](const AVFrame *f, int64_t ts) {
    result.image = d.toImage(f, config);
    result.actualMs = d.toMs(ts);
    if (result.image.isNull()) result.error = QStringLiteral("the frame could not be converted");
  };

  // The frame of the previous answer still answers a request that would land on it again.
  if (d.haveKept && d.keptTs >= lo && d.keptTs <= hi &&
      (d.beforeKeptTs == AV_NOPTS_VALUE || d.beforeKeptTs < lo)) {
    answer(d.kept.get(), d.keptTs);
    return result;
  }

  // Where decoding starts: the keyframe at or before the time when it already lies within the
  // tolerance, else the one after the time when that does, else the one before. A request just
  // ahead of the decoder's position keeps decoding instead.
  const int64_t before = d.indexedKeyframe(target, true), after = d.indexedKeyframe(target, false);
  int64_t start = target;
  if (before != AV_NOPTS_VALUE && before >= lo) start = before;
  else if (after != AV_NOPTS_VALUE && after <= hi) start = after;
  else if (before != AV_NOPTS_VALUE) start = before;
  bool keepGoing = d.positioned && d.haveKept && d.keptTs < lo;
  if (keepGoing) {
    const bool indexed = before != AV_NOPTS_VALUE || after != AV_NOPTS_VALUE;
    keepGoing = indexed ? start <= d.keptTs : lo - d.keptTs <= d.toStream(1500);
  }
  if (!keepGoing && !d.seek(start)) {
    d.positioned = false;
    result.error = QStringLiteral("the file cannot seek");
    return result;
  }

  int retries = 0;
  const auto retryEarlier = [&] { return d.seekEarlier(start, retries); };
  for (;;) {
    int64_t ts = AV_NOPTS_VALUE;
    const Decoder::Next next = d.next(lo, ts, result.error);
    if (next == Decoder::Next::Cancelled) {
      endEarly(result);
      return result;
    }
    if (next == Decoder::Next::Failed) {
      d.positioned = false;
      return result;
    }
    const bool canRetry = !d.haveKept && retries < 3 && start > d.origin;
    if (next == Decoder::Next::End) {
      if (canRetry && retryEarlier()) continue;
      break;
    }
    if (ts < lo) {
      d.keep(d.frame.get(), ts);
      continue;
    }
    if (ts > hi && canRetry) {
      if (!retryEarlier()) break;
      continue;
    }
    // Past the window, the previous frame is the one on screen at the time.
    if (ts > hi && d.haveKept) answer(d.kept.get(), d.keptTs);
    else answer(d.frame.get(), ts);
    d.keep(d.frame.get(), ts);
    return result;
  }
  // The end came first: the last frame of the file is the one on screen at any later time.
  d.positioned = false;
  if (d.haveKept) {
    answer(d.kept.get(), d.keptTs);
    return result;
  }
  result.error = QStringLiteral("no frame at that time");
  return result;
}

ImageGenerator::Result ImageGenerator::sweep(qint64 fromMs, qint64 toMs,
                                             const std::function<bool(const QImage &, qint64)> &each) {
  Result result;
  if (!begin(ticket(), result)) return result;
  Decoder &d = *decoder;
  const int64_t lo = d.origin + d.toStream(std::max<qint64>(fromMs, 0));
  const int64_t hi = d.origin + d.toStream(std::max(fromMs, toMs));
  int64_t start = d.indexedKeyframe(lo, true);
  if (start == AV_NOPTS_VALUE) start = lo;
  d.positioned = false;  // the next copyImageAt seeks afresh
  if (!d.seek(start)) {
    result.error = QStringLiteral("the file cannot seek");
    return result;
  }
  // Without an index the seek may land after fromMs.
  int retries = 0;
  const auto retryEarlier = [&] { return d.seekEarlier(start, retries); };
  bool sent = false;  // the frame on screen at fromMs went out
  const auto give = [&](const AVFrame *f, int64_t ts) {
    sent = true;
    const QImage image = d.toImage(f, config);
    return !image.isNull() && each(image, d.toMs(ts));
  };
  for (;;) {
    int64_t ts = AV_NOPTS_VALUE;
    const Decoder::Next next = d.next(lo, ts, result.error);
    if (next == Decoder::Next::Cancelled) {
      endEarly(result);
      break;
    }
    if (next == Decoder::Next::Failed) break;
    const bool canRetry = !sent && !d.haveKept && retries < 3 && start > d.origin;
    if (next == Decoder::Next::End) {
      if (canRetry && retryEarlier()) continue;
      if (!sent && d.haveKept) give(d.kept.get(), d.keptTs);
      break;
    }
    if (ts < lo) {
      d.keep(d.frame.get(), ts);
      continue;
    }
    if (ts > lo && canRetry) {
      if (!retryEarlier()) break;
      continue;
    }
    if (!sent && ts > lo && d.haveKept && !give(d.kept.get(), d.keptTs)) break;
    if (ts > hi || !give(d.frame.get(), ts)) break;
    d.keep(d.frame.get(), ts);
  }
  d.positioned = false;
  return result;
}
