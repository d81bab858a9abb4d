#pragma once
#include <QThreadPool>
#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// Hands a task to a QThreadPool. The pool orders the hand-off with its own locks, which are futex
// code inside Qt that the thread sanitizer cannot see: in such a build the order (everything the
// caller did before starting the task happens before the task runs) is told to the tool as well.
// The task reads none of its captures before that.
template <class Task>
void startOnPool(QThreadPool &pool, Task &&task) {
#if defined(__SANITIZE_THREAD__)
  static char handOff;
  // Made (and its storage written) before the release, handed over after it.
  std::function<void()> run = [task = std::forward<Task>(task)]() mutable {
    __tsan_acquire(&handOff);
    task();
  };
  __tsan_release(&handOff);
  pool.start(std::move(run));
#else
  pool.start(std::forward<Task>(task));
#endif
}

}  // namespace platform
