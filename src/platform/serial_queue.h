#pragma once
#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// A serial work queue: one worker thread runs the submitted tasks one after the other, first in,
// first out. The destructor lets queued work finish, then joins the thread.
class SerialQueue {
 public:
  explicit SerialQueue(QString label);
  ~SerialQueue();
  SerialQueue(const SerialQueue &) = delete;
  SerialQueue &operator=(const SerialQueue &) = delete;

  void async(std::function<void()> task);
  // Blocks until every task queued so far has run (tests and shut-down).
  void drain();
  // drain() for at most ms milliseconds; true when the queue is idle.
  bool drainFor(qint64 ms);
  const QString &label() const { return name; }

 private:
  void run();
  QString name;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void()>> tasks;
  bool busy = false;
  bool stopping = false;
  std::thread worker;
};

}  // namespace platform
