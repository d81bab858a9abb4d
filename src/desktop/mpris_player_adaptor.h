#pragma once
#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

class MprisService;

// org.mpris.MediaPlayer2.Player: playback state, the current item and the transport commands.
// Times on the bus are microseconds; the host works in milliseconds.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ rate WRITE setRate)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Volume READ volume WRITE setVolume)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(double MinimumRate READ minimumRate)
  Q_PROPERTY(double MaximumRate READ maximumRate)
  Q_PROPERTY(bool CanGoNext READ canGoNext)
  Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
  Q_PROPERTY(bool CanPlay READ canPlay)
  Q_PROPERTY(bool CanPause READ canPause)
  Q_PROPERTY(bool CanSeek READ canSeek)
  Q_PROPERTY(bool CanControl READ canControl)
public:
  explicit MprisPlayerAdaptor(MprisService *service);

  QString playbackStatus() const;
  double rate() const;
  void setRate(double rate);
  QVariantMap metadata() const;
  double volume() const;
  void setVolume(double volume);
  qlonglong position() const;
  double minimumRate() const;
  double maximumRate() const;
  bool canGoNext() const;
  bool canGoPrevious() const;
  bool canPlay() const;
  bool canPause() const;
  bool canSeek() const;
  bool canControl() const { return true; }

public slots:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong Offset);
  void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);
  void OpenUri(const QString &Uri);

signals:
  void Seeked(qlonglong Position);

private:
  MprisService *service;
  // Stop on a host that only pauses: the status reads "Stopped" from the command until the item
  // plays again (Play, PlayPause, or the player's own controls) or another item comes. Advanced
  // when the status is read, which the host's change notifications do.
  enum class StopPhase { None, Stopping, Stopped };
  mutable StopPhase stop = StopPhase::None;
  mutable QString stoppedTrack;
};
