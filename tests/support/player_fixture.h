#pragma once
// What the tests that run the real Player in-process do to it between cases.
#include "app/player_test_access.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QTest>

namespace playerfixture {

enum class Window { Shown, Active };

// Makes a Player and starts it as the program does, binding `access` to it; true once the engine
// is up and the window is shown (with Window::Active, also activated and given the keyboard).
inline bool startPlayer(Player *&p, PlayerTestAccess &access, Window window = Window::Shown) {
  p = new Player;
  access = PlayerTestAccess(*p);
  p->applicationDidFinishLaunching();
  if (!access.engine()) {
    qWarning("the engine did not start");
    return false;
  }
  if (!QTest::qWaitForWindowExposed(access.window())) {
    qWarning("the window was not shown");
    return false;
  }
  if (window == Window::Shown) return true;
  access.window()->activateWindow();
  if (!QTest::qWaitForWindowActive(access.window())) {
    qWarning("the window did not become active");
    return false;
  }
  return true;
}

// Removes every row as the user does: the first one selected, then removed, until none is left.
inline void emptyPlaylist(const PlayerTestAccess &access) {
  while (!access.files().isEmpty()) {
    access.window()->table->selectRow(0);
    access.removeSelectedRow();
  }
}

}  // namespace playerfixture
