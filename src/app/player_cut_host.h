#pragma once
#include "segments/cut_host.h"

class Player;

// The cut-and-save flow's way into the Player: the playlist, the segments, the window for its
// sheet and alerts, and letting the current file go before it moves to the trash.
class PlayerCutHost final : public CutHost {
 public:
  explicit PlayerCutHost(Player &p) : owner(p) {}

  libvlc_instance_t *engine() const override;
  Playlist &playlist() override;
  void filesChanged() override;
  const QList<seg::Segment> &segments() const override;
  QWidget *window() const override;
  void hidePreview() override;
  void toast(const QString &text, double seconds) override;
  void alert(const QString &message, const QString &informative) override;
  void releaseCurrentFile() override;
  qint64 loadGeneration() const override;
  platform::SerialQueue &retirement() override;
  void load(qint64 row) override;
  void forgetCurrentFile() override;
  void showEmpty() override;

 private:
  Player &owner;
};
