#pragma once
#include <QCloseEvent>
#include <QMainWindow>
#include <functional>

// The main window; closing it is reported to the player before the window goes.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  using QMainWindow::QMainWindow;
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent *event) override {
    if (onClose) onClose();
    QMainWindow::closeEvent(event);
  }
};
