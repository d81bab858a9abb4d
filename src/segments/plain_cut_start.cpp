#include "segments/plain_cut_start.h"

#include "core/ts_index.h"
#include "segments/export_session.h"

namespace {

QList<qint64> fromTransportStream(TSIndex &index, const QList<qint64> &starts) {
  QList<qint64> out;
  for (const qint64 s : starts) {
    qint64 offset = 0, time = -1;
    // The nearest keyframe that lies before the start (within the index's 30 s reach).
    if (!index.keyframeNear(s, std::max<qint64>(-1, s - 30000), s + 1, &offset, &time)) time = -1;
    out.append(time);
  }
  return out;
}

const AVStream *video(const AVFormatContext *ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return st;
  }
  return nullptr;
}

}  // namespace

QList<qint64> plainCutStarts(const QString &path, const QList<qint64> &starts) {
  if (starts.isEmpty()) return {};
  if (auto index = TSIndex::indexForURL(path)) return fromTransportStream(*index, starts);
  QList<qint64> out(starts.size(), -1);
  std::unique_ptr<MediaAsset> asset = MediaAsset::load(path);
  if (!asset) return out;
  AVFormatContext *ic = asset->context();
  const AVStream *st = video(ic);
  if (!st) return out;
  const AVRational ms{1, 1000};
  const int64_t base = ic->start_time != AV_NOPTS_VALUE ? av_rescale_q(ic->start_time, AV_TIME_BASE_Q, st->time_base) : 0;
  for (qsizetype i = 0; i < starts.size(); ++i) {
    const int64_t ts = av_rescale_q(starts[i], ms, st->time_base) + base;
    int64_t key = AV_NOPTS_VALUE;
    // The container's index takes the seek to an indexed keyframe at or before the time (Matroska
    // indexes only some); reading on from there finds the last keyframe that is not after it.
    if (avformat_seek_file(ic, st->index, INT64_MIN, ts, ts, 0) >= 0) {
      AVPacket *pkt = av_packet_alloc();
      for (int n = 0; pkt && n < 20000 && av_read_frame(ic, pkt) >= 0; ++n) {
        const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const bool isKey = pkt->stream_index == st->index && (pkt->flags & AV_PKT_FLAG_KEY) && t != AV_NOPTS_VALUE;
        av_packet_unref(pkt);
        if (!isKey) continue;
        if (t <= ts || key == AV_NOPTS_VALUE) key = t;
        if (t >= ts) break;
      }
      av_packet_free(&pkt);
    }
    if (key != AV_NOPTS_VALUE) out[i] = std::max<int64_t>(0, av_rescale_q(key - base, st->time_base, ms));
  }
  return out;
}
