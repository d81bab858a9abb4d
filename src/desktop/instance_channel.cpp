#include "desktop/instance_channel.h"

#include "platform/activation_token.h"
#include "playlist/playlist_scan.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDBusError>
#include <QDBusMessage>
#include <QThread>

// The object the running player publishes. It lives on the channel's own thread, so a call is
// answered at once, also while the main thread is still starting up or busy.
class InstanceReceiver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.navelta.Navelta")
public:
  explicit InstanceReceiver(InstanceChannel *channel) : channel(channel) {}

public slots:
  // Hands files to this player: paths or file:// URIs, relative ones against workingDirectory.
  void Open(const QStringList &arguments, const QString &workingDirectory) {
    OpenWithPlatformData(arguments, workingDirectory, {});
  }
  // The same with the launcher's platform data (its activation token or startup id).
  void OpenWithPlatformData(const QStringList &arguments, const QString &workingDirectory,
                            const QVariantMap &platformData) {
    const QList<QUrl> urls = checkOpenArguments(arguments, workingDirectory).urls;
    const QString token = InstanceChannel::activationToken(platformData);
    InstanceChannel *target = channel;
    // The main thread takes them when it gets to them (during the start, after the start's own
    // files); the answer goes out now, with the automatic empty reply.
    QMetaObject::invokeMethod(
        target, [target, urls, token] { emit target->filesHandedOver(urls, token); }, Qt::QueuedConnection);
  }

private:
  InstanceChannel *channel;
};

// The freedesktop Application interface on the same object, as desktops and launchers call it
// directly: Activate raises the window, Open hands over URIs, each with the caller's platform data
// (its activation token). Named actions: none.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
  explicit ApplicationAdaptor(InstanceReceiver *receiver) : QDBusAbstractAdaptor(receiver), receiver(receiver) {}

public slots:
  void Activate(const QVariantMap &platformData) { receiver->OpenWithPlatformData({}, QDir::rootPath(), platformData); }
  void Open(const QStringList &uris, const QVariantMap &platformData) {
    receiver->OpenWithPlatformData(uris, QDir::rootPath(), platformData);
  }
  void ActivateAction(const QString &, const QVariantList &, const QVariantMap &platformData) {
    Activate(platformData);
  }

private:
  InstanceReceiver *receiver;
};

InstanceChannel::InstanceChannel(const QDBusConnection &connection, QObject *parent)
    : QObject(parent), bus(connection) {}

InstanceChannel::~InstanceChannel() {
  // No call may reach the receiver once this is gone: off the bus first, then the thread ends.
  if (holding) bus.unregisterService(QString::fromLatin1(serviceName));
  if (objectRegistered) bus.unregisterObject(QString::fromLatin1(objectPath));
  if (thread) {
    // Gone on its own thread, where the bus adaptor on it expects its signals (destroyed too).
    InstanceReceiver *r = receiver;
    QMetaObject::invokeMethod(r, [r] { delete r; }, Qt::BlockingQueuedConnection);
    receiver = nullptr;
    thread->quit();
    thread->wait();
    delete thread;
  }
}

namespace {
constexpr const char *kTokenKey = "activation-token";
constexpr const char *kStartupIdKey = "desktop-startup-id";
}  // namespace

QVariantMap InstanceChannel::launcherPlatformData() {
  QVariantMap data;
  const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
  if (platform::plausibleActivationToken(token)) data.insert(QString::fromLatin1(kTokenKey), token);
  const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
  if (platform::plausibleActivationToken(startupId)) data.insert(QString::fromLatin1(kStartupIdKey), startupId);
  return data;
}

QString InstanceChannel::activationToken(const QVariantMap &platformData) {
  const QString token = platformData.value(QString::fromLatin1(kTokenKey)).toString();
  if (platform::plausibleActivationToken(token)) return token;
  const QString startupId = platformData.value(QString::fromLatin1(kStartupIdKey)).toString();
  return platform::plausibleActivationToken(startupId) ? startupId : QString();
}

InstanceChannel::Outcome InstanceChannel::claimOrHandOver(const QStringList &arguments, const QString &workingDirectory,
                                                          const QVariantMap &platformData) {
  reason.clear();
  if (holding) return Outcome::Claimed;
  if (!bus.isConnected()) return Outcome::Alone;
  const QString name = QString::fromLatin1(serviceName);

  // The object is in place before the name is claimed, so no call finds the name without it.
  if (!objectRegistered) {
    thread = new QThread;
    thread->setObjectName(QStringLiteral("org.navelta.player.instance"));
    receiver = new InstanceReceiver(this);
    new ApplicationAdaptor(receiver);  // a child: moves and goes with it
    receiver->moveToThread(thread);
    thread->start();
    objectRegistered = bus.registerObject(QString::fromLatin1(objectPath), receiver,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors);
    if (!objectRegistered) {
      reason = QStringLiteral("could not publish the player on the session bus");
      return Outcome::Alone;
    }
  }

  // A holder that ends between the claim and the call leaves the name free: claim again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claim = bus.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!claim.isValid()) {
      reason = QStringLiteral("the session bus refused the player's name: ") + claim.error().message();
      return Outcome::Alone;
    }
    if (claim.value() == QDBusConnectionInterface::ServiceRegistered) {
      holding = true;
      return Outcome::Claimed;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(interfaceName),
                                                       QStringLiteral("OpenWithPlatformData"));
    call << arguments << workingDirectory << platformData;
    const QDBusMessage answer = bus.call(call, QDBus::Block, answerTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage) return Outcome::HandedOver;
    const QString error = answer.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
      continue;
    reason = error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                     error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
                 ? QStringLiteral("the running NAVELTA did not answer within a second")
                 : QStringLiteral("the running NAVELTA did not take the files: ") + answer.errorMessage();
    return Outcome::Alone;
  }
  reason = QStringLiteral("the running NAVELTA kept going away");
  return Outcome::Alone;
}

#include "instance_channel.moc"
