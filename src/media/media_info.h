#pragma once
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The probed facts of one media file. A plain value: filled on a worker thread, handed to the
// main thread, not changed afterwards.
struct MediaInfo {
  qint64 duration = -1;  // milliseconds; -1 when the engine reported none
  quint32 width = 0;     // first video track, 0 without video
  quint32 height = 0;
  QString codec;         // display name; empty when there is none
  qint64 bytes = 0;      // file size
  bool hasVideo = false;
  QImage thumbnail;      // poster of a video file; null when there is none

  // The probe found no track and no duration (an empty file, or one that is no media): such a
  // record holds no facts, whatever its size.
  bool learntNothing() const { return !hasVideo && codec.isEmpty() && duration < 1; }

  // The "info.json" object of the media cache: "duration", "width", "height", "codec",
  // "bytes", "video". The thumbnail is stored beside it as "poster.jpg", not in the object.
  QJsonObject toJson() const;

  // Reads any JSON object: a missing or mistyped member reads as 0, "" or false, and a width
  // or height outside the unsigned 32-bit range reads as 0. The thumbnail stays null.
  static MediaInfo fromJson(const QJsonObject &object);
};
