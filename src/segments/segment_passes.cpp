/*
 * Decides from the pass counter whether a segment plays again, where a repeat count of 0 never
 * runs out.
 */
#include "segments/segment_passes.h"

#include <cmath>

namespace seg {

bool anotherPassDue(const SegmentPasses &p, qint64 active, const Practice &practice) {
  if (active < 0) return false;
  if (practice.repeat == 0) return true;
  const int pass = p.segment == active ? p.pass : 1;
  return pass < practice.repeat;
}

void countPass(SegmentPasses &p, qint64 active, qint64 next) {
  if (next == active && p.segment == active) {
    ++p.pass;
  } else {
    p.segment = next;
    // A repeat of a segment not counted yet is already its second pass.
    p.pass = next == active ? 2 : 1;
  }
}

// The small allowance keeps 3.0000001 s from showing as 4.
int holdSeconds(double left) { return left <= 0 ? 0 : int(std::ceil(left - 1e-6)); }

}  // namespace seg
