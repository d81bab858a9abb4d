#pragma once
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QThread;
class InstanceReceiver;

// One player per desktop session. The first NAVELTA claims the bus name org.navelta.Navelta; a
// later launch hands its file arguments to the holder and ends, and the holder adds them as its
// own command line would and comes to the front.
//
//   InstanceChannel channel;                              // session bus
//   switch (channel.claimOrHandOver(files, QDir::currentPath())) {
//     case InstanceChannel::Outcome::HandedOver: return 0;  // the running player has them
//     case InstanceChannel::Outcome::Claimed: …             // connect filesHandedOver, then start
//     case InstanceChannel::Outcome::Alone: …               // no bus, or no answer: start anyway
//   }
//
// The name is claimed without queueing, so of two launches at the same moment exactly one holds
// it and the other hands over. The holder answers from a thread of its own, at once, also while
// its main thread is still starting up or busy (on a loaded machine that can take longer than the
// second a new launch waits); the main thread takes the files when it gets to them. A holder that
// cannot answer at all (stopped, or gone without releasing the name) lets the new launch start on
// its own after that second.
//
// A window comes to the front only with the launcher's consent: the launching process's
// activation token (XDG_ACTIVATION_TOKEN under Wayland, DESKTOP_STARTUP_ID under X11, as desktops
// set them for a program they start) travels with the files, in the platform data of
// OpenWithPlatformData, under the keys the freedesktop Application interface uses
// ("activation-token", "desktop-startup-id"). Open without them stays for older callers. The same
// object answers org.freedesktop.Application (Activate, Open with platform data), as desktops and
// launchers call a running application directly.
//
// Anything on the session bus can call Open, so what arrives is checked again here with
// checkOpenArguments (missing paths, FIFOs and devices, other URL schemes are dropped) before
// it reaches the playlist.
class InstanceChannel : public QObject {
  Q_OBJECT
public:
  static constexpr const char *serviceName = "org.navelta.Navelta";
  static constexpr const char *objectPath = "/org/navelta/Navelta";
  static constexpr const char *interfaceName = "org.navelta.Navelta";
  static constexpr int answerTimeoutMs = 1000;

  enum class Outcome { Claimed, HandedOver, Alone };

  explicit InstanceChannel(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
  ~InstanceChannel() override;

  // `arguments` are files, folders or URIs as the command line gave them, `workingDirectory` the
  // folder relative paths start from, `platformData` what launcherPlatformData read. Blocks for at
  // most about a second (the answer).
  Outcome claimOrHandOver(const QStringList &arguments, const QString &workingDirectory,
                          const QVariantMap &platformData = {});
  // The launcher's activation token and startup id from this process's environment. Read it
  // before the QApplication exists: Qt's X11 plugin takes DESKTOP_STARTUP_ID out of it.
  static QVariantMap launcherPlatformData();
  // The token to raise a window with from such platform data: the Wayland token or the X11
  // startup id, whichever this session uses; empty when the launcher gave none.
  static QString activationToken(const QVariantMap &platformData);
  // Why the last claimOrHandOver ended Alone (one line), empty when there is nothing to say (no bus).
  QString aloneReason() const { return reason; }
  bool claimed() const { return holding; }

signals:
  // On the main thread: the checked files another launch handed over, in its order, and the
  // launcher's token for coming to the front (empty when it had none). No files when it gave none
  // (or none passed the checks): the window only comes to the front.
  void filesHandedOver(const QList<QUrl> &urls, const QString &activationToken);

private:
  friend class InstanceReceiver;
  QDBusConnection bus;
  QThread *thread = nullptr;
  InstanceReceiver *receiver = nullptr;
  bool objectRegistered = false;
  bool holding = false;
  QString reason;
};
