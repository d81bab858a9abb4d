// The current file's segments: marking, clearing, toggling, and their stored form.
#include "core/formats.h"
#include "core/player.h"
#include "platform/clock.h"
#include "platform/settings.h"

#include <QApplication>

void Player::beep() { QApplication::beep(); }

// Uses the same store, key and remember flag as saveSegments, so the two must stay in step.
void Player::loadSegments(const QVariantList &record) {
  const seg::LoadedSegments loaded = seg::readSegments(platform::Settings::shared(), key, remember, record);
  segments = loaded.segments;
  segmentsOn = loaded.on;
  updateLoopButton();
}

void Player::saveSegments() { seg::writeSegments(platform::Settings::shared(), key, remember, segments, segmentsOn); }


// Without a player the time is -1 and a refusal stays silent; with one, a refusal beeps. Nothing
// is saved here, because an A point alone is not yet a segment.
void Player::markA() {
  const qint64 time = player ? libvlc_media_player_get_time(player->handle()) : -1;
  const seg::MarkAResult r = seg::decideMarkA(player != nullptr, time);
  if (!r.accepted) {
    if (player) beep();
    return;
  }
  a = r.a;
  ensureSegmentClock();
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}

void Player::markB() {
  const qint64 t = player ? libvlc_media_player_get_time(player->handle()) : -1;
  const seg::MarkBResult r = seg::decideMarkB(segments, a, t, length());
  if (r.outcome != seg::MarkBOutcome::Added) {
    beep();
    return;
  }
  segments = r.segments;
  a = -1;
  segmentsOn = true;
  // This index belonged to the old list. It is dropped before r.containing, which indexes the new
  // list, may take its place.
  activeSegment = -1;
  saveSegments();
  updateLoopButton();
  if (r.containing >= 0) {
    activeSegment = r.containing;
    loopTarget = -1;
    // A spare at -2 whose target equals this segment's start receives its index; any other
    // spareSegment value stays as it is.
    if (spareSegment == -2 && segments.at(r.containing).start == spareTarget) spareSegment = r.containing;
  }
  toast(r.toast.text, r.toast.seconds);
  activity();
  lastActivity += seg::kMarkBExtraActivity;
}

// The A point follows the result whenever something was cleared, while the list is replaced and
// saved only for AllRemoved.
void Player::clear() {
  const seg::ClearResult r = seg::decideClear(a, segments);
  if (r.outcome == seg::ClearOutcome::Nothing) return;
  a = r.a;
  if (r.outcome == seg::ClearOutcome::AllRemoved) {
    segments = r.segments;
    activeSegment = -1;
    retireSpare();
    saveSegments();
  }
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}

void Player::toggleSegments() {
  const seg::ToggleResult r = seg::decideToggle(segments, segmentsOn);
  if (!r.accepted) {
    beep();
    return;
  }
  segmentsOn = r.on;
  activeSegment = -1;
  retireSpare();
  saveSegments();
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}

void Player::jumpSegment(qint64 i) {
  // Guards the at() calls below, which need an index inside the list.
  if (!seg::validIndex(segments, i)) return;
  activeSegment = i;
  seek(segments.at(i).start);
  holdLoopAt(segments.at(i).start);
}

void Player::removeSegment(qint64 i) {
  const seg::RemoveResult r = seg::decideRemove(segments, i);
  if (!r.accepted) return;
  segments = r.segments;
  // An index kept from the longer list could now name another segment, or none.
  activeSegment = -1;
  saveSegments();
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}
