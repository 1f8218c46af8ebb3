// The tests' own await helper: a time-out must leave nothing that later writes into freed memory.
#include <gtest/gtest.h>

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "tests/support/qt_test.h"

namespace bw::test {
namespace {

// Answers when `gate` fires: the test starts it far off and fires it by hand after the time-out, so
// the time-out never races a real delay.
QCoro::Task<int> answerOn(QTimer* gate, int* resumed) {
  co_await *gate;
  ++*resumed;
  co_return 42;
}

TEST(Await, ATimedOutTaskFinishesLaterWithoutTouchingTheCallersLocals) {
  int resumed = 0;
  QTimer gate;
  gate.setSingleShot(true);
  gate.start(1h);
  EXPECT_THROW(await(answerOn(&gate, &resumed), 10ms), TimedOut);
  gate.start(0);
  // The task goes on after the time-out and reports into the helper's shared state; under the
  // address sanitizer a write into the helper's gone stack frame would end the test here.
  ASSERT_TRUE(waitUntil([&] { return resumed == 1; }, 10s));
  spin(50ms);
  QTimer second;
  second.setSingleShot(true);
  second.start(0);
  EXPECT_EQ(await(answerOn(&second, &resumed)), 42);
}

}  // namespace
}  // namespace bw::test
