#pragma once
#include "segments/export_session.h"

#include <vlc/vlc.h>

#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <atomic>

// The engine path of a cut: libvlc's stream output copies each segment into a Matroska file of
// its own. Used for every container the FFmpeg export does not rewrite, and as its fallback.

// Sources whose engine-path outputs get the extension "mka" instead of "mkv".
bool isAudioOnlyExtension(const QString &lowerExtension);

// An output path made safe inside a quoted stream-output option value: every backslash doubled,
// then every double quote preceded by a backslash.
QString soutEscape(const QString &path);

// The media options of one segment, in the order they are added. For Ogg sources the engine is
// also told to read through libavformat: its own Ogg reader, started at a start time, writes
// empty or broken files (Vorbis, FLAC and Theora in Ogg with libvlc 3.0). Transport streams start
// kTransportLeadInMs early, so that the copy never starts after the marked picture.
inline constexpr qint64 kTransportLeadInMs = 1000;
QStringList engineOptions(const QString &escapedOutput, qint64 startMs, qint64 endMs,
                          const QString &sourceExtension = {});

// Shared between the cut loop and the engine's event thread for one segment.
struct CutRecord {
  std::atomic<bool> finished{false};
  std::atomic<bool> failed{false};
  QSemaphore done;
};

// The engine event callback of a segment (end reached or encountered error); opaque is the
// segment's CutRecord. Only the first event wakes the loop.
void runEvent(const libvlc_event_t *event, void *opaque);

// Whether an engine output of the range holds the file from before the range: the engine carries
// out its start time as a seek that its input thread takes up after its first read, and on a busy
// machine packets from the file's start can reach the output first (it then runs from 0 to the
// range's end). Blocking: reads both files.
bool engineOutputRunsFromBeforeTheRange(const QString &source, const QString &output, const TimeRange &r);

struct EngineCutResult {
  QStringList outputs;  // empty unless the cut succeeded
  QString error;        // empty unless it failed
};

// Cuts every segment into its own file beside the source (blocking, for a worker thread). The
// segments are first cut to the source's length where FFmpeg knows it; those that keep nothing
// are left out (the others are numbered among themselves), and when none is left the cut fails.
// Progress in thousandths goes to progress; a set cancelled ends it with no outputs left.
EngineCutResult runEngineCut(libvlc_instance_t *engine, const QString &source, const QList<TimeRange> &segments,
                             const std::atomic<qint32> &cancelled, std::atomic<qint64> &progress);
