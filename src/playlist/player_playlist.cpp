// The playlist: how files and folders enter it, removing rows, auto-next.
#include "core/player.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "playlist/playlist_scan.h"
#include "ui/hover_button.h"
#include "ui/video_surface.h"

#include <QFileDialog>
#include <functional>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>

// The scan works on its own copy of the URLs and never touches the player. The player may be gone
// when the result arrives, so `self` is tested only in the closure that merges it.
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
  // A single file replaces the list with what was found around it. It is added even when the scan
  // left it out, so the load() below finds its row.
  if (r.singleFile) {
    if (!found.contains(r.single)) found.append(r.single);
    files.clear();
    if (!window->isFullScreen()) sidebar->show();
    updateSideButton();
  }
  for (const QUrl &u : found)
    if (!files.contains(u)) files.append(u);
  filesChanged();
  if (found.isEmpty()) {
    toast(QStringLiteral("지원하는 미디어 파일을 찾지 못했습니다."), 3);
    return;
  }
  // Without a single file the first one found is played, also when it was listed before: indexOf()
  // then gives its existing row.
  load(files.indexOf(r.singleFile ? r.single : found.first()));
}

// Has to follow every change of `files`, to keep the path sets, the table and the count in step
// with it.
void Player::filesChanged() {
  QSet<QString> paths;
  for (const QUrl &u : files) paths.insert(u.toLocalFile());
  {
    // The set is built before locking, so the lock is held just for the assignment.
    QMutexLocker g(&wantedLock);
    wanted = paths;
  }
  // Paths that left the list are forgotten here, so a file added again later does not count as
  // requested.
  requested.intersect(paths);
  reloadTable();
  updateCount();
}

void Player::removeSelectedRow() {
  const qint64 r = table->currentRow();
  if (r < 0 || r >= files.size()) return;
  // Planned with the count and index from before the removal, so this comes ahead of removeAt().
  const RemovalPlan plan = planRemoval(files.size(), index, r);
  if (plan.removedCurrent) {
    // The position is saved while `key` still names the removed file. Clearing the key then makes
    // a later save() do nothing until another key is set.
    save();
    key.clear();
  }
  files.removeAt(r);
  index = plan.newIndex;
  filesChanged();
  // The current file was removed but others remain, so the planned row is loaded; otherwise the
  // current file goes on and only the selection follows its new row.
  if (index == -1 && !files.isEmpty()) {
    load(plan.loadRow);
  } else if (!files.isEmpty()) {
    selectRow(index);
  } else {
    retireSpare();
    ++generation;
    index = -1;
    retirePlayer();
    setPreviewURL(QUrl());
    showEmptyStage();
  }
}

void Player::toggleAuto() {
  autoNext = !autoNext;
  platform::Settings::shared().setValue("autoNext", autoNext);
  updateAutoButton();
  if (!window) return;
  for (QAction *top : window->menuBar()->actions()) {
    // The menu entry is found by its menu's title and its "navelta.action" property; changing
    // either string elsewhere would leave the check mark behind.
    if (top->text() != QStringLiteral("재생") || !top->menu()) continue;
    for (QAction *item : top->menu()->actions())
      if (item->property("navelta.action").toString() == QLatin1String("toggleAuto")) item->setChecked(autoNext);
  }
}

void Player::updateAutoButton() {
  if (!autoButton) return;
  autoButton->setText(QStringLiteral("자동 재생"), autoNext ? QColor(255, 138, 91) : QColor(161, 161, 170), 12);
  // The button's text is the same in both states and only its colour differs, so the state is also
  // given in words to assistive tools.
  autoButton->setAccessibleDescription(autoNext ? QStringLiteral("켜짐") : QStringLiteral("꺼짐"));
}

void Player::choose() {
  const int row = table->currentRow();
  if (row >= 0) load(row);
}

namespace {
// The open dialog for files and folders: Open takes whatever is selected, folders included,
// instead of stepping into a selected folder (a double click still steps into it).
class MediaOpenDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  // Called with the selected paths before the dialog closes; may be left unset.
  std::function<void(const QStringList &)> onChosen;

 protected:
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return;
    if (onChosen) onChosen(chosen);
    // Calls QDialog::accept() directly, since QFileDialog::accept() would step into a selected
    // folder.
    QDialog::accept();
  }
};
}  // namespace

void Player::openFiles() {
  auto *dialog = new MediaOpenDialog(window, QStringLiteral("파일 또는 폴더 열기"));
  // The accept() override relies on Qt's own dialog, so the native one is turned off.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  // open() returns at once, so the dialog has to delete itself when closed. The player can go away
  // meanwhile, which is why the callback holds a QPointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  QPointer<Player> self(this);
  dialog->onChosen = [self](const QStringList &chosen) {
    if (!self) return;
    QList<QUrl> urls;
    for (const QString &p : chosen) urls.append(QUrl::fromLocalFile(p));
    self->addURLs(urls);
  };
  dialog->open();
}
