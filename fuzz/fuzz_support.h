#pragma once
#include <QString>

namespace fuzz {

// Makes the Qt application object the targets need and points HOME and the XDG folders into a
// fresh temporary folder, so that the settings store and caches never touch the user's files.
// Returns that folder. Safe to call more than once.
const QString &setUp();

}  // namespace fuzz
