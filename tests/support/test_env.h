#pragma once
#include <QString>

class QObject;

// Every test process runs with HOME and the XDG folders inside a fresh temporary folder, so the
// user's settings and media cache are never touched. Call before the QCoreApplication exists.
namespace testenv {
void isolateHome();
QString home();  // the temporary HOME of this process

// Waits are sized for the plain build. The sanitizer builds run the same code (and libvlc's
// plugin loading under their interceptors) several times slower, so a wait for work to finish
// is stretched by this factor there; tests/CMakeLists.txt stretches the CTest limits alike.
// Runs the test object, then lets the application quit the way the program does: the event loop
// ends and aboutToQuit is sent, so that the shared workers (the frame grabber's queues) stop
// before the application and the libraries they use are torn down. Without it a worker still
// writing a picture when main returns runs into the teardown.
int runThenQuit(QObject *testObject, int argc, char **argv);

constexpr int slowdown() {
#if defined(__SANITIZE_THREAD__)
  return 4;
#elif defined(__SANITIZE_ADDRESS__)
  return 3;
#else
  return 1;
#endif
}
}

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, with the isolated HOME set up first.
#define NAVELTA_TEST_MAIN(TestClass)                 \
  int main(int argc, char **argv) {                  \
    testenv::isolateHome();                          \
    QApplication app(argc, argv);                    \
    app.setAttribute(Qt::AA_Use96Dpi, true);         \
    TestClass tc;                                    \
    QTEST_SET_MAIN_SOURCE_PATH                       \
    return testenv::runThenQuit(&tc, argc, argv);    \
  }

#define NAVELTA_TEST_GUILESS_MAIN(TestClass)         \
  int main(int argc, char **argv) {                  \
    testenv::isolateHome();                          \
    QCoreApplication app(argc, argv);                \
    TestClass tc;                                    \
    QTEST_SET_MAIN_SOURCE_PATH                       \
    return testenv::runThenQuit(&tc, argc, argv);    \
  }
