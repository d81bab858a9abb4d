#include "core/playback_session.h"

qint64 PlaybackSession::length(double now) const {
  if (player) {
    const qint64 len = player->length();
    if (endedAt > 0 && (len <= 0 || len > endedAt)) return endedAt;
    if (len > 0) return len;
  }
  if (ts) return ts->duration();
  if (now < reopening.jumpUntil) return reopening.heldLength;
  return player ? player->length() : 0;
}

qint64 PlaybackSession::position(double now) const {
  if (now < reopening.jumpUntil) return reopening.jumpTarget;
  if (!player) return 0;
  if (now < settleUntil && !clock.knowsShownPicture(*player, now)) return settleTarget;
  const qint64 t = clock.time(*player, now);
  // A hold is a correction of at most a second and a half; anything further back is not a
  // stand-in taken back, and is shown as it is.
  constexpr qint64 kLongestHoldMs = 1500;
  if (!player->playing()) {
    held = {};
  } else if (held.jump == player->lastJump() && t < held.ms && held.ms - t <= kLongestHoldMs) {
    return held.ms;
  } else {
    held = {t, player->lastJump()};
  }
  return t;
}
