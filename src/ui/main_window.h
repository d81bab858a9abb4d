#pragma once
#include <QCloseEvent>
#include <QMainWindow>
#include <QWindowStateChangeEvent>
#include <functional>

// The main window. It reports to the player: closing (before the window goes), entering and
// leaving full screen (whoever asked for it: the player or the window manager), and losing the
// keyboard focus to another window.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  using QMainWindow::QMainWindow;
  std::function<void()> onClose;
  std::function<void(bool entered)> onFullScreen;
  std::function<void()> onResignKey;

 protected:
  void closeEvent(QCloseEvent *event) override {
    if (onClose) onClose();
    QMainWindow::closeEvent(event);
  }
  void changeEvent(QEvent *event) override {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
      const bool was = static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowFullScreen;
      const bool is = isFullScreen();
      if (was != is && onFullScreen) onFullScreen(is);
    } else if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onResignKey) {
      onResignKey();
    }
  }
};
