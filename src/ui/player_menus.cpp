// The menu bar: the application menu and "파일", "재생", "보기", with Ctrl shortcuts and check marks.
#include "core/command_line.h"
#include "ui/player_window.h"
#include "ui/window_system.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace {
// An item with its operation's name (other code finds items by it) and, for a non-empty key,
// the shortcut Ctrl+key. Items with a shortcut also belong to the window itself, so that the
// shortcut works while the menu bar is hidden in full screen.
QAction *item(QMainWindow *window, QMenu *menu, const QString &title, const char *action, const QString &key) {
  QAction *a = menu->addAction(title);
  a->setProperty("navelta.action", QString::fromLatin1(action));
  if (!key.isEmpty()) {
    a->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key.toUpper()));
    window->addAction(a);
  }
  return a;
}
}  // namespace

void PlayerWindow::buildMenuBar() {
  QMenuBar *bar = menuBar();
  if (!bar->actions().isEmpty()) return;
  QMainWindow *w = this;
  // Every command goes to the controller; the check marks are its to set.
  const auto command = [this](WindowCommand c) {
    return [this, c] { emit this->command(c); };
  };
  const bool remember = true, autoNext = true;

  QMenu *app = bar->addMenu("NAVELTA");
  connect(item(w, app, QStringLiteral("NAVELTA 정보"), "about", ""), &QAction::triggered, this, [this] {
    alert(QStringLiteral("NAVELTA"), QStringLiteral("동영상·음악 재생기") + u'\n' + versionText());
  });
  connect(item(w, app, QStringLiteral("NAVELTA 종료"), "terminate", "q"), &QAction::triggered, qApp, &QApplication::quit);

  QMenu *file = bar->addMenu(QStringLiteral("파일"));
  connect(item(w, file, QStringLiteral("파일 또는 폴더 열기…"), "openFiles", "o"), &QAction::triggered, this, command(WindowCommand::OpenFiles));
  downloadItem = item(w, file, QStringLiteral("영상 다운로드…"), "download", "d");
  connect(downloadItem, &QAction::triggered, this, command(WindowCommand::Download));
  connect(item(w, file, QStringLiteral("자막 열기…"), "subtitle", "u"), &QAction::triggered, this, command(WindowCommand::Subtitle));
  connect(item(w, file, QStringLiteral("현재 화면 저장…"), "snapshot", "s"), &QAction::triggered, this, command(WindowCommand::Snapshot));
  connect(item(w, file, QStringLiteral("파일 정보"), "info", "i"), &QAction::triggered, this, command(WindowCommand::Info));
  cutItems << item(w, file, QStringLiteral("구간만 남기고 잘라 저장…"), "exportSegments", "e");
  exactCutItems << item(w, file, QStringLiteral("구간만 정확히 잘라 저장…"), "exportSegmentsExactly", "");
  exactCutItems.last()->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
  w->addAction(exactCutItems.last());

  QMenu *play = bar->addMenu(QStringLiteral("재생"));
  connect(item(w, play, QStringLiteral("재생 / 일시정지"), "toggle", ""), &QAction::triggered, this, command(WindowCommand::Toggle));
  connect(item(w, play, QStringLiteral("이전 항목  ( Page Up )"), "previous", ""), &QAction::triggered, this, command(WindowCommand::Previous));
  connect(item(w, play, QStringLiteral("다음 항목  ( Page Down )"), "next", ""), &QAction::triggered, this, command(WindowCommand::Next));
  memoryItem = item(w, play, QStringLiteral("재생 위치와 구간 기억"), "memory", "");
  memoryItem->setCheckable(true);
  memoryItem->setChecked(remember);
  connect(memoryItem, &QAction::triggered, this, [this] {
    emit memoryChosen(memoryItem);
  });
  autoItem = item(w, play, QStringLiteral("다음 항목 자동 재생"), "toggleAuto", "");
  autoItem->setCheckable(true);
  autoItem->setChecked(autoNext);
  connect(autoItem, &QAction::triggered, this, command(WindowCommand::ToggleAuto));
  play->addSeparator();
  connect(item(w, play, QStringLiteral("구간 시작 지정  ( [ )"), "markA", ""), &QAction::triggered, this, command(WindowCommand::MarkA));
  connect(item(w, play, QStringLiteral("구간 끝 지정  ( ] )"), "markB", ""), &QAction::triggered, this, command(WindowCommand::MarkB));
  cutItems << item(w, play, QStringLiteral("구간만 남기고 잘라 저장…"), "exportSegments", "");
  exactCutItems << item(w, play, QStringLiteral("구간만 정확히 잘라 저장…"), "exportSegmentsExactly", "");
  // The segment list as text; the shortcuts belong to the window too (full screen hides the bar).
  QAction *copy = item(w, play, QStringLiteral("구간 목록 복사"), "copySegments", "");
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  w->addAction(copy);
  connect(copy, &QAction::triggered, this, command(WindowCommand::CopySegments));
  QAction *paste = item(w, play, QStringLiteral("구간 목록 붙여넣기"), "pasteSegments", "");
  paste->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
  w->addAction(paste);
  connect(paste, &QAction::triggered, this, command(WindowCommand::PasteSegments));
  // The track submenus are filled each time they are about to open.
  for (const QString &title : {QStringLiteral("오디오 트랙"), QStringLiteral("자막 트랙")}) {
    QMenu *tracks = play->addMenu(title);
    connect(tracks, &QMenu::aboutToShow, this, [this, tracks] {
      emit trackMenuShowing(tracks);
    });
  }

  QMenu *view = bar->addMenu(QStringLiteral("보기"));
  connect(item(w, view, QStringLiteral("전체 화면"), "fullscreen", "f"), &QAction::triggered, this, [this] { toggleFullscreen(); });
  connect(item(w, view, QStringLiteral("재생목록 표시 / 숨기기"), "side", "l"), &QAction::triggered, this, [this] { side(); });
  // The always-on-top state lives in this item; it starts unchecked even when start-up floats the window.
  QAction *top = item(w, view, QStringLiteral("항상 위에 표시"), "onTop", "");
  top->setCheckable(true);
  top->setChecked(false);
  if (!windowsystem::keepsAbove()) {
    top->setEnabled(false);
    top->setToolTip(windowsystem::keepAboveUnavailableText());
    view->setToolTipsVisible(true);
  }
  connect(top, &QAction::triggered, this, [this, top] {
    // Qt has already flipped the mark of the checkable item; onTop inverts it itself.
    top->setChecked(!top->isChecked());
    onTop(top);
  });
  connect(item(w, view, QStringLiteral("단축키"), "help", "/"), &QAction::triggered, this, command(WindowCommand::Help));
}
