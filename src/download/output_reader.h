#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace download {

// Reads yt-dlp's combined standard output and standard error as it arrives, in pieces of any size,
// and keeps what the download window needs from it:
//   - a line beginning with "FILE:" names the saved file (the rest of the line; a later one wins);
//     a rest in double quotes is a JSON string (yt-dlp's "j" conversion), which keeps a path with
//     line breaks or spaces at its ends whole; one that does not parse names no file;
//   - a line beginning with "ERROR:" is the item's error (the whole line; a later one wins);
//   - a usage error ("yt-dlp: error: …") is kept apart: it tells which option yt-dlp refused, and
//     is never the item's error (that is an "ERROR:" line or the generic failure text);
//   - a line ending with "%" is a progress report.
// Lines end at "\n" or "\r"; each is decoded as UTF-8 (an undecodable line counts as empty) and
// trimmed of white space at both ends. Other lines are ignored. A line longer than lineLimit bytes
// is dropped whole, so a process that prints without line breaks never makes the reader hold more
// than lineLimit bytes.
class OutputReader {
 public:
  static constexpr qsizetype lineLimit = 64 * 1024;

  // Takes the next bytes of the stream. Returns the last progress line completed in them, or an
  // empty string when there was none.
  QString feed(QByteArrayView bytes);
  // The stream has ended: reads an unfinished last line. Returns it when it is a progress line.
  QString finish();

  const QString &file() const { return savedFile; }
  const QString &error() const { return lastError; }
  // The last usage error line, or empty.
  const QString &usageError() const { return lastUsageError; }
  // Bytes of an unfinished line held back for the next feed.
  qsizetype pendingBytes() const { return partial.size(); }

 private:
  QString takeLine(QByteArrayView bytes);
  QByteArray partial;
  bool overlong = false;  // the current line passed lineLimit: skip to its end
  QString savedFile;
  QString lastError;
  QString lastUsageError;
};

}  // namespace download
