// The 0.2-second tick: the only place that observes the engine. Each step is one function.
#include "core/formats.h"
#include "core/frame_matcher.h"
#include "app/player.h"
#include "app/player_desktop.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "segments/segment_playback.h"
#include "ui/player_window.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Matches run at the lowest priority, so that they never take time from the playback on a busy
// machine.
void lowerPriority() {
  static thread_local const bool lowered = [] {
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
    return true;
  }();
  (void)lowered;
}

void logMatch(const char *what, const PictureClock::Request &q, const FrameMatcher::Found &found,
              const EnginePlayer &player) {
  if (!qEnvironmentVariableIsSet("NAVELTA_PICTURE_LOG")) return;
  const std::optional<qint64> lead = player.readingLead();
  std::fprintf(stderr, "%s: serial %llu shown at %.3f reading %lld window %lld..%lld -> %lld (diff %.1f) lead %s\n",
               what, (unsigned long long)q.serial, q.shownAt, (long long)q.reading, (long long)q.fromMs,
               (long long)q.toMs, (long long)found.ms, found.difference,
               lead ? qPrintable(QString::number(*lead)) : "none");
}

}  // namespace

void Player::tick() {
  ++ticks;
  updateChrome();
  if (desktop) desktop->tick();
  if (!session.player) return;
  Observed o = tickObserve();
  tickPictureClock();
  tickReopening(o);
  const bool restoredNow = tickRestore(o);
  if (!restoredNow && tickPlayingOrEnded(o)) return;
  tickDisplay(o);
}

Player::Observed Player::tickObserve() {
  PlaybackSession &s = session;
  Observed o;
  o.state = s.player->state();
  o.time = s.player->time();
  o.length = length();
  const double now = platform::uptime();
  // A jump landing while paused is over when the user resumes.
  using Landing = PlaybackSession::Landing;
  if (s.landing.phase == Landing::Phase::Paused && o.state != libvlc_Paused && now >= s.reopening.jumpUntil)
    s.landing = {};
  if (s.landing.active(now)) o.time = s.landing.target;
  if (o.time > 0 || o.length > 0) s.hadMedia = true;
  o.active = (o.state == libvlc_Playing || o.state == libvlc_Paused) && o.length > 0;
  // A restore seek has landed once the engine reports a time near its target.
  if (s.restoreTarget >= 0 && (now >= s.restoreUntil || std::llabs(o.time - s.restoreTarget) < 3000))
    s.restoreTarget = -1;
  return o;
}

// A paused reopening stops at its first picture, the target's with most demuxers: held only by
// the next tick, it would show the pictures after the target for up to a tick. Paused that early,
// the engine has not yet published its new time, so the target stands for it until the user
// resumes. Going to the target again while paused would publish it, but then several demuxers
// (AVI, MPEG program streams) show no new picture; the engine's own start-paused never leaves
// the start of the file with them.
void Player::holdReopenedPicture() {
  PlaybackSession &s = session;
  if (!s.player || !s.reopening.heldPaused || platform::uptime() >= s.reopening.jumpUntil) return;
  const int state = s.player->state();
  if (state == libvlc_Playing) {
    s.player->setPause(true);
    s.reopening.pauseAsked = true;
    s.landing = PlaybackSession::Landing::paused(s.reopening.jumpTarget);
  } else if (state == libvlc_NothingSpecial || state == libvlc_Opening || state == libvlc_Buffering) {
    armReopenHold();  // the old input's last picture
  }
}

// The reopening window: until the engine plays at the new place, show the target and keep a
// paused reopening paused.
void Player::tickReopening(Observed &o) {
  PlaybackSession &s = session;
  EnginePlayer &p = *s.player;
  const bool windowOpen = platform::uptime() < s.reopening.jumpUntil;
  if (o.time > 0 && windowOpen && o.active) {
    if (o.state == libvlc_Playing && s.reopening.heldPaused) {
      // Playing, but no picture of the new place yet (a transport stream's reader publishes its
      // time before the first keyframe is decoded): pausing and going to the target now would
      // leave the old place's picture on the stage, as a paused seek there often shows none. The
      // hold armed at the reopening pauses at that first picture; only a player that shows none
      // for a while (no video, or a reader that never shows one) is paused here.
      if (awaitingReopenedPicture(p)) {
        o.time = s.reopening.jumpTarget;
        o.holding = true;
        return;
      }
      p.setPause(true);
      // Stopped at its first picture already, the player is on the target and only still pausing.
      if (!s.reopening.pauseAsked) p.setTime(s.reopening.jumpTarget);
      o.time = s.reopening.jumpTarget;
      o.holding = true;
      return;
    }
    s.reopening.jumpUntil = 0;
    // Held paused, then played by the user before the window closed: the engine resumes.
    if (o.state == libvlc_Paused && !s.reopening.heldPaused) p.setPause(false);
  } else if (windowOpen) {
    o.time = s.reopening.jumpTarget;
    o.holding = true;
    if (o.length <= 0) o.length = s.reopening.heldLength;
    return;
  } else if (s.reopening.jumpUntil > 0) {
    // The window closed before the engine published its new time: a Play pressed during it still
    // resumes the player that the reopening's hold paused.
    s.reopening.jumpUntil = 0;
    if (o.state == libvlc_Paused && !s.reopening.heldPaused && s.reopening.pauseAsked) p.setPause(false);
  }
  if (s.reopening.unmuteAfter) {
    s.reopening.unmuteAfter = false;
    p.setMute(false);
  }
}

bool Player::awaitingReopenedPicture(const EnginePlayer &p) const {
  const PlaybackSession &s = session;
  if (s.reopening.pauseAsked || !p.frames() || p.frames()->displayed() == 0) return false;
  // The reopening's window is two seconds; the last half of it is left for the pause and the seek.
  if (platform::uptime() >= s.reopening.jumpUntil - 0.5) return false;
  return p.frames()->newestShown().at < p.lastJump();
}

// Once the engine plays: the tracks kept over a reopening, then the remembered position.
bool Player::tickRestore(const Observed &o) {
  PlaybackSession &s = session;
  if (!o.active) return false;
  EnginePlayer &p = *s.player;
  if (s.reopening.tracksPending) {
    s.reopening.tracksPending = false;
    if (s.reopening.keepAudio != p.audioTrack() && p.hasTrack(s.reopening.keepAudio, true)) p.setAudioTrack(s.reopening.keepAudio);
    if (s.reopening.keepSpu != p.subtitleTrack() && p.hasTrack(s.reopening.keepSpu, false)) p.setSubtitleTrack(s.reopening.keepSpu);
  }
  if (s.restore < 0) return false;
  qint64 restore = s.restore;
  s.restore = -1;
  // Segments that start at or past the end (another, shorter file now at this path) take no part:
  // the load chose the first segment's start without knowing the length.
  if (segmentState.live() && restore >= o.length) {
    const qint64 first = seg::nextPlayable(segmentState.segments, -1, o.length);
    segmentState.activeSegment = first;
    restore = first >= 0 ? segmentState.segments.at(first).start : 0;
  }
  if (restore > 0) {
    const qint64 target = std::min(restore, o.length - 1);
    s.restoreTarget = target;
    s.restoreUntil = platform::uptime() + 3.0;
    if (!keyframeJump(target, -1, -1)) seekFast(target, s.player->fastInput());
  }
  holdLoopAt(restore);
  return true;
}

// While playing: the segments and the periodic save; at the end: replay, the next item or the
// failure toast. Answers true when another item was loaded or the engine player was let go.
bool Player::tickPlayingOrEnded(const Observed &o) {
  PlaybackSession &s = session;
  const double now = platform::uptime();
  if (o.state == libvlc_Playing && !o.holding && o.length > 0) {
    ensureSegmentClock();
    // On the segment clock's time base: the time the tick observes may be a landing jump's target.
    enforceSegments(s.landing.active(now) ? o.time : loop.playheadTime(now));
    if (o.time >= 0 && std::llabs(o.time - s.lastSave) > 5000) {
      save();
      s.lastSave = o.time;
    }
    return false;
  }
  // Some damaged input keeps the engine's readers busy for good (a zlib header that asks for a
  // preset dictionary has its decompressing reader fail and be retried without end): a file still
  // opening after kOpeningLimitS without a time or a length is one the engine cannot play.
  constexpr double kOpeningLimitS = 15;
  const bool stuckOpening = o.state == libvlc_Opening && !s.hadMedia && s.openedAt >= 0 &&
                            platform::uptime() > s.openedAt + kOpeningLimitS;
  if (o.state != libvlc_Ended && o.state != libvlc_Error && !stuckOpening) return false;
  bool notify = true;
  if (o.state == libvlc_Ended && s.hadMedia && s.endedAt < 0) {
    // The end playback found is the length from now on, and the record says the file was seen to
    // its end, so that it starts from the beginning next time instead of ending again at once.
    s.endedAt = std::max<qint64>(o.time, 0);
    if (s.endedAt > 0) save();
  }
  if (o.state == libvlc_Ended && s.hadMedia) {
    if (segmentState.live() && seg::anyPlayable(segmentState.segments, o.length)) {
      load(playlist.index);
      return true;
    }
    notify = false;
  }
  // Said also when auto-play goes on with the next file: a file passed over in silence looks as
  // if it had played.
  if (notify && !s.reportedFailure) {
    s.reportedFailure = true;
    toast(QStringLiteral("재생할 수 없는 파일입니다 · ") + QFileInfo(playlist.files.at(playlist.index).toLocalFile()).fileName(), 5);
  }
  if (playlist.autoNext && playlist.index + 1 < playlist.count()) {
    load(playlist.index + 1);
    return true;
  }
  if (stuckOpening) {
    // Stopped on the retirement queue, which ends the readers' work; play loads the file again.
    retirePlayer();
    window->setPlaying(false);
    return true;
  }
  return false;
}

void Player::tickDisplay(const Observed &o) {
  PlaybackSession &s = session;
  EnginePlayer &p = *s.player;
  PlaybackDisplay d;
  // The time of the picture on screen (the reading serves the segments, which the engine's own
  // clock times).
  d.time = o.holding ? o.time : position();
  d.length = o.length;
  d.playing = o.holding ? !s.reopening.heldPaused : o.state == libvlc_Playing;
  d.bigPlay = o.holding ? s.reopening.heldPaused : o.state == libvlc_Paused;
  // The hold between two passes pauses the engine, not the playback.
  if (loop.holding()) {
    d.playing = true;
    d.bigPlay = false;
  }
  d.muted = p.muted();
  d.subtitles = p.subtitleTrack() >= 0;
  window->showPlayback(d);
  updateTimeline(o.length);
  if (s.videoKnown && window->scrub->hasVideo()) window->scrub->prepareFrames();
  if (!s.videoKnown) tickBadge(o, d.playing);

  if (d.playing != s.lastPlaying) {
    s.lastPlaying = d.playing;
    refreshRow(playlist.index);
    return;
  }
  if (ticks % 5 == 0 && o.length > 0)
    window->updateCurrentCell(playlist.index, double(d.time) / double(o.length), statusForRow(playlist.index));
}

// The picture clock follows the shown pictures, and finds one among the file's frames when it
// cannot tell its time (after a load, a jump or a switch of players). The match runs on its own
// queue at the lowest priority, so that it never takes time from the playback on a busy machine.
void Player::tickPictureClock() {
  PictureClock &clock = session.clock;
  const EnginePlayer &p = *session.player;
  const double now = platform::uptime();
  clock.advance(p, now);
  repairPausedJump(now);
  retryFrameStep(now);
  if (qEnvironmentVariableIsSet("NAVELTA_PICTURE_LOG"))
    std::fprintf(stderr, "picture clock: %lld reading %lld playing %d known %d\n", (long long)position(), (long long)p.time(),
                 p.playing() ? 1 : 0, clock.knowsShownPicture(p, now) ? 1 : 0);
  // While segments loop, every switch to the spare player would want a match, each decoding up
  // to a keyframe interval beside two playing players: the reading, corrected by the lead measured
  // for that player, stands in until the player is paused. A player without one is matched.
  if (segmentsLive() && p.playing() && clock.leadOf(p)) return;
  std::optional<PictureClock::Request> request = clock.matchWanted(p, now);
  if (!request) return;
  const std::shared_ptr<FrameMatcher> matcher = clock.matcher();
  const qint64 g = generation;
  QPointer<Player> self(this);
  pictures.async([self, g, matcher, q = std::move(*request)] {
    lowerPriority();
    const FrameMatcher::Found found = matcher->find(q.thumb, q.fromMs, q.toMs, q.expectMs);
    platform::onMain([self, g, q, found] {
      if (!self || self->generation != g || !self->session.player) return;
      EnginePlayer &player = *self->session.player;
      self->session.clock.matched(q, found.ms, found.intervalMs, found.error, platform::uptime());
      logMatch("picture match", q, found, player);
    });
  });
}

void Player::measureLead(PictureClock::Request q) {
  const std::shared_ptr<FrameMatcher> matcher = session.clock.matcher();
  if (!matcher) return;
  const qint64 g = generation;
  QPointer<Player> self(this);
  pictures.async([self, g, matcher, q = std::move(q)] {
    lowerPriority();
    const FrameMatcher::Found found = matcher->find(q.thumb, q.fromMs, q.toMs, q.expectMs);
    platform::onMain([self, g, q, found] {
      if (!self || self->generation != g) return;
      // The player may have been switched in or retired meanwhile: its pictures tell which it is.
      for (EnginePlayer *player : {self->session.player.get(), self->loop.sparePlayer()}) {
        if (!player || player->frames().get() != q.source) continue;
        self->session.clock.measuredLead(*player, q, found.ms);
        logMatch("lead match", q, found, *player);
      }
    });
  });
}

// A paused jump can leave the wrong picture on the stage: after a paused reopening some demuxers
// show a picture from the start of the file, and some show no new picture at all; a step asked
// before the engine has moved shows the next picture of the old place. A picture from elsewhere is
// sent to the target once more (the input is exact now and stays paused); when nothing new shows,
// the player is stepped one frame at its new place.
void Player::repairPausedJump(double now) {
  PlaybackSession &s = session;
  PlaybackSession::PausedJumpRepair &repair = s.pausedJumpRepair;
  EnginePlayer &p = *s.player;
  const double jump = p.lastJump();
  const qint64 target = p.lastJumpTarget();
  if (jump < 0 || target < 0 || now < s.reopening.jumpUntil || !p.frames() || !p.paused()) return;
  // Asked to play and not yet playing: a step now would pause it again.
  if (p.playAskedAt() > p.pauseAskedAt()) return;
  // The segment loop pauses and moves the player itself while it waits for the spare.
  if (segmentsLive() || loop.waiting()) return;
  // Only the picture the jump landed on is repaired (a hold may let two more through before the
  // engine stands): once the player has played on from it (the user resumed and paused again), that
  // picture is long gone.
  const auto onLanding = [&] {
    int newPictures = 0;
    for (const ShownRecord &r : p.frames()->shownAfter(0))
      if (r.at >= jump && !r.repeat) ++newPictures;
    return newPictures <= 3;
  };
  // A paused reopening can also land a few frames past its target: the reader drops the first
  // pictures after the start time when they are decoded late (with many decoding threads).
  const qint64 frame = s.clock.interval();
  const bool known = s.clock.knowsShownPicture(p, now);
  const qint64 away = known ? std::llabs(s.clock.time(p, now) - target) : 0;
  const bool landedPast = jump == repair.reopened && frame > 0 && away > 5 * frame / 2;
  // A second after the jump the engine has moved; a picture still further from the target than
  // any step could have carried it is the old place's.
  constexpr qint64 kElsewhereMs = 1000;
  const bool elsewhere = now > jump + 1.0 && away > kElsewhereMs;
  if (jump != repair.sentAgain && (s.clock.strayAfter(jump) || landedPast || elsewhere) && onLanding()) {
    p.setTime(target);
    repair.sentAgain = p.lastJump();
  } else if (jump != repair.stepped && now > jump + 1.0 && p.frames()->newestShown().at < jump) {
    // Also after going to the target again: that paused seek too may show nothing.
    p.nextFrame();
    repair.stepped = jump;
  }
}

void Player::stepFrame() {
  if (!session.player) return;
  session.player->nextFrame();
  session.frameStep = {platform::uptime(), false};
}

// A step that showed no new picture within 700 ms is asked once more (at most once: in a still
// scene the stepped picture looks like the one before it and would read as nothing new).
void Player::retryFrameStep(double now) {
  PlaybackSession::FrameStep &step = session.frameStep;
  if (step.askedAt < 0) return;
  EnginePlayer &p = *session.player;
  bool shown = false;
  if (p.frames())
    for (const ShownRecord &r : p.frames()->shownAfter(0))
      if (r.at >= step.askedAt && !r.repeat) shown = true;
  if (shown || !p.paused()) {
    step = {};
    return;
  }
  if (now < step.askedAt + 0.7) return;
  if (step.retried) {
    step = {};
    return;
  }
  p.nextFrame();
  step = {now, true};
}

void Player::tickBadge(const Observed &o, bool playing) {
  unsigned w = 0, h = 0;
  if (session.player->videoSize(&w, &h)) {
    session.videoKnown = true;
    window->showBadge(resolutionBadge(int(w), int(h)), true);
    if (qEnvironmentVariableIsSet("NAVELTA_PREVIEW_AT")) {
      const qint64 g = generation;
      QPointer<Player> self(this);
      QTimer::singleShot(2000, this, [self, g] {
        if (self && self->generation == g) self->previewAtStart();
      });
    }
  } else if (playing && o.time > 1500) {
    session.videoKnown = true;
    window->showBadge(QStringLiteral("오디오"), false);
  }
}

void Player::previewAtStart() {
  if (!session.player) return;
  session.player->setPause(true);
  window->scrub->setDuration(length());
  bool ok = false;
  const double f = QLocale::c().toDouble(qEnvironmentVariable("NAVELTA_PREVIEW_AT").trimmed(), &ok);
  previewAtFraction(ok ? f : 0);
}

void Player::previewAtFraction(double f) { window->scrub->previewAtFraction(f); }

void Player::setPreviewURL(const QUrl &url) {
  if (window) window->scrub->setPreviewURL(url);
}

void Player::updateTimeline(qint64 len) {
  QList<QPair<qint64, qint64>> marks;
  marks.reserve(segmentState.segments.size());
  for (const seg::Segment &m : segmentState.segments) marks.append({m.start, m.end});
  window->showSegments(len, segmentState.a, marks, segmentState.segmentsOn);
}
