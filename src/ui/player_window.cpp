// The main window: header, stage with the video views and overlays, sidebar with the playlist.
#include "core/formats.h"
#include "core/player.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ui/main_window.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace {
const char *kWindowStyle = R"(
QMainWindow, QWidget#content { background: rgb(18,18,20); }
QWidget#header, QWidget#sidebar { background: rgb(25,25,29); }
QLabel { color: rgb(242,242,245); }
QLabel#time { color: rgb(228,228,231); font-family: monospace; }
QLabel#secondary { color: rgb(161,161,170); }
QPushButton { color: rgb(242,242,245); background: transparent; border: none; padding: 4px 8px; }
QPushButton:hover { background: rgb(38,38,44); border-radius: 6px; }
QTableWidget { background: rgb(25,25,29); color: rgb(242,242,245); border: none; }
QTableWidget::item:selected { background: rgb(38,38,44); color: rgb(255,138,91); }
QWidget#hud { background: rgba(24,24,28,140); border-radius: 14px; }
QLabel#toast { background: rgba(20,20,22,209); color: rgb(242,242,245); border-radius: 10px; padding: 8px 16px; }
)";
}  // namespace

void Player::buildWindow() {
  auto *w = new MainWindow();
  window = w;
  w->onClose = [this] { windowWillClose(); };
  w->setWindowTitle("NAVELTA");
  w->setMinimumSize(720, 440);
  w->setStyleSheet(kWindowStyle);
  buildMenuBar();

  auto *content = new QWidget;
  content->setObjectName("content");
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildHeader(content);
  column->addWidget(header);
  auto *row = new QHBoxLayout;
  row->setSpacing(0);
  buildStage();
  buildSidebar();
  row->addWidget(stage, 1);
  row->addWidget(sidebar);
  column->addLayout(row, 1);
  w->setCentralWidget(content);

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  w->resize(std::min(1280, screen.width() * 9 / 10), std::min(760, screen.height() * 9 / 10));
  w->move(screen.center() - w->rect().center());
  connectControls();
}

void Player::buildHeader(QWidget *) {
  header = new QWidget;
  header->setObjectName("header");
  header->setFixedHeight(44);
  auto *h = new QHBoxLayout(header);
  h->setContentsMargins(16, 0, 12, 0);
  titleLabel = new QLabel("NAVELTA");
  titleLabel->setStyleSheet("font-size: 13pt; font-weight: 600;");
  badgeBox = new QWidget;
  auto *bl = new QHBoxLayout(badgeBox);
  bl->setContentsMargins(6, 1, 6, 1);
  badge = new QLabel;
  badge->setStyleSheet("color: rgb(255,138,91); font-size: 10pt; font-weight: 600;");
  bl->addWidget(badge);
  badgeBox->setStyleSheet("border: 1px solid rgb(58,58,66); border-radius: 4px;");
  badgeBox->hide();
  h->addWidget(titleLabel);
  h->addWidget(badgeBox);
  h->addStretch(1);
  auto *open = new QPushButton(QStringLiteral("파일 열기"));
  open->setToolTip(QStringLiteral("파일 또는 폴더 열기"));
  connect(open, &QPushButton::clicked, this, [this] { openFiles(); });
  h->addWidget(open);
}

void Player::buildStage() {
  stage = new QWidget;
  stage->setObjectName("stage");
  stage->setAutoFillBackground(true);
  QPalette pal = stage->palette();
  pal.setColor(QPalette::Window, Qt::black);
  stage->setPalette(pal);
  stage->setAcceptDrops(true);
  stage->installEventFilter(this);
  stage->setMouseTracking(true);

  surface = new VideoSurface(stage);
  spareSurface = new VideoSurface(stage);
  spareSurface->setOpacity(0.0);
  surface->onDoubleClick = [this] { toggleFullscreen(); };

  emptyView = new QWidget(stage);
  auto *ev = new QVBoxLayout(emptyView);
  auto *hint = new QLabel(QStringLiteral("동영상 파일이나 폴더를 여기에 놓으세요"));
  hint->setObjectName("secondary");
  hint->setAlignment(Qt::AlignCenter);
  auto *openButton = new QPushButton(QStringLiteral("파일 열기"));
  connect(openButton, &QPushButton::clicked, this, [this] { openFiles(); });
  ev->addWidget(hint);
  ev->addWidget(openButton, 0, Qt::AlignHCenter);

  bigPlay = new QPushButton(QStringLiteral("▶"), stage);
  bigPlay->setFixedSize(72, 72);
  bigPlay->setStyleSheet("QPushButton { background: rgba(20,20,22,158); color: white; border-radius: 36px; font-size: 26pt; }");
  bigPlay->hide();
  connect(bigPlay, &QPushButton::clicked, this, [this] { toggle(); });

  buildHUD();

  toastLabel = new QLabel(stage);
  toastLabel->setObjectName("toast");
  toastLabel->setAlignment(Qt::AlignCenter);
  toastLabel->hide();
  connect(&toastTimer, &QTimer::timeout, toastLabel, &QLabel::hide);
}

void Player::buildHUD() {
  hud = new QWidget(stage);
  hud->setObjectName("hud");
  hud->setAttribute(Qt::WA_StyledBackground, true);
  auto *v = new QVBoxLayout(hud);
  v->setContentsMargins(14, 8, 14, 8);
  auto *top = new QHBoxLayout;
  elapsed = new QLabel("0:00");
  elapsed->setObjectName("time");
  remain = new QLabel("-0:00");
  remain->setObjectName("time");
  scrub = new QSlider(Qt::Horizontal);
  scrub->setRange(0, 1000000);
  connect(scrub, &QSlider::sliderReleased, this, [this] { jumpToSlider(); });
  connect(scrub, &QSlider::sliderMoved, this, [this](int value) {
    const qint64 len = length();
    const qint64 target = qint64(double(len) * value / 1000000.0);
    elapsed->setText(timeText(target));
    remain->setText("-" + timeText(len - target));
  });
  top->addWidget(elapsed);
  top->addWidget(scrub, 1);
  top->addWidget(remain);
  auto *bottom = new QHBoxLayout;
  muteButton = new QPushButton;
  volume = new QSlider(Qt::Horizontal);
  volume->setRange(0, 100);
  volume->setFixedWidth(90);
  volume->setValue(int(std::clamp<qint64>(platform::Settings::shared().integerValue("volume"), 0, 100)));
  auto *prev = new QPushButton(QStringLiteral("⏮"));
  prev->setToolTip(QStringLiteral("이전 항목"));
  connect(prev, &QPushButton::clicked, this, [this] { previous(); });
  playButton = new QPushButton;
  connect(playButton, &QPushButton::clicked, this, [this] { toggle(); });
  auto *nextButton = new QPushButton(QStringLiteral("⏭"));
  nextButton->setToolTip(QStringLiteral("다음 항목"));
  connect(nextButton, &QPushButton::clicked, this, [this] { next(); });
  subsButton = new QPushButton(QStringLiteral("자막"));
  bottom->addWidget(muteButton);
  bottom->addWidget(volume);
  bottom->addStretch(1);
  bottom->addWidget(prev);
  bottom->addWidget(playButton);
  bottom->addWidget(nextButton);
  bottom->addStretch(1);
  bottom->addWidget(subsButton);
  // Volume, mute and subtitles get their commands with the playback controls.
  muteButton->setEnabled(false);
  volume->setEnabled(false);
  subsButton->setEnabled(false);
  v->addLayout(top);
  v->addLayout(bottom);
  setPlaySymbol(false);
  setMuteSymbol("speaker.wave.2.fill");
  hud->hide();
}

void Player::buildSidebar() {
  sidebar = new QWidget;
  sidebar->setObjectName("sidebar");
  sidebar->setFixedWidth(300);
  auto *v = new QVBoxLayout(sidebar);
  v->setContentsMargins(12, 12, 12, 12);
  auto *titleRow = new QHBoxLayout;
  auto *title = new QLabel(QStringLiteral("재생목록"));
  title->setStyleSheet("font-size: 13pt; font-weight: 600;");
  countLabel = new QLabel(QStringLiteral("비어 있음"));
  countLabel->setObjectName("secondary");
  autoButton = new QPushButton;
  autoButton->setToolTip(QStringLiteral("다음 항목 자동 재생"));
  connect(autoButton, &QPushButton::clicked, this, [this] { toggleAuto(); });
  titleRow->addWidget(title);
  titleRow->addWidget(countLabel);
  titleRow->addStretch(1);
  titleRow->addWidget(autoButton);
  auto *add = new QPushButton(QStringLiteral("파일 추가"));
  connect(add, &QPushButton::clicked, this, [this] { openFiles(); });
  table = new QTableWidget(0, 1);
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setShowGrid(false);
  connect(table, &QTableWidget::cellDoubleClicked, this, [this] { choose(); });
  v->addLayout(titleRow);
  v->addWidget(add);
  v->addWidget(table, 1);
  updateAutoButton();
}
