// The exporter's exact-cut run: the source is checked on the worker; a source the exact cut
// cannot handle goes back to the main thread for the plain cut (with the reason for the notice),
// otherwise the exact cut writes its outputs on the worker.
#include "platform/serial_queue.h"
#include "segments/export_exact.h"
#include "segments/export_texts.h"
#include "segments/segment_exporter.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

namespace {

// Outputs on their way to the completion; removed unless handed over (a late cancel, or the
// exporter destroyed before the queued completion ran).
struct ExactOutputs {
  QStringList paths;
  bool delivered = false;
  void discard() {
    for (const QString &p : paths) QFile::remove(p);
    paths.clear();
  }
  ~ExactOutputs() {
    if (!delivered) discard();
  }
};

}  // namespace

void SegmentExporter::setExact(bool on, Notice fallbackNotice) {
  if (started) return;
  exact = on;
  fallback = std::move(fallbackNotice);
  const QString ext = QFileInfo(source).suffix().toLower();
  joins = on ? exactTargetFor(ext).joins || segments.size() == 1
             : avTypeFor(ext).has_value() || segments.size() == 1;
}

void SegmentExporter::runExact() {
  work->async([this] {
    std::unique_ptr<MediaAsset> asset = MediaAsset::load(source);
    const QString obstacle = asset ? exactCutObstacle(*asset) : QString::fromUtf8(exporttext::kExactUnreadable);
    if (!obstacle.isEmpty()) {
      QMetaObject::invokeMethod(
          this,
          [this, obstacle] {
            if (isCancelled()) return complete({}, {});
            exact = false;
            const QString ext = QFileInfo(source).suffix().toLower();
            joins = avTypeFor(ext).has_value() || segments.size() == 1;
            if (fallback) fallback(QString::fromUtf8(exporttext::kExactFallback).arg(obstacle));
            if (const auto type = avTypeFor(ext)) runAV(*type);
            else runVLC();
          },
          Qt::QueuedConnection);
      return;
    }
    const QString ext = QFileInfo(source).suffix().toLower();
    const ExactTarget target = exactTargetFor(ext);
    const QString folder = QFileInfo(source).absolutePath();
    const QString base = exportBaseName(source);
    const QList<TimeRange> ranges = composition(segments, asset->durationMs());
    // One job per output: all ranges joined, or one range each.
    QList<QList<TimeRange>> jobs;
    if (target.joins || ranges.size() <= 1) jobs.append(ranges);
    else
      for (const TimeRange &r : ranges) jobs.append(QList<TimeRange>{r});
    auto pending = std::make_shared<ExactOutputs>();
    QString error;
    for (qsizetype i = 0; i < jobs.size() && error.isEmpty() && !isCancelled(); ++i) {
      const QString name = jobs.size() == 1 ? base : base + " " + QString::number(i + 1);
      ExactCut cut(*asset, jobs.at(i));
      cut.setOutput(uniqueURL(folder, name, target.extension), target.fileType, name);
      cut.setStopFlag(&cancelled);
      const qsizetype count = jobs.size();
      cut.setProgressListener([this, i, count](double f) { vlcProgress.store(qint64((double(i) + f) * 1000.0 / double(count))); });
      const ExportSession::Outcome outcome = cut.run();
      if (outcome.status == ExportSession::Status::Completed) pending->paths.append(cut.outputPath());
      else if (outcome.status == ExportSession::Status::Failed)
        error = outcome.error.isEmpty() ? QString::fromUtf8(exporttext::kExportFailed) : outcome.error;
    }
    if (!error.isEmpty()) pending->discard();
    QMetaObject::invokeMethod(
        this,
        [this, error, pending] {
          if (isCancelled()) {
            pending->discard();
            complete({}, {});
          } else if (!error.isEmpty()) {
            complete({}, error);
          } else {
            pending->delivered = true;
            complete(pending->paths, {});
          }
        },
        Qt::QueuedConnection);
  });
}
