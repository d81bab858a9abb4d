// Playback controls: volume, mute, speed, tracks, subtitles, snapshot, file information.
#include "core/player.h"

void Player::connectControls() {}
