#pragma once
// Media for the frame tests, made by the ffmpeg CLI: clips whose picture is one solid colour per
// second (so the second a frame belongs to can be read from any pixel), a four-quadrant picture for
// orientation checks, and reference frames decoded by the ffmpeg CLI itself.
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/test_media.h"

namespace cliptest {

// The colour of second k of a colour clip.
inline QColor colourOfSecond(qint64 k) {
  return QColor(int((k * 67 + 30) % 256), int((k * 131 + 40) % 256), int((k * 29 + 200) % 256));
}

// A clip of `seconds` seconds at 25 frames per second, one solid colour per second
// (colourOfSecond, distinct for the first 12 seconds), H.264 with a keyframe every `gop` frames. Extra arguments go before the output.
inline QString colourClip(const QString &path, int seconds, const QString &size = "160x120", int gop = 50,
                          const QStringList &extra = {}) {
  // The colour is computed on a tiny picture and scaled up, which keeps long clips quick to make.
  const QString source =
      QString("color=c=black:s=16x12:r=25:d=%1,format=rgb24,"
              "geq=r='mod(floor(T)*67+30\\,256)':g='mod(floor(T)*131+40\\,256)':b='mod(floor(T)*29+200\\,256)',"
              "scale=%2:flags=neighbor,setsar=1")
          .arg(seconds)
          .arg(QString(size).replace('x', ':'));
  QStringList args{"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-g",
                   QString::number(gop), "-pix_fmt", "yuv420p"};
  args << extra << path;
  return testmedia::ffmpeg(args) ? path : QString();
}

// Two seconds of a still picture split into four coloured quadrants: top-left yellow-ish
// (255, 255, 128), top-right (0, 255, 128), bottom-left (255, 0, 128), bottom-right (0, 0, 128).
inline QString quadrantClip(const QString &path, const QString &size = "320x180") {
  const QString source = QString("color=c=black:s=%1:r=25:d=2,format=rgb24,"
                                 "geq=r='if(lt(X\\,W/2)\\,255\\,0)':g='if(lt(Y\\,H/2)\\,255\\,0)':b=128")
                             .arg(size);
  return testmedia::ffmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                            "yuv420p", path})
             ? path
             : QString();
}

// A copy of a clip whose video track carries rotation metadata (a display matrix).
inline QString rotatedCopy(const QString &source, const QString &path, int degrees) {
  return testmedia::ffmpeg({"-i", source, "-c", "copy", "-metadata:s:v:0", QString("rotate=%1").arg(degrees), path})
             ? path
             : QString();
}

// The frame the ffmpeg CLI decodes at `ms` (input seeking, automatic rotation), as an image.
inline QImage referenceFrame(const QString &clip, qint64 ms, const QString &png) {
  QFile::remove(png);
  if (!testmedia::ffmpeg({"-ss", QString::number(ms / 1000.0, 'f', 3), "-i", clip, "-frames:v", "1", png}))
    return {};
  return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// The mean colour of a rectangle of an image.
inline QColor meanColour(const QImage &image, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  area &= image.rect();
  double r = 0, g = 0, b = 0;
  const double n = double(area.width()) * area.height();
  if (n <= 0) return {};
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      r += qRed(p), g += qGreen(p), b += qBlue(p);
    }
  return QColor(int(std::lround(r / n)), int(std::lround(g / n)), int(std::lround(b / n)));
}

inline int colourDistance(const QColor &a, const QColor &b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The mean absolute difference per channel of two images of the same size; a large number when
// the sizes differ.
inline double meanDifference(const QImage &a, const QImage &b) {
  if (a.size() != b.size() || a.isNull()) return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// The smallest meanDifference between `shown` and the ffmpeg CLI's frames at the given times: a
// picture and FFmpeg's decoding of the same frame differ only by rounding.
inline double closestReferenceDifference(const QImage &shown, const QString &clip, const QList<qint64> &times,
                                         const QString &png) {
  const QImage picture = shown.convertToFormat(QImage::Format_RGB32);
  double closest = 1e9;
  for (const qint64 ms : times) closest = std::min(closest, meanDifference(picture, referenceFrame(clip, ms, png)));
  QFile::remove(png);
  return closest;
}

// The second of a colour clip whose colour is nearest to a frame's middle; -1 when none is near.
inline qint64 secondShown(const QImage &frame, int seconds) {
  const QRect middle(frame.width() / 4, frame.height() / 4, frame.width() / 2, frame.height() / 2);
  const QColor seen = meanColour(frame, middle);
  qint64 best = -1;
  int bestDistance = 24;
  for (int k = 0; k < seconds; ++k) {
    const int d = colourDistance(seen, colourOfSecond(k));
    if (d < bestDistance) bestDistance = d, best = k;
  }
  return best;
}

// Whether a frame of a colour clip shows second k (any clip length).
inline bool showsSecond(const QImage &frame, qint64 k) {
  const QRect middle(frame.width() / 4, frame.height() / 4, frame.width() / 2, frame.height() / 2);
  return !frame.isNull() && colourDistance(meanColour(frame, middle), colourOfSecond(k)) < 12;
}

}  // namespace cliptest
