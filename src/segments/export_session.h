#pragma once
#include "segments/export_ffmpeg.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <vector>

// The FFmpeg side of a cut: the source opened as a media asset, the composition of time ranges
// taken from it, and the export job that writes the composition into one new file, either by
// stream copy (mp4, m4v, mov, m4a) or by re-encoding the audio to AAC in an M4A file.

enum class ExportPreset {
  Passthrough,  // every stream copied as it is
  AppleM4A,     // the audio re-encoded to AAC
};

// A time range of the source in ms, start first.
struct TimeRange {
  qint64 start = 0;
  qint64 end = 0;
  friend bool operator==(const TimeRange &, const TimeRange &) = default;
};

// The ranges that make up the new file: each (s, e) becomes (s, min(e, duration)) and is kept
// only when it is not empty. durationMs < 0 means unknown (no clamping).
QList<TimeRange> composition(const QList<TimeRange> &segments, qint64 durationMs);

// The source file opened with its streams probed (blocking: call it off the main thread).
class MediaAsset {
 public:
  // nullptr when the file cannot be opened or its streams cannot be read.
  static std::unique_ptr<MediaAsset> load(const QString &path);

  AVFormatContext *context() const { return input.get(); }
  int trackCount() const { return int(input->nb_streams); }
  qint64 durationMs() const;  // -1 when unknown

 private:
  explicit MediaAsset(ff::Input in) : input(std::move(in)) {}
  ff::Input input;
};

// One export of a composition into one file. Created and configured on the main thread,
// run on a worker, polled and cancelled from the main thread.
class ExportSession {
 public:
  enum class Status { Completed, Failed, Cancelled };
  struct Outcome {
    Status status = Status::Failed;
    QString error;  // Failed: FFmpeg's description, or empty when there is none
  };

  // nullptr when the preset cannot handle the asset (no stream it could write, no decoder for
  // the audio, no AAC encoder).
  static std::unique_ptr<ExportSession> create(std::unique_ptr<MediaAsset> asset, QList<TimeRange> ranges,
                                               ExportPreset preset);
  ~ExportSession();

  // Whether every audio and video stream the preset keeps can be written into the file type
  // (an FFmpeg muxer name such as "mp4", "ipod" or "mov").
  bool supportsFileType(const QString &fileType) const;
  void setOutput(const QString &path, const QString &fileType);
  const QString &outputPath() const { return output; }

  // Writes the file (blocking). The output file is removed again unless the outcome is Completed.
  Outcome run();

  double progress() const { return fraction.load(std::memory_order_relaxed); }
  void cancelExport() { stop.store(true); }

  // Which streams of the source the passthrough export copies.
  struct Track {
    int source = -1;
    bool video = false;
    bool audio = false;
    bool cover = false;  // an attached picture (cover art), written once
  };

 private:
  ExportSession(std::unique_ptr<MediaAsset> a, QList<TimeRange> r, ExportPreset p);
  std::vector<Track> tracksFor(const AVOutputFormat *format) const;
  Outcome remux(AVFormatContext *out);
  Outcome transcode(AVFormatContext *out);
  bool cancelled() const { return stop.load(std::memory_order_relaxed); }
  void report(qint64 doneMs);

  std::unique_ptr<MediaAsset> asset;
  QList<TimeRange> ranges;
  ExportPreset preset;
  QString output;
  QString fileType;
  qint64 totalMs = 0;
  std::atomic<double> fraction{0.0};
  std::atomic<bool> stop{false};
};
