// Dropping a large folder tree on the player: how long the main thread stalls while the scanned
// files are merged into the playlist and the table is refreshed.
// Run: xvfb-run -a build/bench/bench_drop [file count]   (goal: longest stall under 50 ms)
#include "app/player.h"
#include "app/player_test_access.h"
#include "ui/player_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv) {
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;

  // 200 folders of empty files with media extensions (nothing plays; only the list matters).
  const QString root = home.filePath("drop");
  const char *extensions[] = {"mp4", "mkv", "ts", "mp3"};
  for (int i = 0; i < count; ++i) {
    const QString dir = QStringLiteral("%1/folder %2").arg(root, QString::number(i % 200));
    if (i < 200) QDir().mkpath(dir);
    QFile(QStringLiteral("%1/clip %2.%3").arg(dir, QString::number(i), extensions[i % 4])).open(QIODevice::WriteOnly);
  }

  Player player;
  player.applicationDidFinishLaunching();
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0, merged = -1;
  QTimer probe;
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
    if (merged < 0 && PlayerTestAccess(player).files().size() >= count) merged = now;
    if (merged >= 0 && now - merged > 500) app.quit();
    if (now > 120000) app.quit();
  });
  QTimer::singleShot(500, [&] {
    longest = 0;
    last = clock.elapsed();
    probe.start();
    player.addURLs({QUrl::fromLocalFile(root)});
  });
  app.exec();
  std::printf("files listed: %lld of %d\n", (long long)PlayerTestAccess(player).files().size(), count);
  std::printf("merged after: %lld ms\n", (long long)merged);
  std::printf("longest main-thread stall: %lld ms (goal < 50 ms)\n", (long long)longest);
  player.releasePlayers();
  return 0;
}
