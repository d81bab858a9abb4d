#pragma once
#include <QString>
#include <QtGlobal>

// Whether a cut output that has been written is whole, checked before it gets its final name:
// FFmpeg opens it, knows its length (not guessed from the bit rate), its packets reach that length
// and the length covers expectedMs, each less kCoverAllowanceMs for where the last picture and
// sound packet end. A file cut short (a disk that filled up while a writer went on regardless)
// fails here. expectedMs < 0: the length is not compared with a wanted one. Blocking: reads the
// file's head and its last seconds.
inline constexpr qint64 kCoverAllowanceMs = 1000;
bool cutOutputIsWhole(const QString &path, qint64 expectedMs);
