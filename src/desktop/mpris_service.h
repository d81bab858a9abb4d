#pragma once
#include "desktop/mpris_host.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

class MprisPlayerAdaptor;

// The MPRIS2 remote control (media keys, desktop sound menus, playerctl): the object
// /org/mpris/MediaPlayer2 carrying the adaptors of org.mpris.MediaPlayer2 and
// org.mpris.MediaPlayer2.Player, published as org.mpris.MediaPlayer2.navelta.
//
//   MprisService mpris(host);
//   mpris.registerOn(QDBusConnection::sessionBus());   // false, and silent, without a bus
//   … host: mpris.changed() after a change of state, item, length, volume or rate;
//           mpris.seeked(ms) after the position jumped.
//
// Remote input is checked here before it reaches the host: commands that the current state does
// not allow are dropped, volumes are clamped to 0 … 1, rates to minimumRate … maximumRate (NaN,
// zero and negative rates are dropped), seeks before the start go to 0 and seeks past the end
// move to the next item.
class MprisService : public QObject {
  Q_OBJECT
public:
  static constexpr const char *serviceName = "org.mpris.MediaPlayer2.navelta";
  static constexpr const char *objectPath = "/org/mpris/MediaPlayer2";
  static constexpr double minimumRate = 0.25;
  static constexpr double maximumRate = 4.0;

  explicit MprisService(MprisHost &host, QObject *parent = nullptr);
  ~MprisService() override;

  // Publishes the object and the service name on the bus. When another instance holds the name,
  // this one takes "org.mpris.MediaPlayer2.navelta.instance<pid>". False when there is no bus or
  // nothing could be registered (nothing is printed).
  bool registerOn(const QDBusConnection &bus);
  QString registeredName() const { return name; }

  // The host's notifications: compares the signalled properties with what was last announced and
  // emits one PropertiesChanged with those that differ. Cheap; calling it too often is harmless.
  void changed();
  // The position jumped (a seek, a restore, a restart): emits Seeked with the new position.
  void seeked(qint64 ms);

  // For the adaptors.
  MprisHost &host() const { return h; }
  bool loaded() const { return !h.currentUrl().isEmpty(); }
  QString trackId() const;       // object path of the current item, empty when nothing is loaded
  QVariantMap metadata() const;  // empty when nothing is loaded

private:
  QVariantMap playerProperties() const;

  MprisHost &h;
  MprisPlayerAdaptor *player = nullptr;
  QDBusConnection bus;
  QString name;
  bool objectRegistered = false;
  QVariantMap announced;  // the signalled Player properties as last announced
};
