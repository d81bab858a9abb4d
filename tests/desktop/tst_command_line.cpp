// The program's command-line manners, run as a user runs it from a terminal: help and version
// without a display, one line and exit status 2 for an unknown option, and paths that cannot be
// opened reported while the others still open (seen through the player's MPRIS metadata on a
// private session bus).
#include "test_env.h"
#include "test_media.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A status of -1 means that the program did not exit by itself: it ran past the time limit or
// crashed. No test expects that value.
struct Run {
  int status = -1;
  QString out, err;
};
// Runs the program to its end with neither a display nor a platform plugin chosen.
Run runWithoutDisplay(const QStringList &arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  // A platform named here, such as offscreen, would let the program start a GUI without a display
  // and so hide that it needed one.
  environment.remove("QT_QPA_PLATFORM");
  process.setProcessEnvironment(environment);
  process.start(qEnvironmentVariable("NAVELTA_BINARY"), arguments);
  Run run;
  // After 20 s the process is killed and waited for, so none is left behind. The Run goes back
  // with status -1 and empty texts.
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  // exitCode() has no meaning after a crash, so the status is taken from a normal exit alone.
  if (process.exitStatus() == QProcess::NormalExit) run.status = process.exitCode();
  run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

// The variables the README's table names.
QStringList readmeVariables() {
  QFile readme(NAVELTA_SOURCE_DIR "/README.md");
  if (!readme.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  const QString text = QString::fromUtf8(readme.readAll());
  // The slice runs from the section's heading to the next heading of the same level, so tables in
  // other sections add no names.
  const qsizetype start = text.indexOf("## Environment variables");
  const qsizetype end = text.indexOf("\n## ", start + 1);
  QStringList names;
  // Matches a table row whose first cell holds one or more backquoted names with commas between
  // them. MultilineOption lets ^ match at each line, not just at the start of the text.
  const QRegularExpression row("^\\| (`[A-Z_]+`(?:, `[A-Z_]+`)*) \\|", QRegularExpression::MultilineOption);
  // A repeated group keeps its last capture only, so the cell is taken whole and searched again:
  // `A_B`, `C_D` gives two names.
  for (const auto &match : row.globalMatch(text.mid(start, end - start)))
    for (const auto &name : QRegularExpression("`([A-Z_]+)`").globalMatch(match.captured(1))) names << name.captured(1);
  return names;
}
}  // namespace

// Most tests run the program to its end and compare its texts exactly; the last one keeps it
// running and asks it over D-Bus what it plays.
class TestCommandLine : public QObject {
  Q_OBJECT
  QTemporaryDir media;

private slots:
  // Without the path of the program no test here can start anything, so a missing variable fails
  // once and the rest are skipped.
  void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("NAVELTA_BINARY")); }

  void help_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
    QTest::newRow("-help") << "-help";
  }
  void help() {
    QFETCH(QString, option);
    // clip.mp4 is never created. The path stands before the option, and the empty stderr shows
    // that help wins without the path being reported as missing.
    const Run run = runWithoutDisplay({media.filePath("clip.mp4"), option});  // no file opens either
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QVERIFY2(run.out.startsWith("Usage: navelta [--new-window] [--] [FILE | FOLDER | file:// URI]...\n"), qPrintable(run.out));
    // The line break and indent make sure that the option opens a line of its own. The two spaces
    // after "--" keep "--new-window" from passing for it.
    for (const char *option : {"--new-window", "-h, --help", "--version", "--  "})
      QVERIFY2(run.out.contains(QString("\n  ") + option), option);
    const QStringList variables = readmeVariables();
    // If the README's heading or table changed its form, the list could come out empty and the
    // loop below would pass without checking a name.
    QVERIFY2(variables.size() >= 6, qPrintable(variables.join(' ')));
    for (const QString &name : variables) QVERIFY2(run.out.contains(name), qPrintable(name));
  }

  void version() {
    const Run run = runWithoutDisplay({"--version"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("NAVELTA " NAVELTA_PROJECT_VERSION "\n"));
    QCOMPARE(run.err, QString());
  }

  // The expected line is the whole of stderr, so the rows with a.mp4, a file never created, also
  // show that paths are not reported once an option is wrong. A value after "=" is left out of the
  // name: "--new-windows=1" is reported as '--new-windows'.
  void unknownOption_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");
    QTest::newRow("long") << QStringList{"--bogus"} << "navelta: unknown option '--bogus' (navelta --help lists the options)\n";
    QTest::newRow("short") << QStringList{"-x", "a.mp4"} << "navelta: unknown option '-x' (navelta --help lists the options)\n";
    QTest::newRow("misspelt, with a value") << QStringList{"a.mp4", "--new-windows=1"}
                                            << "navelta: unknown option '--new-windows' (navelta --help lists the options)\n";
    QTest::newRow("two unknown: the first is named")
        << QStringList{"--first", "--second"} << "navelta: unknown option '--first' (navelta --help lists the options)\n";
    QTest::newRow("Qt option without its value")
        << QStringList{"-platform"} << "navelta: Missing value after '-platform' (navelta --help lists the options)\n";
  }
  void unknownOption() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    const Run run = runWithoutDisplay(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, line);
    QCOMPARE(run.out, QString());
  }

  // Paths that cannot be opened are named on stderr; the good one (here a name that begins with a
  // dash, after "--") still plays.
  void badPathsBesideAGoodOne() {
    // The private bus keeps a player in the user's own session from answering under the same
    // service name.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    QVERIFY(QDir().mkpath(media.filePath("cli")));
    QVERIFY(!testmedia::videoClip(media.filePath("cli/-dash.mp4"), 3, "160x120").isEmpty());
    QProcess program;
    // The two bare file names in the arguments are relative and resolve against this folder.
    program.setWorkingDirectory(media.filePath("cli"));
    program.start(qEnvironmentVariable("NAVELTA_BINARY"),
                  {"--new-window", "--", "missing.mp4", "-dash.mp4", media.filePath("gone/z.mkv"), "/dev/null"});
    QVERIFY(program.waitForStarted());
    const QString service = "org.mpris.MediaPlayer2.navelta";
    // Gives an empty string while the service is not there yet or answers with an error, so the
    // polling below simply tries again for up to 30 s.
    const auto playing = [&] {
      QDBusMessage get = QDBusMessage::createMethodCall(service, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get");
      get << QString("org.mpris.MediaPlayer2.Player") << QString("Metadata");
      const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
      if (reply.type() != QDBusMessage::ReplyMessage) return QString();
      // Get wraps its result in a variant, and the metadata map inside is still in D-Bus form
      // until qdbus_cast unpacks it.
      const QVariantMap m = qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusVariant>().variant());
      return QUrl(m.value("xesam:url").toString()).toLocalFile();
    };
    QTRY_COMPARE_WITH_TIMEOUT(playing(), media.filePath("cli/-dash.mp4"), 30000);
    // Proves that the answer came from the process started here and not from another owner of the
    // name.
    QCOMPARE(QDBusConnection::sessionBus().interface()->servicePid(
                 QDBusConnection::sessionBus().interface()->serviceOwner(service)).value(),
             uint(program.processId()));
    // Read after the good file plays. The filter drops lines that libraries may print, which do
    // not begin with the program's name.
    const QStringList problems =
        QString::fromLocal8Bit(program.readAllStandardError()).split('\n').filter(QRegularExpression("^navelta: "));
    // One line for each bad path, in the order of the arguments. /dev/null exists, so it gets a
    // different reason from the two missing files.
    QCOMPARE(problems, (QStringList{"navelta: cannot open 'missing.mp4': no such file or folder",
                                    "navelta: cannot open '" + media.filePath("gone/z.mkv") + "': no such file or folder",
                                    "navelta: cannot open '/dev/null': not a regular file or folder"}));
    // On Unix this sends SIGTERM. A program that did not handle it would be killed by the signal
    // and count as crashed, so the checks below require an orderly shutdown with status 0.
    program.terminate();
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
