#pragma once
// What the benchmarks that run the real Player in-process do to it between runs.
#include "app/player_test_access.h"
#include "bench_support.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

namespace bench {

// Removes every row as the user does (the first one selected, then removed) and waits until the
// main and spare engine players are gone.
inline void emptyPlaylist(Player &p) {
  const PlayerTestAccess access(p);
  while (!access.files().isEmpty()) {
    access.window()->table->selectRow(0);
    const qsizetype before = access.files().size();
    access.removeSelectedRow();
    if (access.files().size() == before) break;
  }
  waitFor([&] { return !p.enginePlayer() && !access.loop().sparePlayer(); }, 5000);
  pause(500);  // the retirement queue stops the players off the main thread
}

}  // namespace bench
