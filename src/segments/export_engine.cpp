#include "segments/export_engine.h"

#include "core/engine.h"
#include "core/engine_log.h"
#include "platform/clock.h"
#include "segments/export_texts.h"
#include "segments/output_check.h"
#include "segments/plain_cut_start.h"
#include "segments/segment_exporter.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kSliceMs = 200;            // how often progress is sampled while a segment is copied
constexpr double kSegmentLimitS = 3600;  // one segment taking longer than this counts as failed

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// Copies one segment into output. Returns the error text, empty on success or cancel.
QString cutSegment(libvlc_instance_t *engine, const QString &source, const QString &output, const TimeRange &r,
                   int index, int count, const std::atomic<qint32> &cancelled, std::atomic<qint64> &progress) {
  VlcMedia media(libvlc_media_new_path(engine, QFile::encodeName(source).constData()));
  if (!media) return text(exporttext::kCannotOpen);
  for (const QString &option : engineOptions(soutEscape(output), r.start, r.end, QFileInfo(source).suffix()))
    libvlc_media_add_option(media.get(), option.toUtf8().constData());
  VlcPlayerHandle player(libvlc_media_player_new_from_media(media.get()));
  media.reset();
  if (!player) return text(exporttext::kCannotStart);

  CutRecord record;
  libvlc_event_manager_t *events = libvlc_media_player_event_manager(player.get());
  libvlc_event_attach(events, libvlc_MediaPlayerEndReached, runEvent, &record);
  libvlc_event_attach(events, libvlc_MediaPlayerEncounteredError, runEvent, &record);
  // The stream output goes on after a failed write (a full disk): its file would be cut short.
  const quint64 writeErrors = enginelog::streamOutputWriteErrors();
  // A player that does not start would never send an event: fail at once instead of waiting.
  if (libvlc_media_player_play(player.get()) != 0) record.failed.store(true);
  const double began = platform::uptime();
  while (!record.failed.load() && !record.done.tryAcquire(1, kSliceMs)) {
    if (cancelled.load()) break;
    const qint64 t = libvlc_media_player_get_time(player.get());
    double f = 0;
    if (r.end > r.start && t > 0) f = std::clamp(double(t - r.start) / double(r.end - r.start), 0.0, 1.0);
    progress.store(qint64((f + index) * 1000.0 / count));
    if (platform::uptime() - began > kSegmentLimitS) {
      record.failed.store(true);
      break;
    }
  }
  record.finished.store(true);
  libvlc_event_detach(events, libvlc_MediaPlayerEndReached, runEvent, &record);
  libvlc_event_detach(events, libvlc_MediaPlayerEncounteredError, runEvent, &record);
  libvlc_media_player_stop(player.get());
  player.reset();
  if (enginelog::streamOutputWriteErrors() != writeErrors) record.failed.store(true);

  const qint64 size = QFileInfo(output).size();
  if (cancelled.load()) {
    QFile::remove(output);
    return {};
  }
  if (record.failed.load() || size < 1) {
    QFile::remove(output);
    return text(exporttext::kEngineFailed);
  }
  return {};
}

// The source's length as FFmpeg reads it, or -1 when it is not known. A length guessed from the
// bit rate alone can fall short of the real one and is not taken as known.
qint64 knownLengthMs(const QString &source) {
  const std::unique_ptr<MediaAsset> asset = MediaAsset::load(source);
  if (!asset || asset->context()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
  return asset->durationMs();
}

bool isTransportExtension(const QString &extension) {
  static const QStringList transport{"ts", "m2ts", "mts", "m2t", "tp", "trp"};
  return transport.contains(extension.toLower());
}

// The longest a whole output of the range can be: from the keyframe the copy starts at (at or
// before the start the engine is given) to the range's end, and three seconds more (uncut runs
// came out up to a second longer than that).
qint64 longestOutputMs(const TimeRange &r, qint64 from, qint64 key) {
  return r.end - (key >= 0 ? std::min(key, from) : from) + 3000;
}

// The start of each audio and video track of a file (cover art aside), in track order: its first
// packet's bytes and time, and the time of its second packet.
struct TrackStart {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  QByteArray first;
  qint64 firstMs = -1;
  qint64 secondMs = -1;
};

std::vector<TrackStart> trackStarts(const QString &path) {
  std::vector<TrackStart> starts;
  const std::unique_ptr<MediaAsset> asset = MediaAsset::load(path);
  if (!asset) return starts;
  AVFormatContext *c = asset->context();
  std::vector<int> slot(c->nb_streams, -1);
  for (unsigned i = 0; i < c->nb_streams; ++i) {
    const AVStream *st = c->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    slot[i] = int(starts.size());
    starts.push_back({type, {}, -1, -1});
  }
  size_t complete = 0;
  ff::Packet packet = ff::newPacket();
  for (int read = 0; read < 2000 && complete < starts.size() && av_read_frame(c, packet.get()) >= 0; ++read) {
    const int k = packet->stream_index < int(slot.size()) ? slot[size_t(packet->stream_index)] : -1;
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (k >= 0 && ts != AV_NOPTS_VALUE && packet->size > 0) {
      TrackStart &t = starts[size_t(k)];
      const qint64 ms = av_rescale_q(ts, c->streams[packet->stream_index]->time_base, AVRational{1, 1000});
      if (t.firstMs < 0) {
        t.first = QByteArray(reinterpret_cast<const char *>(packet->data), packet->size);
        t.firstMs = ms;
      } else if (t.secondMs < 0) {
        t.secondMs = ms;
        ++complete;
      }
    }
    av_packet_unref(packet.get());
  }
  return starts;
}

// Whether two packets hold the same coded picture or sound. The engine may put parameter sets in
// front of a keyframe and write other start codes, so the packets' ends are compared.
bool samePayload(const QByteArray &written, const QByteArray &source) {
  const qsizetype tail = std::min<qsizetype>(256, source.size());
  return tail > 0 && written.size() >= tail && written.right(tail) == source.right(tail);
}

}  // namespace

// Two signs of packets from the file's start: an output longer than the range can make it, and a
// track whose first packet is the source track's first one, followed by the range's packets more
// than half a second later (packets of one track follow each other far closer).
bool engineOutputRunsFromBeforeTheRange(const QString &source, const QString &output, const TimeRange &r) {
  const qint64 from = isTransportExtension(QFileInfo(source).suffix()) ? std::max<qint64>(0, r.start - kTransportLeadInMs)
                                                                         : r.start;
  const qint64 key = plainCutStarts(source, {from}).value(0, -1);
  const std::unique_ptr<MediaAsset> written = MediaAsset::load(output);
  if (written && written->durationMs() > longestOutputMs(r, from, key)) return true;
  const std::vector<TrackStart> out = trackStarts(output), in = trackStarts(source);
  std::vector<bool> taken(in.size(), false);
  for (const TrackStart &o : out) {
    // The output's tracks are the source's in order: the next unmatched one of the same kind.
    size_t k = 0;
    while (k < in.size() && (taken[k] || in[k].type != o.type)) ++k;
    if (k == in.size()) continue;
    taken[k] = true;
    if (o.secondMs - o.firstMs > 500 && samePayload(o.first, in[k].first)) return true;
  }
  return false;
}

bool isAudioOnlyExtension(const QString &ext) {
  static const QStringList audioOnly{"mp3", "ogg", "opus", "wav", "flac", "aac", "aiff", "m4a", "wma"};
  return audioOnly.contains(ext);
}

QString soutEscape(const QString &path) {
  QString escaped = path;
  escaped.replace("\\", "\\\\");
  escaped.replace("\"", "\\\"");
  return escaped;
}

QStringList engineOptions(const QString &escapedOutput, qint64 startMs, qint64 endMs, const QString &sourceExtension) {
  // Seconds with three decimals, always with a decimal point whatever the locale.
  const auto seconds = [](qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 3); };
  // In a transport stream the engine lands up to a few hundred milliseconds after the start time
  // (its time is its demuxer's last clock reference, not the pictures'), and the copy starts at the
  // first keyframe after the place it reaches: started a second earlier, the copy starts at or
  // before the marked picture.
  if (isTransportExtension(sourceExtension)) startMs = std::max<qint64>(0, startMs - kTransportLeadInMs);
  QStringList options{QString(":sout=#std{access=file,mux=mkv,dst=\"%1\"}").arg(escapedOutput),
                      ":sout-all",
                      ":no-sout-display",
                      ":no-sub-autodetect-file",
                      ":start-time=" + seconds(startMs),
                      ":stop-time=" + seconds(endMs)};
  static const QStringList ogg{"ogg", "oga", "ogv", "ogx", "opus", "spx"};
  if (ogg.contains(sourceExtension.toLower())) options << ":demux=avformat";
  return options;
}

void runEvent(const libvlc_event_t *event, void *opaque) {
  auto *record = static_cast<CutRecord *>(opaque);
  if (event->type == libvlc_MediaPlayerEncounteredError) record->failed.store(true);
  if (!record->finished.exchange(true)) record->done.release();
}

EngineCutResult runEngineCut(libvlc_instance_t *engine, const QString &source, const QList<TimeRange> &segments,
                             const std::atomic<qint32> &cancelled, std::atomic<qint64> &progress) {
  EngineCutResult result;
  const QFileInfo info(source);
  const QString folder = info.absolutePath();
  const QString extension = isAudioOnlyExtension(info.suffix().toLower()) ? "mka" : "mkv";
  const QString base = exportBaseName(source);
  // The engine ignores a start time past the end and a stop time that is not after the start,
  // and would copy the whole file: segments are cut to the known length, and those left empty
  // (past the end, or empty from the start) have nothing to keep. Nothing left is a failure.
  const qint64 length = knownLengthMs(source);
  const QList<TimeRange> ranges = composition(segments, length);
  const int count = int(ranges.size());
  PendingOutput::removeAbandoned(folder);
  enginelog::install(engine);
  for (int i = 0; i < count && result.error.isEmpty(); ++i) {
    if (cancelled.load()) break;
    const TimeRange &r = ranges[i];
    const QString name = count == 1 ? base : QString("%1 %2").arg(base, QString::number(i + 1));
    // The segment is written under a temporary name and gets its final one only when complete.
    PendingOutput pending(uniqueURL(folder, name, extension));
    if (!pending.isOpen()) {
      result.error = text(exporttext::kEngineFailed);
      break;
    }
    QString error = cutSegment(engine, source, pending.path(), r, i, count, cancelled, progress);
    if (error.isEmpty() && !cancelled.load()) {
      // An output that holds the file from its start is written once more; should that happen
      // again, the cut fails rather than hand over a wrong file.
      if (engineOutputRunsFromBeforeTheRange(source, pending.path(), r)) {
        std::fprintf(stderr, "engine cut: segment %d came out from the file's start, written again\n", i + 1);
        error = cutSegment(engine, source, pending.path(), r, i, count, cancelled, progress);
        if (error.isEmpty() && !cancelled.load() && engineOutputRunsFromBeforeTheRange(source, pending.path(), r)) {
          QFile::remove(pending.path());
          error = text(exporttext::kEngineFailed);
        }
      }
    }
    if (cancelled.load()) break;
    // Where the source's length is known, the ranges lie within it and the file must cover its
    // range; otherwise it must at least be a file FFmpeg reads with a length.
    if (error.isEmpty() && !cutOutputIsWhole(pending.path(), length >= 0 ? r.end - r.start : -1))
      error = text(exporttext::kEngineFailed);
    if (!error.isEmpty()) {
      result.error = error;
      break;
    }
    const QString output = pending.publish(name);
    if (output.isEmpty()) result.error = text(exporttext::kEngineFailed);
    else result.outputs.append(output);
  }
  if (!cancelled.load() && result.error.isEmpty() && result.outputs.isEmpty()) result.error = text(exporttext::kEngineFailed);
  if (cancelled.load() || !result.error.isEmpty()) {
    for (const QString &p : result.outputs) QFile::remove(p);
    result.outputs.clear();
  }
  return result;
}
