#include "app/player_desktop.h"

#include "app/player.h"
#include "media/media_store.h"
#include "platform/clock.h"
#include "playlist/playlist_scan.h"
#include "ui/player_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {
// How long a jump asked for remotely may take to show in the position before it is announced anyway.
constexpr double landingSeconds = 3.0;
}  // namespace

PlayerDesktop::PlayerDesktop(Player &player, const QDBusConnection &bus)
    : p(player), service(*this), inhibitor(bus) {
  service.registerOn(bus);
}

void PlayerDesktop::tick() {
  if (down) return;
  inhibitor.inhibit(playingVideo());
  noteJumps();
  service.changed();
}

void PlayerDesktop::shutDown() {
  down = true;
  inhibitor.inhibit(false);
}

bool PlayerDesktop::playingVideo() const {
  // The audio badge also marks the kind as known; only a picture size says there is video.
  if (playbackStatus() != Status::Playing || !p.session.videoKnown) return false;
  unsigned width = 0, height = 0;
  if (p.enginePlayer()->videoSize(&width, &height)) return true;
  // A reopening makes a new video output: keep what was wished until it has landed.
  return platform::uptime() < p.session.reopening.jumpUntil && inhibitor.wanted();
}

// The position at every tick: a move that playing does not explain is a jump (the user's seek,
// a restore, a segment loop) and is announced; a new load or an end starts over without one.
void PlayerDesktop::noteJumps() {
  const double now = platform::uptime();
  const qint64 generation = p.loadGeneration();
  // Only a loaded item that plays or is paused has a position (an ended one reports none).
  const bool active = p.enginePlayer() != nullptr && playbackStatus() != Status::Stopped;
  const qint64 position = p.position();
  if (expectedUntil > 0) {
    if (expectedGeneration != generation) {
      expectedUntil = 0;
    } else if (std::llabs(position - expectedTarget) < jumpToleranceMs || now >= expectedUntil) {
      expectedUntil = 0;
      service.seeked(position);
    }
  } else if (active && seenActive && generation == seenGeneration) {
    const qint64 played = qint64(std::max(0.0, now - seenAt) * 1000.0 * double(p.speed));
    const qint64 off = position < seenPosition ? seenPosition - position
                                               : std::max<qint64>(0, position - seenPosition - played);
    if (off > jumpToleranceMs) service.seeked(position);
  }
  seenGeneration = generation;
  seenActive = active;
  seenPosition = position;
  seenAt = now;
}

// State.

MprisHost::Status PlayerDesktop::playbackStatus() const {
  const EnginePlayer *engine = p.enginePlayer();
  if (!engine || p.currentIndex() < 0) return Status::Stopped;
  // A reopening shows the state it will land in, as the play button does.
  if (platform::uptime() < p.session.reopening.jumpUntil) return p.session.reopening.heldPaused ? Status::Paused : Status::Playing;
  if (p.loop.waiting() || p.loop.holding()) return Status::Playing;  // held at a segment switch or between passes
  switch (engine->state()) {
    case libvlc_Opening:
    case libvlc_Buffering:
    case libvlc_Playing: return Status::Playing;
    case libvlc_Paused: return Status::Paused;
    default: return Status::Stopped;
  }
}

QUrl PlayerDesktop::currentUrl() const { return p.playlist.current(); }

QString PlayerDesktop::title() const {
  const QUrl url = currentUrl();
  return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
}

qint64 PlayerDesktop::lengthMs() const { return p.enginePlayer() ? p.length() : 0; }
qint64 PlayerDesktop::positionMs() const { return p.enginePlayer() ? p.position() : 0; }
double PlayerDesktop::volume01() const { return p.window ? double(p.window->volume->value()) / 100.0 : 0.0; }
double PlayerDesktop::rate() const { return double(p.speed); }
bool PlayerDesktop::canGoNext() const { return p.currentIndex() >= 0 && p.currentIndex() + 1 < p.playlist.count(); }
bool PlayerDesktop::canGoPrevious() const { return p.currentIndex() > 0; }

QString PlayerDesktop::artPath() const {
  // The store key costs a stat and a digest: looked up once per item. The service shows the
  // poster only while the file exists, so one written later is picked up.
  const QUrl url = currentUrl();
  if (url != artUrl) {
    artUrl = url;
    const QString folder = MediaStore::shared().folder(MediaStore::keyForURL(url), false);
    art = folder.isEmpty() ? QString() : folder + QStringLiteral("/poster.jpg");
  }
  return art;
}

// Commands.

void PlayerDesktop::toggle() { p.toggle(); }

void PlayerDesktop::play() {
  if (playbackStatus() != Status::Playing) p.toggle();
}

void PlayerDesktop::pause() {
  if (playbackStatus() == Status::Playing) p.toggle();
}

// The player has no stopped state of its own: stopping keeps the item and its place, paused.
void PlayerDesktop::stop() { pause(); }

void PlayerDesktop::next() { p.next(); }
void PlayerDesktop::previous() { p.previous(); }
void PlayerDesktop::seekBy(qint64 ms) { jumpTo(std::max<qint64>(0, p.position() + ms)); }
void PlayerDesktop::setPositionMs(qint64 ms) { jumpTo(ms); }

void PlayerDesktop::jumpTo(qint64 ms) {
  p.jump(ms);
  expectedTarget = ms;
  expectedGeneration = p.loadGeneration();
  expectedUntil = platform::uptime() + landingSeconds;
}

void PlayerDesktop::setVolume01(double volume) {
  if (!p.window) return;
  p.window->volume->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * 100.0)));
  p.changeVolume();  // the engine and the stored "volume"
}

void PlayerDesktop::setRate(double rate) { p.setSpeed(float(rate)); }
void PlayerDesktop::raise() { p.showPlayer(); }
void PlayerDesktop::quit() { QCoreApplication::quit(); }
// Checked as a file handed over by a second launch: FIFOs, devices and missing files go nowhere.
void PlayerDesktop::openUri(const QUrl &url) {
  const QList<QUrl> urls = checkOpenArguments({url.toString(QUrl::FullyEncoded)}, QString()).urls;
  if (!urls.isEmpty()) p.addURLs(urls);
}
