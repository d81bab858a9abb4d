// The passthrough export: the time ranges of the source are copied packet by packet, in order,
// into one file of the same container, with the timestamps of each range moved so that it
// starts where the previous one ended.
//
// A range of a video file starts at the keyframe at or before its start (a copied stream can
// only begin there) and ends with the last frame decoded before its end; its length is taken
// from the video frames actually written, and the other streams are cut to the same span, so
// audio and video stay together across every join. With B-frames, frames decoded before the
// end may be shown a little after it: they are kept (later frames of the range need them).
#include "segments/export_session.h"
#include "segments/export_texts.h"

#include <cstring>

namespace {

constexpr int kSeekFailed = FFERRTAG('S', 'E', 'E', 'K');  // a range's start could not be reached

constexpr qint64 kTailMs = 1000;        // other streams are read this far past a range's end
constexpr qint64 kOvershootMs = 10000;  // a stream that has nothing left is given up this far past it

struct Lane {
  ExportSession::Track track;
  AVStream *in = nullptr;
  AVStream *out = nullptr;
  int64_t lastDts = AV_NOPTS_VALUE;  // output time base
  // Per range:
  bool started = false;  // a further video stream: its first keyframe has been seen
  bool done = false;     // nothing more of this stream belongs to the range
  int64_t end = 0;       // the range's end in the stream's time base
  int64_t tailEnd = 0;
};

int64_t packetTime(const AVPacket *p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }
int64_t decodeTime(const AVPacket *p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; }

class Copier {
 public:
  Copier(AVFormatContext *input, AVFormatContext *output) : ic(input), oc(output) {}

  std::vector<Lane> lanes;
  std::vector<int> laneOf;  // source stream index → lane, -1 when not copied
  Lane *primary = nullptr;

  // Copies one range. progress(ms) hears how far into the source the copy got; stop() cancels.
  template <typename Progress, typename Stop>
  int copyRange(const TimeRange &r, int64_t base, Progress progress, Stop stop);

  int64_t cursor = 0;  // where the next range starts in the output, primary time base
  int64_t written = 0;  // packets written (covers aside)

 private:
  int write(Lane &lane, AVPacket *pkt);
  int place(Lane &lane, ff::Packet pkt, std::vector<std::pair<Lane *, ff::Packet>> &tail);

  AVFormatContext *ic;
  AVFormatContext *oc;
  int64_t keyTime = AV_NOPTS_VALUE;  // this range's first keyframe, primary time base
  int64_t spanEnd = AV_NOPTS_VALUE;  // end of the last primary frame written
};

int Copier::write(Lane &lane, AVPacket *pkt) {
  const int64_t offset = av_rescale_q(cursor - keyTime, primary->in->time_base, lane.in->time_base);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  pkt->stream_index = lane.out->index;
  pkt->pos = -1;
  av_packet_rescale_ts(pkt, lane.in->time_base, lane.out->time_base);
  if (pkt->dts != AV_NOPTS_VALUE) {
    // A packet that would overlap the previous range at a join is left out.
    if (lane.lastDts != AV_NOPTS_VALUE && pkt->dts <= lane.lastDts) {
      av_packet_unref(pkt);
      return 0;
    }
    lane.lastDts = pkt->dts;
  }
  ++written;
  return av_interleaved_write_frame(oc, pkt);
}

// A packet of a stream that follows the primary one, once the range's keyframe time is known.
int Copier::place(Lane &lane, ff::Packet pkt, std::vector<std::pair<Lane *, ff::Packet>> &tail) {
  const int64_t t = packetTime(pkt.get());
  if (t == AV_NOPTS_VALUE || lane.done) return 0;
  const int64_t start = av_rescale_q(keyTime, primary->in->time_base, lane.in->time_base);
  if (t + std::max<int64_t>(pkt->duration, 0) <= start) return 0;
  if (t < lane.end) return write(lane, pkt.get());
  if (t < lane.tailEnd) tail.emplace_back(&lane, std::move(pkt));
  else lane.done = true;
  return 0;
}

template <typename Progress, typename Stop>
int Copier::copyRange(const TimeRange &r, int64_t base, Progress progress, Stop stop) {
  const AVRational ms{1, 1000};
  for (Lane &l : lanes) {
    const int64_t b = av_rescale_q(base, AVRational{1, AV_TIME_BASE}, l.in->time_base);
    l.end = av_rescale_q(r.end, ms, l.in->time_base) + b;
    l.tailEnd = av_rescale_q(r.end + kTailMs, ms, l.in->time_base) + b;
    l.started = false;
    l.done = !(l.track.video || l.track.audio);  // sparse streams never hold the copy up
  }
  keyTime = spanEnd = AV_NOPTS_VALUE;
  const int64_t baseMs = av_rescale(base, 1000, AV_TIME_BASE);
  const int64_t startTs = av_rescale_q(r.start, ms, primary->in->time_base) +
                          av_rescale_q(base, AVRational{1, AV_TIME_BASE}, primary->in->time_base);
  int ret = avformat_seek_file(ic, primary->in->index, INT64_MIN, startTs, startTs, 0);
  if (ret < 0) ret = avformat_seek_file(ic, -1, INT64_MIN, av_rescale(r.start, AV_TIME_BASE, 1000) + base,
                                        av_rescale(r.start, AV_TIME_BASE, 1000) + base, 0);
  if (ret < 0) return kSeekFailed;

  std::vector<std::pair<Lane *, ff::Packet>> early;  // read before the keyframe time was known
  std::vector<std::pair<Lane *, ff::Packet>> tail;   // past the nominal end, kept until the span is known
  for (;;) {
    if (stop()) return AVERROR_EXIT;
    ff::Packet pkt = ff::newPacket();
    if (!pkt) return AVERROR(ENOMEM);
    ret = av_read_frame(ic, pkt.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return ret;
    const int li = pkt->stream_index < int(laneOf.size()) ? laneOf[pkt->stream_index] : -1;
    if (li < 0 || lanes[li].track.cover) continue;
    Lane &lane = lanes[li];
    const int64_t t = packetTime(pkt.get());
    if (t != AV_NOPTS_VALUE && av_rescale_q(t, lane.in->time_base, ms) > r.end + baseMs + kOvershootMs) break;
    if (lane.done) continue;
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) && t != AV_NOPTS_VALUE;
    if (&lane == primary || lane.track.video) {
      if (&lane == primary && keyTime == AV_NOPTS_VALUE) {
        if (!key) continue;
        keyTime = t;
        for (auto &[l, p] : early)
          if ((ret = place(*l, std::move(p), tail)) < 0) return ret;
        early.clear();
      } else if (&lane != primary && !lane.started) {
        // Another video stream joins at its own first keyframe after the primary one's.
        if (keyTime == AV_NOPTS_VALUE || !key) continue;
        lane.started = true;
      }
      // The range ends before the first frame decoded at or after its end, and before a
      // keyframe shown at or after it (with B-frames such a keyframe still decodes before the
      // end, but it begins the next group of pictures, which belongs to the next range).
      if (decodeTime(pkt.get()) >= lane.end || (key && t >= lane.end)) {
        lane.done = true;
        continue;
      }
      if (&lane == primary) {
        spanEnd = std::max(spanEnd, t + std::max<int64_t>(pkt->duration, 1));
        progress(av_rescale_q(t, lane.in->time_base, ms) - baseMs);
      }
      if ((ret = write(lane, pkt.get())) < 0) return ret;
    } else if (keyTime == AV_NOPTS_VALUE) {
      early.emplace_back(&lane, std::move(pkt));
    } else if ((ret = place(lane, std::move(pkt), tail)) < 0) {
      return ret;
    }
    bool all = true;
    for (const Lane &l : lanes) all = all && l.done;
    if (all) break;
  }
  if (keyTime == AV_NOPTS_VALUE || spanEnd == AV_NOPTS_VALUE) return 0;  // nothing of it could be copied
  // The other streams end where the primary one's last frame ends.
  for (auto &[l, p] : tail) {
    if (packetTime(p.get()) < av_rescale_q(spanEnd, primary->in->time_base, l->in->time_base))
      if ((ret = write(*l, p.get())) < 0) return ret;
  }
  cursor += spanEnd - keyTime;
  return 0;
}

}  // namespace

namespace ff {

int copyStream(AVStream *ost, const AVStream *ist, const AVOutputFormat *format, bool cover) {
  int ret = avcodec_parameters_copy(ost->codecpar, ist->codecpar);
  if (ret < 0) return ret;
  // Keep the source's codec tag (hvc1 against hev1 and the like) when the container knows it.
  const uint32_t tag = ist->codecpar->codec_tag;
  unsigned int known = 0;
  const bool keepTag = !cover && (!format->codec_tag || av_codec_get_id(format->codec_tag, tag) == ist->codecpar->codec_id ||
                                  !av_codec_get_tag2(format->codec_tag, ist->codecpar->codec_id, &known));
  ost->codecpar->codec_tag = keepTag ? tag : 0;
  ost->time_base = ist->time_base;
  ost->avg_frame_rate = ist->avg_frame_rate;
  ost->r_frame_rate = ist->r_frame_rate;
  ost->sample_aspect_ratio = ist->sample_aspect_ratio;
  ost->disposition = ist->disposition;
  if ((ret = av_dict_copy(&ost->metadata, ist->metadata, 0)) < 0) return ret;
  // The display matrix (rotation) and the other stream-wide side data travel along.
  for (int i = 0; i < ist->nb_side_data; ++i) {
    const AVPacketSideData &sd = ist->side_data[i];
    uint8_t *dst = av_stream_new_side_data(ost, sd.type, sd.size);
    if (!dst) return AVERROR(ENOMEM);
    std::memcpy(dst, sd.data, sd.size);
  }
  return 0;
}

int writeCover(AVFormatContext *oc, AVStream *ost, const AVStream *ist) {
  ff::Packet pic(av_packet_clone(&ist->attached_pic));
  if (!pic) return 0;  // nothing to write
  pic->stream_index = ost->index;
  pic->pts = pic->dts = 0;
  return av_interleaved_write_frame(oc, pic.get());
}

}  // namespace ff

ExportSession::Outcome ExportSession::remux(AVFormatContext *oc) {
  AVFormatContext *ic = asset->context();
  Copier copier(ic, oc);
  copier.laneOf.assign(ic->nb_streams, -1);
  for (const Track &t : tracksFor(oc->oformat)) {
    AVStream *ost = avformat_new_stream(oc, nullptr);
    if (!ost) return {Status::Failed, ff::errorText(AVERROR(ENOMEM))};
    Lane lane;
    lane.track = t;
    lane.in = ic->streams[t.source];
    lane.out = ost;
    if (int ret = ff::copyStream(ost, lane.in, oc->oformat, t.cover); ret < 0) return {Status::Failed, ff::errorText(ret)};
    copier.laneOf[t.source] = int(copier.lanes.size());
    copier.lanes.push_back(lane);
  }
  for (Lane &l : copier.lanes)
    if (!copier.primary && l.track.video) copier.primary = &l;
  for (Lane &l : copier.lanes)
    if (!copier.primary && l.track.audio) copier.primary = &l;
  if (!copier.primary) return {Status::Failed, {}};
  av_dict_copy(&oc->metadata, ic->metadata, 0);

  int ret = avformat_write_header(oc, nullptr);
  if (ret < 0) return {Status::Failed, ff::errorText(ret)};
  for (Lane &l : copier.lanes)
    if (l.track.cover && (ret = ff::writeCover(oc, l.out, l.in)) < 0) return {Status::Failed, ff::errorText(ret)};

  // Times of a file that starts late are counted from its start.
  const int64_t base = ic->start_time != AV_NOPTS_VALUE && ic->start_time > 0 ? ic->start_time : 0;
  qint64 doneMs = 0;
  for (const TimeRange &r : ranges) {
    ret = copier.copyRange(
        r, base, [&](qint64 atMs) { report(doneMs + std::clamp<qint64>(atMs - r.start, 0, r.end - r.start)); },
        [this] { return cancelled(); });
    if (cancelled()) return {Status::Cancelled, {}};
    if (ret == kSeekFailed) return {Status::Failed, QString::fromUtf8(exporttext::kCannotJoin)};
    if (ret < 0) return {Status::Failed, ff::errorText(ret)};
    doneMs += r.end - r.start;
    report(doneMs);
  }
  // A file without a single frame (no keyframe found in any range) is no cut.
  if (copier.written == 0) return {Status::Failed, {}};
  if ((ret = av_write_trailer(oc)) < 0) return {Status::Failed, ff::errorText(ret)};
  return {Status::Completed, {}};
}
