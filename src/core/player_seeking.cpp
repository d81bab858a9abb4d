// Moving the playback position: seeks in the current input mode, reopening in the other mode.
#include "core/player.h"
#include "platform/clock.h"

#include <algorithm>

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
  t = std::max<qint64>(t, 0);
  settleUntil = 0;
  if (ts || fast == fastInput) {
    libvlc_media_player_set_time(p, t);
    return;
  }

  // The input mode is fixed when the media object is made: reopen in the other mode at t.
  const bool wasPaused = state == libvlc_Paused;
  keepAudio = libvlc_audio_get_track(p);
  keepSpu = libvlc_video_get_spu(p);
  VlcMedia media = mediaFor(files.at(index), fast, t);
  if (!media) {
    libvlc_media_player_set_time(p, t);
    return;
  }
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
  jumpUntil = now + 2.0;
  libvlc_media_player_play(p);
  libvlc_media_player_set_rate(p, speed);
}

bool Player::keyframeJump(qint64, qint64, qint64) {
  // Keyframe jumps need the transport-stream index.
  return false;
}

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
    if (open) fast = !(segmentsOn && !segments.isEmpty());
  }
  seekFast(t, fast);
}
