#pragma once
#include "segments/export_session.h"
#include "segments/segment_rules.h"

#include <vlc/vlc.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class SerialQueue;
}

// One row of the export-type table: what a source of a given extension becomes on the FFmpeg
// path. fileType is the FFmpeg muxer that writes it.
struct ExportType {
  QString extension;
  QString fileType;
  ExportPreset preset = ExportPreset::Passthrough;
  friend bool operator==(const ExportType &, const ExportType &) = default;
};

// The first free path in folder for base name and extension: "base.ext", else "base (2).ext",
// "base (3).ext", … (a dangling symbolic link counts as taken).
QString uniqueURL(const QString &folder, const QString &baseName, const QString &extension);

// The output base name of a source: its file name without the extension, then " 구간". A name too
// long for the folder's limit (NAME_MAX bytes) with what an output adds to the base name (a
// segment's number, " (n)" of uniqueURL, the extension: kOutputNameReserve bytes at most) is
// shortened first, by whole characters, so that the cut never fails after it was written.
inline constexpr qsizetype kOutputNameReserve = 17;  // " 9999", " (9999)", ".xxxx"
QString exportBaseName(const QString &source);

// name shortened at its end by whole characters (grapheme clusters) until its file-system bytes
// fit into bytes; name itself when it fits.
QString shortenToBytes(const QString &name, qsizetype bytes);

// Writes new files that keep only the segments of a media file.
//
// mp4, m4v, mov and m4a sources are joined into one file of the same container by stream copy;
// mp3, wav, aiff, aif, aac, caf and flac sources become one AAC M4A file; every other source (and
// a source FFmpeg finds no streams in) goes through the engine, one Matroska file per segment.
//
// Used once: created, started, perhaps cancelled, completed. The completion runs exactly once,
// on this object's (the main) thread, never from inside startWithCompletion:
//   success (output paths, empty error), failure (empty list, error text), cancel (empty, empty).
// No output is left on disk after a failure or a cancel. Destroying a running exporter cancels
// it and waits for its worker; the completion is then not called.
class SegmentExporter : public QObject {
  Q_OBJECT
 public:
  using Completion = std::function<void(const QStringList &outputs, const QString &error)>;

  // Stores the inputs; the segments are sorted by start (not merged). engine may be null.
  SegmentExporter(const QString &source, const seg::SegmentList &segments, libvlc_instance_t *engine,
                  QObject *parent = nullptr);
  ~SegmentExporter() override;

  // The export-type row for a lower-cased extension; none for the engine path.
  static std::optional<ExportType> avTypeFor(const QString &lowerExtension);

  void startWithCompletion(Completion completion);
  // 0–1: the FFmpeg export's progress while it runs, else the engine path's.
  double progress() const;
  void cancel();
  // Whether the result will be one file: a row in the table, or exactly one segment.
  bool joinsSegments() const { return joins; }

  // Asks for the exact cut (before startWithCompletion): each segment starts on its marked
  // picture (export_exact.h). mp4, m4v and mov sources give one joined file; transport streams
  // give one .ts file and everything else one .mkv file per segment. A source that cannot be cut
  // exactly gets the plain cut; fallbackNotice then hears why, on this object's thread, before
  // the plain cut starts.
  using Notice = std::function<void(const QString &why)>;
  void setExact(bool on, Notice fallbackNotice = {});
  bool isExact() const { return exact; }

  const QString &sourcePath() const { return source; }
  const QList<TimeRange> &sortedSegments() const { return segments; }

 private:
  void runAV(const ExportType &type);
  void continueAV(const ExportType &type, std::shared_ptr<std::unique_ptr<MediaAsset>> loaded);
  void runVLC();
  void runExact();
  void complete(QStringList outputs, QString error);
  bool isCancelled() const { return cancelled.load() != 0; }

  QString source;
  QList<TimeRange> segments;
  libvlc_instance_t *engine;
  std::shared_ptr<ExportSession> session;
  std::atomic<qint32> cancelled{0};
  std::atomic<qint64> vlcProgress{0};
  bool joins = false;
  bool started = false;
  bool exact = false;
  Notice fallback;
  Completion completion;
  std::unique_ptr<platform::SerialQueue> work;  // the export's worker; last, so it stops first
};
