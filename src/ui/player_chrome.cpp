// The window's rules: placing the stage's overlays, the sidebar toggle, full screen, always on
// top, the size presets and reopening; and what the stage, the bar and the rows show.
#include "core/formats.h"
#include "platform/clock.h"
#include "ui/chrome_views.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"
#include "ui/window_geometry.h"
#include "ui/window_system.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include "ui/playlist_table.h"
#include <QWindow>

// Stage ------------------------------------------------------------------------------------------

void PlayerWindow::layoutStage() {
  // Does nothing until both exist. The other overlays are used unchecked below, so they must have
  // been created by the time both pointers are set.
  if (!stage || !hud) return;
  const QRect r = stage->rect();
  const int w = r.width(), h = r.height();
  surface->setGeometry(r);
  spareSurface->setGeometry(r);
  // The empty-stage view's centre lies 20 above the stage's, the big play button's 40 above.
  const QSize es = emptyView->sizeHint();
  // In a stage 600 high, a view 100 high gets y = 300 - 20 - 50 = 230, which puts its centre at
  // 280.
  emptyView->setGeometry((w - es.width()) / 2, h / 2 - 20 - es.height() / 2, es.width(), es.height());
  bigPlay->move((w - bigPlay->width()) / 2, h / 2 - 40 - bigPlay->height() / 2);
  // The bar floats 20 above the bottom, 720 wide or 20 in from both sides.
  const int bw = int(wingeo::hudWidth(w));
  const int bh = hud->sizeHint().height();
  // The height comes from the bar's size hint, so the bar grows upwards from its fixed bottom
  // margin when its contents get taller.
  hud->setGeometry((w - bw) / 2, h - int(wingeo::kHUDMargin) - bh, bw, bh);
  // The toast takes its size from the text, at most the stage width minus 40, 16 below the top.
  const QSize ls = toastLabel->sizeHint();
  // The 28 is 14 of padding on each side. In a stage 300 wide, a text of 400 gives min(428, 260) =
  // 260, leaving 232 for the label. Below a width of 40 the result stops at 0.
  const int tw = std::max(0, std::min(ls.width() + 28, w - 40));
  toastView->setGeometry((w - tw) / 2, 16, tw, ls.height() + 14);
  toastLabel->setGeometry(14, 7, std::max(0, tw - 28), ls.height());
}

void PlayerWindow::showLoading(const QString &name) {
  scrubSetFraction(0);
  showTimes(0, 0);
  titleLabel->setText(name);
  badgeBox->hide();
  // Hidden here because showPlayback keeps the big play button away while this view is visible.
  emptyView->hide();
  hud->show();
  setHUDShown(true);
  // Stamped so that idle time is counted from the start of the load.
  lastActivity = platform::uptime();
  setWindowTitle(QStringLiteral("NAVELTA · ") + name);
}

void PlayerWindow::showEmptyStage() {
  emptyView->show();
  hud->hide();
  bigPlay->hide();
  badgeBox->hide();
  setWindowTitle("NAVELTA");
  titleLabel->setText("NAVELTA");
  showTimes(0, 0);
  scrubSetFraction(0);
  setPlaying(false);
  // Detaches the surface from its picture source, so the empty stage does not hold on to the last
  // one.
  surface->setSource(nullptr);
}

void PlayerWindow::showTimes(qint64 time, qint64 length) {
  elapsed->setText(timeText(time));
  // An unknown length (0) shows a remaining time of zero; otherwise time 30 of length 100 leaves
  // 70.
  remain->setText("-" + timeText(length > 0 ? length - time : 0));
}

void PlayerWindow::showPlayback(const PlaybackDisplay &d) {
  // While the user drags the slider, the times and the knob belong to the drag, so playback
  // updates leave both alone.
  const bool dragging = scrubbing();
  if (!dragging) showTimes(d.time, d.length);
  // The length check also guards the division: time 30 of 120 gives 0.25.
  if (!dragging && d.length > 0) scrubSetFraction(double(d.time) / double(d.length));
  setPlaying(d.playing);
  bigPlay->setVisible(d.bigPlay && !emptyView->isVisible());
  // A volume of 0 shows the crossed-out speaker even when mute is off.
  const QString mute = d.muted || volume->value() == 0 ? "speaker.slash.fill" : "speaker.wave.2.fill";
  // setSymbol() and setTint() schedule a repaint even for an equal value, so comparing first
  // spares repaints when this runs repeatedly.
  if (muteButton->symbolName() != mute) muteButton->setSymbol(mute);
  const QColor tint = d.subtitles ? colors::accentLight : QColor(Qt::white);
  if (subsButton->tint() != tint) subsButton->setTint(tint);
}

void PlayerWindow::showBadge(const QString &text, bool hasVideo) {
  scrub->setHasVideo(hasVideo);
  // Frames are prepared only when there is video, after the slider has been told so.
  if (hasVideo) scrub->prepareFrames();
  badge->setText(text);
  badgeBox->show();
}

void PlayerWindow::showSegments(qint64 length, qint64 startMark, const QList<QPair<qint64, qint64>> &marks, bool on) {
  scrub->setDuration(length);
  scrub->setStartMark(startMark);
  scrub->setSegments(marks, on);
}

void PlayerWindow::setPlaying(bool playing) {
  // Recorded even while the button does not exist yet.
  playingShown = playing;
  const QString symbol = playing ? "pause.fill" : "play.fill";
  if (playButton && playButton->symbolName() != symbol) playButton->setSymbol(symbol);
}

void PlayerWindow::setSpeed(const QString &text, const QColor &color) {
  if (speedButton) speedButton->setText(text, color, 13);
}

void PlayerWindow::setAutoNext(bool on) {
  if (autoButton) {
    autoButton->setText(QStringLiteral("자동 재생"), on ? colors::accentLight : colors::secondary, 12);
    // The state is otherwise shown by colour alone; the description gives it to screen readers as
    // on or off.
    autoButton->setAccessibleDescription(on ? QStringLiteral("켜짐") : QStringLiteral("꺼짐"));
  }
  if (autoItem) autoItem->setChecked(on);
}

void PlayerWindow::setRemember(bool on) {
  if (memoryItem) memoryItem->setChecked(on);
}

void PlayerWindow::scrubSetFraction(double f) {
  // This check also covers showLoading and showEmptyStage, which reset the fraction without asking
  // whether a drag is going on.
  if (scrub && !scrub->isSliderDown()) scrub->setFraction(f);
}
double PlayerWindow::scrubFraction() const { return scrub ? scrub->fraction() : 0; }
bool PlayerWindow::scrubbing() const { return scrub && scrub->isSliderDown(); }

// Sidebar ----------------------------------------------------------------------------------------

void PlayerWindow::side() {
  if (!sidebar) return;
  // isHidden() tells whether the sidebar itself was hidden, whatever the state of the window
  // around it; isVisible() would also be false in a window not yet shown.
  sidebar->setHidden(!sidebar->isHidden());
  updateSideButton();
}

void PlayerWindow::updateSideButton() {
  if (!sideButton || !sidebar) return;
  const bool hidden = sidebar->isHidden();
  // An invalid base colour makes HoverButton draw no background, so the button looks raised only
  // while the sidebar is open.
  sideButton->setBaseColor(hidden ? QColor() : colors::hoverFill);
  sideButton->setTint(hidden ? colors::secondary : colors::primary);
}

// Playlist rows ---------------------------------------------------------------------------------

void PlayerWindow::refreshRow(qint64 row) {
  if (table) table->refreshRow(row);
}

void PlayerWindow::reloadTable(qint64 count, qint64 current) {
  if (!table) return;
  table->reload(int(count));
  // Selected after the reload, so the index refers to the new rows. A negative index selects
  // nothing here.
  if (current >= 0) selectRow(current);
}

void PlayerWindow::updateCount(const QString &text) {
  if (countLabel) countLabel->setText(text);
}

void PlayerWindow::selectRow(qint64 row) {
  if (table) table->selectRow(row);
}

qint64 PlayerWindow::selectedRow() const { return table ? table->selectedRow() : -1; }

bool PlayerWindow::tableHasFocus() const {
  QWidget *focused = focusWidget();
  // Focus may sit on a child of the table, so descendants count as well. focusWidget() is this
  // window's own focus child, which it keeps while another window is active.
  return table && focused && (focused == table || table->isAncestorOf(focused));
}

void PlayerWindow::updateCurrentCell(qint64 row, double progress, const QString &status) {
  if (table) table->setProgress(row, progress, status);
}

// Full screen, floating, size presets ------------------------------------------------------------

void PlayerWindow::toggleFullscreen() {
  // Only the window state changes here; fullscreenChanged adapts the header, menu bar and sidebar.
  if (!isFullScreen()) {
    showFullScreen();
    return;
  }
  // Back to the state the window had before: a maximized window stays maximized.
  if (maximizedBeforeFullscreen) showMaximized();
  else showNormal();
}

void PlayerWindow::fullscreenChanged(bool entered) {
  if (entered) {
    // Saved before the sidebar is hidden. This relies on one call per transition: a second call on
    // entering would record the sidebar as already hidden.
    sidebarBeforeFullscreen = sidebar->isHidden();
    sidebar->hide();
    header->hide();
    menuBar()->hide();
    updateSideButton();
    fullButton->setSymbol("arrow.down.right.and.arrow.up.left");
  } else {
    header->show();
    menuBar()->show();
    // A toggle made during full screen is discarded.
    sidebar->setHidden(sidebarBeforeFullscreen);
    fullButton->setSymbol("arrow.up.left.and.arrow.down.right");
    // Comes after the sidebar is restored, because the button's colours are read from its hidden
    // state.
    updateSideButton();
    pointerMoved();  // the pointer is never left hidden outside full screen
  }
}

void PlayerWindow::setFloating(bool on) {
  if (!windowsystem::keepsAbove()) return;  // the compositor decides; the menu item says so
  // The widget's own flags follow without re-creating the window; the window system is told
  // through the native window.
  overrideWindowFlags(on ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint);
  winId();
  if (QWindow *h = windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, on);
}

void PlayerWindow::onTop(QAction *sender) {
  if (!sender) return;
  sender->setChecked(!sender->isChecked());
  setFloating(sender->isChecked());
}

void PlayerWindow::resizePreset(qint64 preset, unsigned videoWidth, unsigned videoHeight) {
  if (!stage || !sidebar) return;
  if (preset == 1) {
    toggleFullscreen();
    return;
  }
  if (isFullScreen()) return;  // a full-screen window keeps the screen's size
  QScreen *s = screen();
  QRectF visible = s ? QRectF(s->availableGeometry()) : QRectF();
  if (visible.isEmpty() && s) visible = QRectF(s->geometry());  // a screen that reports no work area
  const QSizeF video = wingeo::presetVideoSize(videoWidth, videoHeight);
  // The frame includes the window manager's decorations; the widget's geometry lies inside them.
  const QRect frame = frameGeometry(), inner = geometry();
  const double extraHeight = frame.height() - stage->height();
  const double extraWidth = sidebar->isHidden() ? 0 : wingeo::kSidebarWidth;
  const QRectF f = wingeo::presetFrame(preset, visible, video, extraHeight, extraWidth);
  const QRect target(qRound(f.x()), qRound(f.y()), qRound(f.width()), qRound(f.height()));
  const QMargins decorations(inner.left() - frame.left(), inner.top() - frame.top(),
                             frame.right() - inner.right(), frame.bottom() - inner.bottom());
  if (isMaximized()) showNormal();
  if (!windowsystem::placesWindows()) {
    // The compositor places the window: the size alone, never larger than the screen.
    const QSize screenSize = s ? s->geometry().size() : target.size();
    resize(target.size().boundedTo(screenSize).shrunkBy(decorations).expandedTo(minimumSize()));
    return;
  }
  setGeometry(target.marginsRemoved(decorations));
}

void PlayerWindow::showPlayer(const QString &activationToken) {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  winId();  // the native window the token goes on
  if (!activationToken.isEmpty()) windowsystem::useActivationToken(windowHandle(), activationToken);
  show();
  raise();
  activateWindow();
  if (!activationToken.isEmpty()) windowsystem::endLaunch(windowHandle(), activationToken);
}

// Sheets and menus -------------------------------------------------------------------------------

void PlayerWindow::alert(const QString &message, const QString &informative) {
  auto *box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Information);
  box->setText(message);
  box->setInformativeText(informative);
  // Shown as they are: a file or folder name that looks like markup is not read as rich text.
  box->setTextFormat(Qt::PlainText);
  // Qt creates this label when the informative text is set, so the lookup has to follow that call.
  // If no label has this name, nothing is changed.
  if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  // Returns at once, without waiting for an answer; the box deletes itself when closed.
  box->open();
}

void PlayerWindow::popMenu(QMenu *menu, QWidget *view) {
  menuOpen = true;
  scrub->hidePreview();
  const QPoint at = view ? view->mapToGlobal(QPoint(0, view->height() + 6)) : QPoint(0, 6);
  // exec() runs its own event loop until the menu closes, so timers and playback updates continue
  // meanwhile and can see menuOpen. The menu is not deleted here.
  menu->exec(at);
  menuOpen = false;
  // Time spent in the menu does not count as idle time.
  lastActivity = platform::uptime();
}

// The commands of the transport bar's controls.
void PlayerWindow::connectControls() {
  const auto command = [this](WindowCommand c) {
    return [this, c] { emit this->command(c); };
  };
  connect(muteButton, &QPushButton::clicked, this, command(WindowCommand::Mute));
  // The thin slider reports only what the user does; the key handler sets the value with the
  // signals blocked.
  connect(volume, &ThinSlider::userChanged, this, command(WindowCommand::ChangeVolume));
  connect(speedButton, &QPushButton::clicked, this, command(WindowCommand::CycleSpeed));
  connect(subsButton, &QPushButton::clicked, this, command(WindowCommand::SubtitlesMenu));
  connect(audioButton, &QPushButton::clicked, this, command(WindowCommand::AudioMenu));
  connect(loopButton, &QPushButton::clicked, this, command(WindowCommand::LoopMenu));
  connect(cutButton, &QPushButton::clicked, this, command(WindowCommand::ExportSegments));
  for (QAction *item : cutItems) connect(item, &QAction::triggered, this, command(WindowCommand::ExportSegments));
  for (QAction *item : exactCutItems)
    connect(item, &QAction::triggered, this, command(WindowCommand::ExportSegmentsExactly));
  for (QWidget *w : std::initializer_list<QWidget *>{muteButton, volume, speedButton, subsButton, audioButton, loopButton})
    w->setEnabled(true);
}
