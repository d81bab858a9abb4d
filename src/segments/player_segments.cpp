// The current file's segments.
#include "core/player.h"

void Player::loadSegments(const QVariantList &, bool) {
  segments.clear();
  segmentsOn = false;
}
