// The player's side of downloads: the download window, made on first use and then kept, and
// cancelling it at quit.
#include "app/player.h"
#include "download/download_window.h"

#include <QPointer>

void Player::download() {
  if (!downloads) {
    downloads = std::make_unique<DownloadController>();
    // The window holds the player weakly: a saved file reaches the playlist only while it exists.
    QPointer<Player> self(this);
    downloads->openFile = [self](const QUrl &file) {
      if (self) self->addURLs({file});
    };
  }
  downloads->showWindow();
}

void Player::cancelDownloads() {
  // Waits until no yt-dlp process is left, so none outlives the program.
  if (downloads) downloads->cancelDownloads();
}
