#include "core/player.h"

#include "core/seek_log.h"
#include "media/media_store.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>

Player::Player(QObject *parent)
    : QObject(parent), retirement("org.navelta.player.media.retire"), scan("org.navelta.player.media.scan") {
  tickTimer.setInterval(200);
  connect(&tickTimer, &QTimer::timeout, this, &Player::tick);
  toastTimer.setSingleShot(true);
}

Player::~Player() {
  tickTimer.stop();
  releasePlayers();
  if (keyboardInstalled) qApp->removeEventFilter(this);
  delete window;
}

void Player::applicationDidFinishLaunching() {
  // Steps 1-2: the engine (its plug-in folders come from the environment or the system install).
  engine = createEngine(QCoreApplication::applicationDirPath());

  // Step 3: test mode.
  if (qEnvironmentVariableIsSet("NAVELTA_SEEK_TEST")) {
    if (engine) libvlc_log_set(engine, &seekLog, nullptr);
    startScript(qEnvironmentVariable("NAVELTA_SEEK_TEST"));
  }

  // Step 4.
  startMediaServices();

  // Step 5: defaults.
  auto &settings = platform::Settings::shared();
  settings.registerDefaults({{"autoNext", true}, {"remember", true}, {"volume", 70}});
  remember = settings.boolValue("remember");
  autoNext = settings.boolValue("autoNext");

  // Step 6: menu bar and window.
  buildMenuBar();
  buildWindow();
  window->show();
  window->raise();
  window->activateWindow();

  // Step 7.
  if (qEnvironmentVariableIsSet("NAVELTA_FLOAT")) setFloating(true);

  // Step 8: the key monitor.
  qApp->installEventFilter(this);
  keyboardInstalled = true;

  // Step 9: the tick runs for the whole life of the process.
  tickTimer.start();
  launched = true;

  // Step 10.
  if (!engine) toast(QStringLiteral("재생 엔진을 시작할 수 없습니다."), 6);

  // Step 11.
  if (!pending.isEmpty()) {
    const QList<QUrl> copy = pending;
    pending.clear();
    addURLs(copy);
  }
}

void Player::startMediaServices() {
  // The frame grabber gets the engine once it exists; the cache is pruned in the background.
  MediaStore::shared().pruneInBackground();
}

void Player::applicationWillTerminate() {
  cancelDownloads();
  save();
  platform::Settings::shared().sync();
  if (keyboardInstalled) {
    qApp->removeEventFilter(this);
    keyboardInstalled = false;
  }
}

void Player::applicationOpenURLs(const QList<QUrl> &urls) {
  if (launched) addURLs(urls);
  else pending.append(urls);
}

void Player::releasePlayers() {
  retireSpare();
  if (player) retirePlayer();
  retirement.drain();
}

void Player::retirePlayer() {
  if (!player) return;
  std::shared_ptr<EnginePlayer> old(player.release());
  retirement.async([old]() mutable { old.reset(); });
}

bool Player::eventFilter(QObject *watched, QEvent *event) {
  // Key presses are seen once, when they reach the window, before any widget handles them.
  if (event->type() == QEvent::KeyPress && watched->isWindowType()) return handle(static_cast<QKeyEvent *>(event));
  return QObject::eventFilter(watched, event);
}
