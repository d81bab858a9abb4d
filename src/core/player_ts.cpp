// The transport-stream index of the current file.
#include "core/player.h"
#include "core/ts_index.h"

std::shared_ptr<TSIndex> Player::indexForURL(const QUrl &url) {
  if (!url.isLocalFile()) return nullptr;
  return std::shared_ptr<TSIndex>(TSIndex::indexForURL(url.toLocalFile()));
}

qint64 Player::tsDuration() const { return ts ? ts->duration() : 0; }
