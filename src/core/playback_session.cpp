#include "core/playback_session.h"

#include <algorithm>

namespace {

// No media file plays for a year. An engine length beyond that is no length but a difference of
// timestamps gone negative: a transport stream whose timestamps jump back reads as about 2^64 µs.
constexpr qint64 kLongestPlausibleMs = 366LL * 24 * 3600 * 1000;

}  // namespace

qint64 PlaybackSession::length(double now) const {
  if (player) {
    qint64 len = player->length();
    // The index's length of such a stream is as unreliable (its last timestamp lies before its
    // first), so what has played so far stands in where it is longer: the position stays inside
    // the file, and the end is found by playing there.
    if (len > kLongestPlausibleMs) len = std::max({ts ? ts->duration() : 0, player->time(), position(now)});
    if (endedAt > 0 && (len <= 0 || len > endedAt)) return endedAt;
    if (len > 0) return len;
  }
  if (ts) return ts->duration();
  if (now < reopening.jumpUntil) return reopening.heldLength;
  return player ? std::min(player->length(), qint64(0)) : 0;
}

qint64 PlaybackSession::position(double now) const {
  if (now < reopening.jumpUntil) return reopening.jumpTarget;
  if (!player) return 0;
  if (landing.active(now) && !clock.knowsShownPicture(*player, now)) return landing.target;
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
