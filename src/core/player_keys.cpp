// The application-wide key handler: answers true when it consumed the key.
#include "core/player.h"

#include <QKeyEvent>
#include <QTableWidget>

bool Player::handle(QKeyEvent *event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  // Ctrl combinations are left unconsumed, so Ctrl+Space does not toggle playback here.
  if (mods & Qt::ControlModifier) return false;
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      // Without table focus and a current row the key stays unconsumed, so Delete cannot remove an
      // entry from elsewhere.
      if (table && table->hasFocus() && table->currentRow() >= 0) {
        removeSelectedRow();
        return true;
      }
      return false;
    case Qt::Key_Space:
      toggle();
      return true;
    default:
      return false;
  }
}
