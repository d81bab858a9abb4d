/*
 * Puts the player on the bus and keeps clients informed of its state. registerOn() publishes the
 * object, claims a name and takes a first snapshot of the properties; changed() then compares
 * fresh values with that snapshot and sends the differences. A non-empty name marks a completed
 * registration, and until then both notifications do nothing. Values come from the host through
 * the player adaptor, so signals and direct reads agree.
 */
#include "desktop/mpris_service.h"

#include "desktop/mpris_player_adaptor.h"
#include "desktop/mpris_root_adaptor.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>

namespace {
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
}

MprisService::MprisService(MprisHost &host, QObject *parent)
    : QObject(parent), h(host), bus(QString()) {
  // Qt finds adaptors as children of the registered object, and this parent also deletes them.
  new MprisRootAdaptor(this);
  player = new MprisPlayerAdaptor(this);
}

MprisService::~MprisService() {
  if (!name.isEmpty()) bus.unregisterService(name);
  if (objectRegistered) bus.unregisterObject(objectPath);
}

bool MprisService::registerOn(const QDBusConnection &connection) {
  if (objectRegistered || !connection.isConnected()) return false;
  bus = connection;
  // The object goes up before the name, so a client that sees the name appear can already call it.
  if (!bus.registerObject(objectPath, this)) return false;
  objectRegistered = true;
  // A second instance takes the per-instance name the MPRIS convention provides for this.
  const QString base = QString::fromLatin1(serviceName);
  for (const QString &candidate :
       {base, base + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid())}) {
    if (bus.registerService(candidate)) {
      name = candidate;
      // The baseline for changed(): only later differences are signalled.
      announced = playerProperties();
      return true;
    }
  }
  // Withdrawn when both names are refused, so that registerOn() can be tried again.
  bus.unregisterObject(objectPath);
  objectRegistered = false;
  return false;
}

QString MprisService::trackId() const {
  const QUrl url = h.currentUrl();
  if (url.isEmpty()) return {};
  // One path per item: a digest of its URL keeps it unique and within the object path alphabet.
  const QByteArray digest = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha1).toHex();
  return QStringLiteral("/org/navelta/track/t") + QString::fromLatin1(digest);
}

QVariantMap MprisService::metadata() const {
  const QUrl url = h.currentUrl();
  if (url.isEmpty()) return {};
  QVariantMap map;
  map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())));
  const qint64 length = h.lengthMs();
  // Milliseconds become microseconds: 90000 is sent as 90000000. An unknown length leaves the key
  // out.
  if (length > 0) map.insert(QStringLiteral("mpris:length"), qlonglong(length) * 1000);
  map.insert(QStringLiteral("xesam:title"), h.title());
  map.insert(QStringLiteral("xesam:url"), url.toString(QUrl::FullyEncoded));
  const QString art = h.artPath();
  // Checked at every read, so a poster that appears later alters the map.
  if (!art.isEmpty() && QFileInfo(art).isFile())
    map.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(art).toString(QUrl::FullyEncoded));
  return map;
}

QVariantMap MprisService::playerProperties() const {
  // Position is left out on purpose: clients read it live and learn about jumps from Seeked.
  QVariantMap map;
  // This read also advances the adaptor's stop phase.
  map.insert(QStringLiteral("PlaybackStatus"), player->playbackStatus());
  map.insert(QStringLiteral("Metadata"), player->metadata());
  map.insert(QStringLiteral("Volume"), player->volume());
  map.insert(QStringLiteral("Rate"), player->rate());
  map.insert(QStringLiteral("CanGoNext"), player->canGoNext());
  map.insert(QStringLiteral("CanGoPrevious"), player->canGoPrevious());
  map.insert(QStringLiteral("CanPlay"), player->canPlay());
  map.insert(QStringLiteral("CanPause"), player->canPause());
  map.insert(QStringLiteral("CanSeek"), player->canSeek());
  return map;
}

void MprisService::changed() {
  if (name.isEmpty()) return;
  const QVariantMap now = playerProperties();
  QVariantMap differing;
  // If only the volume moved from 0.5 to 0.8, just Volume is sent.
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (announced.value(it.key()) != it.value()) differing.insert(it.key(), it.value());
  announced = now;
  if (differing.isEmpty()) return;
  // Qt's adaptors do not emit PropertiesChanged themselves, so it is built by hand.
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  // The empty list names no invalidated properties, since the new values travel along.
  signal << playerInterface << differing << QStringList();
  bus.send(signal);
}

void MprisService::seeked(qint64 ms) {
  if (name.isEmpty()) return;
  // A negative position is announced as 0, and 1500 ms as 1500000.
  emit player->Seeked(std::max<qint64>(0, ms) * 1000);
}
