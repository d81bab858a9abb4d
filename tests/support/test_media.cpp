/*
 * Makes test clips with the ffmpeg command line and reads facts back with ffprobe, running each
 * tool as a child and waiting for it under a time limit. The clip makers put together lavfi
 * sources and output options, then report success by returning the path they were given. Durations
 * come from the same JSON that probe() hands out, so a failed probe shows up as an empty object
 * first.
 */
#include "test_media.h"

#include <QJsonDocument>
#include "child_process.h"

namespace testmedia {

bool ffmpeg(const QStringList &args, QString *errorOut) {
  ChildProcess p;
  p.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error", "-nostdin"} + args);
  if (!p.waitForFinished(600000)) {
    if (errorOut) *errorOut = "ffmpeg did not finish";
    return false;
  }
  if (errorOut) *errorOut = QString::fromUtf8(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString videoClip(const QString &path, double seconds, const QString &size, const QStringList &extra) {
  const QString d = QString::number(seconds, 'f', 3);
  QStringList args{"-f", "lavfi", "-i", QString("testsrc2=size=%1:rate=25:duration=%2").arg(size, d),
                   "-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(d)};
  // Extra arguments replace the whole default set, -shortest included, so a caller who passes one
  // option must choose the codecs too.
  if (extra.isEmpty())
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << "-g" << "25"
         << "-c:a" << "aac" << "-shortest";
  else
    args << extra;
  args << path;
  return ffmpeg(args) ? path : QString();
}

QString audioClip(const QString &path, double seconds, const QStringList &extra) {
  const QString d = QString::number(seconds, 'f', 3);
  QStringList args{"-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(d)};
  args << extra << path;
  return ffmpeg(args) ? path : QString();
}

QJsonObject probe(const QString &path, const QStringList &extra) {
  ChildProcess p;
  p.start("ffprobe", QStringList{"-v", "error", "-of", "json", "-show_format", "-show_streams"} + extra + QStringList{path});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return {};
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

qint64 durationMs(const QString &path) {
  const QJsonObject o = probe(path);
  bool ok = false;
  const double s = o.value("format").toObject().value("duration").toString().toDouble(&ok);
  // A missing duration reads as an empty string, which leaves ok false. Adding 0.5 rounds to the
  // nearest millisecond: 2.0006 s gives 2001.
  return ok ? qint64(s * 1000.0 + 0.5) : -1;
}

}  // namespace testmedia
