#pragma once
#include <QString>
#include <QUrl>

// What the MPRIS service needs from the player. The player implements it and tells the service
// about changes (MprisService::changed, MprisService::seeked); the service reads the values live
// and forwards the remote commands. All calls happen on the main thread.
class MprisHost {
public:
  enum class Status { Stopped, Playing, Paused };

  virtual ~MprisHost() = default;

  // State. "Loaded" means currentUrl() is not empty.
  virtual Status playbackStatus() const = 0;
  virtual QUrl currentUrl() const = 0;   // the current item's file URL, empty when nothing is loaded
  virtual QString title() const = 0;     // what to show as the track title
  virtual qint64 lengthMs() const = 0;   // <= 0 while unknown
  virtual qint64 positionMs() const = 0;
  virtual double volume01() const = 0;   // 0 … 1
  virtual double rate() const = 0;       // playback speed, 1 = normal
  virtual bool canGoNext() const = 0;
  virtual bool canGoPrevious() const = 0;
  virtual QString artPath() const = 0;   // poster image file of the current item, empty when none
  // Whether the position can be moved; by default whenever the length is known.
  virtual bool canSeek() const { return !currentUrl().isEmpty() && lengthMs() > 0; }

  // Commands, already checked and clamped by the service (see MprisService).
  virtual void toggle() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual void next() = 0;
  virtual void previous() = 0;
  virtual void seekBy(qint64 ms) = 0;          // relative; the target stays within 0 … length
  virtual void setPositionMs(qint64 ms) = 0;   // 0 … length
  virtual void setVolume01(double volume) = 0; // 0 … 1
  virtual void setRate(double rate) = 0;       // MprisService::minimumRate … maximumRate
  virtual void raise() = 0;
  virtual void quit() = 0;
  virtual void openUri(const QUrl &url) = 0;   // an absolute file URL
};
