#pragma once
#include <QStringList>

// The MIME types of the media files the playlist accepts, as the desktop file and the MPRIS
// service announce them: the freedesktop name of each supported extension plus the common aliases
// other programs still hand out.
const QStringList &mediaMimeTypes();
