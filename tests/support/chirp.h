#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

// Media whose sound is a rising tone, 300 Hz + 100 Hz per second of media time, so that the pitch
// heard tells the media position; and the reading of a recording of it (a SoundRecorder's) back
// into positions, with what is heard at each jump.
namespace chirp {

constexpr int kRate = 48000;
constexpr double kBaseHz = 300.0;
constexpr double kSweepHzPerSecond = 100.0;

// Makes the file with the ffmpeg CLI: the tone for `seconds`, encoded with `outputArgs` (codec and
// format); with `video`, a small testsrc2 picture stream too (`videoArgs` encode it).
bool make(const QString &path, double seconds, const QStringList &outputArgs, bool video = false,
          const QStringList &videoArgs = {});

// The media time (ms) of a pitch, less the file's own offset: encoders delay the tone by their
// priming samples, and containers differ in whether they hide that.
struct Calibration {
  bool ok = false;
  double offsetMs = 0;  // FFmpeg's time of a sample minus the time its pitch names
};
// Decodes the file with the ffmpeg CLI and compares the pitch with the decoder's own times.
Calibration calibrate(const QString &path);

// One jump as heard.
struct Seam {
  double at = 0;          // seconds into the recording
  double endHeard = 0;    // ms of media: the last sound before the jump
  double startHeard = 0;  // the first sound after it
  double overlapMs = 0;   // both sounds heard together at a quarter of the tone's level or more
  double silenceMs = 0;   // the longest stretch with no sound around the jump
  double clickDb = -200;  // the peak above 5 kHz around the jump, relative to the tone
};

struct Reading {
  double level = 0;          // the tone's amplitude in the recording
  double steadyHighDb = -200;  // the loudest stretch above 5 kHz away from every jump
  double heardMs = 0;        // how long a tone was heard
  double dropoutMs = 0;      // the longest silence after which the sound went on where it was
  QVector<Seam> seams;
};

// Reads a recording of the file played at `rate`: the jumps of more than 100 ms of media.
Reading read(const QVector<float> &samples, const Calibration &calibration, double rate);

}  // namespace chirp
