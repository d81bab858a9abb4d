/*
 * One mutex guards the deque and both flags, while two condition variables split the signals: wake
 * tells the worker about work or a stop, idle tells drain callers that nothing is queued or
 * running.
 */
#include "serial_queue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace platform {

SerialQueue::SerialQueue(QString label) : name(std::move(label)) {
  worker = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> g(lock);
    stopping = true;
  }
  wake.notify_all();
  if (worker.joinable()) worker.join();
}

void SerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(lock);
    tasks.push_back(std::move(task));
  }
  wake.notify_one();
}

void SerialQueue::drain() {
  std::unique_lock<std::mutex> g(lock);
  idle.wait(g, [this] { return tasks.empty() && !busy; });
}

bool SerialQueue::drainFor(qint64 ms) {
  std::unique_lock<std::mutex> g(lock);
  return idle.wait_for(g, std::chrono::milliseconds(std::max<qint64>(ms, 0)),
                       [this] { return tasks.empty() && !busy; });
}

void SerialQueue::run() {
  pthread_setname_np(pthread_self(), name.right(15).toUtf8().constData());
  std::unique_lock<std::mutex> g(lock);
  for (;;) {
    wake.wait(g, [this] { return stopping || !tasks.empty(); });
    // A stop counts only once the deque is empty, so tasks queued before destruction still run.
    if (tasks.empty()) {
      if (stopping) return;
      continue;
    }
    auto task = std::move(tasks.front());
    tasks.pop_front();
    busy = true;
    // Unlocked while the task runs, so it may call async(); drain() inside a task would wait
    // forever, because busy stays true.
    g.unlock();
    task();
    g.lock();
    busy = false;
    if (tasks.empty()) idle.notify_all();
  }
}

}  // namespace platform
