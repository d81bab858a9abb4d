// The main window: the header band, the stage with the video views and overlays, and the sidebar
// with the playlist. The transport bar and the toast are built in player_hud.cpp.
#include "ui/player_window.h"

#include "ui/chrome_views.h"
#include "ui/symbols.h"
#include "ui/video_surface.h"
#include "ui/window_geometry.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include "ui/playlist_table.h"
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace {
// Set as the header's fixed height, so the window's central column gives the band exactly 38
// pixels and the row with stage and sidebar gets the rest.
constexpr int kHeaderHeight = 38;  // the band of a title bar with a compact toolbar
// Used twice in the header: as the margin to the window edges and as the smallest gap between the
// title group and the buttons.
constexpr int kHeaderMargin = 12;

// The application is dark only: windows, menus, dialogs and tooltips share one dark palette.
void applyDarkPalette() {
  QPalette pal = QApplication::palette();
  // QPalette keeps separate colours for each group, so every role is written three times. Disabled
  // differs only in its three text roles, which turn grey; a role left out here would keep the
  // colour of the system palette.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    pal.setColor(group, QPalette::Window, colors::window);
    pal.setColor(group, QPalette::WindowText, off ? QColor(110, 110, 118) : colors::primary);
    pal.setColor(group, QPalette::Base, colors::panel);
    pal.setColor(group, QPalette::AlternateBase, QColor(30, 30, 35));
    pal.setColor(group, QPalette::Text, off ? QColor(110, 110, 118) : colors::primary);
    pal.setColor(group, QPalette::Button, colors::hoverFill);
    pal.setColor(group, QPalette::ButtonText, off ? QColor(110, 110, 118) : colors::primary);
    pal.setColor(group, QPalette::BrightText, Qt::white);
    pal.setColor(group, QPalette::Highlight, colors::outline);
    pal.setColor(group, QPalette::HighlightedText, colors::primary);
    pal.setColor(group, QPalette::ToolTipBase, colors::hoverFill);
    pal.setColor(group, QPalette::ToolTipText, colors::primary);
    pal.setColor(group, QPalette::PlaceholderText, colors::secondary);
    pal.setColor(group, QPalette::Link, colors::accentLight);
    pal.setColor(group, QPalette::Light, colors::outline);
    pal.setColor(group, QPalette::Midlight, colors::divider);
    pal.setColor(group, QPalette::Mid, colors::divider);
    pal.setColor(group, QPalette::Dark, QColor(12, 12, 14));
    pal.setColor(group, QPalette::Shadow, Qt::black);
  }
  QApplication::setPalette(pal);
  // Tooltips have a palette of their own, so setting the application's palette is not enough for
  // them.
  QToolTip::setPalette(pal);
}
}  // namespace

// Builds the views in a fixed order: buildHeader, buildStage and buildSidebar assign header, stage
// and sidebar, and the layouts use those pointers directly afterwards. connectControls comes last,
// when these build steps are done.
PlayerWindow::PlayerWindow() {
  applyDarkPalette();
  toastTimer.setSingleShot(true);
  PlayerWindow *w = this;
  w->setWindowTitle("NAVELTA");
  w->setMinimumSize(int(wingeo::kMinimumWidth), int(wingeo::kMinimumHeight));
  buildMenuBar();
  // The lambda reads toastFader only when the timer fires, so it can be connected here although
  // buildStage creates the fader later.
  connect(&toastTimer, &QTimer::timeout, this, [this] { toastFader->fadeTo(0.0, 0.3); });

  // Created without a parent; setCentralWidget hands it to the window. The stage and the sidebar
  // have no parent either until addLayout attaches their row to this widget's layout.
  auto *content = new QWidget;
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildHeader(content);
  column->addWidget(header);
  buildStage();
  buildSidebar();
  // Stage and sidebar side by side; the stage takes all width the fixed sidebar leaves, and a
  // hidden sidebar takes none.
  auto *row = new QHBoxLayout;
  row->setSpacing(0);
  row->addWidget(stage, 1);
  row->addWidget(sidebar);
  column->addLayout(row, 1);
  w->setCentralWidget(content);

  QScreen *screen = QGuiApplication::primaryScreen();
  // Without a screen, firstContentSize receives an empty rectangle and the move below is skipped,
  // which leaves the position to the window system.
  const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF();
  const QSizeF size = wingeo::firstContentSize(visible);
  w->resize(int(std::lround(size.width())), int(std::lround(size.height())));
  // Uses the window's real size after resize, which the minimum size may have raised. Example: on
  // an available area of 1920 × 1040 at the origin, a 1280 × 720 window goes to (960 - 640, 520 -
  // 360) = (320, 160).
  if (screen) w->move((visible.center() - QPointF(w->width() / 2.0, w->height() / 2.0)).toPoint());
  updateSideButton();
  connectControls();
}

void PlayerWindow::closeEvent(QCloseEvent *event) {
  // Emitted before the base class accepts the event, so directly connected receivers run while the
  // window is still open. The signal carries no answer, so a receiver cannot refuse the close
  // through it.
  emit command(WindowCommand::Close);
  QMainWindow::closeEvent(event);
}

void PlayerWindow::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    // The event arrives after the change: oldState() holds the state before it, isFullScreen() the
    // state now. Comparing the two tells entering from leaving.
    const bool was = change->oldState() & Qt::WindowFullScreen;
    const bool is = isFullScreen();
    // Recorded only on entering, because the old state is known only at that moment. Going from
    // maximized to full screen stores true, from a normal window false; leaving full screen does
    // not touch the value.
    if (!was && is) maximizedBeforeFullscreen = change->oldState() & Qt::WindowMaximized;
    // Minimizing or maximizing also sends this event; when the full-screen bit stays the same,
    // nothing is reported.
    if (was != is) fullscreenChanged(is);
  } else if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    // Only losing the activation hides the preview. scrub is null until the controls are built,
    // hence the check.
    if (scrub) scrub->hidePreview();
  }
}

void PlayerWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // The keys belong to the stage from the start (volume, seeking); the playlist takes the focus
  // only when it is clicked.
  if (!stageFocusGiven && stage) {
    // A window is shown again after each hide. The flag limits this to the first time, so a later
    // show does not take the focus away from the playlist.
    stageFocusGiven = true;
    stage->setFocus(Qt::OtherFocusReason);
  }
}

// The shared look of the header buttons and the sidebar's plus button. The button is returned
// without a place in a layout; the caller adds it to one, which also gives it its parent.
HoverButton *PlayerWindow::chromeButton(const QString &label, const QString &symbol) {
  HoverButton *b = HoverButton::symbol(symbol, label, 14, QSizeF(30, 30));
  b->setRadius(6);
  b->setTint(colors::secondary);
  b->setHoverColor(colors::hoverFill);
  return b;
}

// The header has no layout of its own. Its two child groups arrange their contents with layouts,
// but the groups themselves are positioned by the place lambda below.
void PlayerWindow::buildHeader(QWidget *content) {
  header = new FillView(content);
  header->setFill(colors::panel);
  header->setBorder(colors::divider);
  header->setBorderEdge(FillView::Bottom);
  header->setDraggable(true);
  header->setFixedHeight(kHeaderHeight);

  // Title group: the file name, then the resolution badge in its outlined box.
  auto *titleGroup = new QWidget(header);
  auto *title = new QHBoxLayout(titleGroup);
  title->setContentsMargins(0, 0, 0, 0);
  title->setSpacing(8);
  titleLabel = uiLabel("NAVELTA", 13, QFont::DemiBold, colors::primary);
  titleLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // gives way first
  badge = uiLabel("", 10, QFont::Bold, QColor(212, 212, 216));
  badgeBox = new OutlineBox(colors::outline, 4);
  auto *badgeInsets = new QHBoxLayout(badgeBox);
  badgeInsets->setContentsMargins(5, 1, 5, 1);
  badgeInsets->addWidget(badge);
  // With a fixed policy the badge keeps its full width in a narrow window, while the title, set to
  // Preferred, shrinks.
  badgeBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A layout skips hidden widgets, so without a badge the title is centred alone, with no gap left
  // for the box.
  badgeBox->hide();
  title->addWidget(titleLabel, 0, Qt::AlignVCenter);
  title->addWidget(badgeBox, 0, Qt::AlignVCenter);
  // Presses on the title pass through to the draggable header.
  titleGroup->setAttribute(Qt::WA_TransparentForMouseEvents);

  auto *buttonGroup = new QWidget(header);
  auto *buttons = new QHBoxLayout(buttonGroup);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(2);
  HoverButton *open = chromeButton(QStringLiteral("파일 열기"), "folder");
  connect(open, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::OpenFiles);
  });
  downloadButton = chromeButton(QStringLiteral("영상 다운로드"), "arrow.down.circle");
  connect(downloadButton, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Download);
  });
  infoButton = chromeButton(QStringLiteral("파일 정보"), "info.circle");
  connect(infoButton, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Info);
  });
  sideButton = chromeButton(QStringLiteral("재생목록 보기"), "sidebar.right");
  // Unlike the other three buttons, this one sends no command: the window shows and hides its
  // sidebar itself.
  connect(sideButton, &QPushButton::clicked, this, [this] { side(); });
  for (HoverButton *b : {open, downloadButton, infoButton, sideButton}) buttons->addWidget(b);

  // The title group is centred in the band between its margins; the buttons sit at the trailing edge.
  auto place = [header = header, titleGroup, buttonGroup] {
    const int w = header->width(), h = header->height();
    const QSize bs = buttonGroup->sizeHint();
    // Example: in a header 1280 wide, a button group of 126 × 30 starts at 1280 - 12 - 126 = 1142
    // and at a height of (38 - 30) / 2 = 4. The title group's right limit is then 1142 - 12 =
    // 1130.
    const int bx = w - kHeaderMargin - bs.width();
    buttonGroup->setGeometry(bx, (h - bs.height()) / 2, bs.width(), bs.height());
    const QRectF r = wingeo::titleGroupRect(w, h, titleGroup->sizeHint(), kHeaderMargin, bx - kHeaderMargin);
    titleGroup->setGeometry(r.toRect());
  };
  EventHook::install(header, [place](QEvent *e) {
    // As the header has no layout, Qt sends it a LayoutRequest when the size hint of a group
    // changes, for example with a new title or when the badge appears. Without that case the title
    // would keep its old rectangle until the next resize. Show covers changes made while the
    // header was hidden.
    if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) place();
    return false;
  });
}

void PlayerWindow::buildStage() {
  stage = new StageView;
  stage->setFocusPolicy(Qt::StrongFocus);
  // The automatic fill paints the palette's Window colour, so it takes both this flag and the
  // black set below to get a black stage.
  stage->setAutoFillBackground(true);
  QPalette pal = stage->palette();
  pal.setColor(QPalette::Window, Qt::black);
  stage->setPalette(pal);
  // The callbacks hold a QPointer, which becomes null once the window is destroyed, and test it
  // before each use.
  QPointer<PlayerWindow> self(this);
  stage->setOnActivity([self] {
    if (!self) return;
    self->pointerMoved();
    emit self->command(WindowCommand::Activity);
  });
  stage->setOnLayout([self] {
    if (!self) return;
    self->layoutStage();
    self->compactHUD();
  });
  stage->setOnDrop([self](const QList<QUrl> &urls) {
    if (self) emit self->filesDropped(urls);
    return true;
  });

  // The two video views, the spare one directly above and invisible until an exchange.
  surface = new VideoSurface(stage);
  // Siblings stack in the order they are created, so the order of the steps in this method decides
  // what covers what: the video views at the bottom, then the empty view, the big play button and
  // the toast.
  spareSurface = new VideoSurface(stage);
  spareSurface->setOpacity(0.0);
  surface->onDoubleClick = [self] {
    if (self) self->toggleFullscreen();
  };
  // Both views get the same handler, so a double click toggles full screen whichever of them is in
  // front.
  spareSurface->onDoubleClick = surface->onDoubleClick;

  // The empty stage: a symbol, the hint and the open button.
  emptyView = new QWidget(stage);
  auto *empty = new QVBoxLayout(emptyView);
  empty->setContentsMargins(0, 0, 0, 0);
  empty->setSpacing(14);
  auto *image = new QLabel;
  // The application's ratio is the highest among the screens, so the symbol, drawn once here, is
  // sharp on each screen present at that time.
  const qreal dpr = qApp->devicePixelRatio();
  QPixmap symbol = symbols::pixmap("play.rectangle.on.rectangle", QColor(82, 82, 91), 44, dpr, QFont::Light);
  image->setPixmap(symbol);
  auto *hint = uiLabel(QStringLiteral("동영상 파일이나 폴더를 여기에 놓으세요"), 17, QFont::Medium, colors::secondary);
  hint->setAlignment(Qt::AlignCenter);
  auto *openButton = new HoverButton;
  openButton->setToolTip(QStringLiteral("파일 열기"));
  openButton->setAccessibleName(QStringLiteral("파일 열기"));
  openButton->setText(QStringLiteral("파일 열기"), Qt::white, 13);
  openButton->setBaseColor(colors::accent);
  openButton->setHoverColor(colors::accentHover);
  openButton->setRadius(8);
  openButton->setFixedSize(112, 36);
  connect(openButton, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::OpenFiles);
  });
  empty->addWidget(image, 0, Qt::AlignHCenter);
  empty->addWidget(hint, 0, Qt::AlignHCenter);
  // Added to the layout's own spacing, so the gap between hint and button is 14 + 20 = 34 pixels.
  empty->addSpacing(20);
  empty->addWidget(openButton, 0, Qt::AlignHCenter);

  bigPlay = hudButton(QStringLiteral("재생"), "play.fill", 32, 84);
  bigPlay->setParent(stage);
  bigPlay->setBaseColor(withAlpha(colors::glass, 0.62));
  bigPlay->setHoverColor(withAlpha(colors::hoverFill, 0.8));
  // Hidden explicitly; otherwise it would appear together with the stage when the window is first
  // shown.
  bigPlay->hide();
  connect(bigPlay, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Toggle);
  });

  // Called before the toast is created, so that the toast stacks above whatever this adds to the
  // stage.
  buildHUD();

  // The toast lies above everything; it is faded, never hidden, and lets the mouse through.
  toastView = new FillView(stage);
  toastView->setFill(withAlpha(colors::glass, 0.82));
  toastView->setRadius(10);
  toastView->setAttribute(Qt::WA_TransparentForMouseEvents);
  toastLabel = uiLabel("", 13, QFont::Medium, Qt::white, toastView);
  // Starts at opacity 0, the same value the toast timer fades back to.
  toastFader = new Fader(toastView, 0.0);
}

void PlayerWindow::buildSidebar() {
  sidebar = new FillView;
  sidebar->setFill(colors::panel);
  sidebar->setBorder(colors::divider);
  sidebar->setBorderEdge(FillView::Leading);
  sidebar->setFixedWidth(int(wingeo::kSidebarWidth));
  auto *column = new QVBoxLayout(sidebar);
  column->setContentsMargins(12, 18, 12, 8);
  column->setSpacing(14);

  auto *top = new QHBoxLayout;
  // The extra 6 on the left add to the column's margin of 12, so the headings start 18 pixels from
  // the sidebar's edge.
  top->setContentsMargins(6, 0, 0, 0);
  top->setSpacing(2);
  auto *headings = new QVBoxLayout;
  headings->setSpacing(2);
  headings->addWidget(uiLabel(QStringLiteral("재생목록"), 15, QFont::Bold, colors::primary));
  countLabel = uiLabel(QStringLiteral("비어 있음"), 12, QFont::Normal, colors::secondary);
  headings->addWidget(countLabel);
  // The stretch gives the headings all spare width and pushes the two buttons to the right edge.
  top->addLayout(headings, 1);
  autoButton = new HoverButton;
  autoButton->setRadius(6);
  autoButton->setHoverColor(colors::hoverFill);
  autoButton->setToolTip(QStringLiteral("다음 항목 자동 재생"));
  autoButton->setAccessibleName(QStringLiteral("다음 항목 자동 재생"));
  autoButton->setFixedSize(72, 30);
  connect(autoButton, &QPushButton::clicked, this, [this] {
    // The click only asks for the change; what the button shows is set through setAutoNext.
    emit command(WindowCommand::ToggleAuto);
  });
  top->addWidget(autoButton, 0, Qt::AlignVCenter);
  HoverButton *add = chromeButton(QStringLiteral("파일 추가"), "plus");
  connect(add, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::OpenFiles);
  });
  top->addWidget(add, 0, Qt::AlignVCenter);
  column->addLayout(top);

  table = new PlaylistTable;
  // The table sends this only for a left double click on an existing row, so the row passed on is
  // never -1.
  connect(table, &PlaylistTable::rowDoubleClicked, this, [this](int row) {
    emit rowChosen(row);
  });
  // The table has already dropped everything but local files and sends no empty list. The stage's
  // drops leave through the same signal.
  connect(table, &PlaylistTable::filesDropped, this, [this](const QList<QUrl> &urls) {
    emit filesDropped(urls);
  });
  // Sent after the table has painted, once per row until its contents are asked again, so a
  // receiver may refresh the row at once.
  connect(table, &PlaylistTable::rowShown, this, [this](int row) {
    emit rowShown(row);
  });
  column->addWidget(table, 1);
  setAutoNext(true);  // until the controller says otherwise
}
