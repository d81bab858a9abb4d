/*
 * Turns readings of the main player and the spare into decisions, keeping nothing between calls
 * but the RunningReading its caller passes in. runningTime smooths the engine's stepped time, and
 * runInSwitchTime may lift a time to the segment's end. decideEnforce takes such a time and
 * settles a pending jump first, then looks for a segment around the playhead, and only then picks
 * a destination and a way there. The spare's functions choose its goal, its waiting place and the
 * moment it starts.
 */
#include "segments/segment_playback.h"

#include <algorithm>
#include <cmath>

namespace seg {

EnforceResult decideEnforce(const EnforceInput &in) {
  EnforceResult r;
  r.activeSegment = in.activeSegment;
  r.loopTarget = in.loopTarget;
  const SegmentList &list = *in.segments;
  const qint64 t = in.t;
  if (!in.on || t < 0 || list.isEmpty() || in.swapWaitUntil > 0) return r;

  // A jump in progress: wait until it lands in its segment or its hold runs out.
  if (r.loopTarget >= 0) {
    // Checked before the position, since an echoed request can lie inside the target segment and
    // would pass for a landing.
    if (in.now < in.loopHoldUntil && in.jumpRequest >= 0 && in.engineTime == in.jumpRequest) return r;
    if (validIndex(list, r.loopTarget)) {
      const Segment &s = list.at(r.loopTarget);
      if (t < s.start && in.now < in.loopHoldUntil) return r;
      if (t >= s.start && t < s.end) r.activeSegment = r.loopTarget;
      // A jump back may still read its old place: sent from 9000 to a segment 2000–5000, t stays
      // past the end until the engine moves.
      if (t >= s.end && in.now < in.loopHoldUntil) return r;
    } else if (in.now < in.loopHoldUntil) {
      return r;
    }
    // Landed or out of time, the jump is over and t is judged afresh below, so a jump that never
    // landed can be decided again in this same call.
    r.loopTarget = -1;
  }

  const qint64 inside = segmentIndexAt(list, t);
  const auto justPast = [&](qint64 i) {
    return validIndex(list, i) && t >= list.at(i).end && t < list.at(i).end + kSwapWaitWindowMs;
  };
  // Playing on from the active segment into one that begins right after it is that segment's end
  // too when a pass of it or a hold comes first.
  const bool ranOn = inside >= 0 && (in.following >= 0 || in.holdAtEnd) && justPast(r.activeSegment);
  if (inside >= 0 && !ranOn) {
    r.activeSegment = inside;
    return r;
  }

  // A jump may land a little before its segment, on a keyframe; playback runs into it by itself.
  bool left = false;
  qint64 leftEnd = 0;
  if (validIndex(list, r.activeSegment)) {
    const Segment &s = list.at(r.activeSegment);
    if (t >= s.start - kEarlyLandingMs && t < s.end) return r;
    left = true;
    leftEnd = s.end;
  }

  qint64 next = -1;
  for (qint64 i = 0; i < list.size() && next < 0; ++i)
    if (list.at(i).start > t && playable(list.at(i), in.length)) next = i;
  // No playable segment starts after t, so the search wraps to the first playable one in the list.
  if (next < 0) next = nextPlayable(list, -1, in.length);
  if (next < 0) return r;  // no segment lies within the file: plain playback
  r.atEnd = left && justPast(r.activeSegment);
  // The search above wants a start after t and so skips the segment already entered: with segments
  // 1000–2000 and 2000–3000 and t = 2010, it would pass over the second. A repeat or a hold's
  // destination, set next, still overrides this.
  if (ranOn) next = inside;
  if (r.atEnd && in.following >= 0) next = in.following;
  r.next = next;
  const bool matches = in.spareExists && in.spareSegment == next && in.spareTarget == list.at(next).start;
  const bool preparing = in.sparePhase == SpareOpening || in.sparePhase == SpareApproaching;
  if (matches && in.sparePhase == SpareReady) {
    // A spare resumed by its run-in may take a while to show a picture (a newly opened one took
    // 150 ms where the others took 60-90): switched to before that, its view would stand still on
    // the paused picture, while the main player can show a frame or two more.
    if (in.spareRunInUnseen) return r;
    r.action = EnforceAction::Swap;
    r.mode = "swap";
  } else if (matches && preparing && left && t >= leftEnd && t < leftEnd + kSwapWaitWindowMs) {
    r.action = EnforceAction::WaitForSpare;
    r.mode = "wait";
  } else {
    r.action = EnforceAction::Seek;
    r.mode = matches && preparing ? "wait" : "seek";
  }
  return r;
}

qint64 runningTime(qint64 engineTime, bool playing, double rate, double now, RunningReading &r) {
  if (engineTime != r.seen) {
    // Only forward changes while playing teach the step; a jump back or a pause says nothing about
    // how often the engine reports.
    if (r.learnsStep && playing && r.seen != RunningReading::kNone && r.seen >= 0 && engineTime > r.seen) {
      const double step = now - r.seenAt;
      if (step >= r.step || now - r.stepAt > kRunningStepMemorySeconds) {
        r.step = step;
        r.stepAt = now;
      }
    }
    r.seen = engineTime;
    r.seenAt = now;
    return engineTime;
  }
  if (engineTime >= 0 && playing) {
    const double step = r.learnsStep ? r.step : 0.0;
    // A step of 0.5 s allows 0.625 s of running on, which at double rate is 1250 ms of media; a
    // step of 0.25 s gives 0.3125 s and is raised to 0.35 s.
    const double cap = std::clamp(step * 1.25, kRunningCapSeconds, kRunningCapLongestSeconds);
    const double ahead = rate * (std::min(now - r.seenAt, cap) * 1000.0);
    return engineTime + qint64(std::trunc(ahead));
  }
  return engineTime;
}

bool spareRunInDue(const SegmentList &segments, qint64 length, qint64 activeSegment, qint64 t, double rate,
                   qint64 spareSegment, int sparePhase, qint64 following) {
  if (sparePhase != SpareReady || rate <= 0 || !validIndex(segments, activeSegment)) return false;
  if (spareSegment != (following >= 0 ? following : nextPlayable(segments, activeSegment, length))) return false;
  const Segment &s = segments.at(activeSegment);
  if (t < s.start || t >= s.end) return false;
  // Media time is divided by the rate to compare wall time: at double rate the run-in is due with
  // 400 ms of media left.
  return double(s.end - t) / rate <= double(kSpareRunInMs);
}

SpareVerdict judgeSpareReading(const SpareReading &r) {
  if (r.reading == r.stale || r.reading == r.echo) return SpareVerdict::Wait;
  if (r.t < r.from - kSpareWindowMs || r.t > r.target + kSpareWindowMs) return SpareVerdict::Wait;
  if (!r.pictureSinceAim) return SpareVerdict::Wait;
  // Must come before the ready test, which a reading far past the target would also pass.
  if (r.byPosition && r.t > r.target + kSpareOvershootMs) return SpareVerdict::AimEarlier;
  return r.extrapolated >= r.target - kSpareReadyMs ? SpareVerdict::Ready : SpareVerdict::Wait;
}

qint64 runInSwitchTime(const SegmentList &segments, qint64 activeSegment, qint64 loopTarget, qint64 t, double rate,
                       double now, double switchAt) {
  if (switchAt <= 0 || now < switchAt || loopTarget >= 0 || !validIndex(segments, activeSegment)) return t;
  const qint64 end = segments.at(activeSegment).end;
  const qint64 runIn = qint64(double(kSpareRunInMs) * std::max(rate, 0.0));
  // At normal rate with the end at 10000, readings from 9700 to 9999 are lifted to 10000; earlier
  // ones stay, so a playhead moved elsewhere is not taken for the end.
  if (t < end - runIn - kRunInSlackMs || t >= end) return t;
  return end;
}

qint64 spareReadyAt(qint64 target, double rate) {
  const qint64 runIn = qint64(double(kSpareRunInMs) * std::max(rate, 0.0));
  return std::max<qint64>(0, target - runIn);
}

qint64 nextPlayable(const SegmentList &segments, qint64 after, qint64 length) {
  const qint64 n = segments.size();
  for (qint64 k = 1; k <= n; ++k) {
    // Any negative `after` starts at index 0. The last round comes back to `after` itself, so a
    // lone playable segment follows itself; an empty list skips the loop and gives -1.
    const qint64 i = ((after < 0 ? -1 : after) + k) % n;
    if (playable(segments.at(i), length)) return i;
  }
  return -1;
}

bool anyPlayable(const SegmentList &segments, qint64 length) { return nextPlayable(segments, -1, length) >= 0; }

double loopHoldSeconds(qint64 start, qint64 landed, double rate) {
  // Landing 2000 ms early at half rate takes 4 s to play up to the start, so the hold is 7 s.
  return double(start - landed) / 1000.0 / (rate > 0 ? rate : 1.0) + kLoopHoldSeconds;
}

SpareGoal spareGoal(const SegmentList &segments, qint64 length, double swapWaitUntil, qint64 spareSegment,
                    qint64 spareTarget, qint64 a, qint64 activeSegment, qint64 following) {
  SpareGoal g;
  // The wait comes first so that the goal stays on the awaited spare, even if a start mark is
  // pending.
  if (swapWaitUntil > 0) {
    g.segment = spareSegment;
    g.target = spareTarget;
  } else if (a >= 0) {
    g.segment = -2;
    g.target = a;
  } else if (validIndex(segments, activeSegment)) {
    g.segment = following >= 0 ? following : nextPlayable(segments, activeSegment, length);
  } else {
    return g;
  }
  if (g.segment == -1 || g.segment >= segments.size()) return g;
  // The start is read from the list again, even during a wait, so a moved segment changes the
  // goal's target; the mark's -2 keeps the one it was given.
  if (g.segment >= 0) g.target = segments.at(g.segment).start;
  g.valid = true;
  return g;
}

}  // namespace seg
