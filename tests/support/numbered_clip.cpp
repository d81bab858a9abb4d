#include "numbered_clip.h"

#include "test_media.h"

#include <QColor>

namespace numbered {

namespace {
// Bit b of the frame number n lights stripe 15 - b. The picture is made at 16x4 and scaled up
// with nearest-neighbour sampling, so that every stripe has sharp edges and coding keeps its level.
QString stripes(int fps, double seconds, const QString &size) {
  return QString("color=c=black:s=16x4:r=%1:d=%2,format=gray,"
                 "geq=lum='if(mod(floor(N/pow(2\\,15-X))\\,2)\\,235\\,40)',"
                 "scale=%3:flags=neighbor,setsar=1,format=yuv420p")
      .arg(fps)
      .arg(seconds, 0, 'f', 3)
      .arg(QString(size).replace('x', ':'));
}

QStringList encoding(int gop, const QStringList &videoArgs) {
  if (!videoArgs.isEmpty()) return videoArgs;
  return {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", QString::number(gop)};
}
}  // namespace

QString movingClip(const QString &path, double seconds, int fps, int gop, const QString &size,
                   const QStringList &videoArgs, const QString &filter, const QStringList &audioArgs) {
  const QStringList wh = size.split('x');
  if (wh.size() != 2) return {};
  const int width = wh[0].toInt(), height = wh[1].toInt();
  const int band = std::max(4, int(height * kBandShare) / 2 * 2);
  const QString graph = QString("testsrc2=size=%1:rate=%2:duration=%3%4[pic];%5[num];[pic][num]overlay=0:%6,format=yuv420p")
                            .arg(size)
                            .arg(fps)
                            .arg(seconds, 0, 'f', 3)
                            .arg(filter.isEmpty() ? QString() : "," + filter)
                            .arg(stripes(fps, seconds, QString("%1x%2").arg(width).arg(band)))
                            .arg(height - band);
  QStringList args{"-f", "lavfi", "-i", graph};
  if (!audioArgs.isEmpty())
    args << "-f" << "lavfi" << "-i" << QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds, 0, 'f', 3);
  args << "-t" << QString::number(seconds, 'f', 3) << encoding(gop, videoArgs) << "-pix_fmt" << "yuv420p";
  if (audioArgs.isEmpty()) args << "-an";
  else args << audioArgs << "-shortest";
  args << path;
  return testmedia::ffmpeg(args) ? path : QString();
}

int bandNumber(const QImage &picture) {
  if (picture.isNull()) return -1;
  const int band = std::max(2, int(picture.height() * kBandShare));
  // The middle of the band, clear of the moving picture above it and of scaling at the edge.
  return frameNumber(picture.copy(0, picture.height() - band + band / 4, picture.width(), band / 2));
}

QString clip(const QString &path, double seconds, int fps, int gop, const QString &size, const QStringList &videoArgs,
             bool withAudio) {
  QStringList args{"-f", "lavfi", "-i", stripes(fps, seconds, size)};
  if (withAudio) args << "-f" << "lavfi" << "-i" << QString("sine=frequency=440:duration=%1").arg(seconds, 0, 'f', 3);
  args << encoding(gop, videoArgs) << "-pix_fmt" << "yuv420p";
  if (withAudio) {
    // FLV takes AAC (not MPEG audio layer 2); AVI and MPEG program streams take layer 2.
    const bool noAac = path.endsWith(".avi", Qt::CaseInsensitive) ||
                       path.endsWith(".mpg", Qt::CaseInsensitive) || path.endsWith(".vob", Qt::CaseInsensitive);
    if (path.endsWith(".webm", Qt::CaseInsensitive))
      args << "-c:a" << "libopus";
    else if (noAac)
      args << "-c:a" << "mp2";
    else
      args << "-c:a" << "aac";
  }
  args << "-shortest" << path;
  return testmedia::ffmpeg(args) ? path : QString();
}

namespace {
int luma(QRgb p) { return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000; }

// The rows and columns that belong to the picture: letterbox bars are black (below the dark grey
// of a clear bit), so the picture is the bounding box of pixels at least half as bright as the
// dark grey level.
QRect pictureArea(const QImage &img) {
  int left = img.width(), right = -1, top = img.height(), bottom = -1;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2)
      if (luma(img.pixel(x, y)) >= 20) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < left || bottom < top) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
}
}  // namespace

int frameNumber(const QImage &picture) {
  if (picture.isNull()) return -1;
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  const QRect area = pictureArea(img);
  if (area.width() < kStripes * 2 || area.height() < 4) return -1;
  int n = 0;
  for (int b = 0; b < kStripes; ++b) {
    // The middle half of each stripe, over the middle half of the height.
    const double w = double(area.width()) / kStripes;
    const int x0 = area.left() + int(w * b + w / 4), x1 = area.left() + int(w * b + 3 * w / 4);
    const int y0 = area.top() + area.height() / 4, y1 = area.top() + 3 * area.height() / 4;
    long sum = 0, count = 0;
    for (int y = y0; y <= y1; y += 2)
      for (int x = x0; x <= x1; ++x) sum += luma(img.pixel(x, y)), ++count;
    if (count == 0) return -1;
    const int level = int(sum / count);
    // Set bits are near 235, clear ones near 40; a level in the middle is a blend of two frames.
    if (level > 170) n |= 1 << (kStripes - 1 - b);
    else if (level > 100) return -1;
  }
  return n;
}

}  // namespace numbered
