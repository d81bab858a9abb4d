#pragma once
// The exact cut: each range starts on the picture shown at its start, not on the keyframe before
// it. The pictures from the start up to the next keyframe that is a clean start are decoded and
// encoded again with the source's codec (H.264 through libx264, HEVC through libx265) at its size,
// pixel format, profile and level, beginning with an IDR picture; from that keyframe on the packets
// are copied. A clean start is an IDR picture in H.264 and any IRAP picture in HEVC (a CRA picture
// is copied as a BLA picture); an open GOP's H.264 keyframe (an I picture that is only a recovery
// point) is not one, so such sources are encoded on to their next IDR picture or to the range's
// end. Audio is copied from the start.
//
// Parameter sets: the re-encoded pictures carry their own SPS/PPS (and VPS) in band, at their IDR
// picture, and the first copied keyframe after them carries the source's again, so a decoder
// always holds the set of the pictures it is decoding. In MP4 and MOV the stream is then marked as
// one with in-band parameter sets (avc3, hev1) where the container allows it.
#include "segments/export_session.h"

#include <QString>
#include <atomic>
#include <functional>

// What the exact cut writes for a source: the FFmpeg muxer and the extension of its outputs, and
// whether all ranges are joined into one file (MP4, M4V, MOV) or each gets a file of its own.
struct ExactTarget {
  QString extension;
  QString fileType;
  bool joins = false;
};
ExactTarget exactTargetFor(const QString &lowerExtension);

// Why the source cannot be cut exactly, as a sentence for the user; empty when it can.
QString exactCutObstacle(const MediaAsset &asset);

// One exact cut of ranges of an asset into one file. Runs on a worker; progress and cancel may
// be used from any thread.
class ExactCut {
 public:
  ExactCut(const MediaAsset &asset, QList<TimeRange> ranges);

  // The wanted output path; written under a temporary name and moved there only when complete
  // (a file that took the name meanwhile makes it the first free name for baseName).
  void setOutput(const QString &path, const QString &fileType, const QString &baseName);
  const QString &outputPath() const { return output; }

  ExportSession::Outcome run();

  double progress() const { return fraction.load(std::memory_order_relaxed); }
  void cancelExport() { stop.store(true); }
  // Shares a stop flag with its owner (the exporter's), checked as well as its own.
  void setStopFlag(const std::atomic<qint32> *flag) { external = flag; }
  // Hears progress as 0–1 of this cut.
  void setProgressListener(std::function<void(double)> listener) { onProgress = std::move(listener); }

 private:
  ExportSession::Outcome write(AVFormatContext *out);
  bool cancelled() const {
    return stop.load(std::memory_order_relaxed) || (external && external->load() != 0);
  }
  void report(qint64 doneMs);

  const MediaAsset &asset;
  QList<TimeRange> ranges;
  QString output;
  QString fileType;
  QString baseName;
  qint64 totalMs = 0;
  qint64 writtenMs = 0;  // the length of the ranges the file holds (ranges without pictures are left out)
  std::atomic<double> fraction{0.0};
  std::atomic<bool> stop{false};
  const std::atomic<qint32> *external = nullptr;
  std::function<void(double)> onProgress;
};
