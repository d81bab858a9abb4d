#pragma once
#include <QString>
#include <QtGlobal>

// Time text: negative values as 0; "m:ss" (minutes not reduced) below one hour, "h:mm:ss" from
// 3,600,000 ms on; all divisions truncate.
QString timeText(qint64 ms);

// Byte counts in decimal units: "%.1fGB", "%.0fMB" from 10 MB, "%.1fMB" from 1 MB, else "%.0fKB"
// of at least 1.
QString sizeText(qint64 bytes);

// The resolution badge text for a picture of w × h pixels (both above 0).
QString resolutionBadge(int width, int height);
