#pragma once
#include "segments/segment_rules.h"

#include <QtGlobal>
#include <limits>

// The decisions of segment playback that need neither the engine nor a widget: when the playhead
// has left the segments and where it goes, whether the spare player takes over, and the
// extrapolated engine time. SegmentLoop applies the results.
namespace seg {

inline constexpr double kLoopHoldSeconds = 3.0;      // a jump's wait to land
inline constexpr qint64 kEarlyLandingMs = 1500;      // a jump may land this much before a start
inline constexpr double kSwapWaitSeconds = 2.5;      // the main player waits this long for the spare
inline constexpr qint64 kSwapWaitWindowMs = 1000;    // … only when the end was passed by less than this
inline constexpr double kSparePhaseSeconds = 10.0;   // longest a spare may stay in one phase
inline constexpr qint64 kSpareLeadMs = 800;          // the spare decodes from this much before its target
inline constexpr qint64 kSpareWindowMs = 1500;       // readings outside [from - 1500, target + 1500] are ignored
inline constexpr qint64 kSpareReadyMs = 30;          // ready this close before the target
inline constexpr qint64 kSpareRunInMs = 200;         // a ready spare starts playing this long before the end
inline constexpr qint64 kRunInSlackMs = 100;         // a main reading this far short of the run-in still switches
inline constexpr double kRunInPictureSeconds = 0.35;  // the switch waits for a run-in spare's picture this long
inline constexpr double kRunInLimitSeconds = 0.6;    // a run-in not followed by the swap this soon is undone
inline constexpr double kAimAfterSwapSeconds = 0.25;  // the former main player is aimed this long after a swap
inline constexpr double kRunningCapSeconds = 0.35;   // extrapolation limit while the engine's step is unknown
inline constexpr double kRunningCapLongestSeconds = 1.0;  // … and whatever its step
inline constexpr double kRunningStepMemorySeconds = 3.0;  // a longest step counts this long
inline constexpr qint64 kSpareOvershootMs = 100;     // a spare that lands further past its target is aimed earlier
// A newly opened transport stream's player plays this long from the file's start before it is
// sent to its target. Sent there by position within its first half second, its pictures came
// 250-370 ms after they were decoded, it stood "ready" after one or two of them, and when it ran in
// its first picture came only 200-330 ms after the resume and the next ones unevenly (gaps up to
// 67 ms at the switch, the main player playing on past the segment's end meanwhile). After a second
// of playing its clock runs as a player's that has played before: pictures 10-20 ms after
// decoding, the first new one 60-90 ms after a resume.
inline constexpr double kSpareSettleSeconds = 1.0;

// The spare player's phases: idle (none, or kept after a switch and not aimed yet), opening (a new
// player starts), approaching the target, ready (paused at it); failed: no spare for this target.
enum SparePhase : int { SpareFailed = -1, SpareIdle = 0, SpareOpening = 1, SpareApproaching = 2, SpareReady = 3 };

// A segment takes part in playback unless it starts at or past the file's known length (a shorter
// file now at the same path): such a segment is kept in the list but never jumped to.
inline bool playable(const Segment &s, qint64 length) { return length <= 0 || s.start < length; }
// The first playable segment after index `after` (cyclically, `after` itself last); -1 when none.
qint64 nextPlayable(const SegmentList &segments, qint64 after, qint64 length);
bool anyPlayable(const SegmentList &segments, qint64 length);

// How long a jump waits to land: the keyframe's distance before the start, played at `rate`, and
// the fixed hold on top.
double loopHoldSeconds(qint64 start, qint64 landed, double rate);

struct EnforceInput {
  qint64 t = -1;  // engine time (ms)
  double now = 0;
  const SegmentList *segments = nullptr;
  qint64 length = 0;  // the file's known length (≤ 0: unknown)
  bool on = false;
  qint64 loopTarget = -1;
  double loopHoldUntil = 0;
  qint64 jumpRequest = -1;   // the time the jump in progress asked for, or the engine's answer to a position
  qint64 engineTime = -1;    // the engine's own reading, before any extrapolation
  double swapWaitUntil = 0;
  qint64 activeSegment = -1;
  bool spareExists = false;
  qint64 spareSegment = -1;
  qint64 spareTarget = -1;
  int sparePhase = SpareIdle;
  // The ready spare runs in but has not shown a picture of its own yet, for less than
  // kRunInPictureSeconds (at most 150 ms past the end): the switch waits for that picture and the
  // main player plays on.
  bool spareRunInUnseen = false;
  // Practising: where the active segment's own end leads (itself, for another pass; -1: the
  // segment after it), and whether the picture is held there. Either makes that end count even
  // where the next segment begins right after it.
  qint64 following = -1;
  bool holdAtEnd = false;
};

enum class EnforceAction { None, Swap, WaitForSpare, Seek };

struct EnforceResult {
  EnforceAction action = EnforceAction::None;
  qint64 activeSegment = -1;  // the new value
  qint64 loopTarget = -1;     // the new value
  qint64 next = -1;           // the segment to go to (Swap, WaitForSpare, Seek)
  const char *mode = nullptr; // "swap", "wait" or "seek" when a jump was decided
  bool atEnd = false;         // the jump is from the active segment's end, reached by playing on
};

// One enforcement at time t: wait for a jump in progress (an engine reading equal to the time the
// jump asked for is the engine echoing the request before its input thread has carried it out, not
// a landing), stay inside a segment, allow an early
// landing before the active segment, else jump to the next segment (after the last: the first)
// by the spare player when it stands ready (once its run-in shows pictures), by waiting for it
// when it is about to be ready just after the end, or by seeking.
EnforceResult decideEnforce(const EnforceInput &in);

// One engine player's time readings, as runningTime() keeps them.
struct RunningReading {
  static constexpr qint64 kNone = std::numeric_limits<qint64>::min();
  qint64 seen = kNone;  // the reading
  double seenAt = 0;    // when it was first seen
  // The engine's step: the longest wall time between two forward changes of the reading while
  // playing, over the last few seconds. The engine reports its input's time every quarter second,
  // an MP4 file's in steps of its interleaving (half a second from FFmpeg's muxer), with a small
  // correction in between now and then. 0: not known yet.
  double step = 0;
  double stepAt = 0;  // when that step was seen
  // Off: always the 350 ms limit (a spare judged ready on a reading run on past a stall of its
  // own would wait short of its target).
  bool learnsStep = true;
  // A jump or another player: the readings start over; the step, the engine's and the file's, stays.
  void restart() {
    seen = kNone;
    seenAt = 0;
  }
};

// The engine time extrapolated while the engine's reported time stands still: by the wall time
// since the reading was first seen, times the rate, up to a limit of a quarter more than the
// engine's step (at least 350 ms, at most a second): a limit shorter than the step would stop the
// time short of each new reading and then jump it forward, over the moments a caller looks for.
qint64 runningTime(qint64 engineTime, bool playing, double rate, double now, RunningReading &r);

// What the spare player should stand ready for: a segment index (≥ 0) or -2 for the pending start
// mark, with its target time; `valid` false when there is nothing to prepare.
struct SpareGoal {
  bool valid = false;
  qint64 segment = -1;
  qint64 target = -1;
};
// `following`: the segment that comes after the active one when it is not the next in the list
// (another pass of the active one, or the segment a hold leads to); -1: the next.
SpareGoal spareGoal(const SegmentList &segments, qint64 length, double swapWaitUntil, qint64 spareSegment,
                    qint64 spareTarget, qint64 a, qint64 activeSegment, qint64 following = -1);

// Whether the ready spare should start playing, still hidden, because the active segment ends within
// kSpareRunInMs of wall time and the spare stands at the segment that follows. An engine player
// resumed from pause shows its next picture only 20-100 ms later, and a newly opened one's first
// pictures after its first resume came 60-100 ms apart (a transport stream); run in for 200 ms,
// the spare's pictures already flow evenly when it takes over, and the picture changes at the frame
// rate across the jump. (Run in for 60 ms, the newly opened spare's switch showed gaps of 64-148 ms
// in half the runs.)
// The spare that runs in stands ready that much (of media at `rate`) before its target, so that it
// reaches the segment's start at the moment it takes over.
bool spareRunInDue(const SegmentList &segments, qint64 length, qint64 activeSegment, qint64 t, double rate,
                   qint64 spareSegment, int sparePhase, qint64 following = -1);
// The main player's time as the jump decisions take it while a spare runs in: once the moment
// planned at the run-in (`switchAt`, uptime seconds; 0: none) has come, at least the active
// segment's end, so that the switch does not wait for a main reading that comes late and the
// spare, run in on the wall clock, takes over at its target. Only near that end and with no jump
// in progress; otherwise `t` as it is.
qint64 runInSwitchTime(const SegmentList &segments, qint64 activeSegment, qint64 loopTarget, qint64 t, double rate,
                       double now, double switchAt);
// Where a spare stands ready for `target`: the run-in before it.
qint64 spareReadyAt(qint64 target, double rate);

// One reading of a spare that approaches its target, and what to make of it.
struct SpareReading {
  qint64 reading = -1;       // the spare engine's own time reading
  qint64 t = -1;             // the time of its picture: the reading less the engine's lead (not below 0)
  qint64 extrapolated = -1;  // the same, run on while the engine's reading stands still
  // Engine readings (compared with `reading`: two readings near the file's start can both be 0 as
  // picture times):
  qint64 stale = -1;  // the reading from before the aim (not a landing)
  qint64 echo = -1;   // the engine's answer to a position, before it moved there (no landing either)
  qint64 from = 0;           // where the spare was aimed
  qint64 target = 0;
  bool pictureSinceAim = true;  // the spare has shown a picture since it was aimed
  bool byPosition = false;      // aimed at a keyframe's byte position through the stream index
};
enum class SpareVerdict { Wait, Ready, AimEarlier };
// Ready once a fresh reading within reach of the target shows the spare at the target. Until the
// spare has shown a picture at its new place nothing counts: the engine reports the demuxer's time
// at once, before the first picture there is decoded, and a spare paused then has nothing to show
// when it takes over. Aimed by byte position, the engine's time after the landing runs ahead of
// the picture (by the stream's clock-to-picture delay, around 0.7 s): a keyframe too close before
// the target puts the first reading past it, and such a spare is aimed at an earlier keyframe
// instead of taking over part-way into the segment.
SpareVerdict judgeSpareReading(const SpareReading &r);

// The rate a spare plays at on its way to its target. Below the normal rate it is the user's: the
// engine's time stretcher keeps the sound of a player's old place across a change of rate, and a
// spare that approached at the normal rate and took half speed at its run-in began with a burst
// of where it had played before, then fell silent for hundreds of ms. Above it, the normal rate:
// approached at double speed, on readings that move every quarter second, the spare stopped
// hundreds of ms past its ready point.
inline double spareApproachRate(double rate) { return rate > 0 && rate < 1.0 ? rate : 1.0; }

// Where a new spare's media starts and where an aimed spare plays from (without a stream index).
inline qint64 spareLead(qint64 target) { return target > kSpareLeadMs ? target - kSpareLeadMs : 0; }

}  // namespace seg
