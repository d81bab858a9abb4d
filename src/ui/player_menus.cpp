// The menu bar: four menus, Ctrl shortcuts, check marks.
#include "core/player.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace {
QAction *item(QMenu *menu, const QString &title, const char *action, const QString &key) {
  QAction *a = menu->addAction(title);
  a->setProperty("navelta.action", QString::fromLatin1(action));
  if (!key.isEmpty()) a->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key.toUpper()));
  return a;
}
}  // namespace

void Player::buildMenuBar() {
  if (!window) return;  // built together with the window
  QMenuBar *bar = window->menuBar();
  if (!bar->actions().isEmpty()) return;

  QMenu *app = bar->addMenu("NAVELTA");
  connect(item(app, QStringLiteral("NAVELTA 정보"), "about", ""), &QAction::triggered, this, [this] {
    QMessageBox::about(window, "NAVELTA", QStringLiteral("NAVELTA — 동영상·음악 재생기"));
  });
  connect(item(app, QStringLiteral("NAVELTA 종료"), "terminate", "q"), &QAction::triggered, qApp, &QApplication::quit);

  QMenu *file = bar->addMenu(QStringLiteral("파일"));
  connect(item(file, QStringLiteral("파일 또는 폴더 열기…"), "openFiles", "o"), &QAction::triggered, this, [this] { openFiles(); });
  item(file, QStringLiteral("영상 다운로드…"), "download", "d")->setEnabled(false);
  item(file, QStringLiteral("자막 열기…"), "subtitle", "u")->setEnabled(false);
  item(file, QStringLiteral("현재 화면 저장…"), "snapshot", "s")->setEnabled(false);
  item(file, QStringLiteral("파일 정보"), "info", "i")->setEnabled(false);
  item(file, QStringLiteral("구간만 남기고 잘라 저장…"), "exportSegments", "e")->setEnabled(false);

  QMenu *play = bar->addMenu(QStringLiteral("재생"));
  connect(item(play, QStringLiteral("재생 / 일시정지"), "toggle", ""), &QAction::triggered, this, [this] { toggle(); });
  connect(item(play, QStringLiteral("이전 항목  ( Page Up )"), "previous", ""), &QAction::triggered, this, [this] { previous(); });
  connect(item(play, QStringLiteral("다음 항목  ( Page Down )"), "next", ""), &QAction::triggered, this, [this] { next(); });
  memoryItem = item(play, QStringLiteral("재생 위치와 구간 기억"), "memory", "");
  memoryItem->setCheckable(true);
  memoryItem->setChecked(remember);
  connect(memoryItem, &QAction::triggered, this, [this] { memory(memoryItem); });
  autoItem = item(play, QStringLiteral("다음 항목 자동 재생"), "toggleAuto", "");
  autoItem->setCheckable(true);
  autoItem->setChecked(autoNext);
  connect(autoItem, &QAction::triggered, this, [this] { toggleAuto(); });
  play->addSeparator();
  item(play, QStringLiteral("구간 시작 지정  ( [ )"), "markA", "")->setEnabled(false);
  item(play, QStringLiteral("구간 끝 지정  ( ] )"), "markB", "")->setEnabled(false);
  item(play, QStringLiteral("구간만 남기고 잘라 저장…"), "exportSegments", "")->setEnabled(false);
  play->addMenu(QStringLiteral("오디오 트랙"))->setEnabled(false);
  play->addMenu(QStringLiteral("자막 트랙"))->setEnabled(false);

  QMenu *view = bar->addMenu(QStringLiteral("보기"));
  connect(item(view, QStringLiteral("전체 화면"), "fullscreen", "f"), &QAction::triggered, this, [this] { toggleFullscreen(); });
  item(view, QStringLiteral("재생목록 표시 / 숨기기"), "side", "l")->setEnabled(false);
  QAction *top = item(view, QStringLiteral("항상 위에 표시"), "onTop", "");
  top->setCheckable(true);
  top->setChecked(false);
  connect(top, &QAction::triggered, this, [this](bool on) { setFloating(on); });
  item(view, QStringLiteral("단축키"), "help", "/")->setEnabled(false);
}
