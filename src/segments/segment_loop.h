#pragma once
#include "core/engine.h"
#include "core/picture_clock.h"
#include "segments/segment_passes.h"
#include "segments/segment_playback.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>
#include <limits>
#include <memory>
#include <optional>

struct PlaybackSession;
struct SegmentState;

// What the segment loop needs of the rest of the program, and no more.
class SegmentHost {
 public:
  virtual ~SegmentHost() = default;
  // The loaded file's playback: its main engine player, its stream index and the windows in which
  // a reopening or a keyframe jump is still landing.
  virtual PlaybackSession &playback() = 0;
  virtual SegmentState &segmentMarks() = 0;
  virtual QUrl currentFile() const = 0;  // empty while no file is loaded
  virtual double rate() const = 0;
  virtual int volume() const = 0;        // the volume slider, 0–100
  virtual VlcMedia mediaFor(const QUrl &url, bool fast, qint64 start) = 0;
  // An exact seek of the main player. It ends a wait for the spare, whose pause is not the user's:
  // the player plays on from the target.
  virtual void seekMain(qint64 t) = 0;
  // Hands an engine player to the retirement queue, which stops and releases it.
  virtual void retirePlayer(std::unique_ptr<EnginePlayer> player) = 0;
  // The hidden view shows this player's pictures (under the frame log: its callbacks are installed).
  virtual void showOnSpareView(EnginePlayer &spare) = 0;
  virtual void clearSpareView() = 0;
  // The hidden view becomes the visible one in the same repaint, and the two views trade roles.
  virtual void exchangeViews() = 0;
  // Runs the match (PictureClock::leadRequest) on the picture-clock queue and, if the player whose
  // picture it was is still the main or the spare one, measures its lead.
  virtual void measureLead(PictureClock::Request request) = 0;
};

// The spare player and all that belongs to it: made when a spare is opened or kept after a
// switch, dropped whole.
struct Spare {
  static constexpr qint64 kNone = std::numeric_limits<qint64>::min();

  std::unique_ptr<EnginePlayer> player;  // never null; its input mode travels with it
  seg::SparePhase phase = seg::SpareIdle;
  qint64 segment = -1;  // the segment it stands ready for; -2: the pending start mark
  qint64 target = 0;    // that segment's start (or the mark)
  qint64 readyAt = 0;   // where it waits paused: the run-in before the target
  qint64 from = 0;      // where it was aimed
  qint64 stale = kNone;  // its time just before the aim: readings equal to it are not a landing
  qint64 echo = kNone;   // the engine's answer to a position, before it moved there
  double since = 0;      // start of the current phase
  seg::RunningReading running{.learnsStep = false};  // its readings, for runningTime()
  quint64 picturesAtAim = 0;
  bool byPosition = false;  // aimed at a keyframe through the stream index
  bool landed = false;      // a reading near the target since the last aim
  double runInSince = 0;    // playing, still hidden, ahead of the switch; 0: not
  quint64 picturesAtRunIn = 0;  // its pictures when the run-in began: a new one means they flow
  double switchAt = 0;      // when a spare that runs in reaches its target; 0: not running in
  qint64 runInReading = kNone;  // its reading when the run-in began
  double playingSince = 0;  // when a newly opened player began to play; 0: not yet
  double leadAskedAt = 0;   // when a match was asked to measure its lead; 0: not yet
  qint64 leadReading = kNone;  // its reading when judged last: a new one is fresh
};

// Playing only the segments: the 25 ms segment clock, the jump decisions and the spare player.
// The spare is a second engine player on the same file that waits, paused and muted on a hidden
// video view, just before the next segment's start; at a segment's end the two players trade
// places, so the jump shows no stall. After each exchange the former main player becomes the
// spare for the following segment (unless it was opened with fast seeking): in steady looping no
// new engine player is made.
class SegmentLoop : public QObject {
  Q_OBJECT
 public:
  explicit SegmentLoop(SegmentHost &host);
  ~SegmentLoop() override;

  void ensureSegmentClock();
  void segmentTick();
  void enforceSegments(qint64 t);
  // The main player's time as the jump decisions take it, the same for the tick and the segment
  // clock at the same moment: its reading, run on between the engine's steps, less the lead
  // measured for that very player (a player without one yet, its match still to come, is taken at
  // its reading). Where the picture clock knows the picture on screen, each call measures the lead
  // once more; the time stays on the one base, so that it does not step when the clock has to
  // start over after a jump or a switch.
  qint64 playheadTime(double now);
  void loopSeek(qint64 i);
  void holdLoopAt(qint64 t);
  void prepareSpare();
  void swapToSpare();
  // Starts the ready spare, still hidden, `remaining` ms (of media) before the active segment's end;
  // the switch is then due that long (at the rate) after now. -1: no switch is planned.
  void runInSpare(double now, qint64 remaining = -1);
  void retireSpare();

  // The main player waits, paused, for the spare that is about to be ready for segment i.
  void waitForSpare(qint64 i);
  // Gives up that wait: the main player plays on and jumps to the spare's segment by seeking.
  void giveUpWaiting();
  // Ends the wait and resumes the main player; true when it was waiting (its pause was then not
  // the user's).
  bool releaseWait();
  // Ends the wait and leaves the main player paused (the user's play/pause during the wait).
  void cancelWait() { swapWaitUntil = 0; }
  bool waiting() const { return swapWaitUntil > 0; }
  // A seek abandons the jump in progress.
  void abandonLoopTarget() { loopTarget = -1; }
  // "]" closed segment i at the start mark the spare is prepared for: it now stands ready for i.
  void markClosed(qint64 i, qint64 start);

  // The hold between two passes: the main player is paused on its last picture, which is not the
  // user's pause (the play button shows playing). Play/pause during it pauses the hold itself.
  bool holding() const { return passes.phase == seg::SegmentPasses::Phase::Holding; }
  bool holdPaused() const { return passes.phase == seg::SegmentPasses::Phase::HoldPaused; }
  void toggleHold();
  const seg::SegmentPasses &segmentPasses() const { return passes; }

 signals:
  // The hold's toast: the whole seconds left of it, shown for `remaining` seconds.
  void holdShown(int seconds, double remaining);

 public:

  bool clockRunning() const { return segmentClock.isActive(); }
  EnginePlayer *sparePlayer() const { return spare ? spare->player.get() : nullptr; }
  seg::SparePhase sparePhase() const;
  qint64 spareSegment() const { return spare ? spare->segment : -1; }
  qint64 spareTarget() const { return spare ? spare->target : -1; }
  double runInSince() const { return spare ? spare->runInSince : 0; }

  // Counts for diagnostics, tests and the benchmark.
  quint64 sparesCreated = 0;  // engine players made for the spare
  quint64 swaps = 0;
  quint64 waits = 0;  // jumps that waited for the spare
  quint64 seeks = 0;  // jumps made by seeking
  quint64 runInSwaps = 0;  // switches to a spare that had run in (its pictures already flowing)
  quint64 holds = 0;       // holds between two passes

 private:
  static void matchRate(EnginePlayer &player, double speed);
  void discardSpare();
  void markSpareReady(qint64 t);
  bool aimSpareEarlier(qint64 t, qint64 reading);
  void aimAtKeyframe(qint64 before);
  void aimSpare(bool fresh);
  bool newSpare(qint64 segment, qint64 target);
  void judgeReading(double now);
  bool mediaShowsPictures(double now);
  qint64 knownLength() const;
  qint64 following() const;
  void startHold(qint64 next, double now);
  void tickHold(double now);
  void endHold();
  void showHold(double now);
  std::optional<qint64> leadOf(const EnginePlayer &player, double now);
  void askLead(Spare &sp, double now, qint64 reading);

  SegmentHost &host;
  QTimer segmentClock;
  std::unique_ptr<Spare> spare;
  // The target for which a spare failed: not tried again until another target comes.
  seg::SpareGoal refused;

  qint64 loopTarget = -1;
  double loopHoldUntil = 0;
  qint64 jumpRequest = -1;  // the engine time the jump in progress asked for, or its answer to a position
  double swapWaitUntil = 0;
  qint64 waitSegment = -1;  // the segment the wait is for
  seg::RunningReading mainRunning;  // the main player's readings, for runningTime()
  // Whether the main player's pictures keep coming (an audio file, cover art or not, has none).
  quint64 mainPictures = 0;
  double mainPictureAt = 0;
  double aimNotBefore = 0;      // after a switch: when the spare may be aimed or opened again
  qint64 spareLandingLead = 0;  // how far the engine's time ran ahead of a keyframe it was aimed at
  seg::SegmentPasses passes;    // the passes of the active segment and the hold between two
};
