/*
 * Passes the cut flow's calls straight to the Player, whose private members it reaches as a
 * friend, and defines the Player's step for letting the current file go.
 */
#include "app/player_cut_host.h"

#include "app/player.h"
#include "media/media_timeline.h"
#include "ui/player_window.h"

libvlc_instance_t *PlayerCutHost::engine() const { return owner.engine; }
Playlist &PlayerCutHost::playlist() { return owner.playlist; }
void PlayerCutHost::filesChanged() { owner.filesChanged(); }
const QList<seg::Segment> &PlayerCutHost::segments() const { return owner.segmentState.segments; }
QWidget *PlayerCutHost::window() const { return owner.window; }

void PlayerCutHost::hidePreview() {
  // The window is null until applicationDidFinishLaunching makes it.
  if (owner.window) owner.window->scrub->hidePreview();
}

void PlayerCutHost::toast(const QString &text, double seconds) { owner.toast(text, seconds); }
void PlayerCutHost::alert(const QString &message, const QString &informative) { owner.alert(message, informative); }

void PlayerCutHost::releaseCurrentFile() { owner.releaseCurrentFile(); }

// Work that captured 7 finds 8 here once the player was retired, and knows it is stale.
qint64 PlayerCutHost::loadGeneration() const { return owner.generation; }
platform::SerialQueue &PlayerCutHost::retirement() { return owner.retirement; }
void PlayerCutHost::load(qint64 row) { owner.load(row); }
void PlayerCutHost::forgetCurrentFile() { owner.fileMemory.key.clear(); }
void PlayerCutHost::showEmpty() { owner.showEmpty(); }

// Returns before the engine players have stopped, since that happens on the retirement queue. With
// no player loaded the generation still advances.
void Player::releaseCurrentFile() {
  save();  // retirePlayer advances the generation, which voids the pending loads
  retireSpare();
  retirePlayer();
  if (window) window->setPlaying(false);
}
