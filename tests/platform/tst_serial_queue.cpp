// The serial queue: tasks run one at a time in the order they were queued, drain waits for all
// of them, and destroying the queue lets queued work finish.
#include "platform/serial_queue.h"

#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Results are gathered in counters and lists that the tasks write, and are compared on the test's
// thread after drain or the destructor has returned.
class SerialQueueTest : public QObject {
  Q_OBJECT
 private slots:
  void runsInOrderOneAtATime_data();
  void runsInOrderOneAtATime();
  void drainWaitsForWorkQueuedByWork();
  void destructionFinishesQueuedWork_data();
  void destructionFinishesQueuedWork();
  void tasksRunOffTheCallingThread();
};

void SerialQueueTest::runsInOrderOneAtATime_data() {
  QTest::addColumn<int>("producers");
  QTest::addColumn<int>("tasksEach");
  QTest::newRow("one producer, one task") << 1 << 1;
  QTest::newRow("one producer, many tasks") << 1 << 500;
  QTest::newRow("four producers") << 4 << 200;
}

void SerialQueueTest::runsInOrderOneAtATime() {
  QFETCH(int, producers);
  QFETCH(int, tasksEach);
  platform::SerialQueue queue("test.order");
  std::mutex lock;
  // One list per producer, because the order between tasks of different producers is not fixed.
  std::vector<std::vector<int>> seen(producers);
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < tasksEach; ++i)
        queue.async([&, p, i] {
          // fetch_add returns the earlier value, so anything but 0 means another task has not yet
          // reached its fetch_sub.
          if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
          {
            std::lock_guard<std::mutex> g(lock);
            seen[p].push_back(i);
          }
          running.fetch_sub(1);
        });
    });
  }
  // Joining comes before drain: a producer still running could queue more tasks after drain had
  // returned.
  for (auto &t : threads) t.join();
  queue.drain();
  QCOMPARE(overlaps.load(), 0);
  // Every producer's tasks ran exactly once, in the order that producer queued them.
  for (int p = 0; p < producers; ++p) {
    // The size is compared first, which catches lost or repeated tasks and keeps the indexes below
    // in range.
    QCOMPARE(int(seen[p].size()), tasksEach);
    for (int i = 0; i < tasksEach; ++i) QCOMPARE(seen[p][i], i);
  }
}

void SerialQueueTest::drainWaitsForWorkQueuedByWork() {
  platform::SerialQueue queue("test.drain");
  std::atomic<int> done{0};
  queue.async([&] {
    // The sleep gives the test's thread time to enter drain before the inner task is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Work queued from inside a task is part of what drain waits for.
    queue.async([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done.fetch_add(1);
    });
    done.fetch_add(1);
  });
  queue.drain();
  QCOMPARE(done.load(), 2);
  // Drain on an idle queue returns at once.
  queue.drain();
  QCOMPARE(done.load(), 2);
}

void SerialQueueTest::destructionFinishesQueuedWork_data() {
  QTest::addColumn<int>("tasks");
  QTest::addColumn<bool>("queueMoreWhileStopping");
  QTest::newRow("nothing queued") << 0 << false;
  QTest::newRow("slow tasks queued") << 5 << false;
  QTest::newRow("a task queues more while the queue is destroyed") << 3 << true;
}

void SerialQueueTest::destructionFinishesQueuedWork() {
  QFETCH(int, tasks);
  QFETCH(bool, queueMoreWhileStopping);
  // Tasks hold the counter by shared pointer, so it does not depend on the queue's lifetime.
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    platform::SerialQueue queue("test.destroy");
    for (int i = 0; i < tasks; ++i)
      queue.async([ran, &queue, i, queueMoreWhileStopping] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The first task sleeps 20 ms, by which time the block has normally ended and the
        // destructor is waiting. It still uses the queue by reference, so the destructor must not
        // finish before it. The extra task is counted too: 3 + 1 = 4.
        if (queueMoreWhileStopping && i == 0) queue.async([ran] { ran->fetch_add(1); });
        ran->fetch_add(1);
      });
  }
  QCOMPARE(ran->load(), tasks + (queueMoreWhileStopping ? 1 : 0));
}

void SerialQueueTest::tasksRunOffTheCallingThread() {
  platform::SerialQueue queue("test.thread");
  // A plain variable, written by the task and read here only after drain, which therefore has to
  // order the two.
  std::thread::id worker;
  queue.async([&] { worker = std::this_thread::get_id(); });
  queue.drain();
  // A default id means that the task never ran; without this check the next one would pass even
  // then.
  QVERIFY(worker != std::thread::id());
  QVERIFY(worker != std::this_thread::get_id());
}

QTEST_GUILESS_MAIN(SerialQueueTest)
#include "tst_serial_queue.moc"
