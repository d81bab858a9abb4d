#pragma once
#include "segments/segment_rules.h"

#include <vlc/vlc.h>

#include <QList>
#include <QString>
#include <QtGlobal>

class Playlist;
class QWidget;
namespace platform {
class SerialQueue;
}

// What the cut-and-save flow needs of the rest of the program, and no more.
class CutHost {
 public:
  virtual ~CutHost() = default;
  virtual libvlc_instance_t *engine() const = 0;  // null when the engine could not start
  // The playlist: the new files join it after their source, a source moved to the trash leaves
  // it. filesChanged() shows a change of its rows.
  virtual Playlist &playlist() = 0;
  virtual void filesChanged() = 0;
  virtual const QList<seg::Segment> &segments() const = 0;  // the current file's segments
  // The window the progress sheet and the alerts belong to; null while there is none.
  virtual QWidget *window() const = 0;
  virtual void hidePreview() = 0;  // the timeline's hover preview
  virtual void toast(const QString &text, double seconds) = 0;
  virtual void alert(const QString &message, const QString &informative) = 0;
  // The current file is let go before it moves: its memory is saved, its engine players (the
  // main one and the spare) go to the retirement queue and loads still pending become void (the
  // load counter moves on).
  virtual void releaseCurrentFile() = 0;
  virtual qint64 loadGeneration() const = 0;
  // The queue that stops and releases engine players: work queued after a release runs once the
  // players have let go of the file.
  virtual platform::SerialQueue &retirement() = 0;
  virtual void load(qint64 row) = 0;
  virtual void forgetCurrentFile() = 0;  // the current file has gone: its records are not saved again
  virtual void showEmpty() = 0;          // the stage with nothing loaded
};
