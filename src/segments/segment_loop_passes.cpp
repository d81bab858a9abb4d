// The passes of the segment loop: another pass of the same segment, and the hold between two
// passes. A repeat is a jump like any other (to the spare that stands ready at the segment's own
// start); a hold pauses the main player on its last picture and ends in the switch to the spare.
#include "segments/segment_loop.h"

#include "core/playback_session.h"
#include "platform/clock.h"
#include "segments/segment_state.h"

#include <algorithm>
#include <cstdio>

namespace {
bool seekTest() { return qEnvironmentVariableIsSet("NAVELTA_SEEK_TEST"); }
}  // namespace

// During a hold the segment it leads to; otherwise the active segment when another pass of it is
// due, -1 when the segment after it comes next.
qint64 SegmentLoop::following() const {
  if (passes.holding()) return passes.next;
  const SegmentState &st = host.segmentMarks();
  if (!seg::validIndex(st.segments, st.activeSegment)) return -1;
  return seg::anotherPassDue(passes, st.activeSegment, st.practice) ? st.activeSegment : -1;
}

void SegmentLoop::startHold(qint64 next, double now) {
  PlaybackSession &s = host.playback();
  if (!s.player) return;
  s.player->setPause(true);
  passes.phase = seg::SegmentPasses::Phase::Holding;
  passes.next = next;
  passes.until = now + double(host.segmentMarks().practice.pause) / 1000.0;
  passes.shownSeconds = 0;
  ++holds;
  if (seekTest()) {
    std::fprintf(stderr, "  @%.3f hold %lld ms before %lld\n", now, (long long)host.segmentMarks().practice.pause,
                 (long long)host.segmentMarks().segments.at(next).start);
    std::fflush(stderr);
  }
  showHold(now);
}

void SegmentLoop::showHold(double now) {
  const double left = passes.phase == seg::SegmentPasses::Phase::Holding ? passes.until - now : passes.left;
  const int seconds = seg::holdSeconds(left);
  if (seconds <= 0 || seconds == passes.shownSeconds) return;
  passes.shownSeconds = seconds;
  emit holdShown(seconds, std::max(left, 0.0));
}

void SegmentLoop::tickHold(double now) {
  if (passes.phase != seg::SegmentPasses::Phase::Holding) return;  // the user's pause: nothing runs out
  const SegmentState &st = host.segmentMarks();
  if (!seg::validIndex(st.segments, passes.next)) {
    releaseWait();
    return;
  }
  // The ready spare runs in over the hold's last moments, so that its pictures already flow when
  // it takes over at the hold's end (see spareRunInDue).
  const double rate = host.rate() > 0 ? host.rate() : 1.0;
  const bool ready = spare && spare->segment == passes.next && spare->target == st.segments.at(passes.next).start &&
                     spare->phase == seg::SpareReady;
  if (ready && spare->runInSince == 0 && now >= passes.until - double(seg::kSpareRunInMs) / 1000.0)
    runInSpare(now, qint64(std::max(0.0, passes.until - now) * 1000.0 * rate));
  if (now < passes.until) {
    showHold(now);
    return;
  }
  endHold();
}

// The next pass starts: by the switch to the spare when it stands ready, by waiting for it when it
// is about to be, by a seek otherwise.
void SegmentLoop::endHold() {
  const qint64 next = passes.next;
  const SegmentState &st = host.segmentMarks();
  PlaybackSession &s = host.playback();
  if (!s.player || !seg::validIndex(st.segments, next)) {
    releaseWait();
    return;
  }
  const bool matches = spare && spare->segment == next && spare->target == st.segments.at(next).start;
  seg::EnforceAction action = seg::EnforceAction::Seek;
  if (matches && spare->phase == seg::SpareReady) action = seg::EnforceAction::Swap;
  else if (matches && (spare->phase == seg::SpareOpening || spare->phase == seg::SpareApproaching))
    action = seg::EnforceAction::WaitForSpare;
  if (seekTest()) {
    const char *mode = action == seg::EnforceAction::Swap ? "swap"
                       : action == seg::EnforceAction::WaitForSpare ? "wait" : "seek";
    std::fprintf(stderr, "  @%.3f hold ends -> %lld (%s)\n", platform::uptime(), (long long)st.segments.at(next).start,
                 mode);
    std::fflush(stderr);
  }
  switch (action) {
    case seg::EnforceAction::Swap:
      passes.phase = seg::SegmentPasses::Phase::Playing;
      swapToSpare();
      break;
    case seg::EnforceAction::WaitForSpare:
      passes.phase = seg::SegmentPasses::Phase::Playing;
      ++waits;
      waitForSpare(next);  // the main player stays paused on its picture meanwhile
      break;
    default:
      ++seeks;
      // The seek ends the hold itself and knows the pause was not the user's (a reopening in the
      // other input mode then plays on); the release after it covers a seek that did not.
      loopSeek(next);
      releaseWait();
      break;
  }
}

void SegmentLoop::toggleHold() {
  const double now = platform::uptime();
  if (passes.phase == seg::SegmentPasses::Phase::Holding) {
    passes.phase = seg::SegmentPasses::Phase::HoldPaused;
    passes.left = std::max(0.0, passes.until - now);
    // A spare that began its run-in goes back to its place and stands ready again.
    if (spare && spare->runInSince > 0) {
      matchRate(*spare->player, seg::spareApproachRate(host.rate()));
      aimSpare(false);
    }
  } else if (passes.phase == seg::SegmentPasses::Phase::HoldPaused) {
    passes.phase = seg::SegmentPasses::Phase::Holding;
    passes.until = now + passes.left;
    passes.shownSeconds = 0;
    showHold(now);
  }
}
