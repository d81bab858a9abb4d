// Moving the playback position: seeks in the current input mode, reopening in the other mode.
#include "core/formats.h"
#include "app/player.h"
#include "core/ts_index.h"
#include "core/video_frames.h"
#include "segments/plain_cut_start.h"
#include "platform/clock.h"
#include "ui/player_window.h"

#include <algorithm>
#include <cstdio>

void Player::seekFast(qint64 t, bool fast) {
  PlaybackSession &s = session;
  if (!s.player || playlist.index < 0) return;
  EnginePlayer &p = *s.player;
  // A wait for the spare player paused the player; that pause is not the user's, and the engine
  // still reports it for a moment after the resume.
  const bool heldForSpare = loop.releaseWait();
  loop.abandonLoopTarget();
  const double now = platform::uptime();
  const int state = p.state();
  if (state != libvlc_Playing && state != libvlc_Paused) {
    if (now < s.reopening.jumpUntil) {
      s.reopening.jumpTarget = std::max<qint64>(t, 0);
      s.restore = s.reopening.jumpTarget;
    }
    return;
  }
  if (!p.seekable()) return;
  const qint64 len = length();
  t = std::min(t, len - 1);
  t = std::max<qint64>(t, 0);
  s.landing = {};
  ++seeksAsked;
  if (s.ts || fast == p.fastInput()) {
    if (fast && !s.ts) jumpToKeyframeBefore(t);
    else p.setTime(t);
    return;
  }

  // The input mode is fixed when the media object is made: reopen in the other mode at t.
  reopen(t, fast, state == libvlc_Paused && !heldForSpare);
}

void Player::reopen(qint64 t, bool fast, bool wasPaused) {
  PlaybackSession &s = session;
  EnginePlayer &p = *s.player;
  const qint64 len = length();
  const double now = platform::uptime();
  s.reopening.keepAudio = p.audioTrack();
  s.reopening.keepSpu = p.subtitleTrack();
  VlcMedia media = mediaFor(playlist.files.at(playlist.index), fast, t);
  if (!media) {
    p.setTime(t);
    return;
  }
  if (wasPaused && !p.muted()) {
    p.setMute(true);
    s.reopening.unmuteAfter = true;
  }
  p.setMedia(media.get(), fast);
  p.noteJumpTarget(t);
  s.pausedJumpRepair.reopened = p.lastJump();
  media.reset();
  s.reopening.tracksPending = true;
  s.reopening.heldPaused = wasPaused;
  s.reopening.pauseAsked = false;
  s.reopening.heldLength = len;
  s.reopening.jumpTarget = t;
  s.reopening.jumpUntil = now + 2.0;
  p.play();
  p.setRate(speed);
  // Stopped at its first picture; the next tick would come too late. (The engine's own
  // start-paused keeps most demuxers from reaching the start time and leaves the reading at 0.)
  if (wasPaused) armReopenHold();
}

// The engine's own fast seeking misses keyframes: in Matroska with a sound track it lands one or
// two keyframes early (10 s GOPs, target 32 s: at 20 s), in MP4 without one likewise. FFmpeg reads
// the container's index; an exact seek to the keyframe it names costs no more than a fast one,
// since decoding starts right there.
void Player::jumpToKeyframeBefore(qint64 t) {
  constexpr qint64 kFarthestKeyframeMs = 30000;
  const qint64 g = generation;
  const quint64 asked = seeksAsked;
  const EnginePlayer *player = session.player.get();
  const QString path = playlist.files.at(playlist.index).toLocalFile();
  keyframes.async([this, g, asked, player, path, t] {
    const qint64 key = plainCutStarts(path, {t}).value(0, -1);
    QMetaObject::invokeMethod(
        this,
        [this, g, asked, player, t, key] {
          if (generation != g || seeksAsked != asked || session.player.get() != player) return;
          // A keyframe further back than the index of a transport stream reaches is no nearby
          // one (a file with one keyframe at its start): then the target itself.
          session.player->setTime(key >= 0 && t - key <= kFarthestKeyframeMs ? key : t);
        },
        Qt::QueuedConnection);
  });
}

// The hold belongs to the player that was reopened: by the time its picture comes, another file
// may be loaded or the spare may have taken over, and the hold must not pause that one.
void Player::armReopenHold() {
  EnginePlayer *reopened = session.player.get();
  if (!reopened || !reopened->frames()) return;
  const qint64 g = generation;
  reopened->frames()->onNextPicture([this, g, reopened] {
    QMetaObject::invokeMethod(
        this,
        [this, g, reopened] {
          if (generation == g && session.player.get() == reopened) holdReopenedPicture();
        },
        Qt::QueuedConnection);
  });
}

bool Player::keyframeJump(qint64 t, qint64 after, qint64 before) {
  PlaybackSession &s = session;
  if (!s.ts || !s.player || segmentsLive()) return false;
  EnginePlayer &p = *s.player;
  const int state = p.state();
  if (state != libvlc_Playing && state != libvlc_Paused) return false;
  qint64 offset = 0, time = 0;
  if (!s.ts->keyframeNear(t, after, before, &offset, &time)) return false;
  const qint64 readingBefore = p.time();
  p.setPosition(s.ts->positionForOffset(offset));
  p.noteJumpTarget(time);  // the keyframe's own time, not the byte fraction's estimate
  if (qEnvironmentVariableIsSet("NAVELTA_SEEK_TEST"))
    std::fprintf(stderr, "  keyframe at %lld for %lld\n", (long long)time, (long long)t);
  if (state == libvlc_Paused) {
    s.landing = PlaybackSession::Landing::paused(time);
    // Show the keyframe's picture: step one frame once the engine has moved there. A step asked
    // before its reading has left the old place would show the old place's next picture, so the
    // reading is watched (a slow machine takes longer). After 0.6 s the step is asked anyway, so
    // that its picture comes before the repair looks for one (repairPausedJump, a second after).
    stepAfterPausedMove(readingBefore, 15);
  } else {
    s.landing = PlaybackSession::Landing::playing(time, platform::uptime() + 0.45);
  }
  return true;
}

void Player::stepAfterPausedMove(qint64 readingBefore, int triesLeft) {
  const qint64 g = generation;
  const EnginePlayer *player = session.player.get();
  const double jump = player->lastJump();
  QTimer::singleShot(40, this, [this, g, player, jump, readingBefore, triesLeft] {
    // A later jump has its own step.
    if (generation != g || session.player.get() != player || player->lastJump() != jump) return;
    EnginePlayer &mp = *session.player;
    if (!mp.paused()) return;
    if (mp.time() == readingBefore && triesLeft > 1) stepAfterPausedMove(readingBefore, triesLeft - 1);
    else mp.nextFrame();
  });
}

void Player::step(qint64 d) {
  if (!session.player) return;
  const qint64 p = position();
  if (keyframeJump(p + d, d > 0 ? p + 500 : -1, d < 0 ? p - 500 : -1)) return;
  seek(p + d);
}

void Player::seekSlider() {
  const qint64 len = length();
  const qint64 target = qint64(double(len) * window->scrubFraction());
  if (window->scrubbing()) {
    // Only a preview while the mouse is down; the jump happens on release.
    window->showTimes(target, len);
    previewAtFraction(window->scrubFraction());
    return;
  }
  jump(target);
}

void Player::toggle() {
  PlaybackSession &s = session;
  if (!s.player) {
    if (playlist.index < 0) openFiles();
    else load(playlist.index);
    return;
  }
  const int state = s.player->state();
  if (loop.holding() || loop.holdPaused()) {
    loop.toggleHold();  // the hold between two passes pauses and goes on
  } else if (loop.waiting()) {
    loop.cancelWait();
  } else if (state == libvlc_Ended || state == libvlc_Error) {
    load(playlist.index);
  } else if (platform::uptime() < s.reopening.jumpUntil) {
    s.reopening.heldPaused = !s.reopening.heldPaused;
  } else {
    s.player->togglePause();
  }
  activity();
}

void Player::jump(qint64 t) {
  if (keyframeJump(t, -1, -1)) return;
  bool fast = false;
  if (session.player) {
    bool open = false;
    if (platform::uptime() < session.reopening.jumpUntil) open = !session.reopening.heldPaused;
    else open = session.player->playing();
    if (open) fast = !(segmentState.segmentsOn && !segmentState.segments.isEmpty());
  }
  seekFast(t, fast);
}
