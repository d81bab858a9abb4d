#include "app/player.h"

#include "core/engine_log.h"
#include "core/seek_log.h"
#include "media/frame_grabber.h"
#include "segments/cut_folders.h"
#include "app/player_desktop.h"
#include "download/download_window.h"
#include "media/media_store.h"
#include "platform/clock.h"
#include "platform/qt_translation.h"
#include "platform/settings.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QKeyEvent>
#include <clocale>

Player::Player(QObject *parent)
    : QObject(parent),
      retirement("org.navelta.player.media.retire"),
      scan("org.navelta.player.media.scan"),
      pictures("org.navelta.player.media.pictures"),
      keyframes("org.navelta.player.media.keyframes") {
  // Numbers written for the engine and for diagnostics use a decimal point whatever the user's
  // locale (QApplication adopts the environment's locale for the C library).
  std::setlocale(LC_NUMERIC, "C");
  tickTimer.setInterval(200);
  connect(&tickTimer, &QTimer::timeout, this, &Player::tick);
  connect(&loop, &SegmentLoop::holdShown, this, [this](int seconds, double remaining) {
    toast(QString::fromUtf8(seg::kHoldText).arg(seconds), remaining);
  });
}

Player::~Player() {
  tickTimer.stop();
  releasePlayers();
  if (keyboardInstalled) qApp->removeEventFilter(this);
  delete window;
}

void Player::applicationDidFinishLaunching() {
  platform::installQtKorean();
  // The engine (its plug-in folders come from the environment or the system install). It is
  // never released, so there is one per process: a later Player (tests) takes the one the frame
  // grabber already holds instead of leaving another behind.
  engine = FrameGrabber::shared().engine();
  if (!engine) engine = createEngine(QCoreApplication::applicationDirPath());
  enginelog::install(engine);

  if (qEnvironmentVariableIsSet("NAVELTA_SEEK_TEST")) {
    enginelog::setTrace(&seekLog);
    startScript(qEnvironmentVariable("NAVELTA_SEEK_TEST"));
  }

  startMediaServices();
  // What cuts of killed processes left in the folders of recent cuts.
  cutfolders::sweepInBackground();

  auto &settings = platform::Settings::shared();
  settings.registerDefaults({{"autoNext", true}, {"remember", true}, {"volume", 70}});
  fileMemory.remember = settings.boolValue("remember");
  playlist.autoNext = settings.boolValue("autoNext");

  window = new PlayerWindow;
  connectWindow();
  window->show();
  window->raise();
  window->activateWindow();
  desktop = std::make_unique<PlayerDesktop>(*this);

  if (qEnvironmentVariableIsSet("NAVELTA_FLOAT")) window->setFloating(true);

  // The key monitor.
  qApp->installEventFilter(this);
  keyboardInstalled = true;

  // The tick runs for the whole life of the process.
  tickTimer.start();
  launched = true;

  if (!engine) toast(QStringLiteral("재생 엔진을 시작할 수 없습니다."), 6);

  if (!pending.isEmpty()) {
    const QList<QUrl> copy = pending;
    pending.clear();
    addURLs(copy);
  }
}

void Player::startMediaServices() {
  // The frame grabber gets the engine once it exists; the cache is pruned in the background.
  if (engine) FrameGrabber::shared().setEngine(engine);
  MediaStore::shared().pruneInBackground();
}

void Player::applicationWillTerminate() {
  cancelDownloads();
  cut.cancel();  // a cut stopped by quitting leaves no partial file
  session.clock.stop();
  if (desktop) desktop->shutDown();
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

void Player::openHandedOver(const QList<QUrl> &urls, const QString &activationToken) {
  // The launcher's token is spent on raising the window now; before the start the window comes
  // up anyway.
  if (window) window->showPlayer(activationToken);
  if (!urls.isEmpty()) applicationOpenURLs(urls);
}

void Player::releasePlayers() {
  retireSpare();
  if (session.player) retirePlayer();
  retirement.drain();
}

void Player::retire(std::unique_ptr<EnginePlayer> old) {
  if (!old) return;
  // The task owns the player alone and destroys it itself, so the blocking stop never lands on
  // the main thread, whichever side lets go of the task last.
  auto box = std::make_shared<std::unique_ptr<EnginePlayer>>(std::move(old));
  retirement.async([box] { box->reset(); });
}

bool Player::eventFilter(QObject *watched, QEvent *event) {
  // Key presses are seen once, when they reach the window, before any widget handles them.
  if (event->type() == QEvent::KeyPress && watched->isWindowType()) return handle(static_cast<QKeyEvent *>(event));
  return QObject::eventFilter(watched, event);
}

QString Player::toastText() const { return window ? window->toastText() : QString(); }
bool Player::toastVisible() const { return window && window->toastVisible(); }
void Player::toast(const QString &text, double seconds) {
  if (window) window->toast(text, seconds);
}
void Player::activity() {
  if (window) window->activity(playlist.index >= 0);
}
void Player::updateChrome() { updateChrome(platform::uptime()); }
void Player::updateChrome(double now) {
  // The hold between two passes plays on, as far as the user is concerned.
  if (window)
    window->updateChrome(now, playlist.index >= 0, session.player && (session.player->playing() || loop.holding()));
}
void Player::side() {
  if (window) window->side();
}
void Player::fullscreen() {
  if (window) window->toggleFullscreen();
}
void Player::onTop(QAction *sender) {
  if (window) window->onTop(sender);
}
void Player::showPlayer() {
  if (window) window->showPlayer();
}
void Player::alert(const QString &message, const QString &informative) {
  if (window) window->alert(message, informative);
}
