#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

// Still frames from one media file, decoded with the FFmpeg libraries: seek to the keyframe at or
// before the time (or the one just after it when that lies within the tolerance), decode to the
// first frame within the tolerance, turn it the way the file's display matrix says, and scale it to
// fit a box. The demuxer, decoder and scaler stay open between requests, so a sweep over one file
// opens it once and a request just ahead of the previous one keeps decoding instead of seeking.
//
// One request runs at a time (calls are not meant to overlap); cancelAll() may be called from any
// thread and stops the request in progress at its next packet or I/O wait, as do the time limit
// and the abandoned test of the settings.
class ImageGenerator {
 public:
  struct Settings {
    QSize maximumSize{400, 400};  // the frame is fitted inside (never enlarged); empty: natural size
    qint64 toleranceBeforeMs = 0;
    qint64 toleranceAfterMs = 0;
    bool appliesPreferredTrackTransform = true;  // rotation and mirroring of the display matrix
    // A request that has not found its frame after this long gives up (timedOut): a file with a
    // keyframe every few minutes would otherwise hold its thread for minutes. 0: no limit.
    qint64 timeLimitMs = 0;
    // Polled while a request opens and decodes; answering true ends it as cancelled.
    std::function<bool()> abandoned;
  };

  // The answer to one request: a frame, an error text, or a cancellation (neither).
  struct Result {
    QImage image;
    qint64 actualMs = -1;  // the frame's time, relative to the start of the file
    QString error;
    bool cancelled = false;
    bool timedOut = false;  // the time limit ran out (an error: no image)
    bool ok() const { return !image.isNull(); }
  };

  ImageGenerator(QString path, Settings settings);
  ~ImageGenerator();
  ImageGenerator(const ImageGenerator &) = delete;
  ImageGenerator &operator=(const ImageGenerator &) = delete;

  const QString &path() const { return filePath; }
  const Settings &settings() const { return config; }

  // The current cancellation ticket. A request made with a ticket ends as cancelled once
  // cancelAll() has been called after the ticket was taken.
  quint64 ticket() const { return epoch.load(); }
  void cancelAll() { epoch.fetch_add(1); }

  // The frame at ms (negative times count as 0). Blocks the calling thread.
  Result copyImageAt(qint64 ms) { return copyImageAt(ms, ticket()); }
  Result copyImageAt(qint64 ms, quint64 ticket);

  // Every frame shown from fromMs to toMs, in order: the one on screen at fromMs (the last to start
  // at or before it), then each one that starts up to toMs. `each` gets the frame as an image
  // (fitted and turned as by copyImageAt) and its time, and ends the sweep by answering false.
  // Blocks the calling thread; the error, cancellation and time limit work as for copyImageAt
  // (`image` stays null in the result).
  Result sweep(qint64 fromMs, qint64 toMs, const std::function<bool(const QImage &, qint64)> &each);

  // The rotation (0, 90, 180 or 270 degrees clockwise) the display matrix of the file's video
  // asks for, once the file has been opened; 0 before.
  int rotation() const;
  // The video's picture size as stored in the file (before rotation), once the file has been
  // opened; empty before or when the file does not say.
  QSize pictureSize() const;

  struct Decoder;  // FFmpeg state, private to the implementation

 private:
  // Opens the file for a request with the ticket when it is not open yet and arms the
  // request's cancellation; false (with the result filled in) when the request ends here.
  bool begin(quint64 ticket, Result &result);
  void endEarly(Result &result) const;
  QString filePath;
  Settings config;
  std::atomic<quint64> epoch{0};
  std::unique_ptr<Decoder> decoder;
};
