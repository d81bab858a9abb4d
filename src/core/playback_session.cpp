/*
 * Works out the length and position to show, falling back on held values, jump targets and the
 * index while the engine cannot answer.
 */
#include "core/playback_session.h"

qint64 PlaybackSession::length(double now) const {
  if (player) {
    const qint64 len = player->length();
    if (len > 0) return len;
  }
  if (ts) return ts->duration();
  if (now < jumpUntil) return heldLength;
  return player ? player->length() : 0;
}

qint64 PlaybackSession::position(double now) const {
  if (now < jumpUntil) return jumpTarget;
  if (!player) return 0;
  if (now < settleUntil && !clock.knowsShownPicture(*player, now)) return settleTarget;
  return clock.time(*player, now);
}
