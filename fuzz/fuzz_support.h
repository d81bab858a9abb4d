#pragma once
#include <QString>

namespace fuzz {

// Makes the Qt application object the targets need and points HOME and the XDG folders into a
// fresh temporary folder, so that the settings store and caches never touch the user's files.
// The object is a QGuiApplication as in the player (stored values may name GUI types such as
// QPixmap); QT_QPA_PLATFORM=offscreen suffices. Returns the folder. Safe to call more than once.
const QString &setUp();

}  // namespace fuzz
