// The player's side of the main window: the commands its controls send, what it is told at the
// start, and the player's operations that act on it (rows, counts, size presets, closing).
#include "app/player.h"
#include "core/video_frames.h"
#include "media/media_timeline.h"
#include "playlist/playlist_texts.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"
#include "ui/video_surface.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

// Signals bring only later changes, so the last three calls hand the window the state the player
// already holds. `window` is used unchecked here and must exist before this runs.
void Player::connectWindow() {
  connect(window, &PlayerWindow::command, this, &Player::windowCommand);
  connect(window, &PlayerWindow::filesDropped, this, &Player::addURLs);
  connect(window, &PlayerWindow::rowChosen, this, &Player::load);
  connect(window, &PlayerWindow::rowShown, this, &Player::rowShown);
  connect(window, &PlayerWindow::memoryChosen, this, &Player::memory);
  connect(window, &PlayerWindow::trackMenuShowing, this, &Player::menuNeedsUpdate);
  QPointer<Player> self(this);
  // Unlike the connections above, this callback has no receiver whose destruction would end it.
  // The guarded pointer turns null with the player, and the table then gets an empty row instead
  // of reaching a dead object.
  window->table->setProvider([self](int row) { return self ? self->rowData(row) : PlaylistRowData(); });
  window->setRemember(fileMemory.remember);
  window->setAutoNext(playlist.autoNext);
  window->setSpeed(speedText(speed), speedColor(speed));
}

void Player::windowCommand(WindowCommand command) {
  switch (command) {
    case WindowCommand::OpenFiles: openFiles(); break;
    case WindowCommand::Download: download(); break;
    case WindowCommand::Info: info(); break;
    case WindowCommand::Activity: activity(); break;
    case WindowCommand::Toggle: toggle(); break;
    case WindowCommand::ToggleAuto: toggleAuto(); break;
    case WindowCommand::SeekSlider: seekSlider(); break;
    case WindowCommand::Previous: previous(); break;
    case WindowCommand::Back10: back10(); break;
    case WindowCommand::Forward10: fwd10(); break;
    case WindowCommand::Next: next(); break;
    case WindowCommand::Mute: mute(); break;
    case WindowCommand::ChangeVolume: changeVolume(); break;
    case WindowCommand::CycleSpeed: cycleSpeed(); break;
    case WindowCommand::SubtitlesMenu: subsMenu(); break;
    case WindowCommand::AudioMenu: audioMenu(); break;
    case WindowCommand::LoopMenu: loopMenu(); break;
    case WindowCommand::Subtitle: subtitle(); break;
    case WindowCommand::Snapshot: snapshot(); break;
    case WindowCommand::MarkA: markA(); break;
    case WindowCommand::MarkB: markB(); break;
    case WindowCommand::ExportSegments: exportSegments(); break;
    case WindowCommand::ExportSegmentsExactly: exportSegmentsExactly(); break;
    case WindowCommand::CopySegments: copySegments(); break;
    case WindowCommand::PasteSegments: pasteSegments(); break;
    case WindowCommand::Help: help(); break;
    case WindowCommand::Close: windowWillClose(); break;
  }
}

void Player::refreshRow(qint64 row) {
  if (window) window->refreshRow(row);
}

void Player::updateCount() {
  if (window) window->updateCount(playlist::countText(playlist.files, playlist.infos));
}

PlaylistRowData Player::rowData(int r) const {
  PlaylistRowData d;
  if (!playlist.validRow(r)) return d;
  const QUrl &u = playlist.files.at(r);
  const QString path = u.toLocalFile();
  const auto found = playlist.infos.constFind(path);
  // Points into the playlist's own entry, so it holds only while infos is unchanged. It is null
  // for a file without an entry; the texts are still built then, and the image stays unset.
  const MediaInfo *info = found == playlist.infos.constEnd() ? nullptr : &found.value();
  d.title = playlist::titleText(path);
  d.meta = playlist::metaText(info, path);
  d.duration = playlist::durationText(info);
  // Only the current row with a loaded player takes its progress from playback: position 30000 in
  // a length of 120000 gives 0.25. Other rows, and a current file whose length is not positive,
  // use watchedFraction() instead, which also keeps the division away from zero.
  const qint64 len = r == playlist.index && session.player ? length() : 0;
  d.progress = len > 0 ? double(position()) / double(len) : watchedFraction(u);
  d.current = r == playlist.index;
  d.status = statusForRow(r);
  if (info) d.image = info->thumbnail;
  return d;
}

void Player::resize(qint64 preset) {
  if (!window) return;
  unsigned vw = 0, vh = 0;
  // Both sizes stay 0 without a player, and the preset still goes to the window with them.
  if (session.player) session.player->videoSize(&vw, &vh);
  // Anamorphic video: the size it is shown at.
  const std::shared_ptr<VideoFrames> frames = session.player ? session.player->frames() : nullptr;
  if (const std::shared_ptr<const VideoPicture> pic = frames ? frames->latest() : nullptr) {
    const QSize shown = frames->shownSize(*pic);
    vw = unsigned(shown.width());
    vh = unsigned(shown.height());
  }
  window->resizePreset(preset, vw, vh);
}

// The order matters: the generation moves on before anything is torn down, and save() runs while
// the session still has its player, before retirePlayer().
void Player::windowWillClose() {
  ++generation;  // pending loads and callbacks become void
  if (window) window->scrub->hidePreview();
  retireSpare();
  if (session.player) {
    save();
    if (window) window->setPlaying(false);
    retirePlayer();
  }
  // Outside the player check, so that the surface lets go of its picture source even when no
  // player was loaded.
  if (window) window->surface->setSource(nullptr);
}
