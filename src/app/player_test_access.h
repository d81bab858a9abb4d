#pragma once
#include "app/player.h"

#include <QColor>

// What the tests and benchmarks read and drive of a Player beyond its public operations: the
// engine and its load counter, the components (session, playlist, memory, segments, loop, cut,
// downloads, desktop glue), the window, the queues, and the operations the window's commands and
// the keys reach. The program itself never uses it.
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

  // State.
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

  // Operations the tests drive directly, under the names the coordinator gives them.

  // Loading, the tick and seeking.
  void tick() const { p->tick(); }
  void seekFast(qint64 t, bool fast) const { p->seekFast(t, fast); }
  void step(qint64 d) const { p->step(d); }

  // Playlist and per-file memory.
  void removeSelectedRow() const { p->removeSelectedRow(); }
  void toggleAuto() const { p->toggleAuto(); }
  void openFiles() const { p->openFiles(); }
  void save() const { p->save(); }
  double watchedFraction(const QUrl &url) const { return p->watchedFraction(url); }
  QString statusForRow(qint64 row) const { return p->statusForRow(row); }
  void memory(QAction *sender) const { p->memory(sender); }
  PlaylistRowData rowData(int row) const { return p->rowData(row); }

  // Segments and practising.
  void saveSegments() const { p->saveSegments(); }
  void markA() const { p->markA(); }
  void markB() const { p->markB(); }
  void clear() const { p->clear(); }
  void toggleSegments() const { p->toggleSegments(); }
  void jumpSegment(qint64 i) const { p->jumpSegment(i); }
  void setRepeat(int repeat) const { p->setRepeat(repeat); }
  void setPause(qint64 pause) const { p->setPause(pause); }
  void pasteSegments() const { p->pasteSegments(); }
  void ensureSegmentClock() const { p->ensureSegmentClock(); }
  void updateLoopButton() const { p->updateLoopButton(); }
  void exportSegments() const { p->exportSegments(); }
  void exportSegmentsExactly() const { p->exportSegmentsExactly(); }

  // Window commands.
  void activity() const { p->activity(); }
  void updateChrome() const { p->updateChrome(); }
  void updateChrome(double now) const { p->updateChrome(now); }
  void side() const { p->side(); }
  void fullscreen() const { p->fullscreen(); }
  void onTop(QAction *sender) const { p->onTop(sender); }
  void windowWillClose() const { p->windowWillClose(); }
  void resize(qint64 preset) const { p->resize(preset); }
  void download() const { p->download(); }

  // Playback controls and keys.
  void mute() const { p->mute(); }
  void audioTrack(int id) const { p->audioTrack(id); }
  void subtitleTrack(int id) const { p->subtitleTrack(id); }
  void subtitle() const { p->subtitle(); }
  void subtitleChosen(qint64 g, const QString &path) const { p->subtitleChosen(g, path); }
  void snapshot() const { p->snapshot(); }
  void snapshotChosen(qint64 g, const QString &path) const { p->snapshotChosen(g, path); }
  void info() const { p->info(); }
  static QString speedText(float s) { return Player::speedText(s); }
  static QColor speedColor(float s) { return Player::speedColor(s); }
  bool handle(QKeyEvent *event) const { return p->handle(event); }
  void help() const { p->help(); }

  // Read access.
  const QList<QUrl> &files() const { return p->files(); }
  const QString &memoryKey() const { return p->memoryKey(); }
  QString toastText() const { return p->toastText(); }
  bool toastVisible() const { return p->toastVisible(); }

 private:
  Player *p = nullptr;
};
