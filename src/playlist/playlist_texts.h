#pragma once
#include "media/media_info.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The texts of a playlist row and of the count label above the table.
namespace playlist {

// The file name of `path` without its last extension ("a.b.mp4" gives "a.b"). A leading dot
// (".hidden") and a trailing dot ("name.") are not extensions.
QString titleText(const QString &path);

// The extension of `path` in upper case ("clip.mkv" gives "MKV"), empty when it has none.
QString extensionText(const QString &path);

// The media-facts line: "W×H" (video with both sides known) or "오디오" (audio), the codec name
// and the size, the present parts joined by " · ".
QString metaText(const MediaInfo &info);

// The meta line of a row: from the record when there is one, else the upper-case extension.
QString metaText(const MediaInfo *info, const QString &path);

// The duration badge text: the time text of the duration when it is at least 1 ms, else "".
QString durationText(const MediaInfo *info);

// The count label: "비어 있음" for no items; "N개 항목 · T" with the total time when it is known
// and above 0; otherwise "N개 항목".
QString countText(qsizetype count, std::optional<qint64> totalMs);

// The count label for these files: the total is known when every file has a record (looked up by
// its local path) with a duration of at least 1 ms.
QString countText(const QList<QUrl> &files, const QHash<QString, MediaInfo> &infos);

}  // namespace playlist
