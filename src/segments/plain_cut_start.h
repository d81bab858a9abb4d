#pragma once
#include <QList>
#include <QString>
#include <QtGlobal>

// Where a plain cut (stream copy) of a segment really starts: the keyframe at or before the
// segment's start. Transport streams answer from the TS keyframe index, other files from the
// container's index (or, without one, from the first keyframe read after seeking there, as the
// cut itself does). Reads the file: call it off the main thread.
//
// One entry per start, in ms from the file's start; -1 where it is unknown (no video, no
// keyframe found, unreadable file).
QList<qint64> plainCutStarts(const QString &path, const QList<qint64> &startsMs);
