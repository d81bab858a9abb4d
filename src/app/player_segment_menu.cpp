// The segment button, the cut button's visibility and the segment menu.
#include "core/formats.h"
#include "app/player.h"
#include "ui/chrome_views.h"
#include "ui/player_window.h"

#include <QMenu>
#include <QPointer>
#include <memory>

namespace {
// The practice settings that differ from plain looping, for the segment button's tooltip.
QString practiceText(const seg::Practice &practice) {
  // Each part brings its own leading separator, so the result can be appended straight to the
  // count and total. A repeat of 3 with no pause gives only the repeat part; a repeat of 1 with a
  // pause of 0 gives an empty string and leaves the tooltip as it was.
  QString text;
  if (practice.repeat != 1) text += QStringLiteral(" · 구간마다 ") + seg::repeatTitle(practice.repeat);
  if (practice.pause > 0) text += QStringLiteral(" · 구간 사이 ") + seg::pauseTitle(practice.pause) + QStringLiteral(" 쉬기");
  return text;
}
}  // namespace

// Builds both buttons from segmentState alone, so a caller changes the state first and calls this
// last. Nothing else here refreshes them after a mark, a paste or a new practice setting.
void Player::updateLoopButton() {
  PlayerWindow *w = window;
  if (!w || !w->loopButton) return;
  const SegmentState &st = segmentState;
  const qint64 count = st.segments.size();
  const QString total = timeText(seg::segmentsTotal(st.segments));

  w->cutButton->setHidden(st.segments.isEmpty());
  const QString cutTip = QStringLiteral("지정한 구간 %1개(총 %2)만 남기고 잘라 저장합니다 · 단축키 Ctrl+E")
                             .arg(QString::number(count), total);
  w->cutButton->setToolTip(cutTip);
  w->cutButton->setAccessibleName(cutTip);

  // A start mark at 0 is a real one, the very beginning of the file, and -1 means none; hence the
  // test for >= 0.
  w->loopButton->setTint(st.a >= 0 || st.live() ? colors::amber : QColor(Qt::white));
  QString tip;
  // A pending start hides the summary of the list, even when segments exist. Otherwise the fourth
  // placeholder is filled only while the segments are switched off.
  if (st.a >= 0) tip = QStringLiteral("구간 시작 ") + timeText(st.a);
  else if (st.segments.isEmpty()) tip = QStringLiteral("구간 지정 ( [ 시작 · ] 끝 )");
  else
    tip = QStringLiteral("구간 %1개 · 총 %2%3%4")
              .arg(QString::number(count), total, practiceText(st.practice),
                   st.segmentsOn ? QString() : QStringLiteral(" · 꺼짐"));
  w->loopButton->setToolTip(tip);
  w->loopButton->setAccessibleName(tip);
}

// The menu is built anew at each opening, so ticks, labels and enabled items show the state at
// that moment and are not updated while it is open.
void Player::loopMenu() {
  PlayerWindow *w = window;
  if (!w) return;
  const SegmentState &st = segmentState;
  const qint64 count = st.segments.size();
  auto menu = std::make_unique<QMenu>(QStringLiteral("구간"), w);
  // The tick goes on while the menu is open, and auto-next, the remote control or a finished
  // download may load another file meanwhile: a command acts only on the load it was built for.
  const QPointer<Player> self(this);
  const qint64 g = generation;
  // Wraps a function on the player as a slot. The load counter is copied at building time: with g
  // at 7, a load that raises generation to 8 turns every command of this menu into a no-op. The
  // QPointer reads null once the player is destroyed.
  const auto command = [self, g](auto fn) {
    return [self, g, fn] {
      if (self && self->generation == g) fn(*self);
    };
  };

  QString heading;
  if (st.a >= 0) heading = QStringLiteral("구간 시작 %1 · 끝을 지정하세요").arg(timeText(st.a));
  else if (count > 0)
    heading = QStringLiteral("구간 %1개 · 총 %2").arg(QString::number(count), timeText(seg::segmentsTotal(st.segments)));
  else heading = QStringLiteral("지정된 구간이 없습니다");
  // Disabled, so that it serves as a caption and cannot be chosen.
  menu->addAction(heading)->setEnabled(false);
  menu->addSeparator();

  QAction *start = menu->addAction(QStringLiteral("현재 위치를 구간 시작으로"), this, command([](Player &p) { p.markA(); }));
  start->setShortcut(QKeySequence(Qt::Key_BracketLeft));
  start->setEnabled(session.player != nullptr);
  QAction *end = menu->addAction(QStringLiteral("현재 위치를 구간 끝으로"), this, command([](Player &p) { p.markB(); }));
  end->setShortcut(QKeySequence(Qt::Key_BracketRight));
  // An end needs a start to close, so this stays off until markA has set one.
  end->setEnabled(st.a >= 0);

  menu->addSeparator();
  if (count > 0) {
    QAction *only = menu->addAction(QStringLiteral("지정한 구간만 재생"), this, command([](Player &p) { p.toggleSegments(); }));
    only->setCheckable(true);
    only->setChecked(st.segmentsOn);
    QMenu *repeat = menu->addMenu(QStringLiteral("구간마다 반복"));
    // No action group keeps these exclusive: the tick comes from comparing each choice with the
    // stored value, and choosing one closes the menu. A stored value outside the choices leaves
    // all unticked.
    for (const int n : seg::kRepeatChoices) {
      QAction *a = repeat->addAction(seg::repeatTitle(n), this, command([n](Player &p) { p.setRepeat(n); }));
      a->setCheckable(true);
      a->setChecked(st.practice.repeat == n);
    }
    QMenu *pause = menu->addMenu(QStringLiteral("구간 사이 쉬기"));
    for (const qint64 ms : seg::kPauseChoices) {
      QAction *a = pause->addAction(seg::pauseTitle(ms), this, command([ms](Player &p) { p.setPause(ms); }));
      a->setCheckable(true);
      a->setChecked(st.practice.pause == ms);
    }
  }
  // The list travels as text: copied from a file with segments, pasted into any loaded file.
  QAction *copy = menu->addAction(QStringLiteral("구간 목록 복사"), this, command([](Player &p) { p.copySegments(); }));
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  copy->setEnabled(count > 0);
  QAction *paste = menu->addAction(QStringLiteral("구간 목록 붙여넣기"), this, command([](Player &p) { p.pasteSegments(); }));
  paste->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
  // Unlike copying, pasting needs no segments here, only a loaded player, which pasteSegments
  // checks again.
  paste->setEnabled(session.player != nullptr);

  if (count > 0) {
    // Labels count from 1, commands from 0: the row "1." carries index 0. The index is captured by
    // value, since the loop variable is gone when a command runs, and it means a place in the list
    // as it stood when the menu was built.
    for (qint64 i = 0; i < count; ++i) {
      const seg::Segment &s = st.segments.at(i);
      // Two spaces after the number, an en dash between the times.
      QMenu *row = menu->addMenu(QStringLiteral("%1.  %2 \u2013 %3")
                                     .arg(QString::number(i + 1), timeText(s.start), timeText(s.end)));
      QAction *go = row->addAction(QStringLiteral("이 구간으로 이동"), this, command([i](Player &p) { p.jumpSegment(i); }));
      go->setData(i);
      QAction *remove = row->addAction(QStringLiteral("이 구간 삭제"), this, command([i](Player &p) { p.removeSegment(i); }));
      remove->setData(i);
    }
    menu->addSeparator();
    QAction *cutItem = menu->addAction(QStringLiteral("구간만 남기고 잘라 저장…"), this, command([](Player &p) { p.exportSegments(); }));
    // Both exports are offered only when no cut was running as the menu was built.
    cutItem->setEnabled(!cut.running());
    QAction *exact = menu->addAction(QStringLiteral("구간만 정확히 잘라 저장…"), this,
                                     command([](Player &p) { p.exportSegmentsExactly(); }));
    exact->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    exact->setEnabled(!cut.running());
  }

  // The label names what clear() will do in this state: a pending start is offered for cancelling
  // before the whole list is offered for removal. With neither, the text stays empty and the item
  // is left out.
  QString last;
  if (st.a >= 0) last = QStringLiteral("구간 지정 취소");
  else if (count > 0) last = QStringLiteral("모든 구간 지우기");
  if (!last.isEmpty()) {
    QAction *clear = menu->addAction(last, this, command([](Player &p) { p.clear(); }));
    clear->setShortcut(QKeySequence(Qt::Key_Backslash));
  }
  // The menu is destroyed when this function returns, so popMenu must be done with it by then.
  w->popMenu(menu.get(), w->loopButton);
}
