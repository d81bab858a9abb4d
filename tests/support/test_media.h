#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Media made at test time by the ffmpeg CLI, and facts read back with ffprobe.
namespace testmedia {

// Runs `ffmpeg -y -hide_banner -loglevel error <args>`; true when it exited with 0.
bool ffmpeg(const QStringList &args, QString *errorOut = nullptr);

// A testsrc2 clip (its picture shows its own timestamp) with a sine tone, H.264/AAC unless the
// extra arguments say otherwise. `seconds` may be fractional. Returns the path or an empty string.
QString videoClip(const QString &path, double seconds, const QString &size = "320x240",
                  const QStringList &extraOutputArgs = {});

// A sine tone only.
QString audioClip(const QString &path, double seconds, const QStringList &extraOutputArgs = {});

// `ffprobe -of json -show_format -show_streams [extra] <path>` parsed; empty object on failure.
QJsonObject probe(const QString &path, const QStringList &extra = {});

// Duration in ms from ffprobe's format section, -1 when unknown.
qint64 durationMs(const QString &path);

}  // namespace testmedia
