#include "download/process_group.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace download {

namespace {

// Qt 6.4 starts the child with vfork semantics: until its exec it shares this program's memory
// while the other threads of this program go on. So the child (and the guard it makes) runs
// nothing but system calls: no C library function with state of its own, no fork() with its
// handlers, nothing that sanitizers intercept.

// A signal set as the kernel takes it: one bit per signal.
constexpr unsigned long bit(int signal) { return 1UL << (signal - 1); }

// The kernel's form of struct sigaction.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

[[noreturn]] void leave(int status) {
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

// The guard: a plain copy of the child (no memory shared), made before the child's exec.
[[noreturn]] void guardGroup(long group) {
  // Holds none of the child's descriptors: the pipes of yt-dlp's output and of Qt's start report
  // must close when the child's copies do.
  if (::syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
    struct rlimit limit {};
    const rlim_t most = rlim_t(1) << 20;
    const rlim_t count =
        ::syscall(SYS_prlimit64, 0L, long(RLIMIT_NOFILE), nullptr, &limit) == 0 && limit.rlim_cur < most ? limit.rlim_cur : most;
    for (rlim_t fd = 0; fd < count; ++fd) ::syscall(SYS_close, long(fd));
  }
  // Every signal but SIGKILL waits: the group's interrupt is for yt-dlp, not for the guard.
  const unsigned long all = ~0UL, wake = bit(SIGUSR1);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, long(SIGUSR1), 0L, 0L, 0L);
  // Unless the child is gone already, wait until it is.
  if (::syscall(SYS_getppid) == group)
    while (::syscall(SYS_rt_sigtimedwait, &wake, nullptr, nullptr, sizeof wake) < 0) {
    }
  ::syscall(SYS_kill, -group, long(SIGKILL));  // the guard is in the group too
  leave(0);
}

}  // namespace

std::function<void()> groupLeaderSetup() {
  const long parent = ::getpid();
  return [parent] {
    const KernelSigaction byDefault{SIG_DFL, 0, nullptr, 0};
    const unsigned long interrupt = bit(SIGINT);
    ::syscall(SYS_rt_sigaction, long(SIGINT), &byDefault, nullptr, sizeof interrupt);
    ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &interrupt, nullptr, sizeof interrupt);
    ::syscall(SYS_setpgid, 0L, 0L);
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, long(SIGKILL), 0L, 0L, 0L);
    if (::syscall(SYS_getppid) != parent) leave(127);  // this program ended before the signal was set
    const long group = ::syscall(SYS_getpid);
    // Without a guard (the clone failed) yt-dlp still runs; only its children are not looked
    // after when it ends.
    if (::syscall(SYS_clone, long(SIGCHLD), 0L, 0L, 0L, 0L) == 0) guardGroup(group);
  };
}

void signalGroup(qint64 pid, int sig) {
  if (pid > 0) ::kill(-pid_t(pid), sig);
}

}  // namespace download
