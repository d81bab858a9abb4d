#include "core/picture_clock.h"

#include "core/engine.h"
#include "core/frame_matcher.h"
#include "core/subtitle_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace picture {

double holdGap(qint64 intervalMs, float rate) {
  const double r = rate > 0.01f ? double(rate) : 1.0;
  const double interval = intervalMs > 0 ? double(intervalMs) / 1000.0 : 0.04;
  return std::max(0.3, 4.0 * interval / r);
}

Followed follow(const Anchor &from, const std::vector<ShownRecord> &after, float rate, qint64 intervalMs,
                double lastJump, PauseAsked paused) {
  Followed f;
  f.anchor = from;
  if (from.serial == 0) return f;
  const double r = rate > 0.01f ? double(rate) : 1.0;
  const double hold = holdGap(intervalMs, rate);
  Anchor a = from;
  double countedAt = from.shownAt;  // when the last picture that counted as a frame was shown
  bool held = from.held;            // the engine showed a picture off the schedule since then
  // The frames' schedule: the engine shows a frame at its moment or later, never earlier, so the
  // earliest (moment - frames * interval) of the counted pictures is when the anchor was due.
  const double frameSeconds = intervalMs > 0 ? double(intervalMs) / 1000.0 / r : 0;
  double due = from.shownAt;
  qint64 frames = 0;  // frames from the anchor to the last counted picture
  for (const ShownRecord &next : after) {
    // A missing record, or a picture shown after a jump that came after the one before it.
    if (next.serial != a.serial + 1 || (lastJump > a.shownAt && next.at >= lastJump)) return f;
    qint64 step = 0;  // frames, or ms without a known interval
    if (next.repeat) {
      // The same picture again: a frame of a still scene when it came on the frames' cadence, the
      // engine showing its picture once more when it came later, or at any moment once a pause
      // was asked for (pausing may show the last picture again right on the cadence).
      // (The engine's own showing again comes 55 to 70 ms after the last picture; a frame's
      // cadence is met within a quarter of the interval.)
      const double sinceLast = (next.at - a.shownAt) * r * 1000.0;
      if (intervalMs > 0 && !paused.covers(next.at) && sinceLast >= 0.75 * double(intervalMs) &&
          sinceLast <= 1.25 * double(intervalMs))
        step = 1;
      else
        held = true;
    } else if (held || next.at - countedAt > hold) {
      // After a pause, a frame step or a wait to start (the engine shows its picture again while
      // it holds, never while it plays): the next frame, and the schedule starts again from it.
      step = intervalMs > 0 ? 1 : std::max<qint64>(1, std::llround((next.at - countedAt) * r * 1000.0));
      if (next.at - countedAt > hold) f.passedHold = true;
      due = next.at - double(frames + step) * frameSeconds;
    } else if (intervalMs > 0) {
      // The next frame, or a later one when the schedule says frames were dropped (a busy
      // processor: the engine drops the frames it would show late). A picture shown up to three
      // quarters of an interval late still counts as the frame it is.
      const qint64 scheduled = qint64(std::floor((next.at - due) / frameSeconds + 0.25));
      step = std::max<qint64>(1, scheduled - frames);
    } else {
      step = std::max<qint64>(1, std::llround((next.at - countedAt) * r * 1000.0));
    }
    if (step > 0) {
      countedAt = next.at;
      held = false;
    }
    if (intervalMs > 0) {
      frames += step;
      if (step > 0) due = std::min(due, next.at - double(frames) * frameSeconds);
      a = Anchor{next.serial, next.at, from.ms + frames * intervalMs};
    } else {
      a = Anchor{next.serial, next.at, a.ms + step};
    }
  }
  f.anchor = a;
  f.anchor.held = held;
  f.ok = true;
  return f;
}

}  // namespace picture

namespace {

// A jump needs this long before its pictures are taken as the new place's (the engine may still
// show a few from before it).
constexpr double kSettle = 0.25;
// The engine publishes its reading in steps of up to this much media (an MP4 file's interleaving).
constexpr double kReadingStepMs = 500;
// Without a picture since the jump (a paused jump some demuxers never show), the one on screen is
// matched after this long.
constexpr double kNoNewPicture = 0.8;

picture::PauseAsked pauseAsked(const EnginePlayer &player) {
  return picture::PauseAsked{player.pauseAskedAt(), player.playAskedAt()};
}

}  // namespace

bool PictureClock::leadPossible(qint64 lead, bool transportStream) {
  return transportStream ? lead >= -300 && lead <= 2000 : lead >= -700 && lead <= 700;
}

PictureClock::PictureClock(const QString &path) {
  if (path.isEmpty()) return;
  finder = std::make_shared<FrameMatcher>(path);
  transportStream = looksLikeTransportStream(path);
}

std::optional<picture::Followed> PictureClock::followed(const EnginePlayer &player) const {
  const VideoFrames *frames = player.frames().get();
  if (!frames || frames != source || anchor.serial == 0) return std::nullopt;
  picture::Followed f = picture::follow(anchor, frames->shownAfter(anchor.serial), player.rate(), frameInterval,
                                        player.lastJump(), pauseAsked(player));
  return f;
}

qint64 PictureClock::standIn(const EnginePlayer &player) const {
  const qint64 reading = player.time();
  // The lead is the playing engine's, and stays when it pauses; a jump made while paused leaves
  // the reading at the jump's target. A player whose lead was never measured shows its reading.
  const bool pausedJump = !player.playing() && player.lastJump() >= pausedAt;
  if (!finder || reading < 0 || pausedJump) return reading;
  return std::max<qint64>(0, reading - player.readingLead().value_or(0));
}

std::optional<qint64> PictureClock::leadOf(const EnginePlayer &player) const {
  if (!finder || !player.frames()) return 0;
  return player.readingLead();
}

std::optional<qint64> PictureClock::timeBetweenPictures(const EnginePlayer &player, double now) const {
  if (!knowsShownPicture(player, now)) return std::nullopt;
  const std::optional<picture::Followed> f = followed(player);
  const double r = player.rate() > 0.01f ? double(player.rate()) : 1.0;
  const qint64 since = qint64((now - f->anchor.shownAt) * 1000.0 * r);
  const qint64 t = f->anchor.ms + std::clamp<qint64>(since, 0, std::max<qint64>(frameInterval, 0));
  const qint64 len = player.length();
  return len > 0 ? std::min(t, len) : t;
}

std::optional<PictureClock::Request> PictureClock::requestFor(const EnginePlayer &player, const VideoPicture &picture,
                                                              double now) {
  Request q;
  q.thumb = FrameMatcher::thumbnail(picture);
  if (q.thumb.isNull()) return std::nullopt;
  q.source = player.frames().get();
  q.jump = player.lastJump();
  q.serial = picture.serial;
  q.shownAt = picture.shownAt;
  q.reading = player.time();
  q.madeAt = now;
  q.playing = player.playing();
  q.rate = player.rate();
  return q;
}

std::optional<PictureClock::Request> PictureClock::leadRequest(const EnginePlayer &player, double now) const {
  const VideoFrames *frames = player.frames().get();
  if (!finder || !frames || !player.playing()) return std::nullopt;
  const std::shared_ptr<const VideoPicture> picture = frames->latest();
  // Its pictures right after a jump may still be from before it.
  if (!picture || picture->shownAt < player.lastJump() + kSettle) return std::nullopt;
  std::optional<Request> made = requestFor(player, *picture, now);
  if (!made) return std::nullopt;
  Request &q = *made;
  // The lead is not known: the window reaches back far enough for a transport stream's.
  const qint64 age = qint64((now - picture->shownAt) * 1000.0 * double(q.rate));
  q.expectMs = std::max<qint64>(0, q.reading - age);
  q.fromMs = std::max<qint64>(0, q.reading - age - 2200);
  q.toMs = std::max(q.fromMs, q.reading - age + 900);
  return made;
}

void PictureClock::measuredLead(EnginePlayer &player, const Request &q, qint64 ms) const {
  if (ms < 0 || !q.playing || q.reading <= 0 || player.frames().get() != q.source) return;
  // The reading at the request against the picture's time then: the picture's plus the time it
  // had been on screen.
  const qint64 age = qint64((q.madeAt - q.shownAt) * 1000.0 * double(q.rate));
  const qint64 lead = q.reading - (ms + age);
  if (leadPossible(lead, transportStream)) player.noteReadingLead(lead);
}

qint64 PictureClock::time(const EnginePlayer &player, double) const {
  const std::optional<picture::Followed> f = followed(player);
  qint64 t = f && f->ok ? f->anchor.ms : standIn(player);
  const qint64 len = player.length();
  if (len > 0) t = std::min(t, len);
  return std::max<qint64>(t, 0);
}

bool PictureClock::knowsShownPicture(const EnginePlayer &player, double now) const {
  const std::optional<picture::Followed> f = followed(player);
  if (!f || !f->ok || f->anchor.serial != player.frames()->newestShown().serial) return false;
  return f->anchor.shownAt > player.lastJump() || now > player.lastJump() + 1.0;
}

void PictureClock::advance(const EnginePlayer &player, double now) {
  const VideoFrames *frames = player.frames().get();
  if (frames != source) {
    source = frames;
    anchor = {};
    return;
  }
  if (qEnvironmentVariableIsSet("NAVELTA_PICTURE_LOG") && frames && anchor.serial) {
    for (const ShownRecord &r : frames->shownAfter(anchor.serial))
      std::fprintf(stderr, "  shown %llu at %.3f%s\n", (unsigned long long)r.serial, r.at, r.repeat ? " again" : "");
  }
  // A new jump: the pictures shown before it still continue the anchor; the chain must not run
  // on past this jump when the next one comes.
  const double jump = player.lastJump();
  if (jump != seenJump) {
    if (anchor.serial != 0 && frames) {
      std::vector<ShownRecord> before = frames->shownAfter(anchor.serial);
      before.erase(std::remove_if(before.begin(), before.end(), [jump](const ShownRecord &r) { return r.at >= jump; }),
                   before.end());
      const picture::Followed f =
          picture::follow(anchor, before, player.rate(), frameInterval, seenJump, pauseAsked(player));
      anchor = f.ok ? f.anchor : picture::Anchor{};
    }
    seenJump = jump;
  }
  // Pausing may show the last picture once more right away, on the frames' cadence: the paused
  // picture is checked once against a match.
  const bool playing = player.playing();
  if (wasPlaying && !playing) {
    pausedAt = now;
    if (!verify) {
      verify = true;
      verifyAfter = now + 0.3;
    }
  }
  wasPlaying = playing;
  const std::optional<picture::Followed> f = followed(player);
  if (!f || !f->ok) return;
  if (f->passedHold && !verify) {
    verify = true;
    verifyAfter = now + 0.5;
  }
  anchor = f->anchor;
}

std::optional<PictureClock::Request> PictureClock::matchWanted(const EnginePlayer &player, double now) {
  if (!finder || pendingId != 0 || now < retryAfter) return std::nullopt;
  const VideoFrames *frames = player.frames().get();
  if (!frames || frames != source) return std::nullopt;
  const double jump = player.lastJump();
  if (failedJump == jump) return std::nullopt;  // three misses since this jump: wait for the next
  const std::shared_ptr<const VideoPicture> picture = frames->latest();
  if (!picture) return std::nullopt;
  // Known: followed from a match up to the picture on screen (which may still be one from before
  // a jump whose pictures have not come yet).
  const std::optional<picture::Followed> f = followed(player);
  const bool known = f && f->ok && f->anchor.serial == picture->serial;
  if (known && !(verify && now >= verifyAfter)) return std::nullopt;
  // The pictures right after a jump may still be from before it.
  if (picture->shownAt < jump + kSettle && now < jump + kNoNewPicture) return std::nullopt;
  const bool playing = player.playing();

  std::optional<Request> made = requestFor(player, *picture, now);
  if (!made) return std::nullopt;
  Request &q = *made;
  q.id = nextId++;
  // Where the picture is expected: the reading less the known lead, less the time it has been on
  // screen while playing. The first match of a file does not know the lead: the window reaches
  // back far enough for a transport stream's.
  const qint64 age = playing ? qint64((now - picture->shownAt) * 1000.0 * double(q.rate)) : 0;
  q.expectMs = std::max<qint64>(0, standIn(player) - age);
  // Paused after a jump, the reading may not have moved yet (or stand at 0 while a reopened input
  // starts): the jump's target is the better guess.
  const qint64 target = player.lastJumpTarget();
  q.atTarget = !playing && target >= 0 && picture->shownAt > jump && jump >= 0;
  if (q.atTarget) q.expectMs = target;
  const qint64 widen = 1500LL * failures * failures;  // misses look again wider: 1.5 s, then 6 s
  if (matches > 0 || q.atTarget) {
    q.fromMs = q.expectMs - 1200 - widen;
    q.toMs = q.expectMs + 800 + widen;
  } else {
    q.fromMs = q.reading - age - 2200 - widen;
    q.toMs = q.reading - age + 900 + widen;
  }
  q.fromMs = std::max<qint64>(0, q.fromMs);
  q.toMs = std::max(q.toMs, q.fromMs);
  pendingId = q.id;
  return made;
}

void PictureClock::matched(const Request &q, qint64 ms, qint64 intervalMs, const QString &error, double now) {
  if (q.id != pendingId) return;
  pendingId = 0;
  if (q.source != source) return;
  // A frame that puts the reading further from the picture than this container's reader can is
  // one that only looks like it: a miss. The reading may be up to one of the engine's steps old
  // (half a second of media in an MP4 file), which puts it that much further behind.
  if (ms >= 0 && q.playing && q.reading > 0) {
    const qint64 lead = q.reading - (ms + qint64((q.madeAt - q.shownAt) * 1000.0 * double(q.rate)));
    const qint64 staleness = qint64(kReadingStepMs * double(q.rate));
    if (!leadPossible(lead, transportStream) && !leadPossible(lead + staleness, transportStream)) ms = -1;
  }
  if (ms < 0) {
    // A file FFmpeg cannot decode at all is not matched again; a miss is tried again, wider.
    if (!error.isEmpty() && error != QStringLiteral("no frames there") &&
        error != QStringLiteral("no frame within the time limit")) {
      stop();
      return;
    }
    if (q.atTarget && failures == 0) strayJump = q.jump;
    if (++failures >= 3) {
      failures = 0;
      failedJump = q.jump;
      verify = false;
    }
    retryAfter = now + 0.5;
    return;
  }
  failures = 0;
  verify = false;
  ++matches;
  if (intervalMs > 0) frameInterval = intervalMs;
  // The first picture after a jump or the start is shown as soon as it is decoded, before the
  // frames' schedule begins.
  bool opensJump = q.serial == 1;
  if (!opensJump && q.shownAt >= q.jump) {
    const std::vector<ShownRecord> before = source->shownAfter(q.serial - 2);
    opensJump = !before.empty() && before.front().serial == q.serial - 1 && before.front().at < q.jump;
  }
  // The lead is not taken from here: the reading of a request made on the tick may be an engine
  // step old. The caller measures it against the pictures that follow (or with a fresh reading).
  anchor = picture::Anchor{q.serial, q.shownAt, ms, opensJump};
}

void PictureClock::stop() {
  if (finder) finder->cancel();
  finder.reset();
  pendingId = 0;
}
