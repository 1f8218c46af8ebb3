#include "app/utils/worker.h"

#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <stdexcept>

namespace bw {
namespace {

// Counts its copies: a worker's result may be large (a parsed cache), so it must only be moved.
struct Counted {
  static inline int copies = 0;
  int value = 0;
  explicit Counted(int v) : value(v) {}
  Counted(const Counted& other) : value(other.value) { ++copies; }
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted& other) {
    value = other.value;
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
};

TEST(Worker, HandsTheResultOverWithoutCopyingIt) {
  Counted::copies = 0;
  const Counted got = test::await(runOnWorker([] { return Counted(7); }));
  EXPECT_EQ(got.value, 7);
  EXPECT_EQ(Counted::copies, 0);
  // A value that cannot be copied at all comes through too.
  const auto owned = test::await(runOnWorker([] { return std::make_unique<int>(5); }));
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 5);
}

TEST(Worker, RunsOffTheCallersThreadAndRethrowsAFailureAsItself) {
  QThread* const caller = QThread::currentThread();
  EXPECT_TRUE(test::await(runOnWorker([caller] { return QThread::currentThread() != caller; })));
  EXPECT_THROW(test::await(runOnWorker([]() -> int { throw std::out_of_range("beyond"); })), std::out_of_range);
}

}  // namespace
}  // namespace bw
