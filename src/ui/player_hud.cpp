// The transport bar, the toast and the activity that shows the bar: building the bar, fading it in
// and out, its compact layout and the chrome update that hides it while the user is idle.
#include "core/formats.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ui/chrome_views.h"
#include "ui/window_geometry.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
const char *kShowing = "navelta.showing";  // set while setHUDShown un-hides the bar

// Adding the views to the row's layout reparents them to the returned widget, which itself has no
// parent until the caller gives it one. Views that are hidden later drop out of its size hint.
QWidget *group(int spacing, std::initializer_list<QWidget *> views) {
  auto *g = new QWidget;
  auto *row = new QHBoxLayout(g);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  for (QWidget *v : views) row->addWidget(v, 0, Qt::AlignVCenter);
  return g;
}
}  // namespace

// The box is square and its size also decides the corner radius: 34 gives 8, 40 gives 20. An empty
// symbol is allowed for a button that gets its text later.
HoverButton *PlayerWindow::hudButton(const QString &label, const QString &symbol, double size, double box) {
  return HoverButton::symbol(symbol, label, size, QSizeF(box, box));
}

void PlayerWindow::buildHUD() {
  // Being a direct child of the stage puts the bar's geometry in stage coordinates, which
  // layoutStage and updateChrome rely on.
  auto *glass = new GlassView(stage);
  hud = glass;
  hudFader = new Fader(hud, 1.0);
  // Shown from outside (a load): at full opacity at once; setHUDShown fades instead.
  glass->onShow = [this] {
    // setHUDShown sets the property just around its own show(), so its fade starts from the
    // current alpha. A direct show(), as in showLoading, jumps to 1.0.
    if (!hud->property(kShowing).toBool()) hudFader->setAlpha(1.0);
  };

  // Timeline row: elapsed, timeline, remaining, then the cut button after a gap of 12.
  elapsed = uiLabel("0:00", 12, QFont::Normal, colors::timeText);
  elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  elapsed->setMinimumWidth(44);
  scrub = new MediaTimeline;
  scrub->setAccessibleName(QStringLiteral("재생 위치"));
  scrub->setFixedHeight(20);
  scrub->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(scrub, &MediaTimeline::scrubbed, this, [this] {
    emit command(WindowCommand::SeekSlider);
  });
  remain = uiLabel("-0:00", 12, QFont::Normal, colors::timeText);
  remain->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  remain->setMinimumWidth(44);
  cutButton = hudButton(QStringLiteral("구간만 남기고 잘라 저장 (Ctrl+E)"), "scissors", 12, 24);
  cutButton->setFixedWidth(92);
  cutButton->setTint(colors::amber);
  cutButton->setTitle(QStringLiteral(" 잘라 저장"), colors::amber, 12, QFont::DemiBold);
  cutButton->setBaseColor(withAlpha(colors::amber, 0.16));
  cutButton->setHoverColor(withAlpha(colors::amber, 0.28));
  // Half the height of 24 rounds the ends fully; the default for a box this small would be 8.
  cutButton->setRadius(12);
  cutButton->hide();
  auto *timeline = new QHBoxLayout;
  timeline->setSpacing(10);
  timeline->addWidget(elapsed, 0, Qt::AlignVCenter);
  timeline->addWidget(scrub, 1, Qt::AlignVCenter);
  timeline->addWidget(remain, 0, Qt::AlignVCenter);
  // The gap before the cut button exists only while the button shows.
  auto *gap = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  timeline->addSpacerItem(gap);
  timeline->addWidget(cutButton, 0, Qt::AlignVCenter);
  // isHidden() reads the button's own hidden flag, so the gap is right even while the whole bar is
  // hidden. A spacer resized after it joined a layout has no effect until that layout is
  // invalidated.
  EventHook::install(cutButton, [gap, timeline, this](QEvent *e) {
    if (e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent) {
      gap->changeSize(cutButton->isHidden() ? 0 : 12, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
      timeline->invalidate();
    }
    return false;
  });

  // Control row, left: mute and volume.
  muteButton = hudButton(QStringLiteral("음소거 (M)"), "speaker.wave.2.fill", 15, 34);
  volume = new ThinSlider;
  volume->setRange(0, 100);
  // Clamped before narrowing to int, so an out-of-range stored value cannot wrap: 250 becomes 100
  // and -5 becomes 0.
  volume->setValue(int(std::clamp<qint64>(platform::Settings::shared().integerValue("volume"), 0, 100)));
  volume->setFillColor(Qt::white);
  volume->setAccessibleName(QStringLiteral("음량"));
  volume->setFixedSize(84, 20);
  QWidget *left = group(6, {muteButton, volume});

  // Centre: previous, back 10 s, play, forward 10 s, next.
  prevButton = hudButton(QStringLiteral("이전 항목 (Page Up)"), "backward.end.fill", 14, 34);
  HoverButton *back = hudButton(QStringLiteral("10초 뒤로"), "gobackward.10", 19, 40);
  playButton = hudButton(QStringLiteral("재생 / 일시정지 (Space)"), "play.fill", 19, 48);
  playButton->setBaseColor(Qt::white);
  playButton->setHoverColor(colors::timeText);
  playButton->setTint(colors::glass);
  playButton->setRadius(24);
  HoverButton *forward = hudButton(QStringLiteral("10초 앞으로"), "goforward.10", 19, 40);
  nextButton = hudButton(QStringLiteral("다음 항목 (Page Down)"), "forward.end.fill", 14, 34);
  connect(prevButton, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Previous);
  });
  connect(back, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Back10);
  });
  connect(playButton, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Toggle);
  });
  connect(forward, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Forward10);
  });
  connect(nextButton, &QPushButton::clicked, this, [this] {
    emit command(WindowCommand::Next);
  });
  QWidget *centre = group(6, {prevButton, back, playButton, forward, nextButton});

  // Right: speed, segments, subtitles, audio tracks, full screen.
  speedButton = hudButton(QStringLiteral("재생 속도 (\u2212 / =)"), QString(), 13, 34);
  // The width is fixed so that a new speed text from setSpeed does not shift the neighbouring
  // buttons.
  speedButton->setFixedWidth(48);
  loopButton = hudButton(QStringLiteral("구간"), "repeat", 15, 34);
  subsButton = hudButton(QStringLiteral("자막"), "captions.bubble", 15, 34);
  audioButton = hudButton(QStringLiteral("오디오 트랙"), "waveform", 15, 34);
  fullButton = hudButton(QStringLiteral("전체 화면 (F)"), "arrow.up.left.and.arrow.down.right", 15, 34);
  connect(fullButton, &QPushButton::clicked, this, [this] { toggleFullscreen(); });
  QWidget *right = group(2, {speedButton, loopButton, subsButton, audioButton, fullButton});

  // Controls whose commands are not connected here stay disabled until they are.
  for (QWidget *later : std::initializer_list<QWidget *>{muteButton, volume, speedButton, loopButton, subsButton, audioButton})
    later->setEnabled(false);

  // The row: left group at the leading edge, right group at the trailing edge, the centre group
  // centred (moved left only where it would run into the right group).
  auto *controls = new QWidget;
  controls->setFixedHeight(48);
  controls->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The row has no layout of its own, so the groups are parented by hand and positioned by the
  // function below.
  for (QWidget *g : {left, centre, right}) g->setParent(controls);
  auto place = [controls, left, centre, right] {
    const int w = controls->width(), h = controls->height();
    const QSize ls = left->sizeHint(), cs = centre->sizeHint(), rs = right->sizeHint();
    left->setGeometry(0, (h - ls.height()) / 2, ls.width(), ls.height());
    right->setGeometry(w - rs.width(), (h - rs.height()) / 2, rs.width(), rs.height());
    // With a 720 bar the row is 688 wide. The centre group of 220 then sits at 234 and ends at
    // 454, clear of the right group, which starts at 496.
    const double cx = wingeo::centreGroupX(w, cs.width(), ls.width(), w - rs.width(), 6);
    centre->setGeometry(int(std::lround(cx)), (h - cs.height()) / 2, cs.width(), cs.height());
  };
  EventHook::install(controls, [place](QEvent *e) {
    // LayoutRequest arrives when a group's size changes, for example after compactHUD hides a
    // button. Qt posts it only to a visible parent, so Show picks up changes made while the bar
    // was hidden.
    if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) place();
    return false;
  });

  auto *column = new QVBoxLayout(hud);
  column->setContentsMargins(16, 10, 16, 8);
  column->setSpacing(6);
  column->addLayout(timeline);
  column->addWidget(controls);

  // compactHUD hides these two sets by bar width. Controls in neither set, such as mute, play,
  // subtitles and full screen, stay at every width.
  compactFirst = {volume, prevButton, nextButton};
  compactSecond = {speedButton, loopButton, audioButton};
  setPlaying(false);
  hud->hide();
}

// Replaces a toast still on screen; restarting the timer keeps the earlier message's deadline from
// cutting the new one short.
void PlayerWindow::toast(const QString &text, double seconds) {
  if (!toastView) return;
  toastLabel->setText(text);
  toastLabel->show();
  toastTimer.stop();
  // The toast's width follows its text, so it is placed again before it fades in.
  layoutStage();
  toastFader->fadeTo(1.0, 0.15);
  toastTimer.start(std::max(0, int(std::lround(seconds * 1000))));
}

QString PlayerWindow::toastText() const { return toastLabel ? toastLabel->text() : QString(); }

// Counts a toast as visible from the start of its fade-in, when alpha may still be 0 but the
// target is not, until its fade-out reaches 0.
bool PlayerWindow::toastVisible() const {
  return toastView && toastLabel->isVisibleTo(toastView) && (toastFader->alpha() > 0 || toastFader->target() > 0);
}

// The time is recorded even without an item, which restarts the idle count in updateChrome; the
// bar is brought back only for an item.
void PlayerWindow::activity(bool hasItem) {
  lastActivity = platform::uptime();
  if (!hudShown && hasItem) setHUDShown(true);
}

// hudShown holds the wanted state and changes at once, while the widget lags behind it: it is
// hidden only when the fade-out ends.
void PlayerWindow::setHUDShown(bool shown) {
  hudShown = shown;
  if (!hud) return;
  if (shown) {
    hud->setProperty(kShowing, true);
    hud->show();
    hud->setProperty(kShowing, false);
  } else {
    scrub->hidePreview();
  }
  // The fade's callback runs later, so it must not assume that the window still exists.
  QPointer<PlayerWindow> self(this);
  hudFader->fadeTo(shown ? 1.0 : 0.0, shown ? 0.15 : 0.35, [self] {
    // A show that came during the fade-out keeps the bar.
    if (self && !self->hudShown) self->hud->hide();
  });
  // Override cursors stack, so pointerHidden limits this to one push, matched by the single
  // restore in pointerMoved.
  if (!shown && isFullScreen() && !pointerHidden) {
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    pointerHidden = true;
  }
}

void PlayerWindow::pointerMoved() {
  if (!pointerHidden) return;
  pointerHidden = false;
  QGuiApplication::restoreOverrideCursor();
}

// A bar not built yet counts as width 0. The flags are compared through isHidden() because
// isVisible() would be false for every control while the bar itself is hidden.
void PlayerWindow::compactHUD() {
  const wingeo::Compact c = wingeo::compactFor(hud ? hud->width() : 0);
  for (QWidget *v : compactFirst)
    if (v->isHidden() != c.hideFirst) v->setHidden(c.hideFirst);
  for (QWidget *v : compactSecond)
    if (v->isHidden() != c.hideSecond) v->setHidden(c.hideSecond);
}

// `now` must come from the same clock as platform::uptime(), since the idle time is its difference
// from lastActivity. Without an item the bar is left as it is.
void PlayerWindow::updateChrome(double now, bool hasItem, bool playing) {
  if (!hasItem) return;
  wingeo::ChromeState s;
  s.hasItem = true;
  s.playing = playing;
  s.hudShown = hudShown;
  if (hud && stage) {
    const QRectF zone = wingeo::activityZone(QRectF(hud->geometry()));
    const std::optional<QPointF> pointer = stage->pointer();
    // A pointer resting over the bar counts only while this window is active.
    s.over = pointer && zone.contains(*pointer) && isActiveWindow();
  }
  s.menuOpen = menuOpen;
  s.idle = now - lastActivity;
  switch (wingeo::chromeAction(s)) {
    case wingeo::Chrome::Hide: setHUDShown(false); break;
    case wingeo::Chrome::Show: setHUDShown(true); break;
    case wingeo::Chrome::Keep: break;
  }
}
