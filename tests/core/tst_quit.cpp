// The real program: quitting by signal saves the position, the next start resumes there; quitting
// while the files of a folder are being probed ends cleanly.
#include "playlist/memory_keys.h"
#include "test_env.h"
#include "test_media.h"

#include "child_process.h"
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class TestQuit : public QObject {
  Q_OBJECT
  // Whether the process has a handler for SIGTERM (its SigCgt mask in /proc).
  static bool handlesTerm(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
  }
  QTemporaryDir media;
  QString clip;

  // Starts the program on the clip; returns its standard error once `until` has appeared `times`
  // times (or time runs out).
  static QByteArray runUntil(ChildProcess &app, const QStringList &args, const QByteArray &until, int ms,
                             const QString &script = {}, int times = 1) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!script.isEmpty()) env.insert("NAVELTA_SEEK_TEST", script);
    app.setProcessEnvironment(env);
    app.start(qEnvironmentVariable("NAVELTA_BINARY"), args);
    QByteArray err;
    if (!app.waitForStarted()) return err;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && (until.isEmpty() || err.count(until) < times)) {
      app.waitForReadyRead(200);
      err += app.readAllStandardError();
    }
    return err;
  }

 private slots:
  void initTestCase() {
    clip = testmedia::videoClip(media.path() + "/resume me.mp4", 20);
    QVERIFY(!clip.isEmpty());
  }

  void signalQuitSavesAndNextStartResumes_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void signalQuitSavesAndNextStartResumes() {
    QFETCH(int, signal);
    const QString key = mediaKey(clip);
    {
      QSettings s(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
      s.remove(key);
    }
    // Play about six seconds (the script's steps print the position every 3 s), then quit.
    ChildProcess first;
    const QByteArray trace = runUntil(first, {clip}, "step .", 30000, ".,.,.,.");
    QVERIFY2(trace.contains("step ."), trace.constData());
    QTest::qWait(3500);
    ::kill(pid_t(first.processId()), signal);
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);

    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
    const QStringList record = s.value(key).toStringList();
    QCOMPARE(record.size(), 4);
    const qint64 saved = record[0].toLongLong();
    QVERIFY2(saved >= 4000 && saved < 15000, qPrintable(record.join(',')));
    QCOMPARE(record[3].toLongLong(), 20000LL);

    // The next start resumes there: the first script step (3 s after start) is already past it.
    // A slower (sanitizer) build may still be starting then, so it looks at a later step.
    ChildProcess second;
    const int steps = testenv::slowdown();
    const QByteArray again = runUntil(second, {clip}, "step .", 30000 * steps, QStringList(steps, ".").join(','), steps);
    second.terminate();
    second.waitForFinished(15000);
    static const QRegularExpression at(R"(step \. \(\w+ input, at (-?\d+)\))");
    QRegularExpressionMatch m;
    for (auto it = at.globalMatch(QString::fromUtf8(again)); it.hasNext();) m = it.next();
    QVERIFY2(m.hasMatch(), again.constData());
    QVERIFY2(m.captured(1).toLongLong() >= saved - 500, qPrintable(m.captured(0)));
  }

  // A folder of clips opened and the program quit at once, while its rows are being probed: the
  // probes are stopped and waited for before the program's teardown, which ends normally and in
  // time (no crash in the static destructors, no exit by the watchdog).
  void quitWhileProbing() {
    const QString dir = media.path() + "/folder";
    QVERIFY(QDir().mkpath(dir));
    for (int i = 0; i < 12; ++i)
      QVERIFY(QFile::link(clip, QString("%1/clip %2.mp4").arg(dir).arg(i, 2, 10, QChar('0'))));
    // Quit once the program handles the signal (before that, SIGTERM just ends it), at once and
    // a moment later: while its window comes up, and while its rows are shown and probed.
    for (int ms : {0, 700, 1500}) {
      ChildProcess app;
      QByteArray err = runUntil(app, {dir}, {}, 0);
      QVERIFY(app.processId() > 0);
      QTRY_VERIFY_WITH_TIMEOUT(handlesTerm(app.processId()), 20000 * testenv::slowdown());
      QTest::qWait(ms * testenv::slowdown());
      ::kill(pid_t(app.processId()), SIGTERM);
      QVERIFY(app.waitForFinished(15000 * testenv::slowdown()));
      err += app.readAllStandardError();
      QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, err.right(3000).constData());
      QVERIFY2(!err.contains("took too long") && !err.contains("no quit within"), err.right(3000).constData());
      QVERIFY2(!err.contains("ERROR: AddressSanitizer") && !err.contains("runtime error:"), err.right(3000).constData());
    }
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestQuit)
#include "tst_quit.moc"
