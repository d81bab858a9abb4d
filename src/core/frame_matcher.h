#pragma once
#include "media/image_generator.h"

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <atomic>

struct VideoPicture;

// Finds which frame of a file a shown picture is. The engine shows pictures without their
// times; the file's own frames, decoded with FFmpeg around the time the picture is expected at,
// are compared with it at a small size, and the time of the closest one is the picture's.
// Blocking: runs on a worker queue, one request at a time.
class FrameMatcher {
 public:
  explicit FrameMatcher(const QString &path);

  // The size pictures are compared at: small enough to be cheap, large enough that neighbouring
  // frames of moving video differ.
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 36;
  // The picture reduced to the compared size (cheap; any thread).
  static QImage thumbnail(const VideoPicture &picture);
  // The same for a picture already in RGB.
  static QImage thumbnail(const QImage &image);
  // The mean difference of two thumbnails per colour byte, 0 to 255.
  static double difference(const QImage &a, const QImage &b);

  struct Found {
    qint64 ms = -1;          // the matching frame's time; -1: none in the window
    qint64 intervalMs = 0;   // the typical time between the frames looked at; 0: unknown or uneven
    double difference = 0;   // how far the best frame was from the picture
    double runnerUp = 255;   // how far the best frame a few intervals away from it was
    QString error;           // the file cannot be decoded at all (no video, no decoder, …)
    bool cancelled = false;
  };
  // Compares the frames shown from fromMs to toMs with the thumbnail; among frames that look the
  // same as the best one within a few frame intervals of it, the one closest to expectMs wins. A
  // best frame that does not clearly beat every frame further away (a still scene, a fade, a
  // repeated passage) is no answer: such a match would mislead by seconds.
  Found find(const QImage &thumb, qint64 fromMs, qint64 toMs, qint64 expectMs);
  // Ends a find in progress and every later one (any thread).
  void cancel() { cancelled.store(true); }

 private:
  QString file;
  std::atomic<bool> cancelled{false};
};
