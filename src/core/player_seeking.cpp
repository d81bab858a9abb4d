// Moving the playback position: seeks in the current input mode, reopening in the other mode.
#include "core/formats.h"
#include "core/player.h"
#include "core/ts_index.h"
#include "platform/clock.h"

#include <QLabel>
#include <cstdio>

#include <algorithm>

// Seeks in place when the input mode already fits, otherwise swaps in new media that starts at t
// and leaves tick to restore tracks, pause and sound.
void Player::seekFast(qint64 t, bool fast) {
  if (!player || index < 0) return;
  libvlc_media_player_t *p = player->handle();
  if (swapWaitUntil > 0) {
    swapWaitUntil = 0;
    libvlc_media_player_set_pause(p, 0);
  }
  loopTarget = -1;
  const double now = platform::uptime();
  const int state = int(libvlc_media_player_get_state(p));
  // The engine cannot seek in this state. During a reopening the newest target is stored instead,
  // and tick seeks to it through restore once the media is active.
  if (state != libvlc_Playing && state != libvlc_Paused) {
    if (now < jumpUntil) {
      jumpTarget = std::max<qint64>(t, 0);
      restore = jumpTarget;
    }
    return;
  }
  if (!libvlc_media_player_is_seekable(p)) return;
  const qint64 len = length();
  t = std::min(t, len - 1);
  // The lower bound is applied last: with a length of 0 the line above gives -1, and this turns it
  // into 0.
  t = std::max<qint64>(t, 0);
  settleUntil = 0;
  // With a transport stream index the mode makes no difference, so such files are not reopened
  // here.
  if (ts || fast == fastInput) {
    libvlc_media_player_set_time(p, t);
    return;
  }

  // The input mode is fixed when the media object is made: reopen in the other mode at t.
  const bool wasPaused = state == libvlc_Paused;
  // New media starts with its own track choice; tick compares these ids with it and puts them
  // back.
  keepAudio = libvlc_audio_get_track(p);
  keepSpu = libvlc_video_get_spu(p);
  VlcMedia media = mediaFor(files.at(index), fast, t);
  if (!media) {
    libvlc_media_player_set_time(p, t);
    return;
  }
  // The new media must play briefly before it can be paused, so it is muted meanwhile. The flag is
  // set only if sound was on, which keeps an existing mute in place.
  if (wasPaused && libvlc_audio_get_mute(p) != 1) {
    libvlc_audio_set_mute(p, 1);
    unmuteAfter = true;
  }
  libvlc_media_player_set_media(p, media.get());
  media.reset();
  fastInput = fast;
  tracksPending = true;
  heldPaused = wasPaused;
  heldLength = len;
  jumpTarget = t;
  // For up to two seconds position() reports jumpTarget; tick closes the window sooner when the
  // new media delivers a time.
  jumpUntil = now + 2.0;
  libvlc_media_player_play(p);
  libvlc_media_player_set_rate(p, speed);
}

// Returns false before touching the engine or the settle state, so callers can fall back to an
// ordinary seek.
bool Player::keyframeJump(qint64 t, qint64 after, qint64 before) {
  if (!ts || !player || segmentsLive()) return false;
  libvlc_media_player_t *p = player->handle();
  const int state = int(libvlc_media_player_get_state(p));
  if (state != libvlc_Playing && state != libvlc_Paused) return false;
  qint64 offset = 0, time = 0;
  if (!ts->keyframeNear(t, after, before, &offset, &time)) return false;
  libvlc_media_player_set_position(p, ts->positionForOffset(offset));
  if (qEnvironmentVariableIsSet("NAVELTA_SEEK_TEST"))
    std::fprintf(stderr, "  keyframe at %lld for %lld\n", (long long)time, (long long)t);
  // The keyframe's own time is reported, not the requested one. Playing, it holds for 0.45
  // seconds; paused, until tick sees another state.
  settleTarget = time;
  if (state == libvlc_Paused) {
    settleUntil = DBL_MAX;
    // Show the keyframe's picture: step one frame once the engine has moved there.
    const qint64 g = generation;
    QPointer<Player> self(this);
    QTimer::singleShot(80, this, [self, g] {
      // The player may have been destroyed or another item loaded within the 80 ms.
      if (!self || self->generation != g || !self->player) return;
      libvlc_media_player_t *mp = self->player->handle();
      if (libvlc_media_player_get_state(mp) == libvlc_Paused) libvlc_media_player_next_frame(mp);
    });
  } else {
    settleUntil = platform::uptime() + 0.45;
  }
  return true;
}

void Player::step(qint64 d) {
  if (!player) return;
  const qint64 p = position();
  // A step must make progress: from 60000, +5000 accepts only keyframes after 60500, and -5000
  // only those before 59500. Here -1 means no limit.
  if (keyframeJump(p + d, d > 0 ? p + 500 : -1, d < 0 ? p - 500 : -1)) return;
  seek(p + d);
}

void Player::seekSlider() {
  const qint64 len = length();
  const qint64 target = qint64(double(len) * scrubFraction());
  if (scrubbing()) {
    // Only a preview while the mouse is down; the jump happens on release.
    elapsed->setText(timeText(target));
    remain->setText("-" + timeText(len - target));
    previewAtFraction(scrubFraction());
    return;
  }
  jump(target);
}

// The order matters: a pending swap is only cancelled, a finished or failed item is loaded again,
// and during a reopening just the wanted pause state flips, for tick to apply.
void Player::toggle() {
  if (!player) {
    if (index < 0) openFiles();
    else load(index);
    return;
  }
  libvlc_media_player_t *p = player->handle();
  const int state = int(libvlc_media_player_get_state(p));
  if (swapWaitUntil > 0) {
    swapWaitUntil = 0;
  } else if (state == libvlc_Ended || state == libvlc_Error) {
    load(index);
  } else if (platform::uptime() < jumpUntil) {
    heldPaused = !heldPaused;
  } else {
    libvlc_media_player_pause(p);
  }
  activity();
}

void Player::jump(qint64 t) {
  if (keyframeJump(t, -1, -1)) return;
  bool fast = false;
  if (player) {
    bool open = false;
    if (platform::uptime() < jumpUntil) open = !heldPaused;
    else open = libvlc_media_player_get_state(player->handle()) == libvlc_Playing;
    // Fast input is chosen only for playback that is running, or will be after the reopening, and
    // not while segments are in force.
    if (open) fast = !(segmentsOn && !segments.isEmpty());
  }
  seekFast(t, fast);
}
