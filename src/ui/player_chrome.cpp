// Toasts, activity, the transport bar's automatic hiding and the small view updates of the tick.
#include "core/formats.h"
#include "core/player.h"
#include "platform/clock.h"
#include "ui/main_window.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QWindow>

void Player::toast(const QString &text, double seconds) {
  if (!toastLabel) return;
  toastLabel->setText(text);
  toastLabel->adjustSize();
  toastLabel->show();
  toastLabel->raise();
  layoutStage();
  toastTimer.start(int(seconds * 1000));
}

QString Player::toastText() const { return toastLabel ? toastLabel->text() : QString(); }
bool Player::toastVisible() const { return toastLabel && toastLabel->isVisible(); }

void Player::activity() {
  lastActivity = platform::uptime();
  if (!hudShown && index >= 0) setHUDShown(true);
}

void Player::setHUDShown(bool shown) {
  hudShown = shown;
  if (!hud) return;
  if (shown && index >= 0) {
    hud->show();
    hud->raise();
  } else if (!shown) {
    hud->hide();
  }
}

void Player::updateChrome() {
  if (!hud || index < 0) return;
  const bool playing = player && libvlc_media_player_get_state(player->handle()) == libvlc_Playing;
  if (!playing) {
    if (!hudShown) setHUDShown(true);
    return;
  }
  const bool pointerOverBar = hud->isVisible() && hud->rect().adjusted(-12, -12, 12, 12).contains(hud->mapFromGlobal(QCursor::pos()));
  if (hudShown && !menuOpen && !pointerOverBar && platform::uptime() - lastActivity > 2.5) setHUDShown(false);
}

void Player::layoutStage() {
  if (!stage) return;
  const QRect r = stage->rect();
  surface->setGeometry(r);
  spareSurface->setGeometry(r);
  emptyView->adjustSize();
  emptyView->move(r.center() - emptyView->rect().center());
  bigPlay->move(r.center() - bigPlay->rect().center());
  const int barWidth = r.width() < 760 ? r.width() - 40 : 720;
  hud->setFixedWidth(std::max(barWidth, 100));
  hud->adjustSize();
  hud->move((r.width() - hud->width()) / 2, r.height() - 20 - hud->height());
  if (toastLabel->isVisible()) toastLabel->move((r.width() - toastLabel->width()) / 2, 20);
}

void Player::refreshRow(qint64 row) {
  if (!table || row < 0 || row >= table->rowCount() || row >= files.size()) return;
  QTableWidgetItem *item = table->item(int(row), 0);
  if (!item) return;
  item->setText(QFileInfo(files.at(row).toLocalFile()).fileName());
  QFont f = item->font();
  f.setBold(row == index);
  item->setFont(f);
  item->setForeground(row == index ? QColor(255, 138, 91) : QColor(242, 242, 245));
}

void Player::reloadTable() {
  if (!table) return;
  table->setRowCount(int(files.size()));
  for (int r = 0; r < files.size(); ++r) {
    if (!table->item(r, 0)) table->setItem(r, 0, new QTableWidgetItem);
    refreshRow(r);
  }
  if (index >= 0) selectRow(index);
}

void Player::updateCount() {
  if (!countLabel) return;
  countLabel->setText(files.isEmpty() ? QStringLiteral("비어 있음") : QStringLiteral("%1개").arg(files.size()));
}

void Player::selectRow(qint64 row) {
  if (!table || row < 0 || row >= table->rowCount()) return;
  table->selectRow(int(row));
  table->scrollToItem(table->item(int(row), 0));
}

void Player::updateCurrentCell(double progress, const QString &status) {
  if (!table || index < 0 || index >= table->rowCount()) return;
  if (QTableWidgetItem *item = table->item(int(index), 0))
    item->setToolTip(QStringLiteral("%1 · %2%").arg(status).arg(int(progress * 100)));
}

void Player::showEmptyStage() {
  emptyView->show();
  hud->hide();
  bigPlay->hide();
  badgeBox->hide();
  window->setWindowTitle("NAVELTA");
  titleLabel->setText("NAVELTA");
  elapsed->setText("0:00");
  remain->setText("-0:00");
  scrubSetFraction(0);
  surface->setSource(nullptr);
}

void Player::showPlayer() {
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

void Player::windowWillClose() {
  save();
  retireSpare();
  ++generation;
  retirePlayer();
  surface->setSource(nullptr);
}

void Player::setFloating(bool on) {
  window->show();
  if (QWindow *h = window->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, on);
}

void Player::toggleFullscreen() {
  if (window->isFullScreen()) window->showNormal();
  else window->showFullScreen();
}

void Player::scrubSetFraction(double f) {
  if (scrub && !scrub->isSliderDown()) scrub->setValue(int(std::clamp(f, 0.0, 1.0) * 1000000));
}
double Player::scrubFraction() const { return scrub ? scrub->value() / 1000000.0 : 0; }
bool Player::scrubbing() const { return scrub && scrub->isSliderDown(); }
void Player::updateTimeline(qint64) {}
void Player::setTimelineHasVideo(bool) {}

void Player::jumpToSlider() {
  const qint64 len = length();
  jump(qint64(double(len) * scrubFraction()));
}

void Player::setPlaySymbol(bool pause) {
  playSymbol = pause ? "pause.fill" : "play.fill";
  playButton->setText(pause ? QStringLiteral("⏸") : QStringLiteral("▶"));
  playButton->setToolTip(pause ? QStringLiteral("일시정지 (Space)") : QStringLiteral("재생 (Space)"));
}

void Player::setMuteSymbol(const QString &symbol) {
  muteSymbol = symbol;
  muteButton->setText(symbol == QLatin1String("speaker.slash.fill") ? QStringLiteral("🔇") : QStringLiteral("🔊"));
}

void Player::setSubtitleTint(bool active) {
  subsButton->setStyleSheet(active ? "color: rgb(255,138,91);" : "color: white;");
}

void Player::applyVolume() {
  if (player && volume) libvlc_audio_set_volume(player->handle(), volume->value());
}

qint64 Player::probedDuration(const QString &) const { return 0; }

bool Player::stageEvent(QEvent *event) {
  switch (event->type()) {
    case QEvent::Resize:
      layoutStage();
      break;
    case QEvent::MouseMove:
      activity();
      break;
    case QEvent::DragEnter: {
      auto *e = static_cast<QDragEnterEvent *>(event);
      if (e->mimeData()->hasUrls()) e->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto *e = static_cast<QDropEvent *>(event);
      if (!e->mimeData()->hasUrls()) return false;
      e->acceptProposedAction();
      addURLs(e->mimeData()->urls());
      return true;
    }
    default:
      break;
  }
  return false;
}
