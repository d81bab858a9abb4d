#pragma once
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QtTest>

// The alerts and file panels the player has open, for tests that drive them.
namespace testdialogs {

inline QList<QWidget *> openDialogs() {
  QList<QWidget *> found;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && (qobject_cast<QMessageBox *>(w) || qobject_cast<QFileDialog *>(w))) found << w;
  return found;
}

template <typename T>
T *openDialog() {
  for (QWidget *w : openDialogs())
    if (auto *d = qobject_cast<T *>(w)) return d;
  return nullptr;
}

// Rejects every open dialog and gives the main window its key status back (without a window
// manager nobody else does).
inline void closeDialogs(QWidget *mainWindow) {
  for (QWidget *w : openDialogs()) static_cast<QDialog *>(w)->reject();
  QTRY_VERIFY(openDialogs().isEmpty());
  if (!mainWindow->isActiveWindow()) {
    mainWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow));
  }
}

}  // namespace testdialogs
