// The playlist: how files and folders enter it, removing rows, auto-next.
#include "app/player.h"
#include "media/frame_grabber.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "playlist/playlist_scan.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"
#include "ui/video_surface.h"

#include <QFileDialog>
#include <functional>

void Player::addURLs(const QList<QUrl> &urls) {
  showPlayer();
  QPointer<Player> self(this);
  scan.async([self, urls] {
    ScanResult r = scanURLs(urls);
    platform::onMain([self, r] {
      if (self) self->mergeScan(r);
    });
  });
}

void Player::mergeScan(const ScanResult &r) {
  QList<QUrl> found = r.found;
  if (r.singleFile) {
    if (!found.contains(r.single)) found.append(r.single);
    if (!window->isFullScreen()) window->sidebar->show();
    window->updateSideButton();
  }
  const QUrl focus = found.isEmpty() ? QUrl() : r.singleFile ? r.single : found.first();
  const qint64 row = playlist.merge(found, r.singleFile, focus);
  if (r.singleFile) playlist.index = -1;  // the list was replaced: no row is current until the load
  filesChanged();
  if (found.isEmpty()) {
    toast(QStringLiteral("지원하는 미디어 파일을 찾지 못했습니다."), 3);
    return;
  }
  load(row);
}

void Player::filesChanged() {
  playlist.listChanged();
  window->reloadTable(playlist.count(), playlist.index);
  updateCount();
  requestFacts();  // requests of rows that left give their slots to the others
}

void Player::removeSelectedRow() {
  const qint64 r = window->selectedRow();
  if (!playlist.validRow(r)) return;
  const RemovalPlan plan = planRemoval(playlist.count(), playlist.index, r);
  if (plan.removedCurrent) {
    save();
    fileMemory.key.clear();
  }
  playlist.files.removeAt(r);
  playlist.index = plan.newIndex;
  filesChanged();
  if (playlist.index == -1 && !playlist.files.isEmpty()) {
    load(plan.loadRow);
  } else if (!playlist.files.isEmpty()) {
    window->selectRow(playlist.index);
  } else {
    showEmpty();
  }
}

// The list became empty: no player, no preview, the empty stage.
void Player::showEmpty() {
  retireSpare();
  playlist.index = -1;
  retirePlayer();  // advances the generation: pending loads and callbacks become void
  session.clock.stop();
  session = PlaybackSession();
  setPreviewURL(QUrl());
  window->showEmptyStage();
}

void Player::toggleAuto() {
  playlist.autoNext = !playlist.autoNext;
  platform::Settings::shared().setValue("autoNext", playlist.autoNext);
  window->setAutoNext(playlist.autoNext);
}

// A row on screen for the first time since it was filled: its media facts are asked for once per
// version of the file (a file rewritten at the same path is asked again), and only while the file
// is still listed when a worker gets to it.
void Player::rowShown(int row) {
  if (!playlist.validRow(row)) return;
  const QString path = playlist.files.at(row).toLocalFile();
  if (playlist.requests.shown(path, FileStamp::of(path)) && playlist.infos.remove(path)) {
    refreshRow(row);
    updateCount();
  }
  requestFacts();
}

void Player::requestFacts() {
  QSet<QString> onScreen;
  if (window) {
    const PlaylistTable::RowRange shown = window->table->rowsOnScreen();
    for (qint64 r = std::max(shown.first, 0); r <= shown.last && playlist.validRow(r); ++r)
      onScreen.insert(playlist.files.at(r).toLocalFile());
  }
  QStringList dropped;
  const auto visible = [&onScreen](const QString &path) { return onScreen.contains(path); };
  while (const std::optional<FactsRequests::Ticket> ticket = playlist.requests.next(visible, &dropped)) {
    const std::shared_ptr<WantedPaths> wanted = playlist.wanted;
    const QString path = ticket->path;
    QPointer<Player> self(this);
    FrameGrabber::shared().infoForURL(
        QUrl::fromLocalFile(path), [wanted, path] { return wanted->contains(path); },
        [self, ticket = *ticket](const MediaInfo &info) {
          if (!self) return;
          if (self->playlist.requests.answered(ticket) && !info.learntNothing()) {
            // A probe that learnt nothing stores no record: the row keeps its extension.
            self->playlist.infos.insert(ticket.path, info);
            self->refreshRow(self->playlist.rowOf(ticket.path));
            self->updateCount();
          }
          self->requestFacts();
        });
  }
  // Rows that left the screen before their turn ask again when they are painted again.
  if (window && !dropped.isEmpty()) {
    const QSet<QString> gone(dropped.cbegin(), dropped.cend());
    for (qint64 r = 0; r < playlist.count(); ++r)
      if (gone.contains(playlist.files.at(r).toLocalFile())) window->table->forgetShown(int(r));
  }
}

void Player::choose() {
  const qint64 row = window->selectedRow();
  if (row >= 0) load(row);
}

namespace {
// The open dialog for files and folders: Open takes whatever is selected, folders included,
// instead of stepping into a selected folder (a double click still steps into it).
class MediaOpenDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  std::function<void(const QStringList &)> onChosen;

 protected:
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return;
    if (onChosen) onChosen(chosen);
    QDialog::accept();
  }
};
}  // namespace

void Player::openFiles() {
  auto *dialog = new MediaOpenDialog(window, QStringLiteral("파일 또는 폴더 열기"), panelFolder());
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  QPointer<Player> self(this);
  dialog->onChosen = [self, dialog](const QStringList &chosen) {
    if (!self) return;
    self->lastPanelFolder = dialog->directory().absolutePath();
    QList<QUrl> urls;
    for (const QString &p : chosen) urls.append(QUrl::fromLocalFile(p));
    self->addURLs(urls);
  };
  dialog->open();
}
