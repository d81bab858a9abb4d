#pragma once
#include "segments/segment_rules.h"

#include <QtGlobal>

// Practising with segments: each segment plays a number of passes before the next, and between
// two passes the last picture may be held, silent, for a while. These decisions need neither the
// engine nor a widget; SegmentLoop keeps the state and applies them.
namespace seg {

inline constexpr char kHoldText[] = "쉬는 중 %1초";  // the toast while the picture is held

// Where the loop stands in the passes: which pass of which segment plays, or the hold between two.
struct SegmentPasses {
  enum class Phase {
    Playing,     // a pass plays
    Holding,     // the last picture is held until `until`; then the pass of `next` starts
    HoldPaused,  // the user paused during the hold; `left` of it remains
  };
  Phase phase = Phase::Playing;
  qint64 segment = -1;  // the segment whose passes are counted
  int pass = 1;         // its pass that plays, from 1
  qint64 next = -1;     // in a hold: the segment of the next pass
  double until = 0;     // Holding: when the hold ends (uptime seconds)
  double left = 0;      // HoldPaused: seconds of the hold that remain
  int shownSeconds = 0;  // the whole seconds the hold's toast shows

  bool holding() const { return phase != Phase::Playing; }
};

// Whether `active` gets another pass when its end is reached: its passes so far fall short of the
// repeat count ("계속": always). Passes of another segment than the counted one start from 1.
bool anotherPassDue(const SegmentPasses &p, qint64 active, const Practice &practice);
// A segment's end sent playback from `active` to `next`: the next pass of the same segment, or the
// first pass of another.
void countPass(SegmentPasses &p, qint64 active, qint64 next);
// The seconds the hold's toast shows for `left` seconds of it: whole seconds, rounded up.
int holdSeconds(double left);

}  // namespace seg
