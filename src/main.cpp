#include "core/player.h"
#include "platform/allocator.h"
#include "playlist/playlist_scan.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {
int signalPipe[2] = {-1, -1};
constexpr unsigned kQuitLimitSeconds = 12;
void onAlarm(int) {
  static const char text[] = "navelta: no quit within 12 s of the signal; exiting\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
  ::_exit(1);
}
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  // The quit runs on the main thread; should that thread be stuck (in the engine, or before it
  // reads the pipe), the process still ends instead of hanging on for good.
  ::alarm(kQuitLimitSeconds);
}
}  // namespace

int main(int argc, char **argv) {
  tuneHeapForPictures();
  QApplication app(argc, argv);
  QApplication::setApplicationName("NAVELTA");
  QApplication::setOrganizationName("NAVELTA");
  av_log_set_level(AV_LOG_ERROR);  // the FFmpeg libraries only speak up about errors

  // SIGTERM and SIGINT end in the normal quit, so the current position is saved.
  // Close-on-exec: programs the player starts (yt-dlp) must not inherit the pipe.
  if (::pipe2(signalPipe, O_CLOEXEC) == 0) {
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
      QCoreApplication::quit();
    });
    std::signal(SIGALRM, onAlarm);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
  }

  Player player;
  player.applicationOpenURLs(urlsFromArguments(app.arguments().mid(1), QDir::currentPath()));
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &player, [&player] { player.applicationWillTerminate(); });
  player.applicationDidFinishLaunching();
  const int status = app.exec();
  // Everything worth keeping is saved by now (aboutToQuit). Should an engine player or a worker
  // never stop, the process still ends instead of hanging after its window has gone.
  std::thread([status] {
    std::this_thread::sleep_for(std::chrono::seconds(8));
    std::fputs("navelta: shutting down took too long; exiting\n", stderr);
    std::_Exit(status);
  }).detach();
  // Engine players stop before the views they draw into are destroyed.
  player.releasePlayers();
  return status;
}
