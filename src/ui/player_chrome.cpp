// The window's rules: placing the stage's overlays, the sidebar toggle, full screen, always on
// top, the size presets, closing and reopening; and the small view updates of the tick.
#include "core/formats.h"
#include "core/player.h"
#include "ui/chrome_views.h"
#include "ui/video_surface.h"
#include "ui/window_geometry.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTableWidget>
#include <QWindow>

// Stage ------------------------------------------------------------------------------------------

void Player::layoutStage() {
  if (!stage || !hud) return;
  const QRect r = stage->rect();
  const int w = r.width(), h = r.height();
  surface->setGeometry(r);
  spareSurface->setGeometry(r);
  // The empty-stage view's centre lies 20 above the stage's, the big play button's 40 above.
  const QSize es = emptyView->sizeHint();
  emptyView->setGeometry((w - es.width()) / 2, h / 2 - 20 - es.height() / 2, es.width(), es.height());
  bigPlay->move((w - bigPlay->width()) / 2, h / 2 - 40 - bigPlay->height() / 2);
  // The bar floats 20 above the bottom, 720 wide or 20 in from both sides.
  const int bw = int(wingeo::hudWidth(w));
  const int bh = hud->sizeHint().height();
  hud->setGeometry((w - bw) / 2, h - int(wingeo::kHUDMargin) - bh, bw, bh);
  // The toast takes its size from the text, at most the stage width minus 40, 16 below the top.
  const QSize ls = toastLabel->sizeHint();
  const int tw = std::max(0, std::min(ls.width() + 28, w - 40));
  toastView->setGeometry((w - tw) / 2, 16, tw, ls.height() + 14);
  toastLabel->setGeometry(14, 7, std::max(0, tw - 28), ls.height());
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

// Sidebar ----------------------------------------------------------------------------------------

void Player::side() {
  if (!sidebar) return;
  sidebar->setHidden(!sidebar->isHidden());
  updateSideButton();
}

void Player::updateSideButton() {
  if (!sideButton || !sidebar) return;
  const bool hidden = sidebar->isHidden();
  sideButton->setBaseColor(hidden ? QColor() : colors::hoverFill);
  sideButton->setTint(hidden ? colors::secondary : colors::primary);
}

// Full screen, floating, size presets ------------------------------------------------------------

void Player::toggleFullscreen() {
  if (!window) return;
  if (window->isFullScreen()) window->showNormal();
  else window->showFullScreen();
}

void Player::fullscreenChanged(bool entered) {
  if (entered) {
    sidebarBeforeFullscreen = sidebar->isHidden();
    sidebar->hide();
    header->hide();
    window->menuBar()->hide();
    updateSideButton();
    fullButton->setSymbol("arrow.down.right.and.arrow.up.left");
  } else {
    header->show();
    window->menuBar()->show();
    // A toggle made during full screen is discarded.
    sidebar->setHidden(sidebarBeforeFullscreen);
    fullButton->setSymbol("arrow.up.left.and.arrow.down.right");
    updateSideButton();
    pointerMoved();  // the pointer is never left hidden outside full screen
  }
}

void Player::setFloating(bool on) {
  if (!window) return;
  // The widget's own flags follow without re-creating the window; the window system is told
  // through the native window.
  window->overrideWindowFlags(on ? window->windowFlags() | Qt::WindowStaysOnTopHint
                                 : window->windowFlags() & ~Qt::WindowStaysOnTopHint);
  window->winId();
  if (QWindow *h = window->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, on);
}

void Player::onTop(QAction *sender) {
  if (!sender) return;
  sender->setChecked(!sender->isChecked());
  setFloating(sender->isChecked());
}

void Player::resize(qint64 preset) {
  if (!window || !stage || !sidebar) return;
  if (preset == 1) {
    toggleFullscreen();
    return;
  }
  if (window->isFullScreen()) return;  // a full-screen window keeps the screen's size
  QScreen *screen = window->screen();
  const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF();
  unsigned vw = 0, vh = 0;
  if (player) libvlc_video_get_size(player->handle(), 0, &vw, &vh);
  const QSizeF video = wingeo::presetVideoSize(vw, vh);
  // The frame includes the window manager's decorations; the widget's geometry lies inside them.
  const QRect frame = window->frameGeometry(), inner = window->geometry();
  const double extraHeight = frame.height() - stage->height();
  const double extraWidth = sidebar->isHidden() ? 0 : wingeo::kSidebarWidth;
  const QRectF f = wingeo::presetFrame(preset, visible, video, extraHeight, extraWidth);
  const QRect target(qRound(f.x()), qRound(f.y()), qRound(f.width()), qRound(f.height()));
  const QMargins decorations(inner.left() - frame.left(), inner.top() - frame.top(),
                             frame.right() - inner.right(), frame.bottom() - inner.bottom());
  if (window->isMaximized()) window->showNormal();
  window->setGeometry(target.marginsRemoved(decorations));
}

// Closing and reopening --------------------------------------------------------------------------

void Player::windowWillClose() {
  ++generation;  // pending loads and callbacks become void
  if (scrub) scrub->hidePreview();
  retireSpare();
  if (player) {
    save();
    setPlaySymbol(false);
    retirePlayer();
  }
  if (surface) surface->setSource(nullptr);
}

void Player::windowDidResignKey() {
  if (scrub) scrub->hidePreview();
}

void Player::showPlayer() {
  if (!window) return;
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

// Playlist rows (plain names; the rich cells come with the playlist table) -----------------------

void Player::refreshRow(qint64 row) {
  if (!table || row < 0 || row >= table->rowCount() || row >= files.size()) return;
  QTableWidgetItem *item = table->item(int(row), 0);
  if (!item) return;
  item->setText(QFileInfo(files.at(row).toLocalFile()).fileName());
  QFont f = item->font();
  f.setBold(row == index);
  item->setFont(f);
  item->setForeground(row == index ? colors::accentLight : colors::primary);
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

// The tick's view updates ------------------------------------------------------------------------

void Player::scrubSetFraction(double f) {
  if (scrub && !scrub->isSliderDown()) scrub->setFraction(f);
}
double Player::scrubFraction() const { return scrub ? scrub->fraction() : 0; }
bool Player::scrubbing() const { return scrub && scrub->isSliderDown(); }

void Player::updateTimeline(qint64 len) {
  if (!scrub) return;
  QList<QPair<qint64, qint64>> marks;
  marks.reserve(segments.size());
  for (const seg::Segment &s : segments) marks.append({s.start, s.end});
  scrub->setDuration(len);
  scrub->setStartMark(a);
  scrub->setSegments(marks, segmentsOn);
}

void Player::setTimelineHasVideo(bool video) {
  if (!scrub) return;
  scrub->setHasVideo(video);
  if (video) scrub->prepareFrames();
}


void Player::setPlaySymbol(bool pause) {
  playSymbol = pause ? "pause.fill" : "play.fill";
  if (playButton && playButton->symbolName() != playSymbol) playButton->setSymbol(playSymbol);
}

void Player::setMuteSymbol(const QString &symbol) {
  muteSymbol = symbol;
  if (muteButton && muteButton->symbolName() != symbol) muteButton->setSymbol(symbol);
}

void Player::setSubtitleTint(bool active) {
  const QColor tint = active ? colors::accentLight : QColor(Qt::white);
  if (subsButton && subsButton->tint() != tint) subsButton->setTint(tint);
}

void Player::applyVolume() {
  if (player && volume) libvlc_audio_set_volume(player->handle(), volume->value());
}

qint64 Player::probedDuration(const QString &path) const {
  const auto it = infos.constFind(path);
  return it == infos.constEnd() ? 0 : std::max<qint64>(it->duration, 0);
}
