/*
 * Exercises a queue that starts coroutine operations one after another, in the order they were
 * handed in. The queue tests pass lambdas to run(), which gives back a task carrying the
 * operation's result or exception, and turn the event loop through test::await until that task
 * ends. A queue built with a duration lets the next operation start when that time is up, even
 * though the earlier one is still running; a queue built without one waits for the earlier one to
 * end.
 */
#include "app/utils/serial_queue.h"

#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <vector>

namespace bw {
namespace {

using namespace std::chrono_literals;

// The timer lives in the coroutine frame, so it outlasts the suspension and goes when the
// coroutine ends.
QCoro::Task<> sleepFor(std::chrono::milliseconds d) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(d);
  co_await timer;
}

TEST(SerialQueue, RunsInQueueOrderOneAtATime) {
  SerialQueue queue;
  std::vector<int> log;
  int running = 0;
  int maxRunning = 0;
  std::vector<QCoro::Task<int>> tasks;
  // Earlier operations sleep longer, so any overlap would reorder the log.
  for (int i = 0; i < 5; ++i) {
    // `i` is captured by value because later operations start after the loop has moved on.
    tasks.push_back(queue.run([&, i]() -> QCoro::Task<int> {
      maxRunning = std::max(maxRunning, ++running);
      log.push_back(i);
      co_await sleepFor(std::chrono::milliseconds(25 - i * 5));
      log.push_back(10 + i);
      --running;
      co_return i * i;
    }));
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(test::await(std::move(tasks[i])), i * i);
  EXPECT_EQ(maxRunning, 1);
  // The sleeps are 25, 20, 15, 10 and 5 ms. If the operations overlapped, several starts would
  // stand side by side; here 10 + i follows i directly.
  EXPECT_EQ(log, (std::vector<int>{0, 10, 1, 11, 2, 12, 3, 13, 4, 14}));
}

TEST(SerialQueue, AFailureReachesItsCallerAndTheChainGoesOn) {
  SerialQueue queue;
  auto failing = queue.run([]() -> QCoro::Task<int> {
    co_await sleepFor(5ms);
    throw std::runtime_error("boom");
  });
  // Queued while the first operation is still in its 5 ms sleep, so it is already waiting when the
  // exception is thrown.
  auto next = queue.run([]() -> QCoro::Task<int> { co_return 7; });
  EXPECT_THROW(test::await(std::move(failing)), std::runtime_error);
  EXPECT_EQ(test::await(std::move(next)), 7);
}

TEST(SerialQueue, CutOffLetsTheNextStartWhileTheSlowOneRuns) {
  SerialQueue queue(30ms);
  bool slowDone = false;
  bool nextSawSlowRunning = false;
  auto slow = queue.run([&]() -> QCoro::Task<> {
    co_await sleepFor(300ms);
    slowDone = true;
  });
  auto next = queue.run([&]() -> QCoro::Task<> {
    nextSawSlowRunning = !slowDone;
    co_return;
  });
  test::await(std::move(next));
  EXPECT_TRUE(nextSawSlowRunning);
  // The slow operation writes to a local by reference, so it has to end before the test returns.
  test::await(std::move(slow));
}

TEST(SerialQueue, TheCutOffCountsFromThePreviousQueueing) {
  // The second operation is queued 59 s after the first, which never ends: it starts 1 s later,
  // not 60 s after its own queueing.
  SerialQueue queue(60s);
  auto at = SerialQueue::Clock::now();
  // The queue reads its time from `at`, so 59 s can pass without waiting for them.
  queue.clock = [&] { return at; };
  bw::detail::SerialTurn never;
  auto slow = queue.run([&]() -> QCoro::Task<> { co_await qCoro(&never, &bw::detail::SerialTurn::finished); });
  at += 59s;
  bool started = false;
  auto next = queue.run([&]() -> QCoro::Task<> {
    started = true;
    co_return;
  });
  // 60 s less the 59 s already gone leaves 1 s of real waiting. The 20 s limit would run out if
  // the count began at the second queueing.
  test::await(std::move(next), 20s);
  EXPECT_TRUE(started);
  // A third one waits for the second's own queueing time, which has not passed.
  auto third = queue.run([]() -> QCoro::Task<> { co_return; });
  test::await(std::move(third), 20s);
  never.finish();
  test::await(std::move(slow));
}

TEST(SerialQueue, WithoutCutOffWaitsForever) {
  SerialQueue queue;
  bool slowDone = false;
  bool nextSawSlowDone = false;
  auto slow = queue.run([&]() -> QCoro::Task<> {
    co_await sleepFor(60ms);
    slowDone = true;
  });
  auto next = queue.run([&]() -> QCoro::Task<> {
    nextSawSlowDone = slowDone;
    co_return;
  });
  EXPECT_TRUE(queue.isBusy());
  test::await(std::move(next));
  EXPECT_TRUE(nextSawSlowDone);
  EXPECT_FALSE(queue.isBusy());
}

TEST(SerialQueue, DiscardedTasksStillRunInOrder) {
  SerialQueue queue;
  std::vector<int> log;
  for (int i = 0; i < 3; ++i) {
    queue.run([&, i]() -> QCoro::Task<> {
      co_await sleepFor(5ms);
      log.push_back(i);
    });
  }
  // The returned tasks were dropped, so idle() is what tells that the three operations are done.
  test::await(queue.idle());
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

TEST(AwaitHelper, AHungCoroutineFailsInsteadOfHanging) {
  QTimer release;
  release.setSingleShot(true);
  release.start(1h);
  bool ended = false;
  // The timer and the flag come in as parameters, which the coroutine frame keeps, so the body
  // does not depend on the closure.
  auto hung = [](QTimer& release, bool& ended) -> QCoro::Task<> {
    co_await release;
    ended = true;
  };
  EXPECT_THROW(test::await(hung(release, ended), 50ms), test::TimedOut);
  // Released after the time-out, it resumes into live memory and ends, so nothing is left behind.
  release.start(0);
  EXPECT_TRUE(test::waitUntil([&] { return ended; }));
}

}  // namespace
}  // namespace bw
