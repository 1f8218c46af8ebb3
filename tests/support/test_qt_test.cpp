// The tests' own await helper: a time-out must leave nothing that later writes into freed memory.
#include <gtest/gtest.h>

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "tests/support/qt_test.h"

namespace bw::test {
namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds delay, int* resumed) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await timer;
  ++*resumed;
  co_return 42;
}

TEST(Await, ATimedOutTaskFinishesLaterWithoutTouchingTheCallersLocals) {
  int resumed = 0;
  EXPECT_THROW(await(answerAfter(300ms, &resumed), 10ms), TimedOut);
  // The task goes on after the time-out and reports into the helper's shared state; under the
  // address sanitizer a write into the helper's gone stack frame would end the test here.
  ASSERT_TRUE(waitUntil([&] { return resumed == 1; }, 10s));
  spin(50ms);
  EXPECT_EQ(await(answerAfter(1ms, &resumed)), 42);
}

}  // namespace
}  // namespace bw::test
