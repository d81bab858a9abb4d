#pragma once
#include <QString>

// Every test process runs with HOME and the XDG folders inside a fresh temporary folder, so the
// user's settings and media cache are never touched. Call before the QCoreApplication exists.
namespace testenv {
void isolateHome();
QString home();  // the temporary HOME of this process
}

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, with the isolated HOME set up first.
#define NAVELTA_TEST_MAIN(TestClass)                 \
  int main(int argc, char **argv) {                  \
    testenv::isolateHome();                          \
    QApplication app(argc, argv);                    \
    app.setAttribute(Qt::AA_Use96Dpi, true);         \
    TestClass tc;                                    \
    QTEST_SET_MAIN_SOURCE_PATH                       \
    return QTest::qExec(&tc, argc, argv);            \
  }

#define NAVELTA_TEST_GUILESS_MAIN(TestClass)         \
  int main(int argc, char **argv) {                  \
    testenv::isolateHome();                          \
    QCoreApplication app(argc, argv);                \
    TestClass tc;                                    \
    QTEST_SET_MAIN_SOURCE_PATH                       \
    return QTest::qExec(&tc, argc, argv);            \
  }
