#include "segments/segment_loop.h"

#include "core/playback_session.h"
#include "core/picture_clock.h"
#include "core/video_frames.h"
#include "platform/clock.h"
#include "segments/segment_state.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
bool seekTest() { return qEnvironmentVariableIsSet("NAVELTA_SEEK_TEST"); }

// An audio file shows no pictures; one whose cover art the engine shows as a picture shows one.
constexpr double kPicturesGoneSeconds = 1.5;
}  // namespace

// A rate change is a request that the engine's input thread carries out with its clock; at the
// moment the spare takes over, only a rate that actually differs is passed on.
void SegmentLoop::matchRate(EnginePlayer &player, double speed) {
  const float rate = float(speed);
  if (player.rate() != rate) player.setRate(rate);
}

SegmentLoop::SegmentLoop(SegmentHost &h) : host(h) {
  // A precise 25 ms timer; Qt timers keep firing while menus are open or the window is resized.
  segmentClock.setInterval(25);
  segmentClock.setTimerType(Qt::PreciseTimer);
  connect(&segmentClock, &QTimer::timeout, this, &SegmentLoop::segmentTick);
}

// The host retires the spare before it goes; nothing here may touch a view.
SegmentLoop::~SegmentLoop() = default;

seg::SparePhase SegmentLoop::sparePhase() const {
  if (spare) return spare->phase;
  return refused.valid ? seg::SpareFailed : seg::SpareIdle;
}

// Segments are marked in the times of the pictures on screen; the engine's readings run ahead of
// those (a transport stream's demuxer reads ahead by most of a second), each player's by its own
// lead. Media without pictures: the reading is the time.
std::optional<qint64> SegmentLoop::leadOf(const EnginePlayer &player, double now) {
  if (!mediaShowsPictures(now)) return 0;
  return host.playback().clock.leadOf(player);
}

qint64 SegmentLoop::playheadTime(double now) {
  PlaybackSession &s = host.playback();
  EnginePlayer &p = *s.player;
  const qint64 reading = seg::runningTime(p.time(), p.playing(), host.rate(), now, mainRunning);
  if (reading < 0) return reading;
  // Every moment the picture is known measures the player's lead, which serves once the clock
  // has to start over (after a jump, or when this player waits as the spare). The readings of the
  // first moments after a jump are not yet the engine's steady ones (it may echo the target while
  // its pictures already run on).
  constexpr double kReadingSettleSeconds = 1.5;
  if (const std::optional<qint64> shown = s.clock.timeBetweenPictures(p, now);
      shown && p.playing() && now > p.lastJump() + kReadingSettleSeconds)
    p.noteReadingLead(reading - *shown);
  return std::max<qint64>(0, reading - leadOf(p, now).value_or(0));
}

qint64 SegmentLoop::knownLength() const {
  return host.playback().length(platform::uptime());
}

void SegmentLoop::ensureSegmentClock() {
  if (segmentClock.isActive() || !host.playback().player) return;
  const SegmentState &st = host.segmentMarks();
  if (st.live() || st.a >= 0) segmentClock.start();
}

void SegmentLoop::segmentTick() {
  PlaybackSession &s = host.playback();
  const SegmentState &st = host.segmentMarks();
  if (!s.player || host.currentFile().isEmpty() || (!st.live() && st.a < 0)) {
    retireSpare();
    return;
  }
  const double now = platform::uptime();
  // The main player's pictures keep coming, or it has not had the chance to show one.
  const quint64 shown = s.player->picturesShown();
  if (shown != mainPictures || mainPictureAt == 0 || (!s.player->playing() && swapWaitUntil == 0)) {
    mainPictures = shown;
    mainPictureAt = now;
  }
  if (swapWaitUntil > 0) {
    prepareSpare();
    if (sparePhase() == seg::SpareReady) {
      swapToSpare();
      return;
    }
    if (sparePhase() < seg::SpareOpening || now > swapWaitUntil) giveUpWaiting();
    return;
  }
  if (passes.holding()) {
    tickHold(now);
    if (passes.holding()) prepareSpare();
    return;
  }
  if (s.restore < 0 && now >= s.reopening.jumpUntil && s.player->playing()) {
    qint64 t = playheadTime(now);
    if (spare && spare->runInSince > 0 && spare->switchAt > now) {
      // A spare that runs in may get ahead of the plan (after its resume the engine drops the
      // pictures it decoded before the pause); the switch then comes when it reaches its target,
      // so that none of the segment's start is passed over.
      EnginePlayer &next = *spare->player;
      const std::optional<qint64> lead = leadOf(next, now);
      const qint64 reading = next.time();
      if (lead && reading != spare->runInReading) {
        const qint64 at = seg::runningTime(reading - *lead, next.playing(), host.rate(), now, spare->running);
        if (at >= spare->target) spare->switchAt = now;
      }
    }
    t = seg::runInSwitchTime(st.segments, st.activeSegment, loopTarget, t, host.rate(), now,
                             spare ? spare->switchAt : 0);
    enforceSegments(t);
    // Where the picture is held at the end, the spare runs in at the end of the hold instead.
    if (spare && spare->runInSince == 0 && st.practice.pause <= 0 &&
        seg::spareRunInDue(st.segments, knownLength(), st.activeSegment, t, host.rate(), spare->segment, spare->phase,
                           following()))
      runInSpare(now, st.segments.at(st.activeSegment).end - t);
  }
  if (spare && spare->runInSince > 0 &&
      (now - spare->runInSince > seg::kRunInLimitSeconds || !s.player || !s.player->playing())) {
    // No swap followed (a pause, a seek, a click elsewhere): the spare went on past its target.
    matchRate(*spare->player, seg::spareApproachRate(host.rate()));
    aimSpare(false);
  }
  prepareSpare();
}

void SegmentLoop::runInSpare(double now, qint64 remaining) {
  if (!spare) return;
  matchRate(*spare->player, host.rate());
  spare->player->setPause(false);
  spare->runInSince = now;
  if (remaining >= 0) {
    // The spare plays towards its target on the wall clock from here: the switch is due when the
    // segment's remaining time has passed at the rate, taken on time rather than on the next tick.
    spare->switchAt = now + double(remaining) / 1000.0 / (host.rate() > 0 ? host.rate() : 1.0);
    QTimer::singleShot(int(std::ceil((spare->switchAt - now) * 1000.0)), Qt::PreciseTimer, this, [this] { segmentTick(); });
  }
  spare->picturesAtRunIn = spare->player->picturesShown();
  spare->runInReading = spare->player->time();  // its paused reading: the run-in's come after it
  spare->running.restart();
  // The switch waits for the spare's first picture (see decideEnforce); take it as soon as it is
  // there rather than on the next tick.
  if (const std::shared_ptr<VideoFrames> &frames = spare->player->frames())
    frames->onNextPicture([this] { QMetaObject::invokeMethod(this, &SegmentLoop::segmentTick, Qt::QueuedConnection); });
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f spare runs in from %lld\n", now, (long long)spare->player->time());
    std::fflush(stderr);
  }
}

void SegmentLoop::waitForSpare(qint64 i) {
  PlaybackSession &s = host.playback();
  if (!s.player) return;
  s.player->setPause(true);
  waitSegment = i;
  swapWaitUntil = platform::uptime() + seg::kSwapWaitSeconds;
}

bool SegmentLoop::releaseWait() {
  // A hold between two passes ends the same way; one the user paused stays paused.
  const bool held = holding();
  passes.phase = seg::SegmentPasses::Phase::Playing;
  if (swapWaitUntil <= 0 && !held) return false;
  swapWaitUntil = 0;
  if (EnginePlayer *main = host.playback().player.get()) main->setPause(false);
  return true;
}

void SegmentLoop::giveUpWaiting() {
  if (seg::validIndex(host.segmentMarks().segments, waitSegment)) loopSeek(waitSegment);  // ends the wait itself
  else releaseWait();
}

void SegmentLoop::enforceSegments(qint64 t) {
  SegmentState &st = host.segmentMarks();
  PlaybackSession &s = host.playback();
  seg::EnforceInput in;
  in.t = t;
  in.now = platform::uptime();
  in.segments = &st.segments;
  in.length = knownLength();
  in.on = st.segmentsOn;
  in.loopTarget = loopTarget;
  in.loopHoldUntil = loopHoldUntil;
  in.jumpRequest = jumpRequest;
  in.engineTime = s.player ? s.player->time() : -1;
  in.swapWaitUntil = swapWaitUntil;
  in.activeSegment = st.activeSegment;
  in.spareExists = spare != nullptr;
  in.spareSegment = spareSegment();
  in.spareTarget = spareTarget();
  in.sparePhase = sparePhase();
  in.spareRunInUnseen = spare && spare->runInSince > 0 && in.now - spare->runInSince < seg::kRunInPictureSeconds &&
                        spare->player->picturesShown() == spare->picturesAtRunIn && mediaShowsPictures(in.now);
  in.following = following();
  in.holdAtEnd = st.practice.pause > 0;
  const seg::EnforceResult r = seg::decideEnforce(in);
  st.activeSegment = r.activeSegment;
  loopTarget = r.loopTarget;
  if (r.action == seg::EnforceAction::None) return;
  if (r.atEnd) {
    seg::countPass(passes, in.activeSegment, r.next);
    if (in.holdAtEnd) {
      startHold(r.next, in.now);
      return;
    }
  }

  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f segment end at %lld -> %lld (%s)\n", in.now, (long long)t,
                 (long long)st.segments.at(r.next).start, r.mode);
    std::fflush(stderr);
  }
  switch (r.action) {
    case seg::EnforceAction::Swap: swapToSpare(); break;
    case seg::EnforceAction::WaitForSpare:
      ++waits;
      waitForSpare(r.next);
      break;
    case seg::EnforceAction::Seek:
      ++seeks;
      loopSeek(r.next);
      break;
    case seg::EnforceAction::None: break;
  }
}

void SegmentLoop::loopSeek(qint64 i) {
  SegmentState &st = host.segmentMarks();
  PlaybackSession &s = host.playback();
  if (!seg::validIndex(st.segments, i) || !s.player) return;
  const double now = platform::uptime();
  const qint64 start = st.segments.at(i).start;
  st.activeSegment = i;
  qint64 landed = start;
  qint64 offset = 0, time = 0;
  if (s.ts && s.ts->keyframeNear(start, -1, start + 1, &offset, &time)) {
    releaseWait();
    s.player->setPosition(s.ts->positionForOffset(offset));
    landed = time;
    // The engine answers a position at once with its estimate of the time there, before its input
    // thread has moved; that echo is no landing either.
    jumpRequest = s.player->time();
  } else {
    host.seekMain(start);
    jumpRequest = start;
  }
  loopTarget = i;
  // From a keyframe before the start, the playhead needs the distance at the playback rate.
  loopHoldUntil = now + seg::loopHoldSeconds(start, landed, host.rate());
}

void SegmentLoop::holdLoopAt(qint64 t) {
  const qint64 i = seg::segmentIndexAt(host.segmentMarks().segments, t);
  if (i < 0) return;
  loopTarget = i;
  loopHoldUntil = platform::uptime() + seg::kLoopHoldSeconds;
  jumpRequest = t;
  passes = {};  // a segment chosen by the user starts its passes afresh
}

void SegmentLoop::markClosed(qint64 i, qint64 start) {
  loopTarget = -1;
  if (spare && spare->segment == -2 && spare->target == start) spare->segment = i;
}

bool SegmentLoop::mediaShowsPictures(double now) {
  EnginePlayer *main = host.playback().player.get();
  if (!main) return true;
  if (libvlc_video_get_track_count(main->handle()) <= 0) return false;
  // A cover picture may be a video track too, shown once: the main player has played on without
  // a new picture since.
  return now - mainPictureAt < kPicturesGoneSeconds;
}

void SegmentLoop::prepareSpare() {
  const SegmentState &st = host.segmentMarks();
  const seg::SpareGoal goal = seg::spareGoal(st.segments, knownLength(), swapWaitUntil, spareSegment(),
                                             spareTarget(), st.a, st.activeSegment, following());
  if (!goal.valid || host.currentFile().isEmpty()) return;
  const double now = platform::uptime();
  if (refused.valid && refused.segment == goal.segment && refused.target == goal.target) return;

  if (spare && spare->segment == goal.segment && spare->target == goal.target && spare->phase != seg::SpareIdle) {
    if (spare->phase == seg::SpareReady) return;
    const int state = spare->player->state();
    if (state == libvlc_Ended || state == libvlc_Error || now - spare->since > seg::kSparePhaseSeconds) {
      discardSpare();
      return;
    }
    if (spare->phase == seg::SpareOpening) {
      if (state == libvlc_Playing && spare->playingSince == 0) spare->playingSince = now;
      if (spare->playingSince == 0) return;
      // A transport stream's player plays from the file's start for a while before it is sent to
      // its target (see kSpareSettleSeconds); its readings from there are then not a landing.
      const bool ts = host.playback().ts != nullptr;
      if (!ts) aimSpare(true);
      else if (now - spare->playingSince >= seg::kSpareSettleSeconds) aimSpare(false);
      return;
    }
    judgeReading(now);
    return;
  }

  // Right after a switch the former main player's jump (or a new player's opening) would take
  // the processor from the new main player's first pictures.
  if (now < aimNotBefore) return;
  refused = {};
  if (spare) {
    spare->segment = goal.segment;
    spare->target = goal.target;
    spare->since = now;
    spare->player->setMute(true);
    matchRate(*spare->player, seg::spareApproachRate(host.rate()));
    aimSpare(false);
    return;
  }
  if (!newSpare(goal.segment, goal.target)) refused = goal;
}

// One reading of a spare that approaches its target.
void SegmentLoop::judgeReading(double now) {
  Spare &sp = *spare;
  seg::SpareReading r;
  const qint64 reading = sp.player->time();
  // Judged on its own pictures' time: until its lead is measured, it plays on.
  const std::optional<qint64> lead = leadOf(*sp.player, now);
  if (!lead) {
    askLead(sp, now, reading);
    return;
  }
  r.reading = reading;
  r.t = reading < 0 ? reading : std::max<qint64>(0, reading - *lead);
  // It may have played past its target meanwhile: aimed once more, it stands ready on time.
  if (sp.leadAskedAt > 0 && r.t > sp.readyAt + seg::kSpareOvershootMs && reading != sp.stale &&
      reading != sp.echo) {
    aimSpare(false);
    return;
  }
  sp.leadAskedAt = 0;
  r.stale = sp.stale;
  r.echo = sp.echo;
  r.from = sp.from;
  r.target = sp.readyAt;
  // Where the media has no pictures, the readings alone decide.
  r.pictureSinceAim = sp.player->picturesShown() != sp.picturesAtAim || !mediaShowsPictures(now);
  r.byPosition = sp.byPosition;
  r.extrapolated = seg::runningTime(r.t, sp.player->playing(), double(sp.player->rate()), now, sp.running);
  // Its time runs on between two readings only as far as its pictures do: a spare that stalls (a
  // busy machine) is not taken for one that reached its target.
  const std::shared_ptr<VideoFrames> &frames = sp.player->frames();
  if (frames && frames->displayed() > 0 && mediaShowsPictures(now) && r.extrapolated > r.t) {
    const qint64 interval = host.playback().clock.interval() > 0 ? host.playback().clock.interval() : 40;
    const double shownUntil = frames->newestShown().at + double(interval) / 1000.0;
    r.extrapolated = std::min(r.extrapolated, r.t + std::max<qint64>(0, qint64((shownUntil - sp.running.seenAt) * 1000.0)));
  }
  const seg::SpareVerdict verdict = seg::judgeSpareReading(r);
  if (verdict == seg::SpareVerdict::Wait) {
    const bool nearTarget = r.t >= sp.from - seg::kSpareWindowMs && r.t <= sp.readyAt + seg::kSpareWindowMs;
    if (r.reading != r.stale && nearTarget) {
      sp.stale = Spare::kNone;  // the spare moved: from now on every reading counts
      if (r.pictureSinceAim) sp.landed = true;
    }
    return;
  }
  sp.stale = Spare::kNone;
  if (verdict == seg::SpareVerdict::AimEarlier && aimSpareEarlier(r.t, reading)) return;
  markSpareReady(r.extrapolated);
}

// A match of the spare's newest picture, made when a fresh reading comes (a reading seen as soon
// as it changes is at most one segment step old) and asked again after a miss.
void SegmentLoop::askLead(Spare &sp, double now, qint64 reading) {
  constexpr double kLeadRetrySeconds = 1.5;
  const bool fresh = reading != sp.leadReading;
  sp.leadReading = reading;
  if (!fresh || reading <= 0 || reading == sp.stale || reading == sp.echo ||
      sp.player->picturesShown() == sp.picturesAtAim)
    return;
  if (sp.leadAskedAt > 0 && now < sp.leadAskedAt + kLeadRetrySeconds) return;
  std::optional<PictureClock::Request> q = host.playback().clock.leadRequest(*sp.player, now);
  if (!q) return;
  sp.leadAskedAt = now;
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f spare lead asked at reading %lld\n", now, (long long)reading);
    std::fflush(stderr);
  }
  host.measureLead(std::move(*q));
}

void SegmentLoop::markSpareReady(qint64 t) {
  spare->player->setPause(true);
  spare->phase = seg::SpareReady;
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f spare ready at %lld for %lld after %.0f ms\n", platform::uptime(), (long long)t,
                 (long long)spare->target, (platform::uptime() - spare->since) * 1000.0);
    std::fflush(stderr);
  }
}

// The spare landed past its target: it goes to an earlier keyframe (the phase limit still counts
// from the first aim). The landing's lead over the keyframe is kept, so that later aims at this
// file pick a keyframe far enough before the target at once. False when there is none earlier.
bool SegmentLoop::aimSpareEarlier(qint64 t, qint64 reading) {
  Spare &sp = *spare;
  if (!sp.landed) spareLandingLead = std::max(spareLandingLead, t - sp.from);
  const qint64 before = std::min(sp.from, sp.readyAt - spareLandingLead + 1);
  qint64 offset = 0, time = 0;
  PlaybackSession &s = host.playback();
  if (!s.ts || !s.ts->keyframeNear(sp.readyAt, -1, before, &offset, &time)) return false;
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f spare landed at %lld for %lld, aimed again at %lld\n", platform::uptime(),
                 (long long)t, (long long)sp.target, (long long)time);
    std::fflush(stderr);
  }
  sp.player->setPosition(s.ts->positionForOffset(offset));
  sp.echo = sp.player->time();
  sp.player->setPause(false);
  sp.from = time;
  sp.stale = reading;
  sp.running.restart();
  sp.picturesAtAim = sp.player->picturesShown();
  sp.landed = false;
  return true;
}

// Opens a new spare player on the loaded file with exact seeking, muted, on the hidden view.
bool SegmentLoop::newSpare(qint64 segment, qint64 target) {
  PlaybackSession &s = host.playback();
  const QUrl url = host.currentFile();
  if (url.isEmpty()) return false;
  const qint64 readyAt = seg::spareReadyAt(target, host.rate());
  std::unique_ptr<EnginePlayer> player;
  {
    VlcMedia media = host.mediaFor(url, false, s.ts ? 0 : seg::spareLead(readyAt));
    unsigned width = 0, height = 0;
    if (media && s.player && s.player->videoSize(&width, &height)) {
      const QByteArray decoder = spareDecoderOption(width, height);
      if (!decoder.isEmpty()) libvlc_media_add_option(media.get(), decoder.constData());
    }
    player = EnginePlayer::fromMedia(media.get(), false);
  }
  if (!player) return false;
  ++sparesCreated;
  spare = std::make_unique<Spare>();
  spare->player = std::move(player);
  spare->segment = segment;
  spare->target = target;
  spare->readyAt = readyAt;
  spare->since = platform::uptime();
  host.showOnSpareView(*spare->player);
  spare->player->setMute(true);
  matchRate(*spare->player, seg::spareApproachRate(host.rate()));
  spare->player->play();
  spare->phase = seg::SpareOpening;
  return true;
}

void SegmentLoop::aimSpare(bool fresh) {
  if (!spare) return;
  Spare &sp = *spare;
  PlaybackSession &s = host.playback();
  sp.runInSince = 0;
  sp.switchAt = 0;
  sp.readyAt = seg::spareReadyAt(sp.target, host.rate());
  sp.stale = fresh ? Spare::kNone : sp.player->time();
  sp.running.restart();
  sp.picturesAtAim = sp.player->picturesShown();
  sp.landed = false;
  sp.byPosition = false;
  sp.echo = Spare::kNone;
  if (s.ts) {
    aimAtKeyframe(sp.readyAt - spareLandingLead + 1);
    if (!sp.byPosition && spareLandingLead > 0) aimAtKeyframe(sp.readyAt + 1);
    if (!sp.byPosition) {
      sp.from = sp.readyAt;
      sp.player->setTime(sp.readyAt);
    }
  } else {
    sp.from = seg::spareLead(sp.readyAt);
    if (!fresh) sp.player->setTime(sp.from);
  }
  sp.player->setPause(false);
  sp.phase = seg::SpareApproaching;
  sp.since = platform::uptime();
}

// Through the stream index, to the keyframe nearest the ready point that comes before `before`.
void SegmentLoop::aimAtKeyframe(qint64 before) {
  Spare &sp = *spare;
  qint64 offset = 0, time = 0;
  PlaybackSession &s = host.playback();
  if (!s.ts->keyframeNear(sp.readyAt, -1, before, &offset, &time)) return;
  sp.player->setPosition(s.ts->positionForOffset(offset));
  sp.echo = sp.player->time();
  sp.from = time;
  sp.byPosition = true;
}

void SegmentLoop::swapToSpare() {
  PlaybackSession &s = host.playback();
  if (!spare || !s.player) return;
  EnginePlayer &main = *s.player;
  EnginePlayer &next = *spare->player;

  // The spare takes over the user's settings; a mute made only for a reopening stays behind.
  const bool userMuted = main.muted() && !s.reopening.unmuteAfter;
  // The old player goes quiet first: the sound server applies a mute to the stream at once, while
  // a pause (and the spare's resumption) travels through the engine's own threads. Muting it only
  // after its pause had both players heard together for tens of milliseconds at every switch, and
  // unmuting the spare before the mute still for 5 to 10.
  main.setMute(true);
  next.setVolume(host.volume());
  next.setMute(userMuted);
  matchRate(next, host.rate());
  if (main.audioTrack() != next.audioTrack()) next.setAudioTrack(main.audioTrack());
  if (main.subtitleTrack() != next.subtitleTrack()) next.setSubtitleTrack(main.subtitleTrack());
  next.setPause(false);
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f swapped: volume %d, mute %d, rate %.2f\n", platform::uptime(),
                 libvlc_audio_get_volume(next.handle()), next.muted() ? 1 : 0, double(next.rate()));
    std::fflush(stderr);
  }
  // Both views change in the same repaint: the spare's paused picture is on screen already.
  main.setPause(true);
  const qint64 segment = spare->segment;
  if (spare->runInSince > 0) ++runInSwaps;
  std::unique_ptr<EnginePlayer> former = std::move(s.player);
  s.player = std::move(spare->player);
  host.exchangeViews();
  ++swaps;

  // The former main player stays as the next spare only when it seeks exactly: one opened with
  // fast seeking lands a whole keyframe interval early and would be late at every target.
  if (former->fastInput()) {
    spare.reset();
    host.clearSpareView();
    host.retirePlayer(std::move(former));
  } else {
    spare = std::make_unique<Spare>();
    spare->player = std::move(former);
  }

  host.segmentMarks().activeSegment = segment;
  aimNotBefore = platform::uptime() + seg::kAimAfterSwapSeconds;
  mainRunning.restart();
  loopTarget = -1;
  swapWaitUntil = 0;
  // The new main player was never reopened: nothing of a reopening of the former one applies.
  s.reopening = {};
  s.landing = {};
}

void SegmentLoop::discardSpare() {
  refused.valid = true;
  refused.segment = spare->segment;
  refused.target = spare->target;
  std::unique_ptr<Spare> gone = std::move(spare);
  host.clearSpareView();
  host.retirePlayer(std::move(gone->player));
}

void SegmentLoop::retireSpare() {
  segmentClock.stop();
  releaseWait();
  passes = {};
  loopTarget = -1;
  refused = {};
  spareLandingLead = 0;  // learnt again for the next file
  mainRunning = {};
  mainPictures = 0;
  mainPictureAt = 0;
  if (spare) {
    std::unique_ptr<Spare> gone = std::move(spare);
    host.clearSpareView();
    host.retirePlayer(std::move(gone->player));
  }
}
