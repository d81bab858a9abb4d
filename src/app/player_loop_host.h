#pragma once
#include "segments/segment_loop.h"

class Player;

// The segment loop's way into the Player: the main engine player and its view, the segment
// state, the speed, the volume, seeking and the retirement queue.
class PlayerLoopHost final : public SegmentHost {
 public:
  explicit PlayerLoopHost(Player &p) : owner(p) {}

  PlaybackSession &playback() override;
  SegmentState &segmentMarks() override;
  QUrl currentFile() const override;
  double rate() const override;
  int volume() const override;
  VlcMedia mediaFor(const QUrl &url, bool fast, qint64 start) override;
  void seekMain(qint64 t) override;
  void retirePlayer(std::unique_ptr<EnginePlayer> player) override;
  void showOnSpareView(EnginePlayer &spare) override;
  void clearSpareView() override;
  void exchangeViews() override;
  void measureLead(PictureClock::Request request) override;

 private:
  Player &owner;
};
