// The player on a Wayland desktop: a headless sway (support/wayland_session.h) shows the window,
// the pointer and keys come in through the compositor as a user's would, and what the user sees is
// read back with grim. The player runs in this process, so its state can be read beside the
// screen; the hand-off runs the real program as the second launch, on the private session bus of
// dbus-run-session.
#include "app/player.h"
#include "app/player_test_access.h"
#include "desktop/instance_channel.h"
#include "media/clip_helpers.h"
#include "media/hover_panel.h"
#include "media/media_timeline.h"
#include "ui/chrome_views.h"
#include "ui/player_window.h"
#include "ui/stage_view.h"
#include "ui/window_geometry.h"
#include "ui/window_system.h"
#include "child_process.h"
#include "test_env.h"
#include "wayland_session.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QDBusConnection>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <cstdio>

namespace {
WaylandSession *session = nullptr;

// A colour of the clip (one solid colour per second), as the screen shows it.
bool clipColour(const QColor &c) {
  for (int k = 0; k < 40; ++k) {
    const QColor want = cliptest::colourOfSecond(k);
    if (std::abs(c.red() - want.red()) <= 14 && std::abs(c.green() - want.green()) <= 14 &&
        std::abs(c.blue() - want.blue()) <= 14)
      return true;
  }
  return false;
}
QString describe(const QColor &c) { return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }
}  // namespace

class TestWayland : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString clip;    // 1920 × 1080, a solid colour per second
  QString second;  // handed over by a second launch
  std::unique_ptr<InstanceChannel> channel;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  qint64 pid() const { return QCoreApplication::applicationPid(); }
  QJsonObject playerNode() const { return session->window(pid(), access.window()->windowTitle()); }
  // Where the window's content lies on the output, as the compositor placed it.
  QRect onOutput() const { return WaylandSession::rectOf(playerNode()); }
  QPoint toOutput(QWidget *w, QPoint local) const { return onOutput().topLeft() + w->mapTo(access.window(), local); }
  bool pointerOver(QWidget *w, QPoint local) const { return session->pointerTo(toOutput(w, local)); }
  int state() const { return access.session().player ? int(libvlc_media_player_get_state(access.session().player->handle())) : -1; }
  // NAVELTA_SHOTS=<folder> keeps the screen of some steps there, to look at.
  void keep(const QImage &screen, const QString &name) const {
    const QString dir = qEnvironmentVariable("NAVELTA_SHOTS");
    if (!dir.isEmpty()) screen.save(dir + "/wayland-" + name + ".png");
  }
  QPoint timelinePoint(double fraction) const {
    const TimelineLane lane = TimelineCell::lane(QRectF(access.window()->scrub->rect()));
    return QPoint(int(std::lround(lane.x + fraction * lane.width)), access.window()->scrub->height() / 2);
  }
  void playClip() {
    if (access.playlist().index >= 0 && state() == int(libvlc_Playing)) return;
    p->addURLs({QUrl::fromLocalFile(clip)});
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 15000 * testenv::slowdown());
    // The tick has told the timeline the length: hovering it previews from now on.
    QTRY_VERIFY_WITH_TIMEOUT(access.window()->scrub->duration() > 0, 5000);
  }
  // The bar shown at full strength after the pointer moved over the stage.
  void barUp() {
    pointerOver(access.window()->stage, QPoint(access.window()->stage->width() / 2, access.window()->stage->height() / 3));
    pointerOver(access.window()->stage, QPoint(access.window()->stage->width() / 2 + 9, access.window()->stage->height() / 3));
    QTRY_VERIFY(access.window()->hudShown);
    QTRY_COMPARE(access.window()->hudFader->alpha(), 1.0);
  }

 private slots:
  void initTestCase() {
    QVERIFY(media.isValid());
    QCOMPARE(QGuiApplication::platformName(), QString("wayland"));
    clip = cliptest::colourClip(media.filePath("colours.mp4"), 30, "1920x1080");
    second = cliptest::colourClip(media.filePath("second.mp4"), 5, "320x180");
    QVERIFY(!clip.isEmpty() && !second.isEmpty());
    channel = std::make_unique<InstanceChannel>();
    QCOMPARE(channel->claimOrHandOver({}, media.path()), InstanceChannel::Outcome::Claimed);
    p = new Player;
    access = PlayerTestAccess(*p);
    connect(channel.get(), &InstanceChannel::filesHandedOver, p, &Player::openHandedOver);
    p->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(access.window()));
    QTRY_VERIFY_WITH_TIMEOUT(!playerNode().isEmpty(), 10000);
    QTRY_VERIFY(access.window()->isActiveWindow());
  }
  void cleanupTestCase() {
    if (!p) return;
    p->releasePlayers();
    delete p;
    p = nullptr;
    channel.reset();
  }

  void showsVideoPictures() {
    playClip();
    const QWidget *stage = access.window()->stage;
    QImage screen;
    QTRY_VERIFY_WITH_TIMEOUT(
        clipColour((screen = session->screenshot())
                       .pixelColor(toOutput(access.window()->stage, QPoint(stage->width() / 2, stage->height() / 3)))),
        10000);
    QCOMPARE(screen.size(), QSize(WaylandSession::kOutputWidth, WaylandSession::kOutputHeight));
    // Two pictures apart in time show different seconds: the picture moves.
    const QColor first = screen.pixelColor(toOutput(access.window()->stage, QPoint(stage->width() / 2, stage->height() / 3)));
    QTRY_VERIFY_WITH_TIMEOUT(session->screenshot().pixelColor(toOutput(access.window()->stage,
                                                                       QPoint(stage->width() / 2, stage->height() / 3))) !=
                                 first,
                             5000);
  }

  void hoverPreviewFollowsPointer() {
    playClip();
    barUp();
    MediaTimeline *scrub = access.window()->scrub;
    const HoverPanel *panel = nullptr;
    int lastLeft = -1;
    for (double f : {0.15, 0.45, 0.8}) {
      QVERIFY(pointerOver(scrub, timelinePoint(f)));
      QTRY_VERIFY(scrub->previewVisible());
      panel = scrub->previewPanel();
      const int middle = scrub->mapTo(access.window(), timelinePoint(f)).x();
      QTRY_COMPARE(panel->geometry().x() + panel->width() / 2, middle);
      QVERIFY(panel->geometry().x() > lastLeft);
      lastLeft = panel->geometry().x();
      // On the screen: the card's dark fill beside its caption, at its right end, which the panel
      // at the previous place did not cover.
      const QPoint card = onOutput().topLeft() + panel->geometry().bottomRight() + QPoint(-4, -8);
      QImage screen;
      QTRY_VERIFY_WITH_TIMEOUT(
          [&] {
            const QColor c = (screen = session->screenshot()).pixelColor(card);
            return c.red() < 45 && c.green() < 45 && c.blue() < 50;
          }(),
          5000);
      keep(screen, QString("hover-%1").arg(int(f * 100)));
    }
    pointerOver(access.window()->stage, QPoint(20, 20));
    QTRY_VERIFY(!scrub->previewVisible());
  }

  void barHidesAfterPointerLeaves() {
    playClip();
    barUp();
    QWidget *hud = access.window()->hud;
    // A point of the timeline row, which lies over the picture (the control row is over the
    // letterbox at this window size).
    const QPoint inBar(12, 14);
    // Resting on the bar keeps it, however long.
    QVERIFY(pointerOver(hud, inBar));
    QTest::qWait(3500);
    QVERIFY(access.window()->hudShown);
    const QPoint barOnOutput = toOutput(hud, inBar);
    const QColor underBar = session->screenshot().pixelColor(barOnOutput);
    QVERIFY2(!clipColour(underBar), qPrintable(describe(underBar)));  // the dark bar over the picture
    // Away across the bar, out of the window: the bar goes within the idle time (2.5 s) and a tick.
    const QRect window = onOutput();
    QVERIFY(window.left() > 10 && window.top() > 10);
    QVERIFY(session->pointerTo(QPoint(window.left() / 2, barOnOutput.y())));
    QTRY_VERIFY_WITH_TIMEOUT(!access.window()->hudShown, 10000);
    // And the screen shows the picture where the bar was.
    QTRY_VERIFY_WITH_TIMEOUT(clipColour(session->screenshot().pixelColor(barOnOutput)), 5000);
  }

  void fullScreenCoversOutput() {
    playClip();
    QVERIFY(session->type({"f"}));
    QTRY_COMPARE_WITH_TIMEOUT(playerNode().value("fullscreen_mode").toInt(), 1, 10000);
    QTRY_COMPARE(onOutput(), QRect(0, 0, WaylandSession::kOutputWidth, WaylandSession::kOutputHeight));
    QTRY_VERIFY(access.window()->sidebar->isHidden());
    // The 16:9 picture spans the output's width, with black above and below it.
    QTRY_VERIFY_WITH_TIMEOUT(clipColour(session->screenshot().pixelColor(30, 500)), 10000);
    const QColor top = session->screenshot().pixelColor(800, 10);
    QVERIFY2(top.red() < 10 && top.green() < 10 && top.blue() < 10, qPrintable(describe(top)));
    QVERIFY(session->type({"f"}));
    QTRY_COMPARE_WITH_TIMEOUT(playerNode().value("fullscreen_mode").toInt(), 0, 10000);
    QTRY_VERIFY(onOutput().width() < WaylandSession::kOutputWidth);
  }

  // Alt+digit sizes the window from the 1920 × 1080 picture: never beyond the output.
  void presetsStayOnScreen_data() {
    QTest::addColumn<QString>("digit");
    QTest::addColumn<QSize>("size");  // the window's size, the sidebar showing (header band: e)
    const int e = -1;                 // filled in from the window
    QTest::newRow("Alt+5, half") << "5" << QSize(960 + 300, e);
    QTest::newRow("Alt+3, one to one") << "3" << QSize(WaylandSession::kOutputWidth, WaylandSession::kOutputHeight);
    QTest::newRow("Alt+4, three quarters") << "4" << QSize(WaylandSession::kOutputWidth, e);
  }
  void presetsStayOnScreen() {
    QFETCH(QString, digit);
    QFETCH(QSize, size);
    playClip();
    QVERIFY(!access.window()->sidebar->isHidden());
    const int band = access.window()->height() - access.window()->stage->height();
    const double scale = digit == "5" ? 0.5 : digit == "4" ? 0.75 : 1.0;
    if (size.height() < 0) size.setHeight(std::min(int(std::lround(1080 * scale)) + band, WaylandSession::kOutputHeight));
    QVERIFY(session->type({"-M", "alt", digit, "-m", "alt"}));
    QTRY_COMPARE_WITH_TIMEOUT(onOutput().size(), size, 10000);
    QCOMPARE(access.window()->size(), size);
    QVERIFY(onOutput().width() <= WaylandSession::kOutputWidth && onOutput().height() <= WaylandSession::kOutputHeight);
  }

  // xdg-shell has no stay-on-top: the item says so instead of doing nothing, and the environment's
  // request leaves the window as it is.
  void onTopIsUnavailable() {
    QAction *top = nullptr;
    QMenu *holder = nullptr;
    for (QAction *menu : access.window()->menuBar()->actions())
      if (menu->menu())
        for (QAction *a : menu->menu()->actions())
          if (a->text() == QString("항상 위에 표시")) {
            top = a;
            holder = menu->menu();
          }
    QVERIFY(top);
    QVERIFY(!top->isEnabled());
    QVERIFY(top->toolTip().contains("Wayland"));
    QVERIFY(holder->toolTipsVisible());
    access.window()->setFloating(true);
    QVERIFY(!(access.window()->windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(access.window()->isVisible());
  }

  // Without a graphics device the program draws on the CPU and hands its window over in shared
  // memory: the wayland plugin starts no EGL, so neither Mesa's CPU renderer nor LLVM is loaded,
  // and nothing is said about it.
  void noEGLWithoutGraphicsDevice() {
    if (windowsystem::graphicsDevicePresent()) QSKIP("this machine has a graphics device");
    ChildProcess program;
    program.start(qEnvironmentVariable("NAVELTA_BINARY"), {"--new-window", second});
    QTRY_VERIFY_WITH_TIMEOUT(!session->window(program.processId()).isEmpty(), 15000 * testenv::slowdown());
    QTest::qWait(1000);  // playing
    QFile maps(QString("/proc/%1/maps").arg(program.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6WaylandClient"));  // it is the wayland plugin that runs
    for (const char *library : {"libLLVM", "swrast_dri", "libEGL_mesa", "libqt-plugin-wayland-egl"})
      QVERIFY2(!mapped.contains(library), library);
    program.terminate();
    QVERIFY(program.waitForFinished(15000 * testenv::slowdown()));
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(!said.contains("qt.qpa"), said.constData());
  }

  void handOffPlaysAndActivates() {
    playClip();
    // Another window has the focus, as when the user starts the second launch from elsewhere.
    QWidget other;
    other.setWindowTitle("other");
    other.resize(400, 300);
    other.show();
    QTRY_VERIFY_WITH_TIMEOUT(!session->window(pid(), "other").isEmpty(), 10000);
    // As when the user clicks it.
    session->command({QString("[con_id=%1] focus").arg(session->window(pid(), "other").value("id").toInteger())});
    QTRY_VERIFY_WITH_TIMEOUT(session->window(pid(), "other").value("focused").toBool(), 10000);
    QVERIFY(!playerNode().value("focused").toBool());

    const QString token = session->activationToken();
    QVERIFY(!token.isEmpty());
    ChildProcess launch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_ACTIVATION_TOKEN", token);
    launch.setProcessEnvironment(env);
    launch.start(qEnvironmentVariable("NAVELTA_BINARY"), {second});
    QVERIFY(launch.waitForFinished(20000 * testenv::slowdown()));
    QCOMPARE(launch.exitCode(), 0);  // it handed the file over and ended
    QTRY_VERIFY_WITH_TIMEOUT(access.playlist().index >= 0 &&
                                 access.playlist().files.at(access.playlist().index) == QUrl::fromLocalFile(second),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 15000 * testenv::slowdown());
    QTRY_VERIFY_WITH_TIMEOUT(playerNode().value("focused").toBool(), 10000);
    QVERIFY(!session->window(pid(), "other").value("focused").toBool());
    QTRY_VERIFY(access.window()->isActiveWindow());
  }
};

int main(int argc, char **argv) {
  testenv::isolateHome();
  WaylandSession compositor;
  if (!compositor.start()) {
    std::fprintf(stderr, "tst_wayland: no headless compositor: %s\n", compositor.error().toLocal8Bit().constData());
    return 1;
  }
  session = &compositor;
  QApplication app(argc, argv);
  TestWayland tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return testenv::runThenQuit(&tc, argc, argv);
}

#include "tst_wayland.moc"
