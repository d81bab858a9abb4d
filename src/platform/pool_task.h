#pragma once
#include <QThreadPool>
#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// A QThreadPool orders the hand-off of its tasks with its own locks, which are futex code inside
// Qt that the thread sanitizer cannot see. In such a build these helpers tell the tool the orders
// the pool gives: what a thread did before starting a task happens before the task runs, and what a
// task did happens before a clear() or a finished waitForDone() of its pool returns.
#if defined(__SANITIZE_THREAD__)
inline char poolHandOff;  // the tool's stand-in for the pools' locks
#endif

// Starts a task on the pool. The task reads none of its captures before the hand-off is told.
template <class Task>
void startOnPool(QThreadPool &pool, Task &&task) {
#if defined(__SANITIZE_THREAD__)
  // Made (and its storage written) before the release, handed over after it.
  std::function<void()> run = [task = std::forward<Task>(task)]() mutable {
    __tsan_acquire(&poolHandOff);
    task();
    __tsan_release(&poolHandOff);
  };
  __tsan_release(&poolHandOff);
  pool.start(std::move(run));
#else
  pool.start(std::forward<Task>(task));
#endif
}

// Drops the tasks that have not started (they are destroyed on the calling thread).
inline void clearPool(QThreadPool &pool) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(&poolHandOff);
#endif
  pool.clear();
}

// Waits until every task of the pool has run, for at most ms milliseconds (-1: no limit).
inline bool waitForPool(QThreadPool &pool, int ms = -1) {
  const bool done = pool.waitForDone(ms);
#if defined(__SANITIZE_THREAD__)
  if (done) __tsan_acquire(&poolHandOff);
#endif
  return done;
}

}  // namespace platform
