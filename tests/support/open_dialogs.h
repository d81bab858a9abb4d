#pragma once
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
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

// Selects a file in a file panel as typing its path would. Qt's own panel ignores selectFile()
// while its name field has the keyboard focus, which it gets at some moment after it is shown.
inline bool selectInPanel(QFileDialog *panel, const QString &path) {
  panel->selectFile(path);
  if (panel->selectedFiles() != QStringList{path})
    if (auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) name->setText(path);
  return panel->selectedFiles() == QStringList{path};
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
