#include "segments/output_check.h"

#include "segments/export_session.h"

#include <algorithm>

namespace {

constexpr qint64 kTailReadMs = 3000;  // how far before its stated end the file's packets are read

// How far the file's packets really reach, in ms from its start: a file cut short can still
// state its full length in its header (written first, or seeked back to), so its last packets
// are read. Only the part near the stated end is read when the file can seek there.
qint64 packetsReachMs(AVFormatContext *c, qint64 statedMs) {
  const int64_t begin = c->start_time != AV_NOPTS_VALUE ? c->start_time : 0;
  if (statedMs > kTailReadMs) {
    const int64_t target = begin + (statedMs - kTailReadMs) * 1000;
    avformat_seek_file(c, -1, INT64_MIN, target, target, 0);  // on failure the whole rest is read
  }
  int64_t reach = AV_NOPTS_VALUE;
  ff::Packet packet = ff::newPacket();
  while (av_read_frame(c, packet.get()) >= 0) {
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (t != AV_NOPTS_VALUE) {
      const AVRational base = c->streams[packet->stream_index]->time_base;
      const int64_t end = av_rescale_q(t + std::max<int64_t>(packet->duration, 0), base, AV_TIME_BASE_Q);
      reach = reach == AV_NOPTS_VALUE ? end : std::max(reach, end);
    }
    av_packet_unref(packet.get());
  }
  return reach == AV_NOPTS_VALUE ? -1 : (reach - begin) / 1000;
}

}  // namespace

bool cutOutputIsWhole(const QString &path, qint64 expectedMs) {
  const std::unique_ptr<MediaAsset> asset = MediaAsset::load(path);
  if (!asset || asset->context()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return false;
  const qint64 stated = asset->durationMs();
  if (stated <= 0) return false;
  const qint64 reach = packetsReachMs(asset->context(), stated);
  if (reach < stated - kCoverAllowanceMs) return false;
  return expectedMs < 0 || std::min(stated, reach) >= expectedMs - kCoverAllowanceMs;
}
