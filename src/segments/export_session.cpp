#include "segments/export_session.h"

#include <QFile>
#include <algorithm>

QList<TimeRange> composition(const QList<TimeRange> &segments, qint64 durationMs) {
  QList<TimeRange> out;
  for (const TimeRange &r : segments) {
    const qint64 end = durationMs >= 0 ? std::min(r.end, durationMs) : r.end;
    if (end > r.start) out.append({r.start, end});
  }
  return out;
}

std::unique_ptr<MediaAsset> MediaAsset::load(const QString &path) {
  AVFormatContext *raw = nullptr;
  if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return nullptr;
  ff::Input in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return nullptr;
  return std::unique_ptr<MediaAsset>(new MediaAsset(std::move(in)));
}

qint64 MediaAsset::durationMs() const {
  if (input->duration == AV_NOPTS_VALUE || input->duration < 0) return -1;
  return av_rescale_rnd(input->duration, 1000, AV_TIME_BASE, AV_ROUND_NEAR_INF);
}

ExportSession::ExportSession(std::unique_ptr<MediaAsset> a, QList<TimeRange> r, ExportPreset p)
    : asset(std::move(a)), ranges(std::move(r)), preset(p) {
  for (const TimeRange &t : ranges) totalMs += t.end - t.start;
}

ExportSession::~ExportSession() = default;

static bool isCover(const AVStream *st) {
  const AVCodecID id = st->codecpar->codec_id;
  return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
         (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_BMP);
}

std::unique_ptr<ExportSession> ExportSession::create(std::unique_ptr<MediaAsset> asset, QList<TimeRange> ranges,
                                                     ExportPreset preset) {
  AVFormatContext *ic = asset->context();
  if (preset == ExportPreset::AppleM4A) {
    const AVCodec *decoder = nullptr;
    if (av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0) < 0 || !decoder) return nullptr;
    if (!avcodec_find_encoder(AV_CODEC_ID_AAC)) return nullptr;
  } else {
    bool any = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVMediaType type = ic->streams[i]->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO && !(ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
          type == AVMEDIA_TYPE_AUDIO)
        any = true;
    }
    if (!any) return nullptr;
  }
  return std::unique_ptr<ExportSession>(new ExportSession(std::move(asset), std::move(ranges), preset));
}

std::vector<ExportSession::Track> ExportSession::tracksFor(const AVOutputFormat *format) const {
  std::vector<Track> tracks;
  AVFormatContext *ic = asset->context();
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    Track t;
    t.source = int(i);
    if (isCover(st)) {
      t.cover = true;  // cover art goes into the file's metadata, whatever its codec tag
    } else if (preset == ExportPreset::AppleM4A) {
      continue;  // the encoder writes the one audio stream itself
    } else if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      continue;
    } else if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
      t.video = type == AVMEDIA_TYPE_VIDEO;
      t.audio = !t.video;
      if (avformat_query_codec(format, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) return {};
    } else if (type == AVMEDIA_TYPE_SUBTITLE) {
      // Subtitles the container cannot hold are left out rather than failing the cut.
      if (avformat_query_codec(format, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) continue;
    } else {
      continue;  // data streams (time codes and the like) are not copied
    }
    tracks.push_back(t);
  }
  return tracks;
}

bool ExportSession::supportsFileType(const QString &type) const {
  const AVOutputFormat *format = av_guess_format(type.toUtf8().constData(), nullptr, nullptr);
  if (!format) return false;
  if (preset == ExportPreset::AppleM4A)
    return avformat_query_codec(format, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) == 1;
  const std::vector<Track> tracks = tracksFor(format);
  return std::any_of(tracks.begin(), tracks.end(), [](const Track &t) { return t.video || t.audio; });
}

void ExportSession::setOutput(const QString &path, const QString &type) {
  output = path;
  fileType = type;
}

void ExportSession::report(qint64 doneMs) {
  const double f = totalMs > 0 ? std::clamp(double(doneMs) / double(totalMs), 0.0, 1.0) : 0.0;
  fraction.store(f, std::memory_order_relaxed);
}

ExportSession::Outcome ExportSession::run() {
  if (cancelled()) return {Status::Cancelled, {}};
  // Nothing of the source falls inside the segments: an empty file would be no cut at all.
  if (ranges.isEmpty()) return {Status::Failed, {}};
  // Claim the name first, so that a file that appeared meanwhile is never overwritten (or removed).
  {
    QFile claim(output);
    if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {Status::Failed, claim.errorString()};
  }
  Outcome outcome;
  AVFormatContext *raw = nullptr;
  const QByteArray path = QFile::encodeName(output);
  if (avformat_alloc_output_context2(&raw, nullptr, fileType.toUtf8().constData(), path.constData()) < 0 || !raw) {
    outcome = {Status::Failed, {}};
  } else {
    ff::Output out(raw);
    const int opened = avio_open(&out->pb, path.constData(), AVIO_FLAG_WRITE);
    if (opened < 0) outcome = {Status::Failed, ff::errorText(opened)};
    else outcome = preset == ExportPreset::AppleM4A ? transcode(out.get()) : remux(out.get());
    if (outcome.status == Status::Completed && cancelled()) outcome = {Status::Cancelled, {}};
  }  // the file is closed here
  if (outcome.status != Status::Completed) QFile::remove(output);
  else fraction.store(1.0);
  return outcome;
}
