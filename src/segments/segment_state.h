#pragma once
#include "segments/segment_rules.h"

// The loaded file's segments, whether playback keeps to them, how they are practised, the pending
// start mark and the segment being played.
struct SegmentState {
  seg::SegmentList segments;
  bool segmentsOn = false;
  seg::Practice practice;  // stored with the segments
  qint64 a = -1;              // start mark, -1 none
  qint64 activeSegment = -1;  // -1 none

  bool live() const { return seg::segmentsLive(segmentsOn, segments); }
};
