#pragma once
#include "core/video_frames.h"

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

class EnginePlayer;
class FrameMatcher;

// The presentation time of the picture on screen.
//
// The engine's time reading is the time of its input, not of the picture shown: transport
// streams read ahead by 0.6 to 1.4 s (the demuxer's last clock reference), other containers lag
// or lead by tens of milliseconds. The engine hands over each picture as it is shown, without
// its time. So the clock learns the time of one shown picture by finding it among the file's
// own frames (a match: FrameMatcher, on a worker queue), and follows from there picture by
// picture (follow()). A seek, new media or a new rate breaks that chain until the next match;
// meanwhile the reading, corrected by the lead measured for that player (EnginePlayer::
// readingLead), stands in. After a hold (a pause, a frame step) the chain is checked once against
// a match.
//
// One clock per load (part of the playback session); it follows the main engine player's picture
// source and starts over when that changes (a switch to the spare player).
namespace picture {

// A shown picture whose time is known.
struct Anchor {
  quint64 serial = 0;  // 0: none
  double shownAt = 0;
  qint64 ms = 0;
  // The engine showed this picture while holding, off the frames' schedule: the first picture after
  // a jump or the start (shown as soon as it is decoded, before the playing starts), or a picture
  // shown again. The next new picture is then the next frame, and the schedule starts from it.
  bool held = false;
};

// Longer than this between two pictures (in wall seconds, at rate 1) is a hold: a pause, a frame
// step or a stall. The picture after a hold is the next frame.
double holdGap(qint64 intervalMs, float rate);

// The span in which a pause was asked for and not lifted (from < 0: none).
struct PauseAsked {
  double from = -1;
  double until = -1;  // when playing was asked for again; before `from`: not yet
  bool covers(double t) const { return from >= 0 && t >= from && (until < from || t < until); }
};

struct Followed {
  Anchor anchor;         // the newest picture of `after`, or `from` when there is none
  bool ok = false;       // every picture since `from` was seen and none came after a jump
  bool passedHold = false;
};
// Follows the pictures shown after `from` (oldest first): the engine shows each frame at its
// moment or drops it when it would come late, so a new picture is as many frame intervals on as
// passed since the last counted one (at least one; after a hold, exactly one); a repeated picture
// counts only when it came on the frames' cadence (a still scene), not when the engine showed its
// picture once more (it does so while paused or waiting to start, which makes the next new picture
// the next frame; a picture shown again after a pause was asked for is always the latter). Without
// a known interval, the wall time times the rate.
Followed follow(const Anchor &from, const std::vector<ShownRecord> &after, float rate, qint64 intervalMs,
                double lastJump, PauseAsked paused = {});

}  // namespace picture

class PictureClock {
 public:
  // Whether a match that puts the reading `lead` ms ahead of the picture can be right: a transport
  // stream's reader runs ahead by its clock-to-picture delay (up to about 1.5 s), any other
  // container's by tens of ms, up to half a second with its interleaving. A match outside that
  // range is a frame that only looks like the one shown, seconds away.
  static bool leadPossible(qint64 lead, bool transportStream);

  PictureClock() = default;
  // A clock for a video file (an empty path: the reading is taken as it is).
  explicit PictureClock(const QString &path);

  // A match to run on the worker queue: find the thumbnail between fromMs and toMs.
  struct Request {
    quint64 id = 0;
    const VideoFrames *source = nullptr;  // the picture source it came from
    double jump = 0;                      // the player's last jump then
    quint64 serial = 0;                   // the picture matched
    double shownAt = 0;
    QImage thumb;
    qint64 fromMs = 0, toMs = 0, expectMs = 0;
    bool atTarget = false;  // the window is around the paused jump's target
    qint64 reading = 0;  // the engine's reading when it was made, and whether it was playing
    double madeAt = 0;
    bool playing = false;
    float rate = 1.0f;
  };

  // The time of the picture on screen of `player` (its reading, corrected by the lead measured
  // for it, when the clock cannot tell).
  qint64 time(const EnginePlayer &player, double now) const;
  // The time of the picture on screen run on by the wall time since it came (at most one frame
  // interval), where knowsShownPicture(); between two pictures it moves as the reading does.
  std::optional<qint64> timeBetweenPictures(const EnginePlayer &player, double now) const;
  // How far the reading of `player` runs ahead of its pictures: 0 where there is nothing to match
  // (no video file, or matching gave up: the reading is the time), else the lead measured for
  // that very player, or nothing.
  std::optional<qint64> leadOf(const EnginePlayer &player) const;
  // A match that measures the lead of a player the clock does not follow (the spare, hidden,
  // playing towards its target): its newest picture, with the reading now (the caller asks when
  // the reading has just changed, so that it is fresh). The answer goes to measuredLead().
  std::optional<Request> leadRequest(const EnginePlayer &player, double now) const;
  void measuredLead(EnginePlayer &player, const Request &request, qint64 ms) const;
  // Whether time() is the own time of the picture on screen (a match, or followed from one), not
  // a stand-in, and that picture is not one from before a jump that may still be landing (within
  // a second of it).
  bool knowsShownPicture(const EnginePlayer &player, double now) const;
  // Moves the anchor to the newest picture (call at least every few seconds while playing, so
  // that the record of shown pictures still reaches back to it).
  void advance(const EnginePlayer &player, double now);
  // The match the clock wants now, if any; the caller runs it with matcher() and hands the answer
  // to matched().
  std::optional<Request> matchWanted(const EnginePlayer &player, double now);
  void matched(const Request &request, qint64 ms, qint64 intervalMs, const QString &error, double now);
  // Stops matching for this file (the caller's queue may still hold a request).
  void stop();

  // The picture shown after the paused jump `jump` is not near the jump's target (some demuxers
  // show a picture from elsewhere in the file after a paused reopening).
  bool strayAfter(double jump) const { return jump >= 0 && strayJump == jump; }

  const std::shared_ptr<FrameMatcher> &matcher() const { return finder; }
  qint64 interval() const { return frameInterval; }
  int matchesDone() const { return matches; }

 private:
  // The followed state for the player's current picture source: empty when it has none.
  std::optional<picture::Followed> followed(const EnginePlayer &player) const;
  qint64 standIn(const EnginePlayer &player) const;
  // A request for the picture of `player` with what the player says now (no window yet).
  static std::optional<Request> requestFor(const EnginePlayer &player, const VideoPicture &picture, double now);

  std::shared_ptr<FrameMatcher> finder;  // null: no video file, or matching gave up for good
  bool transportStream = false;
  const VideoFrames *source = nullptr;   // the picture source the anchor belongs to
  picture::Anchor anchor;
  qint64 frameInterval = 0;
  quint64 nextId = 1;
  quint64 pendingId = 0;   // a request on the queue
  double retryAfter = 0;
  double failedJump = -2;  // the jump after which matching failed three times
  int failures = 0;
  double strayJump = -2;
  double seenJump = -1;     // the player's last jump when advance() last ran
  bool wasPlaying = false;
  double pausedAt = 0;     // when advance() last saw the player go from playing to paused
  bool verify = false;     // the chain passed a hold: check it once against a match
  double verifyAfter = 0;
  int matches = 0;
};
