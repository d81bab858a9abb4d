#pragma once
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// A child program for tests, started with posix_spawn instead of a fork.
//
// A test process is threaded (the engine, the grabber pools, Qt's own threads). A fork copies it
// with whatever locks other threads held at that moment; under AddressSanitizer the child of
// QProcess's fork can then sit on such a lock before its exec, for good, and the test with it.
// posix_spawn starts the child in a fresh address space before anything in it can take a lock.
//
// The calls mirror the part of QProcess the tests use; output is collected while waiting, so a
// chatty child never blocks on a full pipe.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  void setProcessEnvironment(const QProcessEnvironment &environment) { env = environment; }
  // SeparateChannels (the default), MergedChannels (standard error into standard output) or
  // ForwardedChannels (the test's own output).
  void setProcessChannelMode(QProcess::ProcessChannelMode mode) { channels = mode; }
  void setWorkingDirectory(const QString &dir) { workingDir = dir; }

  // A program without a slash is looked up in PATH. Standard input reads /dev/null.
  void start(const QString &program, const QStringList &arguments = {});
  bool waitForStarted(int = 30000) const { return childPid > 0; }
  // Waits until new output arrived (true) or ms passed.
  bool waitForReadyRead(int ms = 30000);
  // Waits until the child ended (true) or ms passed; -1 waits as long as it takes.
  bool waitForFinished(int ms = 30000);

  QByteArray readAllStandardOutput();
  QByteArray readAllStandardError();
  QByteArray readAll() { return readAllStandardOutput(); }

  void terminate();  // SIGTERM
  void kill();       // SIGKILL
  qint64 processId() const { return childPid > 0 && !ended ? childPid : 0; }
  QProcess::ProcessState state();
  QProcess::ExitStatus exitStatus() const { return crashed ? QProcess::CrashExit : QProcess::NormalExit; }
  int exitCode() const { return code; }
  QProcess::ProcessError error() const { return failedToStart ? QProcess::FailedToStart : QProcess::UnknownError; }
  QString errorString() const { return startError; }

 private:
  bool reap(bool block);
  bool pump(int timeoutMs);  // reads what the pipes hold, waiting up to timeoutMs for some

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QProcess::ProcessChannelMode channels = QProcess::SeparateChannels;
  QString workingDir;
  pid_t childPid = -1;
  int outFd = -1, errFd = -1;
  QByteArray out, err;
  bool ended = false, crashed = false, failedToStart = false;
  int code = 0;
  QString startError;
};

namespace testproc {

// Runs a program to its end; true when it exited normally with 0. Output goes to the
// optional buffers (standard error merged into standard output when only `out` is given).
bool run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr, QByteArray *err = nullptr,
         int timeoutMs = -1);

// Runs the program under test (NAVELTA_BINARY) on a file with the environment for ms and ends it
// as the desktop does (SIGTERM); its diagnostics, or nothing when it did not start or did not end.
QString runPlayer(const QString &file, const QProcessEnvironment &env, int ms);

}  // namespace testproc
