#pragma once
#include "core/engine.h"
#include "core/picture_clock.h"
#include "core/ts_index.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

// Everything the playback core knows about the file that is loaded now: the engine player, the
// transport-stream index, the pending restore, and the windows in which a reopening or a keyframe
// jump is still landing. A load replaces the whole session in one assignment, so nothing of one
// file can leak into the next.
struct PlaybackSession {
  std::unique_ptr<EnginePlayer> player;
  std::shared_ptr<TSIndex> ts;  // index of the file when it is a transport stream
  PictureClock clock;           // the time of the picture on screen
  QString slave;                // subtitle file added by the user (file URI)
  QStringList subtitles;        // subtitle files named after the file, found beside it (file URIs)
  // A transport stream with subtitles is read by FFmpeg's demuxer inside the engine: the engine's
  // own reader ends such a file at once (it reads to the end without showing a picture). It then
  // has no index either: the index's positions are byte positions of the engine's own reader.
  bool readByFFmpeg = false;

  qint64 restore = -1;        // remembered position still to be restored once the engine plays
  qint64 restoreTarget = -1;  // a restore seek was issued and has not been seen to land yet
  double restoreUntil = 0;    // … until this moment at the latest
  qint64 lastSave = -1;       // position at the last periodic save

  // The input mode the load opens the file in (fast: seeks land on keyframes). From then on the
  // mode belongs to the engine player (EnginePlayer::fastInput) and travels with it.
  bool openFast = false;
  bool hadMedia = false;   // the engine reported a time or a length at least once
  // Where playback found the end of the file (ms), once the engine ended there; -1 before. A
  // container can claim more than its streams hold (a cut-off download): from then on this is
  // the file's length.
  qint64 endedAt = -1;
  double openedAt = -1;    // when the engine was told to play the file (platform::uptime)
  bool videoKnown = false;
  // The video's own size as FFmpeg reads it from the file; empty until known (or without video).
  QSize videoSize;
  bool reportedFailure = false;
  bool lastPlaying = false;  // the play state the playlist row shows

  // Reopening in the other input mode: the position and state shown until the engine has landed.
  // Made whole when a reopening starts and reset whole when it can no longer matter (a switch to
  // the spare player, which was never reopened).
  struct Reopening {
    qint64 jumpTarget = 0;
    qint64 heldLength = 0;
    double jumpUntil = 0;
    bool heldPaused = false;
    bool pauseAsked = false;   // a paused reopening was told to pause at its first picture
    bool unmuteAfter = false;  // muted for the reopening; unmuted when it has landed
    bool tracksPending = false;
    int keepAudio = 0;
    int keepSpu = 0;
  } reopening;

  // The repair of a paused jump's picture, each way at most once per jump. Values are the engine
  // player's jump moments (EnginePlayer::lastJump).
  struct PausedJumpRepair {
    double reopened = -1;   // the jump of the last reopening in the other input mode
    double sentAgain = -1;  // the jump made by sending the player to the target again
    double stepped = -1;    // the jump after which the player was stepped one frame
  } pausedJumpRepair;

  // A frame step the user asked for ("."). Now and then the engine's step shows nothing (its
  // decoder had no picture ready when the step came; the next step would show the frame), so a
  // step that brought no new picture is asked once more.
  struct FrameStep {
    double askedAt = -1;  // the step still waiting for its picture; negative: none
    bool retried = false;
  } frameStep;

  // A jump whose target is shown until the engine reports the new place: a keyframe jump through
  // the index (a moment while playing; while paused, until the user resumes) and a paused
  // reopening held at its first picture (until the user resumes).
  struct Landing {
    enum class Phase { None, Playing, Paused };
    Phase phase = Phase::None;
    qint64 target = 0;
    double until = 0;  // Playing: when it is over (platform::uptime)
    bool active(double now) const { return phase == Phase::Paused || (phase == Phase::Playing && now < until); }
    static Landing playing(qint64 target, double until) { return {Phase::Playing, target, until}; }
    static Landing paused(qint64 target) { return {Phase::Paused, target, 0}; }
  } landing;

  // The file's length: the engine's, else the index's, else the one held over a reopening.
  qint64 length(double now) const;
  // The position the user sees: the target of a landing jump, else the time of the picture on
  // screen (a keyframe jump's target until that picture is known). While playing it never goes
  // back between two jumps (see HeldPosition).
  qint64 position(double now) const;

  // Before a file's first picture is matched the engine's reading stands in for the picture's time,
  // and in a transport stream it runs ahead of the pictures: the first match would take back the
  // few hundred ms shown too many. The position shown while playing is held instead until the
  // pictures' time passes it. Kept by position(), which is a reading for its callers.
  struct HeldPosition {
    qint64 ms = -1;
    double jump = -1;  // the engine player's jump (EnginePlayer::lastJump) it belongs to
  };
  mutable HeldPosition held;
  // A restore seek that has not landed yet: the outgoing file's record must not be overwritten.
  bool restorePending(double now) const { return restore >= 0 || (restoreTarget >= 0 && now < restoreUntil); }
};
