// The current file's segments: marking, clearing, toggling, and their stored form.
#include "core/formats.h"
#include "app/player.h"
#include "core/video_frames.h"
#include "app/player_loop_host.h"
#include "ui/video_surface.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ui/player_window.h"

#include <QApplication>

void Player::beep() { QApplication::beep(); }

// The loop gets references to the player's own session and marks, not copies, so a change made on
// either side is seen by the other at once.
PlaybackSession &PlayerLoopHost::playback() { return owner.session; }
SegmentState &PlayerLoopHost::segmentMarks() { return owner.segmentState; }
QUrl PlayerLoopHost::currentFile() const { return owner.playlist.index >= 0 ? owner.playlist.current() : QUrl(); }
double PlayerLoopHost::rate() const { return owner.speed; }
// Without a window there is no slider to read, and 100 stands in.
int PlayerLoopHost::volume() const { return owner.window ? owner.window->volume->value() : 100; }
VlcMedia PlayerLoopHost::mediaFor(const QUrl &url, bool fast, qint64 start) { return owner.mediaFor(url, fast, start); }
void PlayerLoopHost::seekMain(qint64 t) { owner.seek(t); }
void PlayerLoopHost::retirePlayer(std::unique_ptr<EnginePlayer> player) { owner.retire(std::move(player)); }

void PlayerLoopHost::showOnSpareView(EnginePlayer &spare) {
  if (qEnvironmentVariableIsSet("NAVELTA_FRAME_LOG")) {
    owner.installFrameLog(spare);
  } else {
    // The frames object has to be attached first, since the next two statements reach it through
    // the spare.
    spare.attachFrames(std::make_shared<VideoFrames>());
    spare.frames()->setVideoSize(owner.session.videoSize);
    if (owner.window) owner.window->spareSurface->setSource(spare.frames());
  }
}

void PlayerLoopHost::measureLead(PictureClock::Request request) { owner.measureLead(std::move(request)); }

void PlayerLoopHost::clearSpareView() {
  if (owner.window) owner.window->spareSurface->setSource(nullptr);
}

// The opacities are set before the pointers are swapped, while the names still mean the old roles.
// With A as surface and B as spareSurface, B becomes opaque and A transparent, then surface names
// B. Swapped first, the same two lines would hide the new picture.
void PlayerLoopHost::exchangeViews() {
  if (PlayerWindow *w = owner.window) {
    w->spareSurface->setOpacity(1.0);
    w->surface->setOpacity(0.0);
    std::swap(w->surface, w->spareSurface);
  }
  owner.followFrameLog();
}

// Replaces the list, the switch and the practice settings together. The key and the remember flag
// are read from fileMemory, so they must already belong to the file being loaded.
void Player::loadSegments(const QVariantList &record) {
  const seg::LoadedSegments loaded =
      seg::readSegments(platform::Settings::shared(), fileMemory.key, fileMemory.remember, record);
  segmentState.segments = loaded.segments;
  segmentState.segmentsOn = loaded.on;
  segmentState.practice = loaded.practice;
  updateLoopButton();
}

// Neither the pending start nor the active index is written, so an unfinished mark is not kept
// with the file.
void Player::saveSegments() {
  seg::writeSegments(platform::Settings::shared(), fileMemory.key, fileMemory.remember, segmentState.segments,
                     segmentState.segmentsOn, segmentState.practice);
}


// The earlier start is not consulted, so a second accepted mark simply replaces the first. Without
// a player the command is refused silently; the beep is for a refused position.
void Player::markA() {
  EnginePlayer *player = session.player.get();
  const qint64 time = player ? position() : -1;
  const seg::MarkAResult r = seg::decideMarkA(player != nullptr, time);
  if (!r.accepted) {
    if (player) beep();
    return;
  }
  segmentState.a = r.a;
  ensureSegmentClock();
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}

// A refused end leaves the pending start in place, so another end can be tried. An accepted one
// uses it up and switches the segments on.
void Player::markB() {
  const qint64 t = session.player ? position() : -1;
  const seg::MarkBResult r = seg::decideMarkB(segmentState.segments, segmentState.a, t, length());
  if (r.outcome != seg::MarkBOutcome::Added) {
    beep();
    return;
  }
  segmentState.segments = r.segments;
  segmentState.a = -1;
  segmentState.segmentsOn = true;
  // The old index counted places in the previous list and may name another segment in the new one.
  segmentState.activeSegment = -1;
  saveSegments();
  updateLoopButton();
  // This index counts in the new list, so it is used only after that list is stored.
  if (r.containing >= 0) {
    segmentState.activeSegment = r.containing;
    loop.markClosed(r.containing, segmentState.segments.at(r.containing).start);
  }
  toast(r.toast.text, r.toast.seconds);
  activity();
  window->lastActivity += seg::kMarkBExtraActivity;
}

// Works in stages: dropping a pending start changes nothing that is stored, so only the removal of
// the whole list retires the spare and saves.
void Player::clear() {
  const seg::ClearResult r = seg::decideClear(segmentState.a, segmentState.segments);
  if (r.outcome == seg::ClearOutcome::Nothing) return;
  segmentState.a = r.a;
  if (r.outcome == seg::ClearOutcome::AllRemoved) {
    segmentState.segments = r.segments;
    segmentState.activeSegment = -1;
    retireSpare();
    saveSegments();
  }
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}

void Player::toggleSegments() {
  const seg::ToggleResult r = seg::decideToggle(segmentState.segments, segmentState.segmentsOn);
  if (!r.accepted) {
    beep();
    return;
  }
  segmentState.segmentsOn = r.on;
  // The active index and the spare belong to the mode being left, so both are dropped; the list
  // itself stays.
  segmentState.activeSegment = -1;
  retireSpare();
  saveSegments();
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}

// The index may come from a menu built earlier, so it is checked before use. The segment is made
// active before the seek to its start.
void Player::jumpSegment(qint64 i) {
  if (!seg::validIndex(segmentState.segments, i)) return;
  segmentState.activeSegment = i;
  seek(segmentState.segments.at(i).start);
  holdLoopAt(segmentState.segments.at(i).start);
}

void Player::removeSegment(qint64 i) {
  const seg::RemoveResult r = seg::decideRemove(segmentState.segments, i);
  if (!r.accepted) return;
  segmentState.segments = r.segments;
  // Removing index 1 of three moves the old index 2 down to 1, so a kept index could point at the
  // wrong segment.
  segmentState.activeSegment = -1;
  saveSegments();
  updateLoopButton();
  toast(r.toast.text, r.toast.seconds);
}
