// The exact cut (see export_exact.h). For each range:
//   1. seek to the keyframe P at or before the start, found by seeking and reading on, further
//      back when the demuxer lands after the start;
//   2. the picture shown at the start is the last one decoded from P whose time is not after the
//      start; it and the pictures after it are encoded again until the next keyframe K that is a
//      clean start (or the range's end); the decoder keeps going past K for the pictures shown
//      before K (open GOP);
//   3. from K on the packets are copied, except those shown before K (they were re-encoded);
//   4. audio packets that end after the start are copied, up to the end of the video written.
// Times of every stream move so that the range starts where the previous one ended.
#include "segments/export_exact.h"

#include "segments/export_texts.h"
#include "segments/output_check.h"
#include "segments/segment_exporter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QByteArray>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int kSeekFailed = FFERRTAG('S', 'E', 'E', 'K');
constexpr int kNoPicture = FFERRTAG('N', 'P', 'I', 'C');
constexpr qint64 kTailMs = 1000;        // audio is read this far past a range's end
constexpr qint64 kOvershootMs = 10000;  // reading gives up this far past it

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

int64_t packetTime(const AVPacket *p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

const AVStream *primaryVideo(const AVFormatContext *ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return st;
  }
  return nullptr;
}

// ---- NAL units -------------------------------------------------------------------------------

// How the source's packets hold their NAL units: Annex B start codes, or a big-endian length of
// lengthSize bytes before each.
struct NalForm {
  bool annexB = true;
  int lengthSize = 4;
};

bool startsAnnexB(const uint8_t *d, int size) {
  return size >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1));
}

std::vector<QByteArray> splitAnnexB(const uint8_t *d, int size) {
  std::vector<QByteArray> out;
  int i = 0, start = -1;
  while (i + 2 < size) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (start >= 0) {
        int end = i;
        while (end > start && d[end - 1] == 0) --end;  // the zero of a four-byte start code
        out.emplace_back(reinterpret_cast<const char *>(d + start), end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start >= 0 && start < size) out.emplace_back(reinterpret_cast<const char *>(d + start), size - start);
  return out;
}

std::vector<QByteArray> splitLengths(const uint8_t *d, int size, int lengthSize) {
  std::vector<QByteArray> out;
  int i = 0;
  while (i + lengthSize <= size) {
    uint32_t n = 0;
    for (int k = 0; k < lengthSize; ++k) n = (n << 8) | d[i + k];
    i += lengthSize;
    if (n > uint32_t(size - i)) return {};  // not this form
    out.emplace_back(reinterpret_cast<const char *>(d + i), int(n));
    i += int(n);
  }
  return i == size ? out : std::vector<QByteArray>{};
}

QByteArray joinNals(const std::vector<QByteArray> &nals, const NalForm &form) {
  QByteArray out;
  for (const QByteArray &n : nals) {
    if (form.annexB) {
      out.append("\0\0\0\1", 4);
    } else {
      for (int k = form.lengthSize - 1; k >= 0; --k) out.append(char((n.size() >> (8 * k)) & 0xff));
    }
    out.append(n);
  }
  return out;
}

int nalType(const QByteArray &n, bool hevc) {
  if (n.isEmpty()) return -1;
  const auto b = uint8_t(n[0]);
  return hevc ? (b >> 1) & 0x3f : b & 0x1f;
}
bool isParameterSet(int type, bool hevc) { return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8); }
bool isDelimiter(int type, bool hevc) { return hevc ? type == 35 : type == 9; }

constexpr int kAvcIdr = 5;
constexpr int kHevcBlaWithLeading = 16;  // BLA_W_LP
constexpr int kHevcCra = 21;
bool isHevcIrap(int type) { return type >= 16 && type <= 23; }

// The parameter sets of the codec configuration, and the form the packets take with it.
std::vector<QByteArray> configurationSets(const AVCodecParameters *par, NalForm *form) {
  const uint8_t *d = par->extradata;
  const int size = par->extradata_size;
  const bool hevc = par->codec_id == AV_CODEC_ID_HEVC;
  *form = NalForm{};
  if (!d || size < 7) return {};
  if (startsAnnexB(d, size) || d[0] != 1) {
    std::vector<QByteArray> sets;
    for (QByteArray &n : splitAnnexB(d, size))
      if (isParameterSet(nalType(n, hevc), hevc)) sets.push_back(std::move(n));
    return sets;
  }
  std::vector<QByteArray> sets;
  auto take = [&](int &i, int count) {
    for (int k = 0; k < count && i + 2 <= size; ++k) {
      const int n = (d[i] << 8) | d[i + 1];
      i += 2;
      if (i + n > size) return false;
      sets.emplace_back(reinterpret_cast<const char *>(d + i), n);
      i += n;
    }
    return true;
  };
  if (!hevc) {  // avcC
    form->annexB = false;
    form->lengthSize = (d[4] & 3) + 1;
    int i = 6;
    if (!take(i, d[5] & 0x1f) || i >= size) return sets;
    const int pps = d[i++];
    take(i, pps);
    return sets;
  }
  if (size < 23) return {};  // hvcC
  form->annexB = false;
  form->lengthSize = (d[21] & 3) + 1;
  int i = 23;
  for (int a = 0; a < d[22] && i + 3 <= size; ++a) {
    const int count = (d[i + 1] << 8) | d[i + 2];
    i += 3;
    if (!take(i, count)) break;
  }
  return sets;
}

// ---- the encoder -----------------------------------------------------------------------------

const char *encoderName(AVCodecID id) {
  if (id == AV_CODEC_ID_H264) return "libx264";
  if (id == AV_CODEC_ID_HEVC) return "libx265";
  return nullptr;
}

const char *x264Profile(int profile) {
  switch (profile & ~(FF_PROFILE_H264_CONSTRAINED | FF_PROFILE_H264_INTRA)) {
    case FF_PROFILE_H264_BASELINE: return "baseline";
    case FF_PROFILE_H264_MAIN: return "main";
    case FF_PROFILE_H264_HIGH: return "high";
    case FF_PROFILE_H264_HIGH_10: return "high10";
    case FF_PROFILE_H264_HIGH_422: return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE: return "high444";
    default: return nullptr;
  }
}

const char *x265Profile(int profile) {
  switch (profile) {
    case FF_PROFILE_HEVC_MAIN: return "main";
    case FF_PROFILE_HEVC_MAIN_10: return "main10";
    default: return nullptr;  // range extensions: x265 takes the profile from the pixel format
  }
}

// An encoder for the source's video: its codec, size, pixel format, colours, profile and level,
// no B-frames (the re-encoded pictures are few and keep decode order = display order), an IDR
// picture first and its parameter sets in band. Error text in *why on failure.
ff::Codec openEncoder(const AVStream *st, QString *why) {
  const AVCodecParameters *par = st->codecpar;
  const AVCodec *codec = avcodec_find_encoder_by_name(encoderName(par->codec_id));
  if (!codec) {
    *why = QString::fromUtf8("%1 인코더가 없습니다").arg(QString::fromUtf8(encoderName(par->codec_id)));
    return nullptr;
  }
  const auto format = AVPixelFormat(par->format);
  bool formatKnown = false;
  for (const AVPixelFormat *f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) formatKnown = formatKnown || *f == format;
  if (!formatKnown || par->width <= 0 || par->height <= 0) {
    const char *name = av_get_pix_fmt_name(format);
    *why = QString::fromUtf8("인코더가 이 영상의 화소 형식(%1)을 쓸 수 없습니다").arg(QString::fromUtf8(name ? name : "?"));
    return nullptr;
  }
  ff::Codec enc(avcodec_alloc_context3(codec));
  if (!enc) return nullptr;
  enc->width = par->width;
  enc->height = par->height;
  enc->pix_fmt = format;
  enc->sample_aspect_ratio = par->sample_aspect_ratio;
  enc->color_range = par->color_range;
  enc->color_primaries = par->color_primaries;
  enc->color_trc = par->color_trc;
  enc->colorspace = par->color_space;
  enc->chroma_sample_location = par->chroma_location;
  enc->field_order = par->field_order;
  enc->time_base = st->time_base;
  const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) enc->framerate = rate;
  enc->max_b_frames = 0;
  enc->gop_size = 1 << 20;  // one IDR picture at the start, none after it
  if (par->level > 0) enc->level = par->level;
  AVDictionary *opts = nullptr;
  av_dict_set(&opts, "forced-idr", "1", 0);
  if (par->codec_id == AV_CODEC_ID_H264) {
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "crf", "16", 0);
    if (const char *p = x264Profile(par->profile)) av_dict_set(&opts, "profile", p, 0);
  } else {
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "crf", "17", 0);
    if (const char *p = x265Profile(par->profile)) av_dict_set(&opts, "profile", p, 0);
    QByteArray params = "bframes=0:repeat-headers=1:open-gop=0:log-level=error";
    if (par->level > 0) params += ":level-idc=" + QByteArray::number(par->level / 30.0, 'f', 1);
    av_dict_set(&opts, "x265-params", params.constData(), 0);
  }
  const int ret = avcodec_open2(enc.get(), codec, &opts);
  av_dict_free(&opts);
  if (ret < 0) {
    *why = QString::fromUtf8("인코더를 원본에 맞출 수 없습니다 (%1)").arg(ff::errorText(ret));
    return nullptr;
  }
  return enc;
}

// ---- writing ---------------------------------------------------------------------------------

struct Lane {
  AVStream *in = nullptr;
  AVStream *out = nullptr;
  bool video = false;
  int64_t lastDts = AV_NOPTS_VALUE;  // output time base
};

class RangeWriter {
 public:
  RangeWriter(AVFormatContext *input, AVFormatContext *output) : ic(input), oc(output) {}
  ~RangeWriter() { discardEncoder(); }
  RangeWriter(const RangeWriter &) = delete;
  RangeWriter &operator=(const RangeWriter &) = delete;

  std::vector<Lane> lanes;
  std::vector<int> laneOf;
  Lane *video = nullptr;
  NalForm form;
  std::vector<QByteArray> sourceSets;
  bool hevc = false;
  int64_t cursor = 0;   // output time of the next range, video time base
  int64_t written = 0;  // video packets written

  template <typename Progress, typename Stop>
  int copyRange(const TimeRange &r, int64_t base, Progress progress, Stop stop);

 private:
  int write(Lane &lane, AVPacket *pkt, int64_t start);
  int findSeekTarget(int64_t mark, int64_t *target);
  int seekTo(int64_t t, int64_t first);
  int encodeFrame(AVFrame *frame, bool first);
  int drainEncoder(bool flush);
  void discardEncoder();
  std::vector<QByteArray> nalsOf(const AVPacket *pkt) const;
  bool cleanStart(const AVPacket *pkt) const;
  int openCopy(AVPacket *pkt);

  AVFormatContext *ic;
  AVFormatContext *oc;
  ff::Codec decoder;
  ff::Codec encoder;
  std::vector<ff::Packet> encoded;  // re-encoded pictures, written once the copy's delay is known
                                    // (or as they come once the head runs past a keyframe)
};

// Writes a packet of the range that starts (is shown first) at `start`, video time base.
int RangeWriter::write(Lane &lane, AVPacket *pkt, int64_t start) {
  const int64_t offset = av_rescale_q(cursor - start, video->in->time_base, lane.in->time_base);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  pkt->stream_index = lane.out->index;
  pkt->pos = -1;
  av_packet_rescale_ts(pkt, lane.in->time_base, lane.out->time_base);
  if (pkt->dts != AV_NOPTS_VALUE) {
    if (lane.lastDts != AV_NOPTS_VALUE && pkt->dts <= lane.lastDts) {
      if (!lane.video) return 0;  // audio overlapping the previous range at a join
      pkt->dts = lane.lastDts + 1;
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
    }
    lane.lastDts = pkt->dts;
  }
  if (lane.video) ++written;
  return av_interleaved_write_frame(oc, pkt);
}

// Seeks to the keyframe at or before t; at the start of the stream, to the first byte (demuxers
// that seek by searching timestamps may otherwise land after the first keyframe).
int RangeWriter::seekTo(int64_t t, int64_t first) {
  if (t <= first) {
    if (!(ic->iformat->flags & AVFMT_NO_BYTE_SEEK) && av_seek_frame(ic, -1, 0, AVSEEK_FLAG_BYTE) >= 0) return 0;
  }
  int ret = avformat_seek_file(ic, video->in->index, INT64_MIN, t, t, 0);
  if (ret < 0) ret = avformat_seek_file(ic, video->in->index, INT64_MIN, t, t, AVSEEK_FLAG_BACKWARD);
  return ret;
}

// A seek target from which the first video keyframe is at or before mark: the demuxer may land
// after the wanted time (transport streams, files without an index), so step further back.
int RangeWriter::findSeekTarget(int64_t mark, int64_t *target) {
  const AVRational tb = video->in->time_base;
  int64_t step = av_rescale_q(1, AVRational{1, 1}, tb);
  int64_t t = mark;
  const int64_t first = video->in->start_time != AV_NOPTS_VALUE ? video->in->start_time : 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    if (seekTo(t, first) < 0) return kSeekFailed;
    int ret = 0;
    int64_t key = AV_NOPTS_VALUE;
    ff::Packet pkt = ff::newPacket();
    for (int n = 0; n < 100000 && key == AV_NOPTS_VALUE; ++n) {
      ret = av_read_frame(ic, pkt.get());
      if (ret < 0) break;
      if (pkt->stream_index == video->in->index && (pkt->flags & AV_PKT_FLAG_KEY) && packetTime(pkt.get()) != AV_NOPTS_VALUE)
        key = packetTime(pkt.get());
      av_packet_unref(pkt.get());
    }
    *target = t;
    if (key != AV_NOPTS_VALUE && key <= mark) return 0;
    if (t <= first) return 0;  // the mark lies before the first keyframe: start there
    t = std::max(first, t - step);
    step *= 2;
  }
  return 0;
}

std::vector<QByteArray> RangeWriter::nalsOf(const AVPacket *pkt) const {
  return form.annexB ? splitAnnexB(pkt->data, pkt->size) : splitLengths(pkt->data, pkt->size, form.lengthSize);
}

// Whether the copy may begin at this keyframe, right after pictures encoded here.
// H.264: only an IDR picture. A non-IDR I picture (a recovery point, as in open GOPs) carries the
// picture order count on from the pictures before it, which are now the encoder's: it and the
// pictures after it can come out numbered before those, and FFmpeg's decoder then drops them as
// shown out of order. An IDR picture starts the count afresh.
// HEVC: any IRAP picture (IDR, CRA, BLA). A CRA picture is handed over as a BLA picture (openCopy),
// which starts a new coded video sequence just like an IDR picture; its leading pictures, the
// ones that may reference pictures before it, are not copied but encoded again.
bool RangeWriter::cleanStart(const AVPacket *pkt) const {
  for (const QByteArray &n : nalsOf(pkt)) {
    const int type = nalType(n, hevc);
    if (hevc ? isHevcIrap(type) : type == kAvcIdr) return true;
  }
  return false;  // also when the packet cannot be read: encoding on is always right
}

// The first copied keyframe: the source's parameter sets go in front of it unless it carries its
// own, and an HEVC CRA picture becomes a BLA picture (the slice headers of both are the same; only
// the NAL unit type changes), so that no decoder carries the encoded pictures' state into it.
int RangeWriter::openCopy(AVPacket *pkt) {
  std::vector<QByteArray> nals = nalsOf(pkt);
  if (nals.empty()) return 0;
  bool changed = false;
  bool ownSets = false;
  for (QByteArray &n : nals) {
    const int type = nalType(n, hevc);
    ownSets = ownSets || isParameterSet(type, hevc);
    if (hevc && type == kHevcCra) {
      n[0] = char((uint8_t(n[0]) & 0x81) | (kHevcBlaWithLeading << 1));
      changed = true;
    }
  }
  if (!ownSets && !sourceSets.empty()) {
    auto at = nals.begin();
    if (isDelimiter(nalType(*at, hevc), hevc)) ++at;
    nals.insert(at, sourceSets.begin(), sourceSets.end());
    changed = true;
  }
  if (!changed) return 0;
  const QByteArray data = joinNals(nals, form);
  ff::Packet copy = ff::newPacket();
  if (!copy || av_new_packet(copy.get(), int(data.size())) < 0) return AVERROR(ENOMEM);
  std::memcpy(copy->data, data.constData(), size_t(data.size()));
  if (av_packet_copy_props(copy.get(), pkt) < 0) return AVERROR(ENOMEM);
  av_packet_unref(pkt);
  av_packet_move_ref(pkt, copy.get());
  return 0;
}

int RangeWriter::encodeFrame(AVFrame *frame, bool first) {
  frame->pict_type = first ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame->key_frame = first ? 1 : 0;
  const int ret = avcodec_send_frame(encoder.get(), frame);
  if (ret < 0) return ret;
  return drainEncoder(false);
}

// An encoder that still holds pictures (a cut cancelled or failed while re-encoding) is emptied
// before it goes: FFmpeg's HEVC encoder wrapper frees its note of a picture only when the picture
// comes out, not when the encoder is closed.
void RangeWriter::discardEncoder() {
  if (!encoder) return;
  if (avcodec_send_frame(encoder.get(), nullptr) >= 0) {
    ff::Packet pkt = ff::newPacket();
    while (pkt && avcodec_receive_packet(encoder.get(), pkt.get()) >= 0) av_packet_unref(pkt.get());
  }
  encoder.reset();
}

int RangeWriter::drainEncoder(bool flush) {
  if (flush) {
    const int ret = avcodec_send_frame(encoder.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  for (;;) {
    ff::Packet pkt = ff::newPacket();
    if (!pkt) return AVERROR(ENOMEM);
    const int ret = avcodec_receive_packet(encoder.get(), pkt.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    // The encoder's NAL units in the form of the copied packets.
    const bool annexB = startsAnnexB(pkt->data, pkt->size);
    const std::vector<QByteArray> nals = annexB ? splitAnnexB(pkt->data, pkt->size) : splitLengths(pkt->data, pkt->size, 4);
    if (annexB != form.annexB || form.lengthSize != 4) {
      const QByteArray data = joinNals(nals, form);
      ff::Packet copy = ff::newPacket();
      if (!copy || av_new_packet(copy.get(), int(data.size())) < 0) return AVERROR(ENOMEM);
      std::memcpy(copy->data, data.constData(), size_t(data.size()));
      av_packet_copy_props(copy.get(), pkt.get());
      pkt = std::move(copy);
    }
    encoded.push_back(std::move(pkt));
  }
}

template <typename Progress, typename Stop>
int RangeWriter::copyRange(const TimeRange &r, int64_t base, Progress progress, Stop stop) {
  const AVRational ms{1, 1000};
  const AVRational vtb = video->in->time_base;
  const int64_t baseV = av_rescale_q(base, AVRational{1, AV_TIME_BASE}, vtb);
  const int64_t mark = av_rescale_q(r.start, ms, vtb) + baseV;
  const int64_t end = av_rescale_q(r.end, ms, vtb) + baseV;
  const AVRational rate = video->in->avg_frame_rate.num > 0 ? video->in->avg_frame_rate : video->in->r_frame_rate;
  const int64_t frameTicks =
      std::max<int64_t>(1, rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), vtb) : av_rescale_q(40, ms, vtb));

  int64_t target = mark;
  if (int ret = findSeekTarget(mark, &target); ret < 0) return ret;
  const int64_t first = video->in->start_time != AV_NOPTS_VALUE ? video->in->start_time : 0;
  int ret = seekTo(target, first);
  if (ret < 0) return kSeekFailed;

  enum class Phase { Seeking, Decoding, Copying, Done } phase = Phase::Seeking;
  int64_t start = AV_NOPTS_VALUE;    // the first picture's time: the range's start in the output
  int64_t keyFirst = AV_NOPTS_VALUE; // P: the keyframe decoding begins at
  int64_t keyNext = AV_NOPTS_VALUE;  // K: the keyframe the copy begins at
  int64_t delay = 0;                 // pts − dts of the copied keyframe
  bool longHead = false;             // the head runs past a keyframe that is no clean start
  int64_t spanEnd = AV_NOPTS_VALUE;  // end of the last picture written
  bool firstCopied = true;
  bool copyEnded = false;            // the copied packets have reached the range's end
  int64_t endKey = AV_NOPTS_VALUE;   // the keyframe at or after the end
  ff::Packet endKeyPacket;           // …held until a leading picture of it shows that it is needed
  bool headOpen = false;             // pictures are being re-encoded
  ff::Frame candidate;               // the latest picture not after the mark
  std::vector<ff::Packet> copyQueue; // copied packets waiting for the re-encoded ones
  std::vector<ff::Packet> audioWait; // audio read before the start was known
  std::vector<ff::Packet> audioTail; // audio past the end, kept until the span is known
  std::vector<bool> audioDone(lanes.size(), false);

  auto noteSpan = [&](int64_t pts, int64_t duration) {
    spanEnd = std::max(spanEnd == AV_NOPTS_VALUE ? pts : spanEnd, pts + std::max<int64_t>(duration, 1));
  };

  auto audioIn = [&](Lane &lane, ff::Packet pkt) -> int {
    const int li = int(&lane - lanes.data());
    if (audioDone[li]) return 0;
    const int64_t t = packetTime(pkt.get());
    if (t == AV_NOPTS_VALUE) return 0;
    if (start == AV_NOPTS_VALUE) {
      audioWait.push_back(std::move(pkt));
      return 0;
    }
    const int64_t s = av_rescale_q(start, vtb, lane.in->time_base);
    const int64_t e = av_rescale_q(end, vtb, lane.in->time_base);
    // Audio packets are taken when most of them lies inside: the sound starts and ends within
    // half a packet of the pictures.
    const int64_t half = std::max<int64_t>(pkt->duration, 0) / 2;
    if (t + half < s) return 0;
    if (t + half < e) return write(lane, pkt.get(), start);
    if (t < e + av_rescale_q(kTailMs, ms, lane.in->time_base)) audioTail.push_back(std::move(pkt));
    else audioDone[li] = true;
    return 0;
  };

  auto startKnown = [&](int64_t s) -> int {
    start = s;
    std::vector<ff::Packet> waiting = std::move(audioWait);
    audioWait.clear();
    for (ff::Packet &p : waiting) {
      Lane &lane = lanes[laneOf[p->stream_index]];
      if (int r2 = audioIn(lane, std::move(p)); r2 < 0) return r2;
    }
    return 0;
  };

  // A copied video packet, from K on: pictures shown before K were re-encoded; the range ends
  // before the first packet decoded at or after its end and before a keyframe shown at or after it.
  auto copyIn = [&](ff::Packet pkt) -> int {
    const int64_t t = packetTime(pkt.get());
    const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : t;
    if (t == AV_NOPTS_VALUE || copyEnded) return 0;
    const auto put = [&](ff::Packet p) -> int {
      noteSpan(packetTime(p.get()), p->duration);
      if (phase == Phase::Copying) return write(*video, p.get(), start);
      copyQueue.push_back(std::move(p));
      return 0;
    };
    const auto stopCopy = [&] {
      copyEnded = true;
      if (phase == Phase::Copying) phase = Phase::Done;
      return 0;
    };
    if (endKey != AV_NOPTS_VALUE) {
      // Open GOPs: the last pictures before the end may be leading pictures of the keyframe
      // after it, decoded after it and needing it; then that keyframe is kept too (one picture
      // past the end).
      if (t >= endKey || t >= end) return stopCopy();
      if (endKeyPacket)
        if (int r2 = put(std::move(endKeyPacket)); r2 < 0) return r2;
      return put(std::move(pkt));
    }
    if (!firstCopied && (pkt->flags & AV_PKT_FLAG_KEY) && t >= end) {
      endKey = t;
      endKeyPacket = std::move(pkt);
      return 0;
    }
    if (!firstCopied && dts >= end) return stopCopy();
    if (t < keyNext) return 0;  // a leading picture of the first copied keyframe: encoded again
    if (firstCopied) {
      firstCopied = false;
      if (int r2 = openCopy(pkt.get()); r2 < 0) return r2;
    }
    return put(std::move(pkt));
  };

  // The re-encoded pictures so far, decoded `delay` before they are shown like the copied ones.
  auto writeEncoded = [&]() -> int {
    for (ff::Packet &p : encoded) {
      p->dts = p->pts - delay;
      p->duration = p->duration > 0 ? p->duration : frameTicks;
      if (int r2 = write(*video, p.get(), start); r2 < 0) return r2;
    }
    encoded.clear();
    return 0;
  };

  // The re-encoded pictures are done: write them, then what was copied meanwhile.
  auto closeHead = [&]() -> int {
    if (headOpen) {
      headOpen = false;
      if (int r2 = drainEncoder(true); r2 < 0) return r2;
      encoder.reset();
    }
    decoder.reset();
    if (int r2 = writeEncoded(); r2 < 0) return r2;
    for (ff::Packet &p : copyQueue)
      if (int r2 = write(*video, p.get(), start); r2 < 0) return r2;
    copyQueue.clear();
    phase = keyNext != AV_NOPTS_VALUE && keyNext < end && !copyEnded ? Phase::Copying : Phase::Done;
    return 0;
  };

  auto headEnd = [&]() { return keyNext != AV_NOPTS_VALUE ? std::min(keyNext, end) : end; };

  auto takeFrame = [&](AVFrame *f) -> int {
    const int64_t t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (t == AV_NOPTS_VALUE || t < keyFirst) return 0;
    f->pts = t;
    if (start == AV_NOPTS_VALUE) {
      if (t <= mark) {
        candidate.reset(av_frame_clone(f));
        return candidate ? 0 : AVERROR(ENOMEM);
      }
      const bool fIsFirst = !candidate;
      ff::Frame first = candidate ? std::move(candidate) : ff::Frame(av_frame_clone(f));
      if (!first) return AVERROR(ENOMEM);
      if (int r2 = startKnown(first->pts); r2 < 0) return r2;
      if (first->pts >= headEnd()) return closeHead();
      QString why;
      encoder = openEncoder(video->in, &why);
      if (!encoder) return AVERROR_ENCODER_NOT_FOUND;
      headOpen = true;
      noteSpan(first->pts, frameTicks);
      if (int r2 = encodeFrame(first.get(), true); r2 < 0) return r2;
      if (fIsFirst) return 0;
    }
    if (!headOpen) return 0;
    if (t >= headEnd()) return closeHead();
    noteSpan(t, frameTicks);
    return encodeFrame(f, false);
  };

  auto receiveFrames = [&]() -> int {
    ff::Frame frame = ff::newFrame();
    if (!frame) return AVERROR(ENOMEM);
    for (;;) {
      int r2 = avcodec_receive_frame(decoder.get(), frame.get());
      if (r2 == AVERROR(EAGAIN) || r2 == AVERROR_EOF) return 0;
      if (r2 < 0) return r2;
      r2 = takeFrame(frame.get());
      av_frame_unref(frame.get());
      if (r2 < 0) return r2;
      if (phase != Phase::Decoding) return 0;
    }
  };

  ff::Packet pkt = ff::newPacket();
  if (!pkt) return AVERROR(ENOMEM);
  const int64_t giveUp = end + av_rescale_q(kOvershootMs, ms, vtb);
  for (;;) {
    if (stop()) return AVERROR_EXIT;
    ret = av_read_frame(ic, pkt.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return ret;
    ff::Packet owned = ff::newPacket();
    if (!owned) return AVERROR(ENOMEM);
    av_packet_move_ref(owned.get(), pkt.get());
    const int li = owned->stream_index < int(laneOf.size()) ? laneOf[owned->stream_index] : -1;
    if (li < 0) continue;
    Lane &lane = lanes[li];
    const int64_t t = packetTime(owned.get());
    if (t != AV_NOPTS_VALUE && av_rescale_q(t, lane.in->time_base, vtb) > giveUp) break;
    if (!lane.video) {
      if ((ret = audioIn(lane, std::move(owned))) < 0) return ret;
    } else if (&lane == video) {
      const bool key = (owned->flags & AV_PKT_FLAG_KEY) && t != AV_NOPTS_VALUE;
      if (phase == Phase::Seeking) {
        if (!key) continue;
        keyFirst = t;
        // The picture at the mark is this keyframe itself (or the mark lies before the first
        // one) and it is a clean start: nothing to re-encode, the copy starts here.
        if ((t > mark || mark - t < std::max<int64_t>(owned->duration, frameTicks)) && cleanStart(owned.get())) {
          keyNext = t;
          delay = owned->dts != AV_NOPTS_VALUE ? std::max<int64_t>(0, t - owned->dts) : 0;
          if ((ret = startKnown(t)) < 0) return ret;
          phase = Phase::Copying;
          if ((ret = copyIn(std::move(owned))) < 0) return ret;
          continue;
        }
        const AVCodec *codec = avcodec_find_decoder(video->in->codecpar->codec_id);
        decoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!decoder || avcodec_parameters_to_context(decoder.get(), video->in->codecpar) < 0) return AVERROR_DECODER_NOT_FOUND;
        decoder->pkt_timebase = vtb;
        decoder->thread_count = 0;
        if ((ret = avcodec_open2(decoder.get(), codec, nullptr)) < 0) return ret;
        delay = owned->dts != AV_NOPTS_VALUE ? std::max<int64_t>(0, t - owned->dts) : 0;
        phase = Phase::Decoding;
      } else if (phase == Phase::Decoding && key && keyNext == AV_NOPTS_VALUE && t > keyFirst) {
        if (cleanStart(owned.get())) {
          keyNext = t;
          // Pictures already written keep the delay they were written with; where the copy's
          // is longer, write() moves its first decoding times up to follow theirs.
          if (!longHead) delay = owned->dts != AV_NOPTS_VALUE ? std::max<int64_t>(0, t - owned->dts) : delay;
        } else {
          // The pictures are encoded on, possibly up to the range's end: they are written as they
          // come, with the delay of the keyframe decoding began at (the source's, which rarely
          // changes within a stream).
          longHead = true;
        }
      }
      if (phase == Phase::Decoding) {
        ff::Packet copy;
        if (keyNext != AV_NOPTS_VALUE && keyNext < end) {
          copy.reset(av_packet_clone(owned.get()));
          if (!copy) return AVERROR(ENOMEM);
        }
        // A damaged packet is left to the decoder's concealment; only a hard failure stops the cut.
        ret = avcodec_send_packet(decoder.get(), owned.get());
        if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN)) return ret;
        if ((ret = receiveFrames()) < 0) return ret;
        if (longHead && keyNext == AV_NOPTS_VALUE && (ret = writeEncoded()) < 0) return ret;
        if (copy && (ret = copyIn(std::move(copy))) < 0) return ret;
      } else if (phase == Phase::Copying) {
        if ((ret = copyIn(std::move(owned))) < 0) return ret;
      }
      if (t != AV_NOPTS_VALUE) progress(av_rescale_q(std::max<int64_t>(t - mark, 0), vtb, ms));
    }
    if (phase == Phase::Done) {
      bool all = true;
      for (size_t i = 0; i < lanes.size(); ++i) all = all && (lanes[i].video || audioDone[i]);
      if (all) break;
    }
  }
  // End of the file (or of what belongs to the range).
  if (phase == Phase::Decoding) {
    avcodec_send_packet(decoder.get(), nullptr);
    if ((ret = receiveFrames()) < 0) return ret;
    if (phase == Phase::Decoding && start == AV_NOPTS_VALUE && candidate) {
      // The file ends before a picture after the mark: the candidate is the range's only picture.
      ff::Frame only = std::move(candidate);
      if ((ret = startKnown(only->pts)) < 0) return ret;
      QString why;
      encoder = openEncoder(video->in, &why);
      if (!encoder) return AVERROR_ENCODER_NOT_FOUND;
      headOpen = true;
      noteSpan(only->pts, frameTicks);
      if ((ret = encodeFrame(only.get(), true)) < 0) return ret;
    }
    if (phase == Phase::Decoding && (ret = closeHead()) < 0) return ret;
  }
  if (start == AV_NOPTS_VALUE || spanEnd == AV_NOPTS_VALUE) return kNoPicture;
  for (ff::Packet &p : audioTail) {
    Lane &lane = lanes[laneOf[p->stream_index]];
    if (packetTime(p.get()) + std::max<int64_t>(p->duration, 0) / 2 < av_rescale_q(spanEnd, vtb, lane.in->time_base))
      if ((ret = write(lane, p.get(), start)) < 0) return ret;
  }
  cursor += spanEnd - start;
  return 0;
}

bool tagAccepted(const AVOutputFormat *format, AVCodecID id, uint32_t tag) {
  return format->codec_tag && av_codec_get_id(format->codec_tag, tag) == id;
}

}  // namespace

ExactTarget exactTargetFor(const QString &ext) {
  if (ext == "mp4") return {"mp4", "mp4", true};
  if (ext == "m4v") return {"m4v", "ipod", true};
  if (ext == "mov") return {"mov", "mov", true};
  if (ext == "ts" || ext == "m2ts" || ext == "mts" || ext == "tsv" || ext == "tsa") return {"ts", "mpegts", false};
  return {"mkv", "matroska", false};
}

QString exactCutObstacle(const MediaAsset &asset) {
  const AVStream *st = primaryVideo(asset.context());
  if (!st) return text("영상이 없는 파일입니다");
  const AVCodecID id = st->codecpar->codec_id;
  if (!encoderName(id)) {
    const char *name = avcodec_get_name(id);
    return text("영상 코덱이 %1입니다 (H.264와 HEVC만 정확히 자를 수 있습니다)").arg(QString::fromUtf8(name ? name : "?"));
  }
  if (!avcodec_find_decoder(id)) return text("이 영상을 풀 디코더가 없습니다");
  QString why;
  if (!openEncoder(st, &why)) return why.isEmpty() ? text("인코더를 원본에 맞출 수 없습니다") : why;
  return {};
}

ExactCut::ExactCut(const MediaAsset &a, QList<TimeRange> r) : asset(a), ranges(std::move(r)) {
  for (const TimeRange &t : ranges) totalMs += t.end - t.start;
}

void ExactCut::setOutput(const QString &path, const QString &type, const QString &base) {
  output = path;
  fileType = type;
  baseName = base.isEmpty() ? QFileInfo(path).completeBaseName() : base;
}

void ExactCut::report(qint64 doneMs) {
  const double f = totalMs > 0 ? std::clamp(double(doneMs) / double(totalMs), 0.0, 1.0) : 0.0;
  fraction.store(f, std::memory_order_relaxed);
  if (onProgress) onProgress(f);
}

ExportSession::Outcome ExactCut::run() {
  using Status = ExportSession::Status;
  if (cancelled()) return {Status::Cancelled, {}};
  if (ranges.isEmpty()) return {Status::Failed, {}};
  const QFileInfo wanted(output);
  if (wanted.exists() || wanted.isSymLink()) return {Status::Failed, QString::fromLocal8Bit(std::strerror(EEXIST))};
  PendingOutput::removeAbandoned(wanted.absolutePath());
  PendingOutput pending(output);
  if (!pending.isOpen()) return {Status::Failed, QString::fromLocal8Bit(std::strerror(pending.error()))};

  ExportSession::Outcome outcome;
  AVFormatContext *raw = nullptr;
  const QByteArray path = QFile::encodeName(pending.path());
  if (avformat_alloc_output_context2(&raw, nullptr, fileType.toUtf8().constData(), path.constData()) < 0 || !raw) {
    outcome = {Status::Failed, {}};
  } else {
    ff::Output out(raw);
    const int opened = avio_open(&out->pb, path.constData(), AVIO_FLAG_WRITE);
    if (opened < 0) outcome = {Status::Failed, ff::errorText(opened)};
    else outcome = write(out.get());
    if (outcome.status == Status::Completed && cancelled()) outcome = {Status::Cancelled, {}};
  }
  if (outcome.status != Status::Completed) return outcome;
  if (!cutOutputIsWhole(pending.path(), writtenMs)) return {Status::Failed, text(exporttext::kExportFailed)};
  const QString published = pending.publish(baseName);
  if (published.isEmpty()) return {Status::Failed, QString::fromLocal8Bit(std::strerror(errno))};
  output = published;
  report(totalMs);
  return outcome;
}

ExportSession::Outcome ExactCut::write(AVFormatContext *oc) {
  using Status = ExportSession::Status;
  AVFormatContext *ic = asset.context();
  RangeWriter writer(ic, oc);
  writer.laneOf.assign(ic->nb_streams, -1);
  const AVStream *primary = primaryVideo(ic);
  if (!primary) return {Status::Failed, {}};
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream *st = ic->streams[i];
    const bool isVideo = st == primary;
    if (!isVideo && st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;  // one picture track and the audio
    // 0: the container cannot hold the codec; below 0: the muxer keeps no list (transport streams).
    if (avformat_query_codec(oc->oformat, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
      if (isVideo) return {Status::Failed, text(exporttext::kCodecUnsupported)};
      continue;
    }
    AVStream *ost = avformat_new_stream(oc, nullptr);
    if (!ost) return {Status::Failed, ff::errorText(AVERROR(ENOMEM))};
    if (int ret = ff::copyStream(ost, st, oc->oformat, false); ret < 0) return {Status::Failed, ff::errorText(ret)};
    writer.laneOf[i] = int(writer.lanes.size());
    writer.lanes.push_back({st, ost, isVideo, AV_NOPTS_VALUE});
  }
  for (Lane &l : writer.lanes)
    if (l.video) writer.video = &l;
  writer.hevc = primary->codecpar->codec_id == AV_CODEC_ID_HEVC;
  writer.sourceSets = configurationSets(primary->codecpar, &writer.form);
  // In MP4 and MOV, say that parameter sets also come in band.
  const uint32_t inBand = writer.hevc ? MKTAG('h', 'e', 'v', '1') : MKTAG('a', 'v', 'c', '3');
  if (!writer.form.annexB && tagAccepted(oc->oformat, primary->codecpar->codec_id, inBand))
    writer.video->out->codecpar->codec_tag = inBand;
  av_dict_copy(&oc->metadata, ic->metadata, 0);

  int ret = avformat_write_header(oc, nullptr);
  if (ret < 0) return {Status::Failed, ff::errorText(ret)};
  // Times are counted from the file's start, which lies below zero in a transport stream whose
  // clock wraps after its first packets (the demuxer moves the part before the wrap back).
  const int64_t base = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  qint64 doneMs = 0;
  for (const TimeRange &r : ranges) {
    ret = writer.copyRange(
        r, base, [&](qint64 atMs) { report(doneMs + std::clamp<qint64>(atMs, 0, r.end - r.start)); },
        [this] { return cancelled(); });
    if (cancelled()) return {Status::Cancelled, {}};
    if (ret == kSeekFailed) return {Status::Failed, text(exporttext::kCannotJoin)};
    if (ret == kNoPicture) continue;  // nothing of the source lies in this range
    if (ret < 0) return {Status::Failed, ff::errorText(ret)};
    doneMs += r.end - r.start;
    report(doneMs);
  }
  if (writer.written == 0) return {Status::Failed, {}};
  if ((ret = av_write_trailer(oc)) < 0) return {Status::Failed, ff::errorText(ret)};
  writtenMs = doneMs;
  return {Status::Completed, {}};
}
