/*
 * Spawns a child program, drains its output pipes into two buffers and collects its exit status
 * with waitpid. Two private steps carry the rest: pump moves bytes from the pipes to the buffers,
 * and reap records once how the child ended. The waits alternate between them, the reads pump
 * before they hand out a buffer, and the signals reap first. No thread works in the background, so
 * output moves only inside these calls. The helpers at the end take one child from start to end on
 * top of this.
 */
#include "child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// NUL-terminated copies of a list of texts and the pointer array execve wants.
struct CStrings {
  std::vector<QByteArray> texts;
  std::vector<char *> pointers;
  explicit CStrings(const QList<QByteArray> &list) {
    texts.assign(list.cbegin(), list.cend());
    // data() detaches each text from the caller's list, so the pointers lead to this struct's own
    // bytes and hold only while it lives unchanged.
    for (QByteArray &t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
};

// The reset to -1 makes a second close harmless and tells pump to leave the channel out.
void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (childPid > 0 && !ended) {
    ::kill(childPid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends; without it the child would stay a
    // zombie.
    reap(true);
  }
  closeFd(outFd);
  closeFd(errFd);
}

void ChildProcess::start(const QString &program, const QStringList &arguments) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  const bool capture = channels != QProcess::ForwardedChannels;
  const bool separate = channels == QProcess::SeparateChannels;
  // Close-on-exec keeps the pipe ends out of other programs the test starts. The copies dup2 makes
  // for the child's standard output and error lose the flag and survive the exec.
  if (capture && ::pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (separate && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, separate ? errPipe[1] : outPipe[1], STDERR_FILENO);
  }
  const QByteArray dir = QFile::encodeName(workingDir);
  if (!workingDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

  // The child starts with default signal handling and an empty signal mask, whatever the test
  // process set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  QList<QByteArray> argv{QFile::encodeName(program)};
  for (const QString &a : arguments) argv << a.toLocal8Bit();
  QList<QByteArray> envp;
  for (const QString &e : env.toStringList()) envp << e.toLocal8Bit();
  CStrings args(argv), environment(envp);

  pid_t pid = -1;
  const int failed = program.contains('/')
                         ? posix_spawn(&pid, args.pointers[0], &actions, &attributes, args.pointers.data(),
                                       environment.pointers.data())
                         : posix_spawnp(&pid, args.pointers[0], &actions, &attributes, args.pointers.data(),
                                        environment.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent has to drop its write ends, or its reads would never see the end of the output.
  if (capture) ::close(outPipe[1]);
  if (separate) ::close(errPipe[1]);
  if (failed != 0) {
    failedToStart = true;
    // posix_spawn returns the error number itself, so the text is made from that and not from
    // errno.
    startError = QString::fromLocal8Bit(std::strerror(failed));
    if (capture) ::close(outPipe[0]);
    if (separate) ::close(errPipe[0]);
    return;
  }
  childPid = pid;
  outFd = capture ? outPipe[0] : -1;
  errFd = separate ? errPipe[0] : -1;
  // pump reads until nothing is left; on a blocking pipe its last read would hang while the child
  // is silent.
  for (int fd : {outFd, errFd})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// True only when bytes arrived; an end of file alone closes the channel and gives false.
bool ChildProcess::pump(int timeoutMs) {
  pollfd fds[2];
  int count = 0;
  for (int fd : {outFd, errFd})
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  if (count == 0) {
    // With no pipe to poll, the sleep keeps the wait loops from spinning.
    if (timeoutMs > 0) ::usleep(useconds_t(timeoutMs) * 1000);
    return false;
  }
  if (::poll(fds, nfds_t(count), timeoutMs) <= 0) return false;
  bool got = false;
  char buffer[65536];
  for (int i = 0; i < count; ++i) {
    // A hang-up counts as readable, since the pipe can still hold the child's last output.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    int &fd = fds[i].fd == outFd ? outFd : errFd;
    QByteArray &sink = fds[i].fd == outFd ? out : err;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, qsizetype(n));
        got = true;
        continue;
      }
      if (n == 0) closeFd(fd);  // the end: the child (and everything it started) closed it
      break;
    }
  }
  return got;
}

// True means there is nothing left to wait for, also when no child was started. A collected pid
// may be reused by the system, so `ended` stops further waits on it.
bool ChildProcess::reap(bool block) {
  if (childPid <= 0) return true;
  if (ended) return true;
  int status = 0;
  pid_t r;
  do r = ::waitpid(childPid, &status, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != childPid) return false;
  ended = true;
  crashed = WIFSIGNALED(status);
  // A child ended by a signal leaves 0 here, so success needs the exit status checked as well.
  code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return true;
}

bool ChildProcess::waitForReadyRead(int ms) {
  if (childPid <= 0) return false;
  QElapsedTimer clock;
  clock.start();
  do {
    // Waits in slices of at most 50 ms, so the child's end is noticed early: with ms 120 and 100
    // gone, the slice is 20.
    const int left = ms < 0 ? 50 : int(std::max<qint64>(0, std::min<qint64>(50, ms - clock.elapsed())));
    if (pump(left)) return true;
    if (outFd < 0 && errFd < 0 && reap(false)) return false;
  } while (ms < 0 || clock.elapsed() < ms);
  return false;
}

bool ChildProcess::waitForFinished(int ms) {
  if (childPid <= 0) return false;
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (reap(false)) {
      // Draining after the reap matters: the child can write no more, so this picks up its last
      // output.
      pump(0);  // what is left in the pipes
      return true;
    }
    if (ms >= 0 && clock.elapsed() >= ms) return false;
    pump(ms < 0 ? 20 : int(std::max<qint64>(0, std::min<qint64>(20, ms - clock.elapsed()))));
  }
}

QByteArray ChildProcess::readAllStandardOutput() {
  pump(0);
  QByteArray taken;
  // The swap empties the buffer, so the next call returns only newer output.
  taken.swap(out);
  return taken;
}

QByteArray ChildProcess::readAllStandardError() {
  pump(0);
  QByteArray taken;
  taken.swap(err);
  return taken;
}

void ChildProcess::terminate() {
  // Reaping first avoids signalling a pid that has already been given back.
  if (childPid > 0 && !reap(false)) ::kill(childPid, SIGTERM);
}

void ChildProcess::kill() {
  if (childPid > 0 && !reap(false)) ::kill(childPid, SIGKILL);
}

QProcess::ProcessState ChildProcess::state() {
  if (childPid <= 0) return QProcess::NotRunning;
  return reap(false) ? QProcess::NotRunning : QProcess::Running;
}

namespace testproc {

bool run(const QString &program, const QStringList &arguments, QByteArray *out, QByteArray *err, int timeoutMs) {
  ChildProcess p;
  p.setProcessChannelMode(out && !err ? QProcess::MergedChannels : QProcess::SeparateChannels);
  p.start(program, arguments);
  if (!p.waitForStarted()) return false;
  const bool finished = p.waitForFinished(timeoutMs);
  if (!finished) {
    p.kill();
    // After a timeout the killed child is still reaped, and the output so far is handed over
    // although the result is false.
    p.waitForFinished(-1);
  }
  if (out) *out = p.readAllStandardOutput();
  if (err) *err = p.readAllStandardError();
  return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString runPlayer(const QString &file, const QProcessEnvironment &env, int ms) {
  ChildProcess run;
  run.setProcessEnvironment(env);
  run.start(qEnvironmentVariable("NAVELTA_BINARY"), {file});
  if (!run.waitForStarted()) return {};
  QTest::qWait(ms);
  run.terminate();
  if (!run.waitForFinished(15000)) {
    run.kill();
    run.waitForFinished();
    return {};
  }
  return QString::fromUtf8(run.readAllStandardError());
}

}  // namespace testproc
