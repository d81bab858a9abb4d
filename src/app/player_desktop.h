#pragma once
#include "desktop/mpris_host.h"
#include "desktop/mpris_service.h"
#include "desktop/screen_saver_inhibitor.h"

#include <QDBusConnection>
#include <QString>
#include <QUrl>

class Player;

// The player on the desktop: answers the MPRIS remote control for the player (values read live
// from Player, its playlist and its window; commands forwarded to Player's operations), publishes
// it on the session bus (silently nothing without one) and keeps the screen saver away while a
// video plays.
//
//   desktop = std::make_unique<PlayerDesktop>(player);  // once the window exists
//   desktop->tick();      // from the player's tick: announces changes and jumps, screen saver
//   desktop->shutDown();  // at quit: the screen saver is released, nothing more is announced
//
// Changes made by the player itself (loads, volume, speed, pausing) reach the remote side on the
// next tick; changes a remote command makes are announced at once. A jump of the position is
// announced (Seeked) once it shows in the player's position.
class PlayerDesktop : public MprisHost {
 public:
  explicit PlayerDesktop(Player &player, const QDBusConnection &bus = QDBusConnection::sessionBus());

  void tick();
  void shutDown();

  // Whether a video is playing now: the engine plays (not paused, not ended) a file with a picture.
  bool playingVideo() const;
  const MprisService &mpris() const { return service; }
  const ScreenSaverInhibitor &screenSaver() const { return inhibitor; }

  // Moves of the position smaller than this, beyond what playing explains, are not jumps.
  static constexpr qint64 jumpToleranceMs = 1000;

  // MprisHost.
  Status playbackStatus() const override;
  QUrl currentUrl() const override;
  QString title() const override;
  qint64 lengthMs() const override;
  qint64 positionMs() const override;
  double volume01() const override;
  double rate() const override;
  bool canGoNext() const override;
  bool canGoPrevious() const override;
  QString artPath() const override;
  void toggle() override;
  void play() override;
  void pause() override;
  void stop() override;
  void next() override;
  void previous() override;
  void seekBy(qint64 ms) override;
  void setPositionMs(qint64 ms) override;
  void setVolume01(double volume) override;
  void setRate(double rate) override;
  void raise() override;
  void quit() override;
  void openUri(const QUrl &url) override;

 private:
  void jumpTo(qint64 ms);
  void noteJumps();

  Player &p;
  MprisService service;
  ScreenSaverInhibitor inhibitor;
  bool down = false;

  // The poster path of the item it was looked up for.
  mutable QUrl artUrl;
  mutable QString art;

  // The position at the previous tick, for noticing jumps.
  qint64 seenGeneration = -1;
  bool seenActive = false;  // an item was playing or paused
  qint64 seenPosition = 0;
  double seenAt = 0;
  // A jump a remote command asked for, announced once the position shows it (or time is up).
  qint64 expectedTarget = 0;
  qint64 expectedGeneration = -1;
  double expectedUntil = 0;
};
