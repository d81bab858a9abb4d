// The application-wide key handler: answers true when it consumed the key.
#include "app/player.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QSlider>
#include "ui/player_window.h"
#include <QWindow>

namespace {
// Function keys as the characters the handler compares with.
constexpr char16_t kUp = 0xF700, kDown = 0xF701, kLeft = 0xF702, kRight = 0xF703;
constexpr char16_t kForwardDelete = 0xF728, kPageUp = 0xF72C, kPageDown = 0xF72D;
constexpr char16_t kDelete = 0x7F, kEscape = 0x1B;

// The key's character without the effect of modifiers other than Shift, lowercased; 0 when the
// key has none.
char16_t keyCharacter(const QKeyEvent *e) {
  switch (e->key()) {
    case Qt::Key_Up: return kUp;
    case Qt::Key_Down: return kDown;
    case Qt::Key_Left: return kLeft;
    case Qt::Key_Right: return kRight;
    case Qt::Key_PageUp: return kPageUp;
    case Qt::Key_PageDown: return kPageDown;
    case Qt::Key_Backspace: return kDelete;
    case Qt::Key_Delete: return kForwardDelete;
    case Qt::Key_Escape: return kEscape;
    default: break;
  }
  // Printable keys: Qt's key code is the character itself (upper case for letters); it is not
  // changed by Alt or Ctrl the way the event's text is.
  if (e->key() >= 0x20 && e->key() <= 0x7E) return QChar(char16_t(e->key())).toLower().unicode();
  const QString text = e->text().toLower();
  return text.isEmpty() ? 0 : text.at(0).unicode();
}

// A modal window of the application, a sheet on the main window or an open pop-up menu keeps
// the keys for itself.
bool blocked(QWidget *main) {
  if (QApplication::activePopupWidget()) return true;
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (w == main || !w->isVisible()) continue;
    if (w->windowModality() == Qt::ApplicationModal) return true;
    if (w->windowModality() == Qt::WindowModal && w->parentWidget() && w->parentWidget()->window() == main) return true;
  }
  return false;
}
}  // namespace

bool Player::handle(QKeyEvent *event) {
  // Step 1: keys of other windows, sheets, modal windows and Ctrl combinations go on.
  if (!window) return false;
  QWindow *focus = QGuiApplication::focusWindow();
  if (!window->windowHandle() || (focus && focus != window->windowHandle())) return false;
  if (blocked(window)) return false;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool arrowStep = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
  if ((mods & Qt::ControlModifier) && !arrowStep) return false;

  // Step 2.
  const char16_t c = keyCharacter(event);
  if (c == 0) return false;

  // Step 3: every key that gets here counts as activity, handled or not.
  activity();

  const bool alt = mods & Qt::AltModifier;
  const bool tableFocused = window->tableHasFocus();

  if (c >= u'0' && c <= u'9') {
    const int digit = c - u'0';
    if (alt) {
      if (digit < 1 || digit > 5) return false;
      resize(digit);
      return true;
    }
    if (session.player) jump(length() * digit / 10);
    return true;
  }
  switch (c) {
    case kDelete:
    case kForwardDelete:
      if (!tableFocused || window->selectedRow() < 0) return false;
      removeSelectedRow();
      return true;
    case u' ':
      toggle();
      return true;
    case kEscape:
      if (!window->isFullScreen()) return false;
      window->toggleFullscreen();
      return true;
    case u'f':
      window->toggleFullscreen();
      return true;
    case u'-':
    case u'<':
      setSpeed(float(double(speed) - 0.25));
      return true;
    case u'=':
    case u'>':
      setSpeed(float(double(speed) + 0.25));
      return true;
    case u'.':
      stepFrame();
      return true;
    case u'/':
    case u'?':
      help();
      return true;
    case u'[':
      markA();
      return true;
    case u']':
      markB();
      return true;
    case u'\\':
      clear();
      return true;
    case u'm':
      mute();
      return true;
    case u'o':
      openFiles();
      return true;
    case kUp:
    case kDown: {
      if (tableFocused) return false;  // the table moves its selection
      ThinSlider *volume = window->volume;
      {
        const QSignalBlocker quiet(volume);
        volume->setValue(volume->value() + (c == kUp ? 5 : -5));
      }
      changeVolume();
      toast(QString::asprintf("음량 %d%%", volume->value()), 1.0);
      return true;
    }
    case kLeft:
    case kRight: {
      const qint64 d = (mods & (Qt::ShiftModifier | Qt::ControlModifier)) ? 30000 : 5000;
      step(c == kLeft ? -d : d);
      return true;
    }
    case kPageUp:
    case kPageDown: {
      const qint64 target = playlist.index + (c == kPageUp ? -1 : 1);
      if (playlist.validRow(target)) {
        load(target);
        return true;
      }
      beep();
      if (!playlist.files.isEmpty())
        toast(target < 0 ? QStringLiteral("재생목록의 첫 항목입니다") : QStringLiteral("재생목록의 마지막 항목입니다"), 1.2);
      return true;
    }
    default:
      return false;
  }
}
