#include "segments/segment_loop.h"

#include "core/player.h"
#include "core/video_frames.h"
#include "platform/clock.h"
#include "segments/segment_playback.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"

#include <algorithm>
#include <cstdio>

namespace {
bool seekTest() { return qEnvironmentVariableIsSet("NAVELTA_SEEK_TEST"); }

// A rate change is a request that the engine's input thread carries out with its clock; at the
// moment the spare takes over, only a rate that actually differs is passed on.
void matchRate(EnginePlayer &player, double speed) {
  const float rate = float(speed);
  if (player.rate() != rate) player.setRate(rate);
}
}  // namespace

SegmentLoop::SegmentLoop(Player &player) : owner(player) {
  // A precise 25 ms timer; Qt timers keep firing while menus are open or the window is resized.
  segmentClock.setInterval(25);
  segmentClock.setTimerType(Qt::PreciseTimer);
  connect(&segmentClock, &QTimer::timeout, this, &SegmentLoop::segmentTick);
}

// Player retires the spare before it goes (releasePlayers); nothing here may touch the window.
SegmentLoop::~SegmentLoop() = default;

void SegmentLoop::ensureSegmentClock() {
  if (segmentClock.isActive() || !owner.session.player) return;
  if (owner.segmentState.live() || owner.segmentState.a >= 0) segmentClock.start();
}

void SegmentLoop::segmentTick() {
  PlaybackSession &s = owner.session;
  const SegmentState &st = owner.segmentState;
  if (!s.player || owner.playlist.index < 0 || (!st.live() && st.a < 0)) {
    retireSpare();
    return;
  }
  const double now = platform::uptime();
  if (swapWaitUntil > 0) {
    prepareSpare();
    if (sparePhase == seg::SpareReady) {
      swapToSpare();
      return;
    }
    if (sparePhase < seg::SpareOpening || now > swapWaitUntil) {
      // Give up waiting: the main player resumes and seeks instead.
      swapWaitUntil = 0;
      s.player->setPause(false);
      if (seg::validIndex(st.segments, spareSegment)) loopSeek(spareSegment);
    }
    return;
  }
  if (s.restore < 0 && now >= s.jumpUntil && s.player->playing()) {
    const qint64 t = seg::runningTime(s.player->time(), true, owner.speed, now, mainSeen, mainSeenAt);
    enforceSegments(t);
    if (runInSince == 0 && seg::spareRunInDue(st.segments, st.activeSegment, t, owner.speed, spareSegment, sparePhase))
      runInSpare(now);
  }
  if (runInSince > 0 && spare && (now - runInSince > seg::kRunInLimitSeconds || !s.player->playing())) {
    // No swap followed (a pause, a seek, a click elsewhere): the spare went on past its target.
    spare->setRate(1.0f);
    aimSpare(false);
  }
  prepareSpare();
}

void SegmentLoop::runInSpare(double now) {
  if (!spare) return;
  matchRate(*spare, owner.speed);
  spare->setPause(false);
  runInSince = now;
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f spare runs in from %lld\n", now, (long long)spare->time());
    std::fflush(stderr);
  }
}

void SegmentLoop::enforceSegments(qint64 t) {
  SegmentState &st = owner.segmentState;
  seg::EnforceInput in;
  in.t = t;
  in.now = platform::uptime();
  in.segments = &st.segments;
  in.on = st.segmentsOn;
  in.loopTarget = loopTarget;
  in.loopHoldUntil = loopHoldUntil;
  in.jumpRequest = jumpRequest;
  in.engineTime = owner.session.player ? owner.session.player->time() : -1;
  in.swapWaitUntil = swapWaitUntil;
  in.activeSegment = st.activeSegment;
  in.spareExists = spare != nullptr;
  in.spareSegment = spareSegment;
  in.spareTarget = spareTarget;
  in.sparePhase = sparePhase;
  const seg::EnforceResult r = seg::decideEnforce(in);
  st.activeSegment = r.activeSegment;
  loopTarget = r.loopTarget;
  if (r.action == seg::EnforceAction::None) return;

  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f segment end at %lld -> %lld (%s)\n", in.now, (long long)t,
                 (long long)st.segments.at(r.next).start, r.mode);
    std::fflush(stderr);
  }
  switch (r.action) {
    case seg::EnforceAction::Swap: swapToSpare(); break;
    case seg::EnforceAction::WaitForSpare:
      owner.session.player->setPause(true);
      swapWaitUntil = in.now + seg::kSwapWaitSeconds;
      break;
    case seg::EnforceAction::Seek: loopSeek(r.next); break;
    case seg::EnforceAction::None: break;
  }
}

void SegmentLoop::loopSeek(qint64 i) {
  SegmentState &st = owner.segmentState;
  PlaybackSession &s = owner.session;
  if (!seg::validIndex(st.segments, i) || !s.player) return;
  const double now = platform::uptime();
  const qint64 start = st.segments.at(i).start;
  st.activeSegment = i;
  qint64 landed = start;
  qint64 offset = 0, time = 0;
  if (s.ts && s.ts->keyframeNear(start, -1, start + 1, &offset, &time)) {
    s.player->setPosition(s.ts->positionForOffset(offset));
    landed = time;
    // The engine answers a position at once with its estimate of the time there, before its input
    // thread has moved; that echo is no landing either.
    jumpRequest = s.player->time();
  } else {
    owner.seek(start);
    jumpRequest = start;
  }
  loopTarget = i;
  loopHoldUntil = now + double(start - landed) / 1000.0 + seg::kLoopHoldSeconds;
}

void SegmentLoop::holdLoopAt(qint64 t) {
  const qint64 i = seg::segmentIndexAt(owner.segmentState.segments, t);
  if (i < 0) return;
  loopTarget = i;
  loopHoldUntil = platform::uptime() + seg::kLoopHoldSeconds;
  jumpRequest = t;
}

void SegmentLoop::prepareSpare() {
  const SegmentState &st = owner.segmentState;
  const seg::SpareGoal goal = seg::spareGoal(st.segments, swapWaitUntil, spareSegment, spareTarget, st.a, st.activeSegment);
  if (!goal.valid || owner.playlist.index < 0) return;
  const double now = platform::uptime();

  if (spareSegment == goal.segment && spareTarget == goal.target && sparePhase != seg::SpareIdle) {
    if (sparePhase == seg::SpareReady || sparePhase <= seg::SpareIdle || !spare) return;
    const int state = spare->state();
    if (state == libvlc_Ended || state == libvlc_Error || now - spareSince > seg::kSparePhaseSeconds) {
      discardSpare();
      return;
    }
    if (sparePhase == seg::SpareOpening) {
      if (state == libvlc_Playing) aimSpare(true);
      return;
    }
    seg::SpareReading r;
    r.t = spare->time();
    r.stale = spareStale;
    r.echo = spareEcho;
    r.from = spareFrom;
    r.target = spareTarget;
    r.pictureSinceAim = sparePictures() != sparePicturesAtAim;
    r.byPosition = spareByPosition;
    r.extrapolated = seg::runningTime(r.t, spare->playing(), 1.0, now, spareSeen, spareSeenAt);
    const seg::SpareVerdict verdict = seg::judgeSpareReading(r);
    if (verdict == seg::SpareVerdict::Wait) {
      const bool nearTarget = r.t >= spareFrom - seg::kSpareWindowMs && r.t <= spareTarget + seg::kSpareWindowMs;
      if (r.t != spareStale && nearTarget) {
        spareStale = kNone;  // the spare moved: from now on every reading counts
        if (r.pictureSinceAim) spareLanded = true;
      }
      return;
    }
    spareStale = kNone;
    if (verdict == seg::SpareVerdict::AimEarlier && aimSpareEarlier(r.t)) return;
    markSpareReady(r.extrapolated);
    return;
  }

  // The former main player's jump decodes from a keyframe as fast as it can; right after a swap
  // that would take the processor from the new main player's first pictures.
  if (spare && sparePhase == seg::SpareIdle && now < aimNotBefore) return;
  spareSegment = goal.segment;
  spareTarget = goal.target;
  spareSince = now;
  if (spare) {
    spare->setMute(true);
    spare->setRate(1.0f);
    aimSpare(false);
    return;
  }
  if (!newSpare(goal.target)) sparePhase = seg::SpareFailed;
}

void SegmentLoop::markSpareReady(qint64 t) {
  spare->setPause(true);
  sparePhase = seg::SpareReady;
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f spare ready at %lld for %lld after %.0f ms\n", platform::uptime(), (long long)t,
                 (long long)spareTarget, (platform::uptime() - spareSince) * 1000.0);
    std::fflush(stderr);
  }
}

// The spare landed past its target: it goes to an earlier keyframe (the phase limit still counts
// from the first aim). The landing's lead over the keyframe is kept, so that later aims at this
// file pick a keyframe far enough before the target at once. False when there is none earlier.
bool SegmentLoop::aimSpareEarlier(qint64 t) {
  if (!spareLanded) spareLandingLead = std::max(spareLandingLead, t - spareFrom);
  const qint64 before = std::min(spareFrom, spareTarget - spareLandingLead + 1);
  qint64 offset = 0, time = 0;
  PlaybackSession &s = owner.session;
  if (!s.ts || !s.ts->keyframeNear(spareTarget, -1, before, &offset, &time)) return false;
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f spare landed at %lld for %lld, aimed again at %lld\n", platform::uptime(),
                 (long long)t, (long long)spareTarget, (long long)time);
    std::fflush(stderr);
  }
  spare->setPosition(s.ts->positionForOffset(offset));
  spareEcho = spare->time();
  spare->setPause(false);
  spareFrom = time;
  spareStale = t;
  spareSeen = kNone;
  sparePicturesAtAim = sparePictures();
  spareLanded = false;
  return true;
}

quint64 SegmentLoop::sparePictures() const {
  // Under the frame log the spare has no picture source; then readings alone decide.
  return spare && spare->frames() ? spare->frames()->displayed() : 0;
}

// Opens a new spare player on the loaded file, muted, on the hidden view.
bool SegmentLoop::newSpare(qint64 target) {
  PlaybackSession &s = owner.session;
  const QUrl url = owner.playlist.current();
  if (url.isEmpty()) return false;
  {
    VlcMedia media = owner.mediaFor(url, false, s.ts ? 0 : seg::spareLead(target));
    spare = EnginePlayer::fromMedia(media.get());
  }
  if (!spare) return false;
  ++sparesCreated;
  if (qEnvironmentVariableIsSet("NAVELTA_FRAME_LOG")) {
    owner.installFrameLog(spare->handle());
  } else {
    spare->attachFrames(std::make_shared<VideoFrames>());
    owner.window->spareSurface->setSource(spare->frames());
  }
  spare->setMute(true);
  spare->play();
  runInSince = 0;
  spareStale = kNone;
  sparePhase = seg::SpareOpening;
  return true;
}

void SegmentLoop::aimSpare(bool fresh) {
  runInSince = 0;
  if (!spare) return;
  PlaybackSession &s = owner.session;
  spareStale = fresh ? kNone : spare->time();
  spareSeen = kNone;
  sparePicturesAtAim = sparePictures();
  spareLanded = false;
  spareByPosition = false;
  spareEcho = kNone;
  if (s.ts) {
    aimAtKeyframe(spareTarget - spareLandingLead + 1);
    if (!spareByPosition && spareLandingLead > 0) aimAtKeyframe(spareTarget + 1);
    if (!spareByPosition) {
      spareFrom = spareTarget;
      spare->setTime(spareTarget);
    }
  } else {
    spareFrom = seg::spareLead(spareTarget);
    if (!fresh) spare->setTime(spareFrom);
  }
  spare->setPause(false);
  sparePhase = seg::SpareApproaching;
  spareSince = platform::uptime();
}

// Through the stream index, to the keyframe nearest the target that comes before `before`.
void SegmentLoop::aimAtKeyframe(qint64 before) {
  qint64 offset = 0, time = 0;
  PlaybackSession &s = owner.session;
  if (!s.ts->keyframeNear(spareTarget, -1, before, &offset, &time)) return;
  spare->setPosition(s.ts->positionForOffset(offset));
  spareEcho = spare->time();
  spareFrom = time;
  spareByPosition = true;
}

void SegmentLoop::swapToSpare() {
  PlaybackSession &s = owner.session;
  PlayerWindow &w = *owner.window;
  if (!spare || !s.player) return;
  EnginePlayer &main = *s.player;

  // The spare takes over the user's settings; a mute made only for a reopening stays behind.
  spare->setVolume(w.volume->value());
  spare->setMute(main.muted() && !s.unmuteAfter);
  matchRate(*spare, owner.speed);
  if (main.audioTrack() != spare->audioTrack()) spare->setAudioTrack(main.audioTrack());
  if (main.subtitleTrack() != spare->subtitleTrack()) spare->setSubtitleTrack(main.subtitleTrack());
  spare->setPause(false);
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f swapped: volume %d, mute %d, rate %.2f\n", platform::uptime(),
                 libvlc_audio_get_volume(spare->handle()), spare->muted() ? 1 : 0, double(spare->rate()));
    std::fflush(stderr);
  }
  // Both views change in the same repaint: the spare's paused picture is on screen already.
  w.spareSurface->setOpacity(1.0);
  w.surface->setOpacity(0.0);
  main.setPause(true);
  main.setMute(true);

  std::swap(s.player, spare);
  std::swap(w.surface, w.spareSurface);
  owner.followFrameLog();
  ++swaps;

  owner.segmentState.activeSegment = spareSegment;
  spareSegment = -1;
  sparePhase = seg::SpareIdle;
  aimNotBefore = platform::uptime() + seg::kAimAfterSwapSeconds;
  mainSeen = kNone;
  runInSince = 0;
  loopTarget = -1;
  swapWaitUntil = 0;
  s.jumpUntil = 0;
  s.settleUntil = 0;
  s.tracksPending = false;
  s.unmuteAfter = false;
  s.fastInput = false;
}

void SegmentLoop::discardSpare() {
  sparePhase = seg::SpareFailed;
  runInSince = 0;
  owner.retire(std::move(spare));
}

void SegmentLoop::retireSpare() {
  segmentClock.stop();
  if (swapWaitUntil > 0 && owner.session.player) owner.session.player->setPause(false);
  sparePhase = seg::SpareIdle;
  spareSegment = -1;
  loopTarget = -1;
  swapWaitUntil = 0;
  runInSince = 0;
  spareLandingLead = 0;  // learnt again for the next file
  if (spare) {
    if (owner.window) owner.window->spareSurface->setSource(nullptr);
    owner.retire(std::move(spare));
  }
}
