// The real player on the desktop, on a private session bus (dbus-run-session) and the X server: the
// MPRIS remote control driven by a client on a second connection, as a desktop shell or playerctl
// would, and a stand-in screen saver that records when the player keeps it away. Generated clips
// play through the real engine; the last case runs the real program.
#include "app/player.h"
#include "app/player_test_access.h"
#include "desktop/mpris_service.h"
#include "app/player_desktop.h"
#include "open_dialogs.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/hover_button.h"
#include "ui/player_window.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLabel>
#include "child_process.h"
#include <QSlider>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <csignal>

namespace {
const QString rootInterface = "org.mpris.MediaPlayer2";
const QString playerInterface = "org.mpris.MediaPlayer2.Player";
const QString propertiesInterface = "org.freedesktop.DBus.Properties";
}  // namespace

// org.freedesktop.ScreenSaver as a desktop offers it: a cookie per Inhibit, released by UnInhibit.
// Records who asked (the caller's unique bus name) and what is in force.
class ScreenSaverStandIn : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  struct Call {
    QString caller;
    QString method;
    uint cookie;
  };
  QList<Call> calls;
  QHash<uint, QString> active;  // cookie → caller
  uint lastCookie = 100;

  int count(const QString &method, const QString &caller = {}) const {
    int n = 0;
    for (const Call &c : calls) n += c.method == method && (caller.isEmpty() || c.caller == caller);
    return n;
  }
  int inForce(const QString &caller) const { return int(active.keys(caller).size()); }
  QStringList callers() const {
    QStringList out;
    for (const Call &c : calls)
      if (!out.contains(c.caller)) out << c.caller;
    return out;
  }

 public slots:
  uint Inhibit(const QString &, const QString &) {
    calls.append({message().service(), "Inhibit", ++lastCookie});
    active.insert(lastCookie, message().service());
    return lastCookie;
  }
  void UnInhibit(uint cookie) {
    calls.append({message().service(), "UnInhibit", cookie});
    active.remove(cookie);
  }
};

// What the service broadcasts.
class Listener : public QObject {
  Q_OBJECT
 public:
  QList<QVariantMap> changes;
  QList<qlonglong> seeks;
  bool changedTo(const QString &property, const QVariant &value) const {
    for (const QVariantMap &m : changes)
      if (m.contains(property) && m.value(property) == value) return true;
    return false;
  }
 public slots:
  void propertiesChanged(const QString &, const QVariantMap &changed, const QStringList &) { changes << changed; }
  void seeked(qlonglong position) { seeks << position; }
};

class TestPlayerDesktop : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString clipA, clipB, tone;
  QDBusConnection client{QString()};
  QDBusConnection standIns{QString()};
  ScreenSaverStandIn screenSaver;
  Listener listener;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  QString own;  // the player's unique name on the bus

  QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(MprisService::serviceName, MprisService::objectPath, interface, method);
    m.setArguments(args);
    // The service lives on this thread: wait with a running event loop so it can answer.
    return client.call(m, QDBus::BlockWithGui, 5000);
  }
  QVariant get(const QString &property, const QString &interface = playerInterface) {
    const QDBusMessage reply = call(propertiesInterface, "Get", {interface, property});
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }
  QVariantMap metadata() { return qdbus_cast<QVariantMap>(get("Metadata")); }
  QString status() { return get("PlaybackStatus").toString(); }
  bool set(const QString &property, const QVariant &value) {
    return call(propertiesInterface, "Set", {playerInterface, property, QVariant::fromValue(QDBusVariant(value))}).type() ==
           QDBusMessage::ReplyMessage;
  }
  bool command(const QString &method, const QVariantList &args = {}) {
    return call(playerInterface, method, args).type() == QDBusMessage::ReplyMessage;
  }

  int state() const { return p->enginePlayer() ? p->enginePlayer()->state() : -1; }
  qint64 row(const QString &path) const { return access.files().indexOf(QUrl::fromLocalFile(path)); }
  // Makes the row current and waits until it plays with a known length.
  void playRow(qint64 i) {
    if (p->currentIndex() != i || !p->enginePlayer()) {
      const qint64 g = p->loadGeneration();
      p->load(i);
      QTRY_VERIFY_WITH_TIMEOUT(p->loadGeneration() != g && p->enginePlayer(), 10000);
    }
    // A reopening still landing takes a toggle as its own; let it land first.
    QTRY_VERIFY_WITH_TIMEOUT(platform::uptime() >= access.session().reopening.jumpUntil, 5000);
    if (state() == libvlc_Paused) p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->length() > 0, 10000);
  }
  void playAt(qint64 i, qint64 ms) {
    playRow(i);
    p->jump(ms);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->position() - ms) < 800, 10000);
    QTest::qWait(600);  // the tick has seen the jump and announced it
    listener.changes.clear();
    listener.seeks.clear();
  }

 private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");
    standIns = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-ins");
    QVERIFY(client.isConnected() && standIns.isConnected());
    QVERIFY(standIns.registerObject("/org/freedesktop/ScreenSaver", &screenSaver, QDBusConnection::ExportAllSlots));
    QVERIFY(standIns.registerService("org.freedesktop.ScreenSaver"));

    clipA = testmedia::videoClip(media.filePath("a clip.mp4"), 20);
    clipB = testmedia::videoClip(media.filePath("b clip.mp4"), 10, "352x288");
    tone = testmedia::audioClip(media.filePath("c tone.mp3"), 20);
    QVERIFY(!clipA.isEmpty() && !clipB.isEmpty() && !tone.isEmpty());

    p = new Player;
    access = PlayerTestAccess(*p);
    p->applicationDidFinishLaunching();
    QVERIFY(access.engine());
    QVERIFY(access.desktop());
    QVERIFY(QTest::qWaitForWindowExposed(access.window()));
    own = QDBusConnection::sessionBus().baseService();
    QCOMPARE(client.interface()->serviceOwner(MprisService::serviceName).value(), own);
    QVERIFY(client.connect(MprisService::serviceName, MprisService::objectPath, propertiesInterface, "PropertiesChanged",
                           &listener, SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    QVERIFY(client.connect(MprisService::serviceName, MprisService::objectPath, playerInterface, "Seeked", &listener,
                           SLOT(seeked(qlonglong))));
  }
  void cleanupTestCase() {
    testdialogs::closeDialogs(access.window());
    p->releasePlayers();
    delete p;
  }

  void introspectionListsBothInterfaces() {
    const QDBusMessage reply = call("org.freedesktop.DBus.Introspectable", "Introspect");
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    QStringList interfaces;
    while (!xml.atEnd())
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("interface"))
        interfaces << xml.attributes().value("name").toString();
    QVERIFY(!xml.hasError());
    QVERIFY2(interfaces.contains(rootInterface), qPrintable(interfaces.join(' ')));
    QVERIFY2(interfaces.contains(playerInterface), qPrintable(interfaces.join(' ')));
    QCOMPARE(get("Identity", rootInterface).toString(), QString("NAVELTA"));
  }

  // Before anything is loaded the remote side sees a stopped player, and a play command opens no
  // file panel on the desktop.
  void nothingLoaded() {
    QCOMPARE(status(), QString("Stopped"));
    QCOMPARE(metadata(), QVariantMap());
    QCOMPARE(get("CanPlay").toBool(), false);
    QVERIFY(command("PlayPause"));
    QVERIFY(command("Play"));
    QTest::qWait(300);
    QVERIFY(testdialogs::openDialogs().isEmpty());
    QCOMPARE(p->currentIndex(), -1);
    QCOMPARE(screenSaver.calls.size(), 0);
  }

  void metadataOfAPlayingClip() {
    p->addURLs({QUrl::fromLocalFile(clipA), QUrl::fromLocalFile(clipB), QUrl::fromLocalFile(tone)});
    QTRY_COMPARE_WITH_TIMEOUT(access.files().size(), 3, 10000);
    QCOMPARE(row(clipA), 0);
    QCOMPARE(row(tone), 2);
    playRow(0);
    QTRY_COMPARE(status(), QString("Playing"));
    QTRY_VERIFY(metadata().contains("mpris:length"));
    const QVariantMap m = metadata();
    QCOMPARE(m.value("xesam:title").toString(), QString("a clip.mp4"));
    QCOMPARE(m.value("xesam:url").toString(), QUrl::fromLocalFile(clipA).toString(QUrl::FullyEncoded));
    QVERIFY2(qAbs(m.value("mpris:length").toLongLong() - testmedia::durationMs(clipA) * 1000) < 300000,
             qPrintable(m.value("mpris:length").toString()));
    // Clients that only listen learned about the item too.
    QTRY_VERIFY(std::any_of(listener.changes.cbegin(), listener.changes.cend(), [](const QVariantMap &c) {
      return qdbus_cast<QVariantMap>(c.value("Metadata")).value("xesam:title").toString() == "a clip.mp4";
    }));
    QCOMPARE(get("CanGoNext").toBool(), true);
    QCOMPARE(get("CanGoPrevious").toBool(), false);
    QCOMPARE(get("CanSeek").toBool(), true);
  }

  // Each command from a playing or a paused clip: the engine, the play button and the remote
  // status agree afterwards, and a change of the status is broadcast.
  void playPauseCommands_data() {
    QTest::addColumn<bool>("startPaused");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("playing");
    QTest::newRow("PlayPause while playing") << false << "PlayPause" << false;
    QTest::newRow("PlayPause while paused") << true << "PlayPause" << true;
    QTest::newRow("Pause while playing") << false << "Pause" << false;
    QTest::newRow("Pause while paused") << true << "Pause" << false;
    QTest::newRow("Play while paused") << true << "Play" << true;
    QTest::newRow("Play while playing") << false << "Play" << true;
  }
  void playPauseCommands() {
    QFETCH(bool, startPaused);
    QFETCH(QString, method);
    QFETCH(bool, playing);
    playRow(0);
    if (startPaused) {
      p->toggle();
      QTRY_COMPARE(state(), int(libvlc_Paused));
    }
    QTRY_COMPARE(status(), QString(startPaused ? "Paused" : "Playing"));
    QTest::qWait(400);  // a tick has announced the starting state
    listener.changes.clear();
    QVERIFY(command(method));
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(playing ? libvlc_Playing : libvlc_Paused), 5000);
    QTRY_COMPARE(access.window()->playButton->symbolName(), QString(playing ? "pause.fill" : "play.fill"));
    QCOMPARE(status(), QString(playing ? "Playing" : "Paused"));
    QTest::qWait(500);
    QCOMPARE(state(), int(playing ? libvlc_Playing : libvlc_Paused));  // the command acted once
    QCOMPARE(p->currentIndex(), 0);
    if (playing != !startPaused) QVERIFY(listener.changedTo("PlaybackStatus", playing ? "Playing" : "Paused"));
    else QVERIFY(!listener.changedTo("PlaybackStatus", playing ? "Paused" : "Playing"));
  }

  // Stop from a remote control: the clip is held paused at its start and reads "Stopped" (not
  // "Paused"); Play starts it again from the beginning. Rate 0 pauses and keeps the speed.
  void stopAndRateZero() {
    playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(p->position() > 1200, 10000);
    QTest::qWait(400);
    listener.changes.clear();
    QVERIFY(command("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(p->position() < 500, 5000);
    QTRY_VERIFY(listener.changedTo("PlaybackStatus", "Stopped"));
    QTest::qWait(600);  // the ticks that follow keep it stopped
    QCOMPARE(status(), QString("Stopped"));
    QVERIFY(!listener.changedTo("PlaybackStatus", "Paused"));
    QCOMPARE(access.window()->playButton->symbolName(), QString("play.fill"));
    // The stop's jump back to the start has landed (a Play inside that reopening is the seeking
    // tests' concern).
    QTRY_VERIFY_WITH_TIMEOUT(platform::uptime() >= access.session().reopening.jumpUntil, 5000);

    QVERIFY(command("Play"));
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 5000);
    QTRY_COMPARE(status(), QString("Playing"));
    QVERIFY2(p->position() < 1200, qPrintable(QString::number(p->position())));

    const double speed = get("Rate").toDouble();
    QVERIFY(set("Rate", 0.0));
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 5000);
    QTRY_COMPARE(status(), QString("Paused"));
    QCOMPARE(get("Rate").toDouble(), speed);
  }

  // A pause made in the player itself reaches listeners through the tick.
  void ownPauseIsBroadcast() {
    playRow(0);
    QTest::qWait(400);
    listener.changes.clear();
    QTest::keyClick(access.window()->windowHandle(), Qt::Key_Space);
    QTRY_COMPARE(state(), int(libvlc_Paused));
    QTRY_VERIFY(listener.changedTo("PlaybackStatus", "Paused"));
    QCOMPARE(status(), QString("Paused"));
  }

  void nextAndPrevious() {
    playRow(0);
    QVERIFY(command("Next"));
    QTRY_COMPARE(p->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_COMPARE(metadata().value("xesam:title").toString(), QString("b clip.mp4"));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(metadata().value("mpris:length").toLongLong() - 10000000) < 300000, 10000);
    QCOMPARE(get("CanGoPrevious").toBool(), true);
    QVERIFY(listener.changedTo("CanGoPrevious", true));
    QVERIFY(command("Previous"));
    QTRY_COMPARE(p->currentIndex(), 0);
    QTRY_COMPARE(metadata().value("xesam:title").toString(), QString("a clip.mp4"));
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
  }

  // Moving the position: the time moves there and Seeked announces where it landed.
  void positionCommands_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<qlonglong>("argument");  // µs
    QTest::addColumn<qint64>("target");       // ms
    QTest::newRow("SetPosition") << "SetPosition" << qlonglong(15000000) << qint64(15000);
    QTest::newRow("SetPosition near the start") << "SetPosition" << qlonglong(1000000) << qint64(1000);
    QTest::newRow("Seek forward") << "Seek" << qlonglong(4000000) << qint64(14000);
    QTest::newRow("Seek back") << "Seek" << qlonglong(-6000000) << qint64(4000);
    QTest::newRow("Seek before the start") << "Seek" << qlonglong(-30000000) << qint64(0);
  }
  void positionCommands() {
    QFETCH(QString, method);
    QFETCH(qlonglong, argument);
    QFETCH(qint64, target);
    playAt(0, 10000);
    p->toggle();  // paused, so the time stays where the command put it
    QTRY_COMPARE(state(), int(libvlc_Paused));
    QTest::qWait(400);
    listener.seeks.clear();
    const QString track = metadata().value("mpris:trackid").value<QDBusObjectPath>().path();
    QVERIFY(!track.isEmpty());
    if (method == "SetPosition") QVERIFY(command(method, {QVariant::fromValue(QDBusObjectPath(track)), argument}));
    else QVERIFY(command(method, {argument}));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->position() - target) < 700, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(listener.seeks.size(), 1, 5000);
    QVERIFY2(qAbs(listener.seeks.first() - target * 1000) < 700000, qPrintable(QString::number(listener.seeks.first())));
    QVERIFY(qAbs(get("Position").toLongLong() - target * 1000) < 700000);
    QTest::qWait(600);
    QCOMPARE(listener.seeks.size(), 1);  // announced once
  }

  // A jump made in the player is announced as well; plain playing is not a jump.
  void ownJumpIsAnnounced() {
    playAt(0, 2000);
    QTest::qWait(2000);
    QCOMPARE(listener.seeks, QList<qlonglong>());
    p->jump(12000);
    QTRY_COMPARE_WITH_TIMEOUT(listener.seeks.size(), 1, 5000);
    QVERIFY2(qAbs(listener.seeks.first() - 12000000) < 1000000, qPrintable(QString::number(listener.seeks.first())));
  }

  void volume_data() {
    QTest::addColumn<double>("volume");
    QTest::addColumn<int>("slider");
    QTest::newRow("half") << 0.5 << 50;
    QTest::newRow("silent") << 0.0 << 0;
    QTest::newRow("a third") << 0.333 << 33;
    QTest::newRow("full") << 1.0 << 100;
    QTest::newRow("above full") << 2.5 << 100;
  }
  void volume() {
    QFETCH(double, volume);
    QFETCH(int, slider);
    playRow(0);
    access.window()->volume->setValue(70);
    p->changeVolume();
    QTest::qWait(300);
    listener.changes.clear();
    QVERIFY(set("Volume", volume));
    QCOMPARE(access.window()->volume->value(), slider);
    QCOMPARE(platform::Settings::shared().integerValue("volume"), qint64(slider));
    QTRY_COMPARE(libvlc_audio_get_volume(p->enginePlayer()->handle()), slider);
    QCOMPARE(get("Volume").toDouble(), slider / 100.0);
    QTRY_VERIFY(listener.changedTo("Volume", slider / 100.0));
  }

  void rate() {
    playRow(0);
    QVERIFY(set("Rate", 1.5));
    QCOMPARE(access.speed(), 1.5f);
    QCOMPARE(p->enginePlayer()->rate(), 1.5f);
    QCOMPARE(get("Rate").toDouble(), 1.5);
    QVERIFY(set("Rate", 1.0));
    QCOMPARE(access.speed(), 1.0f);
  }

  // One inhibition while a video plays, released on pause and at the end; an audio file asks for
  // none.
  void screenSaverFollowsVideo() {
    playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(screenSaver.inForce(own), 1, 5000);
    QVERIFY(access.desktop()->playingVideo());
    const int inhibits = screenSaver.count("Inhibit", own);
    QTest::qWait(1000);
    QCOMPARE(screenSaver.count("Inhibit", own), inhibits);  // kept, not asked again

    p->toggle();
    QTRY_COMPARE(state(), int(libvlc_Paused));
    QTRY_COMPARE(screenSaver.inForce(own), 0);
    QCOMPARE(screenSaver.calls.last().method, QString("UnInhibit"));
    p->toggle();
    QTRY_COMPARE(screenSaver.inForce(own), 1);
    QCOMPARE(screenSaver.count("Inhibit", own), inhibits + 1);

    // The audio file: released at its load and not asked for while it plays (also once the
    // audio badge has settled what it is).
    playRow(row(tone));
    QTRY_COMPARE(screenSaver.inForce(own), 0);
    const int before = screenSaver.count("Inhibit", own);
    QTRY_COMPARE_WITH_TIMEOUT(access.window()->badge->text(), QStringLiteral("오디오"), 10000);
    QTest::qWait(1000);
    QCOMPARE(state(), int(libvlc_Playing));
    QCOMPARE(screenSaver.count("Inhibit", own), before);
    QVERIFY(!access.desktop()->playingVideo());

    // The end of a video, with nothing to go on to.
    if (access.playlist().autoNext) access.toggleAuto();
    playRow(row(clipB));
    QTRY_COMPARE_WITH_TIMEOUT(screenSaver.inForce(own), 1, 5000);
    p->jump(9000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Ended), 10000);
    QTRY_COMPARE(screenSaver.inForce(own), 0);
    access.toggleAuto();
  }

  void quitReleasesTheScreenSaver() {
    playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(screenSaver.inForce(own), 1, 5000);
    p->applicationWillTerminate();
    QTRY_COMPARE(screenSaver.inForce(own), 0);
    const int inhibits = screenSaver.count("Inhibit", own);
    QTest::qWait(600);  // the tick goes on until the process ends, without asking again
    QCOMPARE(state(), int(libvlc_Playing));
    QCOMPARE(screenSaver.count("Inhibit", own), inhibits);
  }

  // The real program: it asks while the clip plays and lets go when it is told to quit.
  void realProgramReleasesAtQuit_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void realProgramReleasesAtQuit() {
    QFETCH(int, signal);
    const QStringList before = screenSaver.callers();
    ChildProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(qEnvironmentVariable("NAVELTA_BINARY"), {clipA});
    QVERIFY(app.waitForStarted());
    const auto newCaller = [&] {
      for (const QString &c : screenSaver.callers())
        if (!before.contains(c)) return c;
      return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!newCaller().isEmpty(), 20000);
    const QString program = newCaller();
    QTRY_COMPARE(screenSaver.inForce(program), 1);
    // A second player on the bus takes the per-instance name.
    QVERIFY(client.interface()->registeredServiceNames().value().contains(
        QString("%1.instance%2").arg(MprisService::serviceName).arg(app.processId())));
    ::kill(pid_t(app.processId()), signal);
    QTRY_COMPARE_WITH_TIMEOUT(screenSaver.inForce(program), 0, 15000);
    // The test's own event loop keeps running (it serves the stand-in screen saver) while the
    // program ends.
    QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning, 15000);
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(screenSaver.count("Inhibit", program), 1);
    QCOMPARE(screenSaver.count("UnInhibit", program), 1);
  }
};

NAVELTA_TEST_MAIN(TestPlayerDesktop)
#include "tst_player_desktop.moc"
