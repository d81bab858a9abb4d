#pragma once
#include <vlc/vlc.h>

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>

#include "media/media_info.h"

// Media facts and still frames through the libvlc engine, with players and media of their own
// (never the playback player). Every call blocks its thread; none runs on the main thread.

// One frame of a file at ms, at most maximumWidth pixels wide (only the width is bounded), from a
// player that starts there with video only. Waits at most waitSeconds for the first picture; the
// end of the file or an engine error ends the wait early. `cancelled`, when given, is polled while
// waiting and ends the wait too. A null image when there is no engine, no media or no frame.
QImage grabWithVLC(libvlc_instance_t *engine, const QString &path, qint64 ms, int maximumWidth,
                   double waitSeconds, const std::function<bool()> &cancelled = {});

// The output size a grab negotiates for a decoded w × h picture: width min(maximumWidth, w) made
// even, height in proportion made even (at least 2); an empty size when the picture is refused.
QSize grabOutputSize(unsigned width, unsigned height, int maximumWidth);

// The display name of a codec from its FourCC (least significant byte first): the fixed table,
// else libvlc's short description of 1 to 12 characters, else the FourCC text upper-cased; empty
// when the FourCC is blank.
QString codecName(bool video, uint32_t fourcc);

// What a local parse of a file with libvlc learned: duration, the first video track's size and
// codec (or the first named audio codec), and whether the parse finished (status "done").
struct VlcProbe {
  MediaInfo info;  // bytes and thumbnail are not set here
  bool parsed = false;
};
// `cancelled`, when given, is polled while the parse runs; answering true stops it (the probe then
// counts as not parsed).
VlcProbe probeWithVLC(libvlc_instance_t *engine, const QString &path, const std::function<bool()> &cancelled = {});
