// Per-file memory: the remembered position of every file, under its media key.
#include "app/player.h"
#include "platform/clock.h"
#include "ui/player_window.h"

#include <QAction>

void Player::save() {
  // A remembered position whose restore has not landed yet stays as it is: the engine's time
  // still lies near the start of the file.
  if (!session.player || session.restorePending(platform::uptime())) return;
  fileMemory.save(position(), length());
}

double Player::watchedFraction(const QUrl &url) const {
  return fileMemory.watchedFraction(url, playlist.probedDuration(url.toLocalFile()));
}

QString Player::statusForRow(qint64 row) const {
  if (row != playlist.index || row < 0) return QString();
  if (session.player && session.player->paused()) return QStringLiteral("일시정지됨");
  // A file that ended, or that the engine gave up on, is not playing.
  if (session.player && (session.player->state() == libvlc_Ended || session.player->state() == libvlc_Error))
    return QString();
  return QStringLiteral("재생 중");
}

void Player::memory(QAction *sender) {
  fileMemory.setRemember(!fileMemory.remember);
  if (sender) sender->setChecked(fileMemory.remember);
  window->reloadTable(playlist.count(), playlist.index);
}
