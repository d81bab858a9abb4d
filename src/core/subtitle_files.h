#pragma once
#include <QString>
#include <QStringList>

// Which subtitle files belong to a media file, decided by name: the engine's own detection takes
// any subtitle file of the folder whose name is loosely alike ("노래.mp3" took "에피소드 1.srt").

// Whether a file name has one of the subtitle extensions (srt, vtt, ass, ssa, sub; any case).
bool isSubtitleName(const QString &fileName);

// Whether `part` names a language the way subtitle files do ("ko", "kor", "en-US", "pt_BR").
bool isLanguagePart(const QString &part);

// The subtitle files among `folderNames` (plain names in the media file's folder) that belong to
// `mediaName`: the same base name ("영상.srt" for "영상.mkv"), or the base name and a language part
// ("영상.ko.srt"). The one without a language comes first, the others follow in name order.
QStringList subtitleFilesFor(const QString &mediaName, const QStringList &folderNames);

// The subtitle files beside the local file at `mediaPath`, as absolute paths; reads its folder.
QStringList subtitleFilesBeside(const QString &mediaPath);

// A track title for the menus: the engine's made-up "Track 3" (and "Track 3 - [Korean]") reads
// "자막 3" / "오디오 3"; names the file gives its tracks stay.
QString trackTitle(const QString &engineName, bool audio);

// Whether the file's content is an MPEG transport stream (188-byte packets, or the 192-byte
// packets of M2TS). The engine's transport stream reader stops at once when a subtitle file is
// added beside it, so such a file with subtitles is read by another reader.
bool looksLikeTransportStream(const QString &path);
