// The MPRIS2 service on a real session bus (dbus-run-session), driven by a client on a second
// connection the way a desktop shell or playerctl would, with a small working player as host.
#include "desktop/media_types.h"
#include "desktop/mpris_service.h"
#include "test_env.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <cmath>
#include <limits>

namespace {
// Properties are read and written through the standard Properties interface, with one of the two
// MPRIS names as its first argument; methods are called on the MPRIS interfaces directly.
const QString rootInterface = "org.mpris.MediaPlayer2";
const QString playerInterface = "org.mpris.MediaPlayer2.Player";
const QString propertiesInterface = "org.freedesktop.DBus.Properties";
}  // namespace

// A little player: a playlist of files, a clock that runs while playing, volume and rate. It
// reacts to commands as the real one does and tells the service about its changes.
class TestHost : public QObject, public MprisHost {
public:
  // files, lengths and posters run in parallel: index picks the same row in all three, and
  // append() adds to each of them. Lengths are in milliseconds, and 0 stands for a length that is
  // not known.
  QList<QUrl> files;
  QList<qint64> lengths;
  QStringList posters;  // per item, may be empty or name a missing file
  // -1 means that nothing is loaded; the getters test for it before they index the lists.
  qint64 index = -1;
  Status status = Status::Stopped;
  double volume = 0.7;
  double speed = 1.0;
  // The position in milliseconds when clock was last restarted. While the host is not playing,
  // this is the position itself.
  qint64 base = 0;
  QElapsedTimer clock;
  // Not owned. It is null until a test connects a service, and notify() and moveTo() check for
  // that.
  MprisService *service = nullptr;
  bool seekableWithoutLength = false;  // like a stream the engine can seek before it knows its end
  bool stopPauses = false;  // like the real player, which has no stopped state and pauses instead
  QStringList log;  // the commands that arrived, in order

  void notify() {
    if (service) service->changed();
  }
  // Starts the row from 0 and plays it at once. It writes nothing to the log, so tests can use it
  // as setup and next() logs a single line. The row is not checked; the caller passes a valid one.
  void load(qint64 row) {
    index = row;
    base = 0;
    clock.restart();
    status = Status::Playing;
    notify();
  }
  // Only extends the lists. The service hears nothing until the next notify().
  void append(const QUrl &url, qint64 length, const QString &poster = {}) {
    files << url;
    lengths << length;
    posters << poster;
  }

  Status playbackStatus() const override { return status; }
  QUrl currentUrl() const override { return index >= 0 ? files[index] : QUrl(); }
  QString title() const override { return currentUrl().fileName(); }
  qint64 lengthMs() const override { return index >= 0 ? lengths[index] : 0; }
  // While playing, the position is base plus the elapsed time scaled by the speed: base 10000,
  // 2000 ms on the clock and speed 1.5 give 13000. It stops at the length, so a playing item of
  // unknown length reads 0.
  qint64 positionMs() const override {
    if (status != Status::Playing) return base;
    return std::min(lengthMs(), base + qint64(double(clock.elapsed()) * speed));
  }
  double volume01() const override { return volume; }
  double rate() const override { return speed; }
  bool canGoNext() const override { return index >= 0 && index + 1 < files.size(); }
  bool canGoPrevious() const override { return index > 0; }
  QString artPath() const override { return index >= 0 ? posters[index] : QString(); }
  // With the flag set, a loaded item is enough. Otherwise the default of MprisHost decides, which
  // the tests expect to be false while the length is 0.
  bool canSeek() const override { return seekableWithoutLength ? index >= 0 : MprisHost::canSeek(); }

  // Logs itself and then passes through play() or pause(), which log too. A toggle therefore
  // leaves two entries, such as "toggle", "pause".
  void toggle() override {
    log << "toggle";
    status == Status::Playing ? pause() : play();
  }
  void play() override {
    log << "play";
    // The position has to be taken before the clock restarts. On a host that already plays, this
    // folds the elapsed time into base; on a paused one it leaves base as it is.
    base = positionMs();
    clock.restart();
    status = Status::Playing;
    notify();
  }
  void pause() override {
    log << "pause";
    // Must come before the status changes: once paused, positionMs() returns base, and the time
    // played since the last restart would be lost.
    base = positionMs();
    status = Status::Paused;
    notify();
  }
  void stop() override {
    log << "stop";
    // In this mode the host keeps its position and reports Paused, so it is left to the service to
    // show a stop and to go back to the start.
    if (stopPauses) {
      base = positionMs();
      status = Status::Paused;
      notify();
      return;
    }
    base = 0;
    status = Status::Stopped;
    notify();
  }
  void next() override {
    log << "next";
    // The command is logged even when there is no next item, so a log without "next" shows that
    // the service held the call back.
    if (canGoNext()) load(index + 1);
  }
  void previous() override {
    log << "previous";
    if (canGoPrevious()) load(index - 1);
  }
  // Clamps to the item when its length is known: at 100000 of 120000, a step of 30000 ends at
  // 120000. With length 0 only the lower bound applies.
  void seekBy(qint64 ms) override {
    log << QString("seekBy %1").arg(ms);
    const qint64 target = std::max<qint64>(0, positionMs() + ms);
    moveTo(lengthMs() > 0 ? std::min(target, lengthMs()) : target);
  }
  // Takes the value as it comes, without a range check, so a bad position let through by the
  // service shows up in the log and in the state.
  void setPositionMs(qint64 ms) override {
    log << QString("setPositionMs %1").arg(ms);
    moveTo(ms);
  }
  void setVolume01(double v) override {
    log << QString("setVolume01 %1").arg(v);
    volume = v;
    notify();
  }
  void setRate(double r) override {
    log << QString("setRate %1").arg(r);
    // Closes the time played at the old speed before the new one applies. Without it, 10 s played
    // at 1.0 would turn into 20 s the moment the rate became 2.0.
    base = positionMs();
    clock.restart();
    speed = r;
    notify();
  }
  void raise() override { log << "raise"; }
  void quit() override { log << "quit"; }
  // Adds the file as a new last item with a made-up length of one minute and plays it, so index
  // shows which item was opened.
  void openUri(const QUrl &url) override {
    log << "openUri " + url.toString();
    append(url, 60000);
    load(files.size() - 1);
  }

private:
  // Shared by both ways of seeking. It reports the jump through seeked(), in milliseconds, and
  // does not call notify(), because a move changes none of the properties that are announced. The
  // status stays as it was.
  void moveTo(qint64 ms) {
    base = ms;
    clock.restart();
    if (service) service->seeked(ms);
  }
};

// Collects what the service broadcasts.
class Listener : public QObject {
  Q_OBJECT
public:
  // changes and interfaces grow together, one entry per PropertiesChanged signal, so tests that
  // clear one and check both clear both.
  QList<QVariantMap> changes;
  QStringList interfaces;
  QList<qlonglong> seeks;
public slots:
  // The parameter types have to match the SLOT() strings in init() and cleanup(), since the
  // connection is made by name at run time. The list of invalidated properties is ignored.
  void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &) {
    interfaces << interface;
    changes << changed;
  }
  void seeked(qlonglong position) { seeks << position; }

public:
  // Looks through all the signals kept so far, not just the latest. Clear changes first to ask
  // about what follows a certain step.
  bool changedTo(const QString &property, const QString &value) const {
    for (const QVariantMap &c : changes)
      if (c.value(property).toString() == value) return true;
    return false;
  }
};

// The service sits on the shared session connection and the client on a connection of its own, so
// calls and signals really cross the bus. Both run on one thread, which is why waiting must keep
// the event loop going. Each test, and each data row, gets a fresh host, service and listener from
// init().
class TestMpris : public QObject {
  Q_OBJECT
  QDBusConnection client{QString()};
  QTemporaryDir dir;
  // The service is built on a reference to the host, so the host is declared first and destroyed
  // after it.
  std::unique_ptr<TestHost> host;
  std::unique_ptr<MprisService> service;
  std::unique_ptr<Listener> listener;

  // Only builds a URL inside the temporary directory; the media files themselves are not created,
  // as the host never opens them.
  QUrl file(const QString &name) const { return QUrl::fromLocalFile(dir.filePath(name)); }

  // Sends one call and returns the reply, which is an ErrorMessage when the service refuses it or
  // does not answer within 5 seconds. The last argument addresses another instance by its bus
  // name.
  QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {},
                    const QString &name = MprisService::serviceName) {
    QDBusMessage m = QDBusMessage::createMethodCall(name, MprisService::objectPath, interface, method);
    m.setArguments(args);
    // The service lives on this thread: wait with a running event loop so it can answer.
    return client.call(m, QDBus::BlockWithGui, 5000);
  }
  // An error reply becomes an invalid QVariant, which reads as an empty string, 0 or false.
  QVariant get(const QString &interface, const QString &property) {
    const QDBusMessage reply = call(propertiesInterface, "Get", {interface, property});
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    // Get answers with a D-Bus variant, so the value comes wrapped in a QDBusVariant and has to be
    // taken out.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }
  // A map inside a variant arrives as a QDBusArgument that is still packed; qdbus_cast unpacks it,
  // where a plain toMap() would give an empty map.
  QVariantMap getMap(const QString &interface, const QString &property) {
    return qdbus_cast<QVariantMap>(get(interface, property));
  }
  // The value is wrapped in QDBusVariant to travel with type "v", as Set demands, and once more in
  // QVariant to fit the argument list. The reply is returned so that tests can tell acceptance
  // from an error.
  QDBusMessage set(const QString &property, const QVariant &value) {
    return call(propertiesInterface, "Set", {playerInterface, property, QVariant::fromValue(QDBusVariant(value))});
  }
  QString currentTrackId() {
    return getMap(playerInterface, "Metadata").value("mpris:trackid").value<QDBusObjectPath>().path();
  }

private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    // A named connection is separate from sessionBus(), with its own unique name on the bus.
    client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");
    QVERIFY(client.isConnected());
    QVERIFY(dir.isValid());
    QImage poster(32, 18, QImage::Format_RGB32);
    poster.fill(Qt::darkCyan);
    // The only poster that exists on disk. Item 2 names one that does not, to show that such a
    // path is left out of the metadata.
    QVERIFY(poster.save(dir.filePath("b.png")));
  }

  // Leaves three items appended and none loaded, so a test starts from "Stopped" with an empty
  // command log. The service is made before the host learns of it, because its constructor needs
  // the host.
  void init() {
    host = std::make_unique<TestHost>();
    host->append(file("a.mp4"), 90000);
    host->append(file("b 2.mkv"), 120000, dir.filePath("b.png"));
    host->append(file("c.mp3"), 30000, dir.filePath("missing.png"));
    service = std::make_unique<MprisService>(*host);
    host->service = service.get();
    QVERIFY(service->registerOn(QDBusConnection::sessionBus()));
    QCOMPARE(service->registeredName(), QString(MprisService::serviceName));
    listener = std::make_unique<Listener>();
    // The client subscribes by bus name, path and interface, so it receives what a desktop shell
    // would. The slot strings must be repeated exactly in cleanup() to take the subscription away.
    QVERIFY(client.connect(MprisService::serviceName, MprisService::objectPath, propertiesInterface,
                           "PropertiesChanged", listener.get(),
                           SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    QVERIFY(client.connect(MprisService::serviceName, MprisService::objectPath, playerInterface, "Seeked",
                           listener.get(), SLOT(seeked(qlonglong))));
  }

  // Unsubscribes while the listener still exists, then destroys the service before the host it
  // refers to. unregistersWhenDestroyed() has already emptied service; a second reset() does
  // nothing.
  void cleanup() {
    client.disconnect(MprisService::serviceName, MprisService::objectPath, propertiesInterface,
                      "PropertiesChanged", listener.get(), SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    client.disconnect(MprisService::serviceName, MprisService::objectPath, playerInterface, "Seeked",
                      listener.get(), SLOT(seeked(qlonglong)));
    service.reset();
    host.reset();
    listener.reset();
  }

  void introspectionListsBothInterfaces_data() {
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("types");  // property type and access, or the argument types
    QTest::newRow("Identity") << rootInterface << "property" << "Identity" << "s read";
    QTest::newRow("DesktopEntry") << rootInterface << "property" << "DesktopEntry" << "s read";
    QTest::newRow("SupportedMimeTypes") << rootInterface << "property" << "SupportedMimeTypes" << "as read";
    QTest::newRow("HasTrackList") << rootInterface << "property" << "HasTrackList" << "b read";
    QTest::newRow("Raise") << rootInterface << "method" << "Raise" << "";
    QTest::newRow("Quit") << rootInterface << "method" << "Quit" << "";
    QTest::newRow("PlaybackStatus") << playerInterface << "property" << "PlaybackStatus" << "s read";
    QTest::newRow("Metadata") << playerInterface << "property" << "Metadata" << "a{sv} read";
    QTest::newRow("Position") << playerInterface << "property" << "Position" << "x read";
    QTest::newRow("Volume") << playerInterface << "property" << "Volume" << "d readwrite";
    QTest::newRow("Rate") << playerInterface << "property" << "Rate" << "d readwrite";
    QTest::newRow("CanControl") << playerInterface << "property" << "CanControl" << "b read";
    QTest::newRow("PlayPause") << playerInterface << "method" << "PlayPause" << "";
    QTest::newRow("Seek") << playerInterface << "method" << "Seek" << "x";
    QTest::newRow("SetPosition") << playerInterface << "method" << "SetPosition" << "o x";
    QTest::newRow("OpenUri") << playerInterface << "method" << "OpenUri" << "s";
    QTest::newRow("Seeked") << playerInterface << "signal" << "Seeked" << "x";
  }
  // Reads the introspection XML as a stream and gathers the types of one member. A property gives
  // "type access", a method or signal the types of its arguments: SetPosition gives "o x".
  void introspectionListsBothInterfaces() {
    QFETCH(QString, interface);
    QFETCH(QString, kind);
    QFETCH(QString, member);
    QFETCH(QString, types);
    const QDBusMessage reply = call("org.freedesktop.DBus.Introspectable", "Introspect");
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    QString currentInterface, currentMember;
    QStringList found;
    // Kept apart from found, because a method without arguments, such as Raise, gathers no types
    // and would otherwise look the same as a missing one.
    bool seen = false;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement()) {
        const auto attr = xml.attributes();
        if (xml.name() == QLatin1String("interface")) currentInterface = attr.value("name").toString();
        // Skips elements of other interfaces, so a member of the same name elsewhere is not taken
        // for this one.
        if (currentInterface != interface) continue;
        if (xml.name() == kind && attr.value("name") == member) {
          seen = true;
          currentMember = member;
          if (kind == "property") found << attr.value("type").toString() << attr.value("access").toString();
        } else if (xml.name() == QLatin1String("arg") && currentMember == member) {
          // Arguments are nested elements; currentMember ties them to the method or signal they
          // stand in.
          found << attr.value("type").toString();
        }
      } else if (xml.isEndElement() && xml.name() == kind) {
        // Forgets the member at its closing tag, so the arguments of the next one are not added to
        // it.
        currentMember.clear();
      }
    }
    // atEnd() also turns true on a parse error, so broken XML has to be ruled out separately.
    QVERIFY(!xml.hasError());
    QVERIFY2(seen, qPrintable(interface + " lacks " + member));
    QCOMPARE(found.join(' '), types);
  }

  void rootProperties() {
    QCOMPARE(get(rootInterface, "Identity").toString(), QString("NAVELTA"));
    QCOMPARE(get(rootInterface, "DesktopEntry").toString(), QString("navelta"));
    QCOMPARE(get(rootInterface, "CanQuit").toBool(), true);
    QCOMPARE(get(rootInterface, "CanRaise").toBool(), true);
    QCOMPARE(get(rootInterface, "HasTrackList").toBool(), false);
    QCOMPARE(get(rootInterface, "SupportedUriSchemes").toStringList(), QStringList{"file"});
    QCOMPARE(get(rootInterface, "SupportedMimeTypes").toStringList(), mediaMimeTypes());
    // Names one type outright, so the comparison above cannot pass with two empty lists.
    QVERIFY(get(rootInterface, "SupportedMimeTypes").toStringList().contains("video/mp2t"));
  }

  // Without an item the capabilities read false while CanControl stays true, since that one speaks
  // of the player and not of the item. The calls still get a normal reply, and the empty log shows
  // that the service dropped them.
  void nothingLoaded() {
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), QString("Stopped"));
    QCOMPARE(getMap(playerInterface, "Metadata"), QVariantMap());
    QCOMPARE(get(playerInterface, "Position").toLongLong(), 0);
    QCOMPARE(get(playerInterface, "CanPlay").toBool(), false);
    QCOMPARE(get(playerInterface, "CanSeek").toBool(), false);
    QCOMPARE(get(playerInterface, "CanGoNext").toBool(), false);
    QCOMPARE(get(playerInterface, "CanControl").toBool(), true);
    // Commands that need an item do nothing, instead of reaching the player.
    for (const char *method : {"PlayPause", "Play", "Pause", "Stop", "Next", "Previous"})
      QCOMPARE(call(playerInterface, method).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(call(playerInterface, "Seek", {qlonglong(5000000)}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(host->log, QStringList());
  }

  // Volume and speed are set straight on the fields, without notify(), so the test passes only if
  // the service asks the host on each read.
  void propertiesReadTheHost() {
    host->load(1);
    host->pause();
    host->setPositionMs(12345);
    host->volume = 0.35;
    host->speed = 1.5;
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), QString("Paused"));
    // The host counts in milliseconds and D-Bus in microseconds: 12345 becomes 12345000.
    QCOMPARE(get(playerInterface, "Position").toLongLong(), 12345000);
    QCOMPARE(get(playerInterface, "Volume").toDouble(), 0.35);
    QCOMPARE(get(playerInterface, "Rate").toDouble(), 1.5);
    QCOMPARE(get(playerInterface, "MinimumRate").toDouble(), 0.25);
    QCOMPARE(get(playerInterface, "MaximumRate").toDouble(), 4.0);
    QCOMPARE(get(playerInterface, "CanGoNext").toBool(), true);
    QCOMPARE(get(playerInterface, "CanGoPrevious").toBool(), true);
    QCOMPARE(get(playerInterface, "CanPlay").toBool(), true);
    QCOMPARE(get(playerInterface, "CanPause").toBool(), true);
    QCOMPARE(get(playerInterface, "CanSeek").toBool(), true);
    // Row 2 is the last of the three, so there is nothing to go on to.
    host->load(2);
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), QString("Playing"));
    QCOMPARE(get(playerInterface, "CanGoNext").toBool(), false);
  }

  // Lengths are expected in microseconds, 1000 times the values given in init(). The art column is
  // false both for an item without a poster and for one whose poster file is missing.
  void metadataDescribesTheItem_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("title");
    QTest::addColumn<qlonglong>("lengthUs");
    QTest::addColumn<bool>("art");
    QTest::newRow("no poster") << 0 << "a.mp4" << 90000000ll << false;
    QTest::newRow("poster, name with a space") << 1 << "b 2.mkv" << 120000000ll << true;
    QTest::newRow("poster file missing") << 2 << "c.mp3" << 30000000ll << false;
  }
  void metadataDescribesTheItem() {
    QFETCH(int, row);
    QFETCH(QString, title);
    QFETCH(qlonglong, lengthUs);
    QFETCH(bool, art);
    host->load(row);
    const QVariantMap metadata = getMap(playerInterface, "Metadata");
    const QVariant trackId = metadata.value("mpris:trackid");
    QCOMPARE(trackId.metaType(), QMetaType::fromType<QDBusObjectPath>());  // D-Bus type "o"
    // A valid object path has non-empty parts made of letters, digits and underscores; the bare
    // root "/" does not match.
    QVERIFY(QRegularExpression("^(/[A-Za-z0-9_]+)+$").match(trackId.value<QDBusObjectPath>().path()).hasMatch());
    // MPRIS keeps paths under /org/mpris for itself, so a player must not use them for its tracks.
    QVERIFY(!trackId.value<QDBusObjectPath>().path().startsWith("/org/mpris"));
    // The length has to travel as a signed 64-bit integer, D-Bus type "x"; toLongLong() alone
    // would accept a narrower type too.
    QCOMPARE(metadata.value("mpris:length").metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(metadata.value("mpris:length").toLongLong(), lengthUs);
    QCOMPARE(metadata.value("xesam:title").toString(), title);
    // Compared as QUrl, so the encoded space in "b 2.mkv" does not matter.
    QCOMPARE(QUrl(metadata.value("xesam:url").toString()), host->files[row]);
    QCOMPARE(metadata.contains("mpris:artUrl"), art);
    if (art) QCOMPARE(QUrl(metadata.value("mpris:artUrl").toString()).toLocalFile(), dir.filePath("b.png"));
  }

  // Collects the ids in a set, where a repeated id would make the count fall short. Then it leaves
  // item 0 and comes back, to show that the id belongs to the item and not to the act of loading
  // it.
  void trackIdsDifferPerItem() {
    QSet<QString> ids;
    for (int row = 0; row < host->files.size(); ++row) {
      host->load(row);
      ids << currentTrackId();
    }
    QCOMPARE(ids.size(), host->files.size());
    host->load(0);
    const QString first = currentTrackId();
    host->load(1);
    host->load(0);
    QCOMPARE(currentTrackId(), first);  // the same item keeps its id
  }

  // Nothing calls notify() between the two reads, so a cached position would stand still. The wait
  // is 120 ms and 100 ms of progress is demanded, which leaves some room for timer rounding.
  void positionIsReadLive() {
    host->load(0);
    const qlonglong first = get(playerInterface, "Position").toLongLong();
    QTest::qWait(120);
    const qlonglong second = get(playerInterface, "Position").toLongLong();
    QVERIFY2(second >= first + 100000, qPrintable(QString("%1 then %2").arg(first).arg(second)));
  }

  // Each row starts from the middle one of three items, so both neighbours exist: Next ends on 2,
  // Previous on 0, and OpenUri on 3, the row it appends.
  void methodsReachTheHost_data() {
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("status");
    QTest::addColumn<qint64>("index");
    const QStringList none;
    QTest::newRow("PlayPause") << playerInterface << "PlayPause" << QVariantList() << QStringList{"toggle", "pause"} << "Paused" << qint64(1);
    QTest::newRow("Pause") << playerInterface << "Pause" << QVariantList() << QStringList{"pause"} << "Paused" << qint64(1);
    QTest::newRow("Play") << playerInterface << "Play" << QVariantList() << QStringList{"play"} << "Playing" << qint64(1);
    QTest::newRow("Stop") << playerInterface << "Stop" << QVariantList() << QStringList{"stop"} << "Stopped" << qint64(1);
    QTest::newRow("Next") << playerInterface << "Next" << QVariantList() << QStringList{"next"} << "Playing" << qint64(2);
    QTest::newRow("Previous") << playerInterface << "Previous" << QVariantList() << QStringList{"previous"} << "Playing" << qint64(0);
    // Microseconds in the call become milliseconds at the host: -2500000 arrives as -2500.
    QTest::newRow("Seek") << playerInterface << "Seek" << QVariantList{qlonglong(-2500000)} << QStringList{"seekBy -2500"} << "Playing" << qint64(1);
    QTest::newRow("Raise") << rootInterface << "Raise" << QVariantList() << QStringList{"raise"} << "Playing" << qint64(1);
    QTest::newRow("Quit") << rootInterface << "Quit" << QVariantList() << QStringList{"quit"} << "Playing" << qint64(1);
    const QUrl opened = QUrl::fromLocalFile("/media/new clip.webm");
    // The URI is sent fully encoded, with the space as %20, while the log holds the readable form
    // from toString().
    QTest::newRow("OpenUri") << playerInterface << "OpenUri" << QVariantList{opened.toString(QUrl::FullyEncoded)}
                             << QStringList{"openUri " + opened.toString()} << "Playing" << qint64(3);
  }
  void methodsReachTheHost() {
    QFETCH(QString, interface);
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    QFETCH(QStringList, log);
    QFETCH(QString, status);
    QFETCH(qint64, index);
    host->load(1);
    // Puts the item 10 s in, so that the Seek row, 2.5 s back, stays inside it. From 0 the service
    // would answer with a jump to the start instead of seekBy.
    host->base = 10000;
    host->log.clear();
    QCOMPARE(call(interface, method, args).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(host->log, log);
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), status);
    QCOMPARE(host->index, index);
  }

  // SetPosition carries the id of the item it is meant for. A client may send it just as the item
  // changes, so a call with an id other than the current one, or with a position outside the item,
  // is dropped with a normal reply.
  void setPositionMovesTheCurrentItemOnly() {
    host->load(0);
    host->pause();
    const QDBusObjectPath current(currentTrackId());
    host->load(1);
    host->pause();
    const QDBusObjectPath second(currentTrackId());
    host->log.clear();
    QCOMPARE(call(playerInterface, "SetPosition", {QVariant::fromValue(current), qlonglong(5000000)}).type(),
             QDBusMessage::ReplyMessage);  // stale: the first item is no longer current
    QCOMPARE(call(playerInterface, "SetPosition",
                  {QVariant::fromValue(QDBusObjectPath("/org/navelta/track/tnothing")), qlonglong(5000000)})
                 .type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(call(playerInterface, "SetPosition", {QVariant::fromValue(second), qlonglong(-1)}).type(),
             QDBusMessage::ReplyMessage);  // before the start
    QCOMPARE(call(playerInterface, "SetPosition", {QVariant::fromValue(second), qlonglong(120000001000)}).type(),
             QDBusMessage::ReplyMessage);  // past the end
    // One check for the four calls above: none of them reached the host.
    QCOMPARE(host->log, QStringList());
    // The part below a millisecond is cut off: 65432100 µs reach the host as 65432 ms and read
    // back as 65432000.
    QCOMPARE(call(playerInterface, "SetPosition", {QVariant::fromValue(second), qlonglong(65432100)}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(host->log, QStringList{"setPositionMs 65432"});
    QCOMPARE(get(playerInterface, "Position").toLongLong(), 65432000);
    // Signals arrive later than the reply, so this waits. The single entry also shows that the
    // dropped calls announced no jump.
    QTRY_COMPARE(listener->seeks, QList<qlonglong>{65432000});
  }

  void seekStaysWithinTheItem_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<qlonglong>("offsetUs");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<qint64>("positionMs");
    QTest::addColumn<QStringList>("log");
    // Item 1 is 120 s long and paused at 100 s; item 2 is the last one.
    QTest::newRow("forward") << 1 << 15000000ll << qint64(1) << qint64(115000) << QStringList{"seekBy 15000"};
    // Exactly at the end still belongs to the item: 100000 + 20000 equals the length of 120000.
    QTest::newRow("to the very end") << 1 << 20000000ll << qint64(1) << qint64(120000) << QStringList{"seekBy 20000"};
    // One millisecond more, 120001, is past the end and turns into next.
    QTest::newRow("past the end: next item") << 1 << 20001000ll << qint64(2) << qint64(0) << QStringList{"next"};
    // The largest offset would overflow if it were simply added to the position; the same goes for
    // the smallest one in the last row.
    QTest::newRow("far past the end") << 1 << std::numeric_limits<qlonglong>::max() << qint64(2) << qint64(0) << QStringList{"next"};
    // Item 2 is 30 s long and stands at 20 s. With no item to go on to, the call changes nothing.
    QTest::newRow("past the end of the last item") << 2 << 40000000ll << qint64(2) << qint64(20000) << QStringList();
    // 100000 - 100001 is -1, so the service jumps to 0 outright rather than passing on a relative
    // seek.
    QTest::newRow("before the start: 0") << 1 << -100001000ll << qint64(1) << qint64(0) << QStringList{"setPositionMs 0"};
    QTest::newRow("far before the start") << 1 << std::numeric_limits<qlonglong>::min() << qint64(1) << qint64(0) << QStringList{"setPositionMs 0"};
  }
  void seekStaysWithinTheItem() {
    QFETCH(int, row);
    QFETCH(qlonglong, offsetUs);
    QFETCH(qint64, index);
    QFETCH(qint64, positionMs);
    QFETCH(QStringList, log);
    host->load(row);
    // Position and status are set straight on the fields, which leaves no entry in the log and
    // tells the service nothing.
    host->base = row == 1 ? 100000 : 20000;
    host->status = MprisHost::Status::Paused;
    host->log.clear();
    QCOMPARE(call(playerInterface, "Seek", {offsetUs}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(host->log, log);
    QCOMPARE(host->index, index);
    // Only a paused host holds an exact position. After next the new item is already playing, so
    // it is enough that it is still within its first second.
    if (host->status == MprisHost::Status::Paused) QCOMPARE(host->positionMs(), positionMs);
    else QVERIFY(host->positionMs() < 1000);
  }

  // A host that can seek before the length is known: forward seeks and positions are not taken
  // for "past the end".
  void seekWithoutAKnownLength() {
    host->seekableWithoutLength = true;
    host->lengths[0] = 0;
    host->load(0);
    // Paused, the host returns base; while playing, its clock would be capped at the length of 0
    // and the position could not leave the start.
    host->pause();
    host->log.clear();
    QCOMPARE(get(playerInterface, "CanSeek").toBool(), true);
    QCOMPARE(call(playerInterface, "Seek", {qlonglong(30000000)}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(call(playerInterface, "SetPosition", {QVariant::fromValue(QDBusObjectPath(currentTrackId())),
                                                   qlonglong(7000000)}).type(),
             QDBusMessage::ReplyMessage);
    // Both commands pass through with their values unchanged, and no "next" appears, although any
    // position lies beyond a length of 0.
    QCOMPARE(host->log, (QStringList{"seekBy 30000", "setPositionMs 7000"}));
    QCOMPARE(host->index, 0);
  }

  // Infinities are clamped like other values out of range. NaN has no side to be clamped to, so
  // the host keeps the 0.7 it starts with.
  void volumeIsClamped_data() {
    QTest::addColumn<double>("requested");
    QTest::addColumn<double>("result");
    QTest::newRow("in range") << 0.4 << 0.4;
    QTest::newRow("below 0") << -0.5 << 0.0;
    QTest::newRow("above 1") << 1.7 << 1.0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 1.0;
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << 0.0;
    QTest::newRow("NaN: ignored") << std::nan("") << 0.7;
  }
  void volumeIsClamped() {
    QFETCH(double, requested);
    QFETCH(double, result);
    host->load(0);
    QCOMPARE(set("Volume", requested).type(), QDBusMessage::ReplyMessage);
    // Checks both ends: what the host was given, and what a client reads back.
    QCOMPARE(host->volume, result);
    QCOMPARE(get(playerInterface, "Volume").toDouble(), result);
  }

  // Too small but positive rates go up to the minimum of 0.25, too large ones down to 4.0. A
  // negative rate is not clamped to 0.25 but ignored, so the speed stays 1.0; rate 0 has its own
  // test below.
  void rateIsCheckedAndClamped_data() {
    QTest::addColumn<double>("requested");
    QTest::addColumn<double>("result");
    QTest::newRow("in range") << 1.25 << 1.25;
    QTest::newRow("below the minimum") << 0.1 << 0.25;
    QTest::newRow("above the maximum") << 10.0 << 4.0;
    QTest::newRow("negative: ignored") << -1.0 << 1.0;
    QTest::newRow("NaN: ignored") << std::nan("") << 1.0;
  }
  void rateIsCheckedAndClamped() {
    QFETCH(double, requested);
    QFETCH(double, result);
    host->load(0);
    QCOMPARE(set("Rate", requested).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(host->speed, result);
    QCOMPARE(get(playerInterface, "Rate").toDouble(), result);
  }

  // Rate 0 asks for a pause (the rate stays); a paused player stays paused.
  void rateZeroPauses_data() {
    QTest::addColumn<bool>("playing");
    QTest::newRow("while playing") << true;
    QTest::newRow("while paused") << false;
  }
  void rateZeroPauses() {
    QFETCH(bool, playing);
    host->load(0);
    if (!playing) host->pause();
    host->log.clear();
    QCOMPARE(set("Rate", 0.0).type(), QDBusMessage::ReplyMessage);
    // The pause command is sent in both rows, also to a host that is paused already. No setRate
    // appears, so the old rate is there when playing goes on.
    QCOMPARE(host->log, QStringList{"pause"});
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), QString("Paused"));
    QCOMPARE(get(playerInterface, "Rate").toDouble(), 1.0);
  }

  // Stop reads "Stopped" whether the host stops or only pauses; a host that pauses is put back
  // to the start, so Play starts the item from its beginning. The stop ends when the item plays
  // again, by a remote command or by the player's own controls, or when another item comes.
  void stopReadsStopped_data() {
    QTest::addColumn<bool>("stopPauses");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("status");
    QTest::newRow("a stopping host, Play") << false << "Play" << QStringList{"stop", "play"} << "Playing";
    QTest::newRow("a pausing host, Play") << true << "Play" << QStringList{"stop", "setPositionMs 0", "play"} << "Playing";
    QTest::newRow("a pausing host, PlayPause") << true << "PlayPause"
                                               << QStringList{"stop", "setPositionMs 0", "toggle", "play"} << "Playing";
    // The pause reaches the host, but the item has not played since the stop, so the status still
    // reads "Stopped".
    QTest::newRow("a pausing host, Pause") << true << "Pause" << QStringList{"stop", "setPositionMs 0", "pause"} << "Stopped";
    // The "own" rows call the host directly, like a button in the player's window, so the service
    // learns of it only through changed().
    QTest::newRow("a pausing host, own play") << true << "own play" << QStringList{"stop", "setPositionMs 0", "play"}
                                              << "Playing";
    QTest::newRow("a pausing host, own next") << true << "own next" << QStringList{"stop", "setPositionMs 0", "next"}
                                              << "Playing";
  }
  void stopReadsStopped() {
    QFETCH(bool, stopPauses);
    QFETCH(QString, then);
    QFETCH(QStringList, log);
    QFETCH(QString, status);
    host->stopPauses = stopPauses;
    host->load(1);
    // Lets the position move away from 0, so that reading 0 after Stop means something.
    QTest::qWait(60);
    QTRY_VERIFY(!listener->changes.isEmpty());
    // Gives late signals from the load time to arrive before the list is cleared; otherwise they
    // would be counted as effects of Stop.
    QTest::qWait(50);
    listener->changes.clear();
    host->log.clear();
    QCOMPARE(call(playerInterface, "Stop").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), QString("Stopped"));
    QCOMPARE(get(playerInterface, "Position").toLongLong(), 0);
    QTRY_VERIFY(listener->changedTo("PlaybackStatus", "Stopped"));
    // A pausing host calls notify() in the middle of stop(), with its status at Paused. That
    // passing state must not be broadcast.
    QVERIFY(!listener->changedTo("PlaybackStatus", "Paused"));
    if (then == "own play") host->play();
    else if (then == "own next") host->next();
    else QCOMPARE(call(playerInterface, then).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(host->log, log);
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), status);
    if (status == "Playing") {
      QVERIFY(get(playerInterface, "Position").toLongLong() < 1000000);  // from the start
      // Once the item has played again, an ordinary pause must read "Paused"; a stop that was
      // still remembered would show "Stopped" here.
      host->pause();
      QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), QString("Paused"));
    }
  }

  // Malformed calls are answered with an error (or dropped) and leave the player alone.
  void wrongArgumentsAreRefused_data() {
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    // Wraps a value the way Set expects it, so these rows fail because of the type inside and not
    // because of a badly formed call.
    const auto variant = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
    QTest::newRow("Seek with text") << playerInterface << "Seek" << QVariantList{"far"};
    QTest::newRow("Seek without offset") << playerInterface << "Seek" << QVariantList();
    QTest::newRow("SetPosition with texts") << playerInterface << "SetPosition" << QVariantList{"/x", "10"};
    QTest::newRow("SetPosition swapped") << playerInterface << "SetPosition"
                                         << QVariantList{qlonglong(10), QVariant::fromValue(QDBusObjectPath("/x"))};
    QTest::newRow("OpenUri with a number") << playerInterface << "OpenUri" << QVariantList{42};
    QTest::newRow("Volume as text") << propertiesInterface << "Set" << QVariantList{playerInterface, "Volume", variant("loud")};
    QTest::newRow("Rate as text") << propertiesInterface << "Set" << QVariantList{playerInterface, "Rate", variant("fast")};
    QTest::newRow("read-only property") << propertiesInterface << "Set"
                                        << QVariantList{playerInterface, "PlaybackStatus", variant("Stopped")};
    // Reading an unknown property must give an error as well, not an empty value.
    QTest::newRow("unknown property") << propertiesInterface << "Get" << QVariantList{playerInterface, "Shuffle!"};
    QTest::newRow("unknown method") << playerInterface << "Rewind" << QVariantList();
  }
  void wrongArgumentsAreRefused() {
    QFETCH(QString, interface);
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    host->load(1);
    // Starts from a paused item, so a command that got through would show in the log or in the
    // status.
    host->pause();
    host->log.clear();
    // A call that is dropped without an answer ends in a timeout, which counts as an error message
    // here too.
    QCOMPARE(call(interface, method, args).type(), QDBusMessage::ErrorMessage);
    QCOMPARE(host->log, QStringList());
    QCOMPARE(host->volume, 0.7);
    QCOMPARE(host->speed, 1.0);
    QCOMPARE(get(playerInterface, "PlaybackStatus").toString(), QString("Paused"));  // still answering
  }

  // Only a file URL with an absolute path is taken, in line with the single scheme in
  // SupportedUriSchemes. "file:a.mp4" has the scheme but a relative path, and "/srv/media/a.mp4"
  // has the path but no scheme.
  void openUriTakesAbsoluteFilesOnly_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("taken");
    QTest::newRow("file") << "file:///srv/media/a%20b.mkv" << true;
    QTest::newRow("web address") << "https://example.com/a.mp4" << false;
    QTest::newRow("relative file") << "file:a.mp4" << false;
    QTest::newRow("bare path") << "/srv/media/a.mp4" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("malformed") << "file://[::1/a.mp4" << false;
  }
  void openUriTakesAbsoluteFilesOnly() {
    QFETCH(QString, uri);
    QFETCH(bool, taken);
    // A URI that is not taken still gets a normal reply; unlike a wrong argument type it is
    // ignored, not refused.
    QCOMPARE(call(playerInterface, "OpenUri", {uri}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(host->log.size(), taken ? 1 : 0);
    // The %20 of the URI has to come out as a real space in the local path.
    if (taken) QCOMPARE(host->currentUrl().toLocalFile(), QString("/srv/media/a b.mkv"));
  }

  // keys lists the exact content of the signal, in alphabetical order because a QVariantMap is
  // sorted. From row 1, next reaches the last item and CanGoNext flips, while previous reaches the
  // first and CanGoPrevious flips. The status is absent there, as the host was playing before and
  // after.
  void propertiesChangedFollowsTheHost_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("state") << "pause" << QStringList{"PlaybackStatus"};
    QTest::newRow("item") << "next" << QStringList{"CanGoNext", "Metadata"};
    QTest::newRow("item to the middle") << "previous" << QStringList{"CanGoPrevious", "Metadata"};
    QTest::newRow("volume") << "volume" << QStringList{"Volume"};
    QTest::newRow("rate") << "rate" << QStringList{"Rate"};
    QTest::newRow("stop") << "stop" << QStringList{"PlaybackStatus"};
  }
  void propertiesChangedFollowsTheHost() {
    QFETCH(QString, change);
    QFETCH(QStringList, keys);
    host->load(1);
    QTRY_VERIFY(!listener->changes.isEmpty());  // the first load
    // The signals of the first load have to be in before the lists are cleared, or they would
    // spoil the count of one below.
    QTest::qWait(50);
    listener->changes.clear();
    listener->interfaces.clear();
    host->notify();  // nothing changed: nothing is sent
    if (change == "pause") host->pause();
    if (change == "next") host->next();
    if (change == "previous") host->previous();
    if (change == "volume") host->setVolume01(0.25);
    if (change == "rate") host->setRate(2.0);
    if (change == "stop") host->stop();
    // One change gives one signal, with all the properties it touched together.
    QTRY_COMPARE(listener->changes.size(), 1);
    QCOMPARE(listener->interfaces, QStringList{playerInterface});
    const QVariantMap changed = listener->changes.first();
    QCOMPARE(changed.keys(), keys);
    if (change == "pause") QCOMPARE(changed.value("PlaybackStatus").toString(), QString("Paused"));
    if (change == "stop") QCOMPARE(changed.value("PlaybackStatus").toString(), QString("Stopped"));
    if (change == "volume") QCOMPARE(changed.value("Volume").toDouble(), 0.25);
    if (change == "rate") QCOMPARE(changed.value("Rate").toDouble(), 2.0);
    if (keys.contains("Metadata")) {
      const QVariantMap metadata = qdbus_cast<QVariantMap>(changed.value("Metadata"));
      QCOMPARE(QUrl(metadata.value("xesam:url").toString()), host->currentUrl());
    }
    // Waits for a possible second signal; without the pause, an extra one could arrive after the
    // check.
    QTest::qWait(50);
    QCOMPARE(listener->changes.size(), 1);
  }

  // A client that sets the volume must see the change broadcast like any other, since other
  // clients on the bus rely on it. The signal carries Volume and nothing else.
  void remoteCommandsAnnounceTheirEffect() {
    host->load(0);
    QTRY_VERIFY(!listener->changes.isEmpty());
    QTest::qWait(50);
    listener->changes.clear();
    QCOMPARE(set("Volume", 0.5).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(listener->changes.size(), 1);
    QCOMPARE(listener->changes.first(), (QVariantMap{{"Volume", 0.5}}));
  }

  // An engine may report the length only after the item has started. Until then mpris:length is
  // left out rather than sent as 0, and the item cannot be seeked.
  void lengthLearnedLaterIsAnnounced() {
    host->lengths[0] = 0;  // not known yet at load
    host->load(0);
    QCOMPARE(get(playerInterface, "CanSeek").toBool(), false);
    QVERIFY(!getMap(playerInterface, "Metadata").contains("mpris:length"));
    QTRY_VERIFY(!listener->changes.isEmpty());
    QTest::qWait(50);
    listener->changes.clear();
    host->lengths[0] = 45000;
    host->notify();
    QTRY_COMPARE(listener->changes.size(), 1);
    // The new length changes two properties at once: it makes the item seekable and adds
    // mpris:length to the metadata. 45000 ms are sent as 45000000 µs.
    QCOMPARE(listener->changes.first().keys(), (QStringList{"CanSeek", "Metadata"}));
    QCOMPARE(qdbus_cast<QVariantMap>(listener->changes.first().value("Metadata")).value("mpris:length").toLongLong(),
             45000000);
  }

  // 4321 ms go out as 4321000 µs, and a negative position is sent as 0.
  void seekedCarriesMicroseconds() {
    host->load(0);
    service->seeked(4321);
    service->seeked(-5);
    QTRY_COMPARE(listener->seeks, (QList<qlonglong>{4321000, 0}));
  }

  void secondInstanceTakesItsOwnName() {
    // A bus name belongs to a connection, so a second connection stands in for a second running
    // player, even inside the same process.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second");
    {
      // The inner block destroys the second service and its host before the connection they use is
      // closed.
      TestHost secondHost;
      MprisService second(secondHost);
      QVERIFY(second.registerOn(other));
      // With the plain name already taken, the service falls back to one that ends in ".instance"
      // and the process id.
      const QString expected = QString(MprisService::serviceName) + ".instance" +
                               QString::number(QCoreApplication::applicationPid());
      QCOMPARE(second.registeredName(), expected);
      // Addressed to the second name, so only the second host may log the command; the first log
      // has to stay empty.
      QCOMPARE(call(rootInterface, "Raise", {}, expected).type(), QDBusMessage::ReplyMessage);
      QCOMPARE(secondHost.log, QStringList{"raise"});
      QCOMPARE(host->log, QStringList());
    }
    QDBusConnection::disconnectFromBus("second");
    QVERIFY(!client.interface()->isServiceRegistered(QString(MprisService::serviceName) + ".instance" +
                                                     QString::number(QCoreApplication::applicationPid())));
  }

  // The bus itself is asked, through the client's connection, so the name must really be released
  // and not just forgotten by the service.
  void unregistersWhenDestroyed() {
    QVERIFY(client.interface()->isServiceRegistered(MprisService::serviceName));
    service.reset();
    // The host holds a plain pointer, which would dangle once the service is gone.
    host->service = nullptr;
    QVERIFY(!client.interface()->isServiceRegistered(MprisService::serviceName));
  }

  void withoutABusItStaysSilent() {
    // Nothing listens at this path, so the result is a connection object that is not connected.
    const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/navelta-bus", "none");
    QVERIFY(!none.isConnected());
    // From here on any Qt warning fails the test, so the service has to notice the missing bus by
    // itself instead of letting the D-Bus calls complain.
    QTest::failOnWarning(QRegularExpression(".*"));
    TestHost lonely;
    lonely.append(file("a.mp4"), 1000);
    MprisService quiet(lonely);
    // Connected to the host like a working service, so that load() below also sends its notice
    // through it. The two direct calls after that cover the same ground without the host.
    lonely.service = &quiet;
    QVERIFY(!quiet.registerOn(none));
    QVERIFY(quiet.registeredName().isEmpty());
    lonely.load(0);
    quiet.changed();
    quiet.seeked(10);
    QDBusConnection::disconnectFromBus("none");
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestMpris)
#include "tst_mpris.moc"
