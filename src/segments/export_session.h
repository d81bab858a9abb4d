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

// A cut output while it is being written: a temporary file "navelta-cut-<UUID>.part" in the
// folder it is meant for, which gets a final name only once it is complete and on disk, so a
// file under a final name is never a torn one, whenever the program stops. The temporary name
// has the same short length whatever the wanted name: a wanted name that fits the folder's
// limit always has a temporary one that fits too. The temporary file is held under an exclusive
// flock while this object lives (removeAbandoned tells a live cut from one whose process died by
// it) and removed again unless it was published.
class PendingOutput {
 public:
  // Creates the temporary file for the wanted final path, exclusively; see isOpen().
  explicit PendingOutput(const QString &wantedPath);
  // A fresh temporary path in folder, as a cut names its output while writing it.
  static QString temporaryPathIn(const QString &folder);
  ~PendingOutput();
  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;

  bool isOpen() const { return fd >= 0; }
  int error() const { return openError; }  // errno of a failed creation
  const QString &path() const { return temp; }
  // Flushes the file to disk and gives it the wanted name, or, when a file took that name
  // meanwhile, the first free name for baseName in the same folder (uniqueURL); an existing file
  // is never replaced. Returns the final path, or empty on failure (the temporary file is then
  // removed).
  QString publish(const QString &baseName);
  // Removes the temporary outputs in folder that no live cut holds (those of cuts whose process
  // died), whatever file they were meant for. Returns how many were removed.
  static int removeAbandoned(const QString &folder);

 private:
  QString wanted;
  QString temp;
  int fd = -1;
  int openError = 0;
  bool published = false;
};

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
  // The wanted output path. The file is written under a temporary name and only moved there when
  // complete; should a file take that name meanwhile, the output becomes the first free name for
  // baseName (the path's own base name when empty) instead. outputPath() is the final path.
  void setOutput(const QString &path, const QString &fileType, const QString &baseName = {});
  const QString &outputPath() const { return output; }

  // Writes the file (blocking). Fails at once when the wanted path is taken. Nothing is left on
  // disk unless the outcome is Completed.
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
  QString baseName;
  qint64 totalMs = 0;
  std::atomic<double> fraction{0.0};
  std::atomic<bool> stop{false};
};
