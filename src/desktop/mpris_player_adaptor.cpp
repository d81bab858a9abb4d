#include "desktop/mpris_player_adaptor.h"

#include "desktop/mpris_service.h"

#include <QDir>
#include <QUrl>
#include <algorithm>
#include <cmath>

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service) : QDBusAbstractAdaptor(service), service(service) {}

QString MprisPlayerAdaptor::playbackStatus() const {
  const MprisHost::Status status = service->host().playbackStatus();
  // A stop made here lasts until the item plays again or another item comes. The host's pause
  // may land a moment after the command: until it has been seen, the item counts as stopping.
  if (stop != StopPhase::None && service->trackId() != stoppedTrack) stop = StopPhase::None;
  if (stop == StopPhase::Stopping && status != MprisHost::Status::Playing) stop = StopPhase::Stopped;
  if (stop == StopPhase::Stopped && status == MprisHost::Status::Playing) stop = StopPhase::None;
  if (stop != StopPhase::None) return QStringLiteral("Stopped");
  switch (status) {
  case MprisHost::Status::Playing: return QStringLiteral("Playing");
  case MprisHost::Status::Paused: return QStringLiteral("Paused");
  case MprisHost::Status::Stopped: break;
  }
  return QStringLiteral("Stopped");
}

double MprisPlayerAdaptor::rate() const { return service->host().rate(); }

void MprisPlayerAdaptor::setRate(double rate) {
  // A rate of zero asks for a pause and keeps the rate. Negative rates ("play backwards", which
  // the engine does not do) and NaN are dropped; the rest is kept within the offered range.
  if (rate == 0) {
    Pause();
    return;
  }
  if (!(rate > 0)) return;
  service->host().setRate(std::clamp(rate, MprisService::minimumRate, MprisService::maximumRate));
  service->changed();
}

QVariantMap MprisPlayerAdaptor::metadata() const { return service->metadata(); }

double MprisPlayerAdaptor::volume() const { return service->host().volume01(); }

void MprisPlayerAdaptor::setVolume(double volume) {
  if (std::isnan(volume)) return;
  service->host().setVolume01(std::clamp(volume, 0.0, 1.0));
  service->changed();
}

qlonglong MprisPlayerAdaptor::position() const {
  if (!service->loaded()) return 0;
  return std::max<qint64>(0, service->host().positionMs()) * 1000;
}

double MprisPlayerAdaptor::minimumRate() const { return MprisService::minimumRate; }
double MprisPlayerAdaptor::maximumRate() const { return MprisService::maximumRate; }
bool MprisPlayerAdaptor::canGoNext() const { return service->host().canGoNext(); }
bool MprisPlayerAdaptor::canGoPrevious() const { return service->host().canGoPrevious(); }
bool MprisPlayerAdaptor::canPlay() const { return service->loaded(); }
bool MprisPlayerAdaptor::canPause() const { return service->loaded(); }
bool MprisPlayerAdaptor::canSeek() const { return service->loaded() && service->host().canSeek(); }

void MprisPlayerAdaptor::Next() {
  if (!canGoNext()) return;
  service->host().next();
  service->changed();
}

void MprisPlayerAdaptor::Previous() {
  if (!canGoPrevious()) return;
  service->host().previous();
  service->changed();
}

void MprisPlayerAdaptor::Pause() {
  if (!canPause()) return;
  service->host().pause();
  service->changed();
}

void MprisPlayerAdaptor::PlayPause() {
  // With nothing loaded the player's own toggle would open a file dialog; a remote control
  // should not pop that up, so the command is dropped (CanPlay is false then).
  if (!canPlay()) return;
  stop = StopPhase::None;
  service->host().toggle();
  service->changed();
}

void MprisPlayerAdaptor::Stop() {
  if (!service->loaded()) return;
  MprisHost &host = service->host();
  // A host without a stopped state of its own pauses. The item is then put back to its start,
  // so that Play starts it again from the beginning, and reads as stopped until it plays. The
  // phase is set first, so that the host's own change notice already reads "Stopped".
  stop = StopPhase::Stopping;
  stoppedTrack = service->trackId();
  host.stop();
  if (host.playbackStatus() == MprisHost::Status::Stopped) stop = StopPhase::None;
  else if (canSeek()) host.setPositionMs(0);
  service->changed();
}

void MprisPlayerAdaptor::Play() {
  if (!canPlay()) return;
  stop = StopPhase::None;
  service->host().play();
  service->changed();
}

void MprisPlayerAdaptor::Seek(qlonglong offset) {
  if (!canSeek()) return;
  MprisHost &host = service->host();
  const qint64 deltaMs = offset / 1000;  // |offset| / 1000 cannot overflow when added below
  const qint64 target = std::max<qint64>(0, host.positionMs()) + deltaMs;
  const qint64 length = host.lengthMs();  // a host may seek before it knows the length
  if (length > 0 && target > length) {
    Next();  // past the end acts as Next, which does nothing on the last item
  } else if (target < 0) {
    host.setPositionMs(0);
  } else {
    host.seekBy(deltaMs);
  }
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &trackId, qlonglong position) {
  // A request for an item that is no longer current, or outside the item, is stale: ignored.
  if (!canSeek() || trackId.path() != service->trackId()) return;
  const qint64 length = service->host().lengthMs();
  if (position < 0 || (length > 0 && position / 1000 > length)) return;
  service->host().setPositionMs(position / 1000);
}

void MprisPlayerAdaptor::OpenUri(const QString &uri) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile() || !QDir::isAbsolutePath(url.toLocalFile())) return;
  service->host().openUri(url);
}
