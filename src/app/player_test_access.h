#pragma once
#include "app/player.h"

// What the tests and benchmarks read and drive of a Player beyond its public operations: the
// engine and its load counter, the components (session, playlist, memory, segments, loop, cut,
// downloads, desktop glue), the window and the queues. The program itself never uses it.
//
//   PlayerTestAccess access(*player);
//   QTRY_VERIFY(access.session().player);
//   access.window()->scrub->value();
//
// A fixture that makes its Player in init() keeps a default access and binds it there.
class PlayerTestAccess {
 public:
  PlayerTestAccess() = default;  // bound to nothing until assigned
  explicit PlayerTestAccess(Player &player) : p(&player) {}

  libvlc_instance_t *&engine() const { return p->engine; }
  qint64 &generation() const { return p->generation; }
  float &speed() const { return p->speed; }
  bool &keyboardInstalled() const { return p->keyboardInstalled; }
  quint64 &playersCreated() const { return p->playersCreated; }
  QString &lastPanelFolder() const { return p->lastPanelFolder; }

  PlaybackSession &session() const { return p->session; }
  Playlist &playlist() const { return p->playlist; }
  FileMemory &fileMemory() const { return p->fileMemory; }
  SegmentState &segmentState() const { return p->segmentState; }
  SegmentLoop &loop() const { return p->loop; }
  CutFlow &cut() const { return p->cut; }
  PlayerWindow *window() const { return p->window; }
  std::unique_ptr<DownloadController> &downloads() const { return p->downloads; }
  std::unique_ptr<PlayerDesktop> &desktop() const { return p->desktop; }

  platform::SerialQueue &retirement() const { return p->retirement; }
  QTimer &tickTimer() const { return p->tickTimer; }

 private:
  Player *p = nullptr;
};
