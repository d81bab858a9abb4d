/*
 * Cuts a source by the route its extension selects, an FFmpeg export session or the playback
 * engine, unless the exact cut was asked for. Blocking work runs as jobs on one serial worker, and
 * each result comes back to the object's thread as a queued call that ends in the completion. The
 * FFmpeg route makes two such trips, loading and then writing, with the container and name chosen
 * in between; it turns to the engine when loading yields no streams. Cancelling only raises flags,
 * so the queued calls check again before they hand over finished files.
 */
#include "segments/segment_exporter.h"

#include "platform/serial_queue.h"
#include "segments/export_engine.h"
#include "segments/export_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <unistd.h>

namespace {

// Outputs on their way to the completion. Unless they are handed over, they are removed: on a
// cancel that came late, and when the exporter is destroyed before the completion could run
// (the queued call, and with it this record, is then dropped).
struct PendingOutputs {
  QStringList paths;
  bool delivered = false;
  void discard() {
    for (const QString &p : paths) QFile::remove(p);
    paths.clear();
  }
  ~PendingOutputs() {
    if (!delivered) discard();
  }
};

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

}  // namespace

QString uniqueURL(const QString &folder, const QString &baseName, const QString &extension) {
  const QDir dir(folder);
  const auto taken = [](const QString &path) {
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test.
    return info.exists() || info.isSymLink();
  };
  QString path = dir.filePath(baseName + "." + extension);
  // With "a.mp4" and "a (2).mp4" present this gives "a (3).mp4". The name is not reserved, so
  // another program can still take it afterwards.
  for (int n = 2; taken(path); ++n) path = dir.filePath(QString("%1 (%2)").arg(baseName, QString::number(n)) + "." + extension);
  return path;
}

QString shortenToBytes(const QString &name, qsizetype bytes) {
  if (QFile::encodeName(name).size() <= bytes) return name;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
  qsizetype fits = 0;
  // toNextBoundary() returns -1 past the end, which stops the loop. With "abcde" and 3 bytes, fits
  // reaches 3 and the result is "abc"; if even the first character is too big, the result is
  // empty.
  for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
    if (QFile::encodeName(name.left(at)).size() > bytes) break;
    fits = at;
  }
  return name.left(fits);
}

QString exportBaseName(const QString &source) {
  const QFileInfo info(source);
  const QString word = QString::fromUtf8(" 구간");
  long limit = ::pathconf(QFile::encodeName(info.absolutePath()).constData(), _PC_NAME_MAX);
  // pathconf gives -1 on an error or when there is no fixed limit.
  if (limit <= 0) limit = 255;
  // With a limit of 255 and a 7-byte suffix in composed UTF-8, 255 - 7 - 17 leaves 231 bytes for
  // the source's name.
  const qsizetype room = qsizetype(limit) - QFile::encodeName(word).size() - kOutputNameReserve;
  return shortenToBytes(info.completeBaseName(), std::max<qsizetype>(room, 1)) + word;
}

std::optional<ExportType> SegmentExporter::avTypeFor(const QString &ext) {
  if (ext == "mp4") return ExportType{"mp4", "mp4", ExportPreset::Passthrough};
  if (ext == "m4v") return ExportType{"m4v", "ipod", ExportPreset::Passthrough};
  if (ext == "mov") return ExportType{"mov", "mov", ExportPreset::Passthrough};
  if (ext == "m4a") return ExportType{"m4a", "ipod", ExportPreset::Passthrough};
  static const QStringList reencoded{"mp3", "wav", "aiff", "aif", "aac", "caf", "flac"};
  if (reencoded.contains(ext)) return ExportType{"m4a", "ipod", ExportPreset::AppleM4A};
  return std::nullopt;
}

SegmentExporter::SegmentExporter(const QString &src, const seg::SegmentList &list, libvlc_instance_t *eng,
                                 QObject *parent)
    : QObject(parent), source(src), engine(eng) {
  for (const seg::Segment &s : list) segments.append({s.start, s.end});
  // Stable, so segments with equal starts keep their order from the list.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const TimeRange &a, const TimeRange &b) { return a.start < b.start; });
  joins = avTypeFor(QFileInfo(source).suffix().toLower()).has_value() || segments.size() == 1;
}

// The cancel has to come first, or the wait for the worker would last as long as the whole export.
SegmentExporter::~SegmentExporter() {
  cancel();
  work.reset();  // lets the worker see the cancel and finish before the fields go away
}

double SegmentExporter::progress() const {
  if (session) return session->progress();
  // The engine route counts in thousandths: 250 reads as 0.25.
  return double(vlcProgress.load()) / 1000.0;
}

void SegmentExporter::cancel() {
  cancelled.store(1);
  if (session) session->cancelExport();
}

void SegmentExporter::startWithCompletion(Completion done) {
  if (started) return;
  started = true;
  completion = std::move(done);
  work = std::make_unique<platform::SerialQueue>("export");
  if (exact) return runExact();
  if (const auto type = avTypeFor(QFileInfo(source).suffix().toLower())) runAV(*type);
  else runVLC();
}

void SegmentExporter::complete(QStringList outputs, QString error) {
  if (!completion) return;
  // Moved out and cleared before the call, so a repeated complete() finds nothing to run and the
  // callback outlives this object if it deletes it.
  Completion done = std::move(completion);
  completion = nullptr;
  done(outputs, error);  // may destroy this exporter: nothing after this line
}

void SegmentExporter::runAV(const ExportType &type) {
  // MediaAsset's owner can only be moved, while the lambdas need to be copyable; the shared holder
  // carries it across threads and frees it if the queued call is dropped.
  auto loaded = std::make_shared<std::unique_ptr<MediaAsset>>();
  work->async([this, type, loaded] {
    *loaded = MediaAsset::load(source);
    QMetaObject::invokeMethod(this, [this, type, loaded] { continueAV(type, loaded); }, Qt::QueuedConnection);
  });
}

void SegmentExporter::continueAV(const ExportType &type, std::shared_ptr<std::unique_ptr<MediaAsset>> loaded) {
  // A cancel during loading had no session to stop, so it is caught here.
  if (isCancelled()) return complete({}, {});
  std::unique_ptr<MediaAsset> asset = std::move(*loaded);
  if (!asset || asset->trackCount() == 0) return runVLC();
  const QList<TimeRange> ranges = composition(segments, asset->durationMs());
  std::unique_ptr<ExportSession> job = ExportSession::create(std::move(asset), ranges, type.preset);
  if (!job) return complete({}, text(exporttext::kFormatUnsupported));
  QString extension = type.extension, fileType = type.fileType;
  if (!job->supportsFileType(fileType)) {
    // A codec the first container refuses may still fit mov; then both the extension and the muxer
    // change, and "clip.mp4" yields a .mov file.
    if (!job->supportsFileType("mov")) return complete({}, text(exporttext::kCodecUnsupported));
    extension = fileType = "mov";
  }
  job->setOutput(uniqueURL(QFileInfo(source).absolutePath(), exportBaseName(source), extension), fileType,
                 exportBaseName(source));
  // Stored before the job is queued so that cancel() and progress() reach it from the start; the
  // worker holds its own reference.
  session = std::move(job);
  work->async([this, job = session] {
    const ExportSession::Outcome outcome = job->run();
    auto pending = std::make_shared<PendingOutputs>();
    // Read after run(), since publishing may have settled on another free name than the wanted
    // one.
    if (outcome.status == ExportSession::Status::Completed) pending->paths = {job->outputPath()};
    QMetaObject::invokeMethod(
        this,
        [this, outcome, pending] {
          // isCancelled() also covers a cancel that arrived after the file was completed but
          // before this call ran; that file is deleted.
          if (outcome.status == ExportSession::Status::Cancelled || isCancelled()) {
            pending->discard();
            complete({}, {});
          } else if (outcome.status == ExportSession::Status::Failed) {
            complete({}, outcome.error.isEmpty() ? text(exporttext::kExportFailed) : outcome.error);
          } else {
            // Set before complete(), so that the record leaves the files alone when it is
            // destroyed.
            pending->delivered = true;
            complete(pending->paths, {});
          }
        },
        Qt::QueuedConnection);
  });
}

void SegmentExporter::runVLC() {
  if (!engine) {
    // Queued rather than called directly, because this can run inside startWithCompletion, which
    // must return before the completion is called.
    QMetaObject::invokeMethod(this, [this] { complete({}, text(exporttext::kNoEngine)); }, Qt::QueuedConnection);
    return;
  }
  work->async([this] {
    const EngineCutResult result = runEngineCut(engine, source, segments, cancelled, vlcProgress);
    auto pending = std::make_shared<PendingOutputs>();
    pending->paths = result.outputs;
    QMetaObject::invokeMethod(
        this,
        [this, result, pending] {
          if (isCancelled()) {
            pending->discard();
            complete({}, {});
          } else if (!result.error.isEmpty()) {
            // delivered stays false here, so any outputs listed beside the error are removed along
            // with the record.
            complete({}, result.error);
          } else {
            pending->delivered = true;
            complete(result.outputs, {});
          }
        },
        Qt::QueuedConnection);
  });
}
