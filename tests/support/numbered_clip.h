#pragma once
// Clips whose every frame shows its own number: sixteen vertical stripes, one bit each, the most
// significant on the left, bright for a set bit and dark grey for a clear one. The number can be
// read back from any picture of the clip that is shown whole, at any size and after lossy coding,
// which makes the picture on screen checkable to the frame in every container.
#include <QImage>
#include <QString>
#include <QStringList>

namespace numbered {

inline constexpr int kStripes = 16;

// Writes a numbered clip of `seconds` seconds at `fps` frames per second into `path` (the
// container follows the extension). `videoArgs` choose the codec and its options (default: H.264,
// ultrafast, a keyframe every `gop` frames, no B-frames unless the arguments say so); a sine tone is
// added unless `withAudio` is false. Returns the path or an empty string.
QString clip(const QString &path, double seconds, int fps = 25, int gop = 25, const QString &size = "320x180",
             const QStringList &videoArgs = {}, bool withAudio = true);

// Moving test pictures (ffmpeg's testsrc2) with the frame number in a thin band of stripes along
// the bottom (kBandShare of the height), so that what is matched is the moving picture and the
// number only tells which frame it was. `filter` is applied to the moving picture before the band
// is laid over it (a fade, a freeze, a loop); `videoArgs` as for clip(). `audioArgs`, when given,
// add a 440 Hz sine tone coded with them (e.g. {"-c:a", "aac"}); without them the clip is silent.
inline constexpr double kBandShare = 0.04;
QString movingClip(const QString &path, double seconds, int fps = 25, int gop = 50, const QString &size = "640x360",
                   const QStringList &videoArgs = {}, const QString &filter = {}, const QStringList &audioArgs = {});
// The frame number the band of a moving clip's picture shows, or -1.
int bandNumber(const QImage &picture);

// The frame number a picture shows, or -1 when the stripes cannot be read (a picture that is not a
// whole frame of a numbered clip, or one too damaged). Letterbox bars around the picture are
// skipped.
int frameNumber(const QImage &picture);

}  // namespace numbered
