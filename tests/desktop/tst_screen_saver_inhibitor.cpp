// The screen-saver inhibitor against stand-ins for org.freedesktop.ScreenSaver and the desktop
// portal, served on the test's private session bus (dbus-run-session) from a second connection.
#include "desktop/screen_saver_inhibitor.h"
#include "test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QRegularExpression>
#include <QtTest>

namespace {
const QString standInConnection = "stand-ins";
QDBusConnection standIns() { return QDBusConnection(standInConnection); }
}  // namespace

// Records Inhibit/UnInhibit and keeps the set of cookies in force, like a screen saver does.
class ScreenSaverStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
  QStringList calls;
  QSet<uint> active;
  // Highest size active ever had; it never goes down, so two overlapping inhibitions still show
  // after one of them has ended.
  int mostAtOnce = 0;
  uint lastCookie = 40;
public slots:
  uint Inhibit(const QString &application, const QString &reason) {
    // The reason's text is left out of the log; only an empty one changes the entry, so a plain
    // "Inhibit NAVELTA" also proves that a reason was given.
    calls << "Inhibit " + application + (reason.isEmpty() ? " without reason" : "");
    active << ++lastCookie;
    mostAtOnce = std::max<int>(mostAtOnce, active.size());
    return lastCookie;
  }
  void UnInhibit(uint cookie) {
    calls << QString("UnInhibit %1").arg(cookie);
    // Removing an unknown cookie changes nothing here, but the call is logged all the same, so a
    // doubled release shows up in the call count.
    active.remove(cookie);
  }
};

class PortalStandIn;

// The request object the portal hands out for one inhibition; closing it ends the inhibition.
class PortalRequestStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
  PortalRequestStandIn(PortalStandIn *portal, const QString &path) : portal(portal), path(path) {}
public slots:
  void Close();

private:
  // Not owned. The portal is this object's QObject parent and deletes it, so the pointer stays
  // valid for the request's whole life.
  PortalStandIn *portal;
  QString path;
};

class PortalStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
  QStringList calls;
  QSet<QString> active;
  int mostAtOnce = 0;
  int made = 0;
public slots:
  QDBusObjectPath Inhibit(const QString &window, uint flags, const QVariantMap &options) {
    // The counter gives each inhibition a path of its own, ending in navelta1, navelta2 and so on;
    // the path serves as its key in active.
    const QString path = QString("/org/freedesktop/portal/desktop/request/1_7/navelta%1").arg(++made);
    calls << QString("Inhibit window '%1' flags %2 reason %3")
                 .arg(window)
                 .arg(flags)
                 .arg(options.value("reason").toString().isEmpty() ? "missing" : "given");
    auto *request = new PortalRequestStandIn(this, path);
    request->setParent(this);
    // Registered before the path is returned, because the caller may send Close as soon as it has
    // the answer.
    standIns().registerObject(path, request, QDBusConnection::ExportAllSlots);
    active << path;
    mostAtOnce = std::max<int>(mostAtOnce, active.size());
    return QDBusObjectPath(path);
  }
  void closed(const QString &path) {
    calls << "Close " + path;
    active.remove(path);
  }
};

// Defined down here because it needs the complete PortalStandIn. The path leaves the bus first,
// then the portal drops it from active. Deletion is deferred since this slot is still running on
// the object.
void PortalRequestStandIn::Close() {
  standIns().unregisterObject(path);
  portal->closed(path);
  deleteLater();
}

class TestScreenSaverInhibitor : public QObject {
  Q_OBJECT
  std::unique_ptr<ScreenSaverStandIn> screenSaver;
  std::unique_ptr<PortalStandIn> portal;

  void serveScreenSaver() {
    screenSaver = std::make_unique<ScreenSaverStandIn>();
    // The object goes up before the name, so whoever sees the service can already reach it.
    QVERIFY(standIns().registerObject("/org/freedesktop/ScreenSaver", screenSaver.get(),
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(standIns().registerService("org.freedesktop.ScreenSaver"));
  }
  void servePortal() {
    portal = std::make_unique<PortalStandIn>();
    QVERIFY(standIns().registerObject("/org/freedesktop/portal/desktop", portal.get(),
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(standIns().registerService("org.freedesktop.portal.Desktop"));
  }
  // True once no answer is outstanding and holding matches the wish: on with a backend, or off
  // with None. With no service to ask, a wish for on never gets there, so nobodyToAsk() waits for
  // pending() alone.
  static bool settled(const ScreenSaverInhibitor &inhibitor) {
    return !inhibitor.pending() && (inhibitor.holding() != ScreenSaverInhibitor::Backend::None) == inhibitor.wanted();
  }

private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    // standIns() looks this connection up by name, so it must exist before a test serves anything.
    QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, standInConnection).isConnected());
  }

  void cleanup() {
    standIns().unregisterService("org.freedesktop.ScreenSaver");
    standIns().unregisterService("org.freedesktop.portal.Desktop");
    standIns().unregisterObject("/org/freedesktop/ScreenSaver");
    // UnregisterTree also removes request objects below this path, which remain when a test ends
    // with an inhibition still open.
    standIns().unregisterObject("/org/freedesktop/portal/desktop", QDBusConnection::UnregisterTree);
    screenSaver.reset();
    portal.reset();
  }

  void oneInhibitionWhileOn() {
    serveScreenSaver();
    ScreenSaverInhibitor inhibitor;
    inhibitor.inhibit(true);
    inhibitor.inhibit(true);
    QTRY_COMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::ScreenSaver);
    inhibitor.inhibit(true);
    // Gives a surplus second request time to arrive before the log is compared.
    QTest::qWait(50);
    QCOMPARE(screenSaver->calls, QStringList{"Inhibit NAVELTA"});
    QCOMPARE(screenSaver->active.size(), 1);
    const uint cookie = *screenSaver->active.cbegin();
    inhibitor.inhibit(false);
    // Compared without waiting: the inhibitor reports None right after the off, while the screen
    // saver hears of it later.
    QCOMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::None);
    QTRY_VERIFY(screenSaver->active.isEmpty());
    QCOMPARE(screenSaver->calls, (QStringList{"Inhibit NAVELTA", QString("UnInhibit %1").arg(cookie)}));
    inhibitor.inhibit(false);
    inhibitor.inhibit(true);  // a new period of playing is a new inhibition
    QTRY_COMPARE(screenSaver->active.size(), 1);
    // Inhibit, UnInhibit, Inhibit: the repeated off added no call.
    QCOMPARE(screenSaver->calls.size(), 3);
  }

  void releasedByTheDestructor() {
    serveScreenSaver();
    {
      ScreenSaverInhibitor inhibitor;
      inhibitor.inhibit(true);
      QTRY_COMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::ScreenSaver);
      QCOMPARE(screenSaver->active.size(), 1);
    }
    QTRY_VERIFY(screenSaver->active.isEmpty());
    QCOMPARE(screenSaver->calls.size(), 2);
  }

  // Destroyed before the screen saver answered: the answer still gets its UnInhibit.
  void releasedWhenTheAnswerComesAfterTheDestructor() {
    serveScreenSaver();
    {
      ScreenSaverInhibitor inhibitor;
      inhibitor.inhibit(true);
      // Shows that the block is left with the answer still outstanding.
      QVERIFY(inhibitor.pending());
    }
    QTRY_COMPARE(screenSaver->calls.size(), 2);
    QVERIFY(screenSaver->active.isEmpty());
  }

  void quickChangesEndInTheLastWish_data() {
    QTest::addColumn<QString>("wishes");
    QTest::newRow("on off") << "10";
    QTest::newRow("on off on") << "101";
    QTest::newRow("on off on off") << "1010";
    QTest::newRow("on on off on on") << "11011";
    QTest::newRow("off on off on off on") << "010101";
  }
  void quickChangesEndInTheLastWish() {
    QFETCH(QString, wishes);
    serveScreenSaver();
    ScreenSaverInhibitor inhibitor;
    // No event loop runs between the wishes here, so they pile up while the first request is open.
    // For "1010" the end state is None with an empty active set.
    for (const QChar wish : wishes) inhibitor.inhibit(wish == '1');
    QTRY_VERIFY(settled(inhibitor));
    const bool on = wishes.endsWith('1');
    // Awaited separately, since the inhibitor can be settled before the screen saver has handled
    // the last release.
    QTRY_COMPARE(screenSaver->active.size(), on ? 1 : 0);
    // Holds for the rows ending in off too: one inhibition did get through, and never two
    // together.
    QCOMPARE(screenSaver->mostAtOnce, 1);
    QCOMPARE(inhibitor.holding(),
             on ? ScreenSaverInhibitor::Backend::ScreenSaver : ScreenSaverInhibitor::Backend::None);
  }

  void screenSaverPreferredOverThePortal() {
    serveScreenSaver();
    servePortal();
    ScreenSaverInhibitor inhibitor;
    inhibitor.inhibit(true);
    QTRY_COMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::ScreenSaver);
    QCOMPARE(screenSaver->active.size(), 1);
    QCOMPARE(portal->calls, QStringList());
  }

  void portalWhenThereIsNoScreenSaver() {
    servePortal();
    ScreenSaverInhibitor inhibitor;
    inhibitor.inhibit(true);
    inhibitor.inhibit(true);
    QTRY_COMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::Portal);
    QCOMPARE(portal->calls, QStringList{"Inhibit window '' flags 8 reason given"});
    QCOMPARE(portal->active.size(), 1);
    // Read before the release, because Close empties the set.
    const QString handle = *portal->active.cbegin();
    inhibitor.inhibit(false);
    QTRY_VERIFY(portal->active.isEmpty());
    QCOMPARE(portal->calls.last(), "Close " + handle);
  }

  void portalReleasedByTheDestructor() {
    servePortal();
    {
      ScreenSaverInhibitor inhibitor;
      inhibitor.inhibit(true);
      QTRY_COMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::Portal);
    }
    QTRY_VERIFY(portal->active.isEmpty());
    QCOMPARE(portal->calls.size(), 2);
  }

  void portalQuickChanges() {
    servePortal();
    ScreenSaverInhibitor inhibitor;
    inhibitor.inhibit(true);
    inhibitor.inhibit(false);
    inhibitor.inhibit(true);
    QTRY_VERIFY(settled(inhibitor));
    QCOMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::Portal);
    QCOMPARE(portal->active.size(), 1);
    QCOMPARE(portal->mostAtOnce, 1);
  }

  void nobodyToAsk() {
    ScreenSaverInhibitor inhibitor;
    inhibitor.inhibit(true);
    QTRY_VERIFY(!inhibitor.pending());
    QCOMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::None);
    QVERIFY(inhibitor.wanted());
    // Once a service shows up, the next period of playing uses it.
    serveScreenSaver();
    inhibitor.inhibit(false);
    inhibitor.inhibit(true);
    QTRY_COMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::ScreenSaver);
  }

  void withoutABusItStaysSilent() {
    const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/navelta-bus", "none");
    QVERIFY(!none.isConnected());
    // Set after the failed connection attempt, so only warnings from the inhibitor's own use
    // count.
    QTest::failOnWarning(QRegularExpression(".*"));
    {
      ScreenSaverInhibitor inhibitor(none);
      inhibitor.inhibit(true);
      // Checked without waiting: with no connection, no request may be left open.
      QVERIFY(!inhibitor.pending());
      QCOMPARE(inhibitor.holding(), ScreenSaverInhibitor::Backend::None);
      inhibitor.inhibit(false);
    }
    // The inner block has destroyed the inhibitor by now, so its destructor ran under the warning
    // check and before the connection name is dropped.
    QDBusConnection::disconnectFromBus("none");
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestScreenSaverInhibitor)
#include "tst_screen_saver_inhibitor.moc"
