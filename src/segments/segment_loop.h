#pragma once
#include "core/engine.h"

#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <limits>
#include <memory>

class Player;

// Playing only the segments: the 25 ms segment clock, the jump decisions and the spare player.
// The spare is a second engine player on the same file that waits, paused and muted on a hidden
// video view, at the next segment's start; at a segment's end the two players trade places, so
// the jump shows no stall. After each exchange the former main player becomes the spare for the
// following segment: in steady looping no new engine player is made.
class SegmentLoop : public QObject {
  Q_OBJECT
 public:
  explicit SegmentLoop(Player &player);
  ~SegmentLoop() override;

  void ensureSegmentClock();
  void segmentTick();
  void enforceSegments(qint64 t);
  void loopSeek(qint64 i);
  void holdLoopAt(qint64 t);
  void prepareSpare();
  void aimSpare(bool fresh);
  void swapToSpare();
  // Starts the ready spare, still hidden, just before the end it takes over at.
  void runInSpare(double now);
  void retireSpare();
  void updateLoopButton();
  void loopMenu();

  bool clockRunning() const { return segmentClock.isActive(); }
  EnginePlayer *sparePlayer() const { return spare.get(); }

  static constexpr qint64 kNone = std::numeric_limits<qint64>::min();

  qint64 loopTarget = -1;
  double loopHoldUntil = 0;
  qint64 jumpRequest = -1;  // the engine time the jump in progress asked for, or its answer to a position
  double swapWaitUntil = 0;
  qint64 mainSeen = 0;
  double mainSeenAt = 0;

  qint64 spareSegment = -1;  // -2: prepared at the pending start mark
  qint64 spareTarget = 0;
  qint64 spareFrom = 0;
  qint64 spareStale = kNone;
  qint64 spareEcho = kNone;  // the engine's answer to a position, before it moved there
  int sparePhase = 0;
  double spareSince = 0;
  qint64 spareSeen = 0;
  double spareSeenAt = 0;
  quint64 sparePicturesAtAim = 0;  // pictures the spare had shown when it was last aimed
  bool spareByPosition = false;    // aimed at a keyframe through the stream index
  bool spareLanded = false;        // a reading since the last aim was taken
  qint64 spareLandingLead = 0;     // how far the engine's time ran ahead of a keyframe it was aimed at
  double runInSince = 0;     // when the ready spare started playing ahead of the swap; 0: it did not
  double aimNotBefore = 0;   // after a swap: when the former main player may be aimed again
  quint64 sparesCreated = 0;  // engine players made for the spare (diagnostics and tests)
  quint64 swaps = 0;

 private:
  void discardSpare();
  void markSpareReady(qint64 t);
  bool aimSpareEarlier(qint64 t);
  void aimAtKeyframe(qint64 before);
  quint64 sparePictures() const;
  bool newSpare(qint64 target);

  Player &owner;
  QTimer segmentClock;
  std::unique_ptr<EnginePlayer> spare;
};
