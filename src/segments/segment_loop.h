#pragma once
#include <QObject>
#include <QtGlobal>

class Player;

// Playing only the segments: the segment clock, the loop target and the spare player that makes
// the jump from one segment to the next seamless.
class SegmentLoop : public QObject {
  Q_OBJECT
 public:
  explicit SegmentLoop(Player &player) : owner(player) {}

  void ensureSegmentClock() {}
  void enforceSegments(qint64) {}
  void holdLoopAt(qint64) {}
  void retireSpare() {}
  void updateLoopButton() {}

  qint64 loopTarget = -1;
  qint64 spareSegment = -1;  // -2: a spare prepared at the pending start mark
  qint64 spareTarget = -1;
  double swapWaitUntil = 0;

 private:
  Player &owner;
};
