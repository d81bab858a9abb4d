// Per-file memory: the remembered position of every file, under its media key.
#include "core/player.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"

#include <QAction>

// A length of 0 or less gives an empty record, and the one stored earlier then stays.
void Player::save() {
  if (!remember || key.isEmpty() || !player) return;
  const QVariantList record = positionRecord(position(), length());
  if (!record.isEmpty()) platform::Settings::shared().setValue(key, record);
}

double Player::watchedFraction(const QUrl &url) const {
  if (!remember) return 0;
  const QVariantList record = platform::Settings::shared().listValue(mediaKey(url.toLocalFile()));
  return ::watchedFraction(record, probedDuration(url.toLocalFile()));
}

// Only the current row has a status. Any state but paused, even having no player, gives the
// playing text.
QString Player::statusForRow(qint64 row) const {
  if (row != index || row < 0) return QString();
  if (player && libvlc_media_player_get_state(player->handle()) == libvlc_Paused) return QStringLiteral("일시정지됨");
  return QStringLiteral("재생 중");
}

void Player::memory(QAction *sender) {
  remember = !remember;
  if (sender) sender->setChecked(remember);
  auto &settings = platform::Settings::shared();
  settings.setValue("remember", remember);
  if (!remember) {
    // allKeys() returns a list of its own, so removing keys does not disturb the loop. "remember"
    // is no memory key and stays stored.
    const QStringList keys = settings.allKeys();
    for (const QString &k : keys)
      if (isMemoryKey(k)) settings.remove(k);
  }
  reloadTable();
}
