// One player per desktop session, on a private session bus (dbus-run-session) and the X server.
// The first cases run only real programs: two started at the same moment, a running player that
// is stopped and cannot answer, no bus at all. The later ones play the running player in this
// process (a real Player holding the name) and start the real program as the second launch, or
// call the bus directly with what a hostile client could send.
#include "app/player.h"
#include "app/player_test_access.h"
#include "desktop/instance_channel.h"
#include "open_dialogs.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <xcb/xcb.h>

namespace {
const QString mprisName = "org.mpris.MediaPlayer2.navelta";
const QString naveltaName = InstanceChannel::serviceName;

// The real program as a user's launch starts it; ends it (SIGTERM, then SIGKILL) when dropped.
struct Launch {
  std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
  QByteArray errors;  // everything it wrote to stderr so far

  Launch(const QStringList &arguments, const QString &workingDirectory = {},
         const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    process->setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty()) process->setWorkingDirectory(workingDirectory);
    process->start(qEnvironmentVariable("NAVELTA_BINARY"), arguments);
  }
  ~Launch() {
    if (process->state() == QProcess::NotRunning) return;
    process->terminate();
    if (!process->waitForFinished(15000)) process->kill();
    process->waitForFinished(5000);
  }
  qint64 pid() const { return process->processId(); }
  bool running() const { return process->state() != QProcess::NotRunning; }
  QString stderrText() {
    errors += process->readAllStandardError();
    return QString::fromLocal8Bit(errors);
  }
  bool endedWell() const { return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0; }
  QByteArray ending() {
    return QString("exit status %1, code %2; stderr:\n%3")
        .arg(process->exitStatus())
        .arg(process->exitCode())
        .arg(stderrText().split('\n').filter("navelta").join('\n'))
        .toLocal8Bit();
  }
};

// What the window manager and the launcher see on the X server: a window's _NET_STARTUP_ID and
// the startup-notification messages sent to the root window, through a connection of its own.
struct StartupWatch {
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  xcb_window_t root = 0;
  QByteArray pending;    // the message being put together from its 20-byte pieces
  QByteArrayList heard;  // the whole messages so far

  StartupWatch() {
    if (xcb_connection_has_error(connection)) return;
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    roundTrip();
  }
  ~StartupWatch() { xcb_disconnect(connection); }
  bool ok() const { return !xcb_connection_has_error(connection) && root; }
  xcb_atom_t atom(const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
  }
  void roundTrip() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
  // The property's value, empty when the window has none (its type must be UTF8_STRING).
  QByteArray startupId(xcb_window_t window) {
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom("_NET_STARTUP_ID"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr);
    QByteArray value;
    if (reply && reply->type == atom("UTF8_STRING") && reply->format == 8)
      value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return value;
  }
  void forget(xcb_window_t window) {
    xcb_delete_property(connection, window, atom("_NET_STARTUP_ID"));
    roundTrip();
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) free(event);
    pending.clear();
    heard.clear();
  }
  // Takes in what arrived; messages end at their first nul.
  QByteArrayList messages() {
    const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN"), more = atom("_NET_STARTUP_INFO");
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (message->type == begin) pending.clear();
        if (message->type == begin || message->type == more) {
          const QByteArray piece(reinterpret_cast<const char *>(message->data.data8), 20);
          const qsizetype end = piece.indexOf('\0');
          pending += piece.left(end < 0 ? 20 : end);
          if (end >= 0) heard << std::exchange(pending, {});
        }
      }
      free(event);
    }
    return heard;
  }
};

QStringList relative(const QList<QUrl> &urls, const QString &root) {
  QStringList out;
  for (const QUrl &u : urls) out << QDir(root).relativeFilePath(u.toLocalFile());
  return out;
}
}  // namespace

class TestSingleInstance : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString root;
  QDBusConnection client{QString()};
  // The running player in this process, made by the first case that needs it.
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  std::unique_ptr<InstanceChannel> channel;

  QString path(const QString &name) const { return root + "/" + name; }
  uint ownerPid(const QString &name) {
    const QDBusReply<QString> owner = client.interface()->serviceOwner(name);
    if (!owner.isValid()) return 0;
    const QDBusReply<uint> pid = client.interface()->servicePid(owner.value());
    return pid.isValid() ? pid.value() : 0;
  }
  QStringList playerNames() {
    QStringList names = client.interface()->registeredServiceNames().value().filter("navelta", Qt::CaseInsensitive);
    names.sort();
    return names;
  }
  // What the player published under `service` plays now (its MPRIS metadata), as a path under root.
  QString playing(const QString &service) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.mpris.MediaPlayer2.Player") << QString("Metadata");
    const QDBusMessage reply = client.call(get, QDBus::BlockWithGui, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    const QVariantMap m = qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusVariant>().variant());
    return QDir(root).relativeFilePath(QUrl(m.value("xesam:url").toString()).toLocalFile());
  }
  // The program that holds the name has built its player and plays `file`.
  bool serving(Launch &launch, const QString &file) {
    return launch.running() && ownerPid(naveltaName) == launch.pid() && ownerPid(mprisName) == launch.pid() &&
           playing(mprisName) == file;
  }

  void startHere() {
    if (p) return;
    channel = std::make_unique<InstanceChannel>(client);
    QCOMPARE(channel->claimOrHandOver({}, root), InstanceChannel::Outcome::Claimed);
    p = new Player;
    access = PlayerTestAccess(*p);
    connect(channel.get(), &InstanceChannel::filesHandedOver, p, &Player::openHandedOver);
    p->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(access.window()));
  }
  // The list holds only base/x.mp4 (alone in its folder), which plays.
  void startOver() {
    p->applicationOpenURLs({QUrl::fromLocalFile(path("base/x.mp4"))});
    QTRY_COMPARE_WITH_TIMEOUT(relative(access.files(), root), QStringList{"base/x.mp4"}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(current(), QString("base/x.mp4"), 10000);
  }
  QString current() const {
    return p->currentIndex() < 0 ? QString() : QDir(root).relativeFilePath(access.files().at(p->currentIndex()).toLocalFile());
  }
  // Hands base/x.mp4 and sentinel/y.mp4 over directly. Additions are scanned and merged one after the
  // other, so once these two are listed, whatever came before has been merged too.
  void settle() {
    QDBusMessage open = QDBusMessage::createMethodCall(naveltaName, InstanceChannel::objectPath,
                                                       InstanceChannel::interfaceName, "Open");
    open << QStringList{path("base/x.mp4"), path("sentinel/y.mp4")} << QString("/");
    QCOMPARE(client.call(open, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(relative(access.files(), root).contains("sentinel/y.mp4"), 10000);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    QVERIFY(!qEnvironmentVariableIsEmpty("NAVELTA_BINARY"));
    client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");
    QVERIFY(client.isConnected());
    root = media.path();
    for (const char *folder : {"one", "two", "base", "sentinel", "loop/sub", "odd"}) QVERIFY(QDir().mkpath(path(folder)));
    const QString clip = testmedia::videoClip(path("one/a.mp4"), 4, "160x120");
    QVERIFY(!clip.isEmpty());
    for (const char *copy : {"one/b 2.mp4", "two/c.mp4", "two/d.mp4", "base/x.mp4", "sentinel/y.mp4", "loop/e.mp4", "loop/sub/f.mp4"})
      QVERIFY(QFile::copy(clip, path(copy)));
    QVERIFY(QFile::link(path("loop"), path("loop/sub/back")));  // a folder that contains itself
    QCOMPARE(::mkfifo(QFile::encodeName(path("odd/pipe.mp4")).constData(), 0600), 0);
  }
  void cleanupTestCase() {
    if (!p) return;
    testdialogs::closeDialogs(access.window());
    p->releasePlayers();
    delete p;
    channel.reset();
  }

  // Two launches at the same moment end as one player, which plays what the other handed over.
  void twoAtTheSameMoment() {
    for (int round = 0; round < 3; ++round) {
      Launch first({path("one/a.mp4")});
      Launch second({path("two/c.mp4")});
      QTRY_VERIFY2_WITH_TIMEOUT(!first.running() || !second.running(),
                                qPrintable(first.stderrText() + "\n---\n" + second.stderrText()), 30000);
      Launch &gone = first.running() ? second : first;
      Launch &kept = first.running() ? first : second;
      QVERIFY2(gone.endedWell(), qPrintable(gone.stderrText()));
      const QString handed = &gone == &first ? "one/a.mp4" : "two/c.mp4";
      QTRY_VERIFY_WITH_TIMEOUT(serving(kept, handed), 30000);
      QCOMPARE(playerNames(), (QStringList{mprisName, naveltaName}));
      QVERIFY(kept.running());
      kept.process->terminate();
      QTRY_VERIFY_WITH_TIMEOUT(!kept.running(), 15000);
      QVERIFY2(kept.endedWell(), kept.ending().constData());
      QTRY_COMPARE(playerNames(), QStringList{});
    }
  }

  // A running player that cannot answer (stopped): the new launch waits about a second, says so
  // and starts a player of its own.
  void noAnswerStartsAPlayerOfItsOwn() {
    Launch first({path("one/a.mp4")});
    QTRY_VERIFY_WITH_TIMEOUT(serving(first, "one/a.mp4"), 30000);
    QCOMPARE(::kill(pid_t(first.pid()), SIGSTOP), 0);
    Launch second({path("two/c.mp4")});
    const QString ownName = mprisName + ".instance" + QString::number(second.pid());
    // Well before the bus's own 25-second limit for an answer.
    QTRY_VERIFY_WITH_TIMEOUT(playerNames().contains(ownName), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(playing(ownName), QString("two/c.mp4"), 15000);
    QVERIFY2(second.stderrText().contains("did not answer within a second; starting a separate player"),
             qPrintable(second.stderrText()));
    QCOMPARE(ownerPid(naveltaName), uint(first.pid()));  // the name stays with the first
    QCOMPARE(::kill(pid_t(first.pid()), SIGCONT), 0);
    for (Launch *launch : {&first, &second}) {
      launch->process->terminate();
      QTRY_VERIFY_WITH_TIMEOUT(!launch->running(), 15000);
      QVERIFY2(launch->endedWell(), launch->ending().constData());
    }
  }

  // Without a session bus the program starts as it always did, and says nothing about it.
  void noBusStartsAsUsual() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus-here"));
    Launch alone({path("one/a.mp4")}, {}, environment);
    const auto windowTitles = [] {
      QProcess tree;
      tree.start("xwininfo", {"-root", "-tree"});
      tree.waitForFinished(10000);
      return QString::fromUtf8(tree.readAllStandardOutput());
    };
    QTRY_VERIFY_WITH_TIMEOUT(windowTitles().contains("a.mp4"), 30000);  // the window, titled after the file
    QVERIFY(alone.running());
    QCOMPARE(playerNames(), QStringList{});
    QVERIFY2(!alone.stderrText().contains("separate player"), qPrintable(alone.stderrText()));
    alone.process->terminate();
    QTRY_VERIFY_WITH_TIMEOUT(!alone.running(), 15000);
    QVERIFY2(alone.endedWell(), alone.ending().constData());
  }

  // A second launch while this process's player runs: the launch ends at once, and the files are
  // added here as a command line adds them (its own checks applied again here), the first plays
  // and the window comes to the front.
  void secondLaunchHandsOver_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workingDirectory");  // under root
    QTest::addColumn<QStringList>("files");         // the playlist afterwards
    QTest::addColumn<QString>("playing");
    QTest::addColumn<int>("problems");  // "cannot open" lines of the launch
    QTest::newRow("one file brings its folder") << QStringList{"%1/two/d.mp4"} << "" << QStringList{"two/c.mp4", "two/d.mp4"}
                                                << "two/d.mp4" << 0;
    QTest::newRow("relative paths of the launch's folder")
        << QStringList{"d.mp4", "../one/a.mp4"} << "two" << QStringList{"base/x.mp4", "two/d.mp4", "one/a.mp4"}
        << "two/d.mp4" << 0;
    QTest::newRow("file URI with an encoded space") << QStringList{"file://%1/one/b%202.mp4"} << ""
                                                    << QStringList{"one/a.mp4", "one/b 2.mp4"} << "one/b 2.mp4" << 0;
    QTest::newRow("missing file, FIFO and web address beside a good file")
        << QStringList{"%1/none.mp4", "%1/odd/pipe.mp4", "https://example.com/v.mp4", "%1/two/c.mp4"} << ""
        << QStringList{"two/c.mp4", "two/d.mp4"} << "two/c.mp4" << 3;
    QTest::newRow("folder with a link to itself")
        << QStringList{"loop"} << "" << QStringList{"base/x.mp4", "loop/e.mp4", "loop/sub/f.mp4"} << "loop/e.mp4" << 0;
    QTest::newRow("nothing: the window comes to the front") << QStringList{} << "" << QStringList{"base/x.mp4"}
                                                            << "base/x.mp4" << 0;
    QTest::newRow("only a FIFO") << QStringList{"odd/pipe.mp4"} << "" << QStringList{"base/x.mp4"} << "base/x.mp4" << 1;
  }
  void secondLaunchHandsOver() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingDirectory);
    QFETCH(QStringList, files);
    QFETCH(QString, playing);
    QFETCH(int, problems);
    startHere();
    if (QTest::currentTestFailed()) return;
    startOver();
    if (QTest::currentTestFailed()) return;
    access.window()->showMinimized();
    QTRY_VERIFY(access.window()->isMinimized());
    for (QString &argument : arguments) argument.replace("%1", root);

    Launch second(arguments, path(workingDirectory));
    QTRY_VERIFY_WITH_TIMEOUT(!second.running(), 15000);
    QVERIFY2(second.endedWell(), qPrintable(second.stderrText()));
    const QString errors = second.stderrText();
    QCOMPARE(errors.count("navelta: cannot open"), problems);
    QVERIFY2(!errors.contains("separate player"), qPrintable(errors));

    QTRY_COMPARE_WITH_TIMEOUT(relative(access.files(), root), files, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(current(), playing, 10000);
    QTRY_VERIFY(!access.window()->isMinimized());
    QVERIFY(access.window()->isVisible());
    // Nothing else arrives later (a refused file, or an addition of its own).
    settle();
    QStringList settled = files;
    for (const char *name : {"base/x.mp4", "sentinel/y.mp4"})
      if (!settled.contains(name)) settled << name;
    QCOMPARE(relative(access.files(), root), settled);
  }

  // Anything on the bus can call Open: what arrives is checked here, whatever the caller did.
  void directCallsAreChecked_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QStringList>("files");  // after the call and settle()
    QTest::newRow("FIFO, device, foreign and remote addresses")
        << QStringList{"%1/odd/pipe.mp4", "/dev/zero", "smb://server/share/v.mp4", "file://otherhost%1/one/a.mp4",
                       "sftp://host%1/one/a.mp4"}
        << "/" << QStringList{"base/x.mp4", "sentinel/y.mp4"};
    QTest::newRow("relative paths against a relative folder") << QStringList{"one/a.mp4"} << "somewhere"
                                                              << QStringList{"base/x.mp4", "sentinel/y.mp4"};
    QTest::newRow("relative path against the caller's folder")
        << QStringList{"one/a.mp4"} << "%1" << QStringList{"one/a.mp4", "one/b 2.mp4", "base/x.mp4", "sentinel/y.mp4"};
  }
  void directCallsAreChecked() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingDirectory);
    QFETCH(QStringList, files);
    startHere();
    if (QTest::currentTestFailed()) return;
    startOver();
    if (QTest::currentTestFailed()) return;
    for (QString &argument : arguments) argument.replace("%1", root);
    workingDirectory.replace("%1", root);
    QDBusMessage open = QDBusMessage::createMethodCall(naveltaName, InstanceChannel::objectPath,
                                                       InstanceChannel::interfaceName, "Open");
    open << arguments << workingDirectory;
    const QDBusMessage reply = client.call(open, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    settle();
    QCOMPARE(relative(access.files(), root), files);
  }

  // Desktops call the freedesktop Application interface of a running program directly: Open takes
  // URIs through the same checks, Activate only raises; the caller's activation token comes along.
  void freedesktopApplication_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<QStringList>("files");  // after the call and settle()
    QTest::newRow("Open, a file") << "Open" << QStringList{"file://%1/two/c.mp4"}
                                  << QStringList{"two/c.mp4", "two/d.mp4", "base/x.mp4", "sentinel/y.mp4"};
    QTest::newRow("Open, a FIFO") << "Open" << QStringList{"file://%1/odd/pipe.mp4"}
                                  << QStringList{"base/x.mp4", "sentinel/y.mp4"};
    QTest::newRow("Activate") << "Activate" << QStringList{} << QStringList{"base/x.mp4", "sentinel/y.mp4"};
  }
  void freedesktopApplication() {
    QFETCH(QString, method);
    QFETCH(QStringList, uris);
    QFETCH(QStringList, files);
    startHere();
    if (QTest::currentTestFailed()) return;
    startOver();
    if (QTest::currentTestFailed()) return;
    QSignalSpy handed(channel.get(), &InstanceChannel::filesHandedOver);
    for (QString &uri : uris) uri.replace("%1", root);
    QDBusMessage call = QDBusMessage::createMethodCall(naveltaName, InstanceChannel::objectPath,
                                                       "org.freedesktop.Application", method);
    if (method == "Open") call << uris;
    call << QVariantMap{{"activation-token", "launcher-token-1"}};
    const QDBusMessage reply = client.call(call, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(handed.size(), 1);
    QCOMPARE(handed.at(0).at(1).toString(), QString("launcher-token-1"));
    settle();
    QCOMPARE(relative(access.files(), root), files);
  }

  // On X11 the second launch's startup id goes on the window before it is raised, which is how
  // the window manager tells that the user's launch asked for it, and the launch's startup
  // notification (the busy pointer) is ended. An id that is no short printable word, from a
  // launch or from anyone on the bus, is neither put on the window nor sent.
  void startupIdOnX11_data() {
    QTest::addColumn<bool>("launch");  // the real second launch, or a direct Activate call
    QTest::addColumn<QByteArray>("startupId");
    QTest::addColumn<QByteArray>("removal");  // the message that ends the launch; empty: the id is not used
    QTest::newRow("launch with an id") << true << QByteArray("navelta-launcher-4242-0_TIME123456")
                                       << QByteArray("remove: ID=navelta-launcher-4242-0_TIME123456");
    QTest::newRow("launch with a control character") << true << QByteArray("bad\x01id_TIME1") << QByteArray();
    QTest::newRow("launch with an overlong id") << true << QByteArray(600, 'x') << QByteArray();
    QTest::newRow("call with an id") << false << QByteArray("desktop-77_TIME99") << QByteArray("remove: ID=desktop-77_TIME99");
    QTest::newRow("call with a quote and a backslash")
        << false << QByteArray("odd\"id\\_TIME5") << QByteArray("remove: ID=\"odd\\\"id\\\\_TIME5\"");
    QTest::newRow("call with a line break") << false << QByteArray("id\nremove: ID=other") << QByteArray();
    QTest::newRow("call with a space") << false << QByteArray("two words") << QByteArray();
    QTest::newRow("call with an overlong id") << false << QByteArray(513, 'y') << QByteArray();
  }
  void startupIdOnX11() {
    QFETCH(bool, launch);
    QFETCH(QByteArray, startupId);
    QFETCH(QByteArray, removal);
    startHere();
    if (QTest::currentTestFailed()) return;
    StartupWatch x11;
    QVERIFY(x11.ok());
    const auto window = xcb_window_t(access.window()->winId());
    x11.forget(window);
    QVERIFY(x11.startupId(window).isEmpty());
    access.window()->showMinimized();
    QTRY_VERIFY(access.window()->isMinimized());

    if (launch) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.remove("XDG_ACTIVATION_TOKEN");
      environment.insert("DESKTOP_STARTUP_ID", QString::fromLatin1(startupId));
      Launch second({}, root, environment);
      QTRY_VERIFY_WITH_TIMEOUT(!second.running(), 15000);
      QVERIFY2(second.endedWell(), qPrintable(second.stderrText()));
    } else {
      QDBusMessage call = QDBusMessage::createMethodCall(naveltaName, InstanceChannel::objectPath,
                                                         "org.freedesktop.Application", "Activate");
      call << QVariantMap{{"desktop-startup-id", QString::fromLatin1(startupId)}};
      QCOMPARE(client.call(call, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    }
    QTRY_VERIFY(!access.window()->isMinimized());
    if (!removal.isEmpty()) {
      QTRY_COMPARE(x11.startupId(window), startupId);
      QTRY_COMPARE(x11.messages(), QByteArrayList{removal});
    } else {
      settle();  // whatever the hand-off did has been done
      QCoreApplication::processEvents();
      x11.roundTrip();
      QCOMPARE(x11.startupId(window), QByteArray());
      QCOMPARE(x11.messages(), QByteArrayList{});
    }
  }

  // The remote control's OpenUri takes files the same way.
  void mprisOpenUriIsChecked_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QStringList>("files");  // after the call and settle()
    QTest::newRow("FIFO") << "file://%1/odd/pipe.mp4" << QStringList{"base/x.mp4", "sentinel/y.mp4"};
    QTest::newRow("device") << "file:///dev/zero" << QStringList{"base/x.mp4", "sentinel/y.mp4"};
    QTest::newRow("missing file") << "file://%1/none.mp4" << QStringList{"base/x.mp4", "sentinel/y.mp4"};
    QTest::newRow("a file") << "file://%1/two/c.mp4" << QStringList{"two/c.mp4", "two/d.mp4", "base/x.mp4", "sentinel/y.mp4"};
  }
  void mprisOpenUriIsChecked() {
    QFETCH(QString, uri);
    QFETCH(QStringList, files);
    startHere();
    if (QTest::currentTestFailed()) return;
    startOver();
    if (QTest::currentTestFailed()) return;
    QDBusMessage open = QDBusMessage::createMethodCall(mprisName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "OpenUri");
    open << uri.replace("%1", root);
    QCOMPARE(client.call(open, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    settle();
    QCOMPARE(relative(access.files(), root), files);
  }

  // --new-window: a second player of its own, beside this one, which keeps its list.
  void newWindowStartsASecondPlayer() {
    startHere();
    if (QTest::currentTestFailed()) return;
    startOver();
    if (QTest::currentTestFailed()) return;
    Launch second({"--new-window", path("two/c.mp4")});
    const QString ownName = mprisName + ".instance" + QString::number(second.pid());
    QTRY_VERIFY_WITH_TIMEOUT(playerNames().contains(ownName), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(playing(ownName), QString("two/c.mp4"), 15000);
    QCOMPARE(ownerPid(naveltaName), uint(QCoreApplication::applicationPid()));
    QCOMPARE(relative(access.files(), root), QStringList{"base/x.mp4"});
    second.process->terminate();
    QTRY_VERIFY_WITH_TIMEOUT(!second.running(), 15000);
    QVERIFY2(second.endedWell(), second.ending().constData());
  }
};

NAVELTA_TEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
