#include "core/command_line.h"
#include "app/player.h"
#include "desktop/instance_channel.h"
#include "platform/allocator.h"
#include "playlist/playlist_scan.h"
#include "ui/window_system.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
  // Help, version and unknown options are settled before anything needs a display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine line = parseCommandLine(arguments);
  switch (line.action) {
    case CommandLine::Action::Help: std::fputs(usageText().toLocal8Bit().constData(), stdout); return 0;
    case CommandLine::Action::Version: std::printf("%s\n", versionText().toLocal8Bit().constData()); return 0;
    case CommandLine::Action::Error:
      std::fprintf(stderr, "navelta: %s\n", line.error.toLocal8Bit().constData());
      return usageErrorStatus;
    case CommandLine::Action::Run: break;
  }

  tuneHeapForPictures();
  // Before Qt reads (and partly removes) them: the launcher's consent to raise a window.
  const QVariantMap launcher = InstanceChannel::launcherPlatformData();
  windowsystem::keepRasterWindowsOffEGL();
  QApplication app(argc, argv);
  windowsystem::settleRasterWindows();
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

  // What cannot be opened is said once, here; the rest opens (in this player or the running one).
  const QString workingDirectory = QDir::currentPath();
  const ArgumentCheck checked = checkOpenArguments(line.files, workingDirectory);
  for (const QString &problem : checked.problems)
    std::fprintf(stderr, "navelta: cannot open %s\n", problem.toLocal8Bit().constData());

  // One player per session unless asked otherwise: a running one takes the files and this process
  // ends before it has built anything. It checks them again itself.
  std::unique_ptr<InstanceChannel> channel;
  if (!line.newWindow) {
    channel = std::make_unique<InstanceChannel>();
    switch (channel->claimOrHandOver(line.files, workingDirectory, launcher)) {
      case InstanceChannel::Outcome::HandedOver: return 0;
      case InstanceChannel::Outcome::Claimed: break;
      case InstanceChannel::Outcome::Alone:
        if (!channel->aloneReason().isEmpty())
          std::fprintf(stderr, "navelta: %s; starting a separate player\n",
                       channel->aloneReason().toLocal8Bit().constData());
        channel.reset();
        break;
    }
  }

  Player player;
  if (channel) {
    QObject::connect(channel.get(), &InstanceChannel::filesHandedOver, &player, &Player::openHandedOver);
  }
  player.applicationOpenURLs(checked.urls);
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
