// The transport-stream index of the current file.
#include "core/player.h"

std::shared_ptr<TSIndex> Player::indexForURL(const QUrl &) { return nullptr; }
qint64 Player::tsDuration() const { return 0; }
