// Awaits that end with their owner: an answer while the owner lives, empty once it has gone, and
// no coroutine left waiting for an answer that can no longer matter.
#include "app/utils/life_guard.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorosignal.h>

#include "tests/support/qt_test.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// A reply the test gives by hand; awaiters wait on `answered`.
class Reply final : public QObject {
  Q_OBJECT
 public:
  void give(int value) { emit answered(value); }
 signals:
  void answered(int value);
};

// The value `reply` gives, awaited as a service's task would be.
QCoro::Task<int> replyOf(Reply* reply) {
  auto answer = qCoro(reply, &Reply::answered);
  const auto value = co_await std::move(answer);
  co_return value;
}

QCoro::Task<int> failing() {
  throw std::runtime_error("refused");
  co_return 0;
}

// What a page's coroutine did with one guarded await.
struct Trace {
  bool resumed = false;
  std::optional<int> value;
  bool guardHeld = false;
};

QCoro::Task<> waitForReply(QObject* owner, QCoro::Task<int> task, Trace* trace) {
  const LifeGuard alive(owner);
  auto reply = guarded(owner, std::move(task));
  auto value = co_await std::move(reply);
  trace->resumed = true;
  trace->value = value;
  trace->guardHeld = bool(alive);
}

TEST(LifeGuard, AReplyWhileTheOwnerLivesArrivesAndAFailureReachesTheAwaiter) {
  QObject owner;
  Reply reply;
  Trace trace;
  auto waiting = waitForReply(&owner, replyOf(&reply), &trace);
  EXPECT_FALSE(trace.resumed);
  reply.give(42);
  test::await(std::move(waiting));
  EXPECT_EQ(trace.value, 42);
  EXPECT_TRUE(trace.guardHeld);

  // A task that has already finished answers at once.
  auto done = []() -> QCoro::Task<int> { co_return 7; };
  Trace atOnce;
  auto immediate = waitForReply(&owner, done(), &atOnce);
  EXPECT_TRUE(atOnce.resumed);
  EXPECT_EQ(atOnce.value, 7);

  auto refused = [&]() -> QCoro::Task<> {
    auto waiting = guarded(&owner, failing());
    co_await std::move(waiting);
  };
  EXPECT_THROW(test::await(refused()), std::runtime_error);
}

TEST(LifeGuard, AnOwnerThatGoesEndsTheWaitAndItsLateReplyIsDropped) {
  auto owner = std::make_unique<QObject>();
  Reply reply;
  Trace trace;
  auto waiting = waitForReply(owner.get(), replyOf(&reply), &trace);
  owner.reset();
  // Woken inside the owner's destruction, empty, with its guard already false.
  EXPECT_TRUE(trace.resumed);
  EXPECT_FALSE(trace.value);
  EXPECT_FALSE(trace.guardHeld);
  // The reply comes after all: the service's task ends, and nothing reaches the gone page.
  reply.give(42);
  test::spin(0ms);
  EXPECT_FALSE(trace.value);

  // Awaiting for an owner that has gone, or never was, answers empty at once.
  Trace late;
  auto never = waitForReply(nullptr, replyOf(&reply), &late);
  EXPECT_TRUE(late.resumed);
  EXPECT_FALSE(late.value);
  reply.give(1);
  test::spin(0ms);
}

TEST(LifeGuard, InAWidgetsDestructionTheGuardIsFalseWhereAQPointerStillReadsSet) {
  auto* window = new QWidget;
  auto* page = new QWidget(window);
  auto* child = new QWidget(page);
  const LifeGuard guard(page);
  QPointer<QWidget> pointer(page);
  bool pointerSet = false;
  bool guardHeld = true;
  QObject::connect(child, &QObject::destroyed, [&] {
    pointerSet = bool(pointer);
    guardHeld = bool(guard);
  });
  delete window;
  EXPECT_TRUE(pointerSet) << "Qt deletes a widget's children while a QPointer to it reads as set";
  EXPECT_FALSE(guardHeld);
  EXPECT_FALSE(guard);
}

TEST(LifeGuard, EndingAnOwnerByHandWakesItsWaitsBeforeItsDestructorGoesOn) {
  QObject owner;
  Reply reply;
  Trace trace;
  auto waiting = waitForReply(&owner, replyOf(&reply), &trace);
  LifeGuard::end(&owner);
  EXPECT_TRUE(trace.resumed);
  EXPECT_FALSE(trace.value);
  EXPECT_FALSE(LifeGuard(&owner)) << "an ended owner stays ended";
  reply.give(3);
  test::spin(0ms);
}

// What a guarded await of an int gives, as a task to await from the test.
QCoro::Task<std::optional<int>> valueOf(GuardedAwait<int> next) {
  auto value = co_await std::move(next);
  co_return value;
}

TEST(LifeGuard, ASignalIsAwaitedWhileItsOwnerAndItsSenderLive) {
  QObject owner;
  {
    // Delivered one turn later, even when the sender is deleted right after sending it.
    auto* reply = new Reply;
    auto waiting = valueOf(guardedSignal(&owner, reply, &Reply::answered));
    reply->give(5);
    delete reply;
    EXPECT_EQ(test::await(std::move(waiting)), 5);
  }
  {
    // A sender deleted before it answers: empty.
    auto* reply = new Reply;
    auto waiting = valueOf(guardedSignal(&owner, reply, &Reply::answered));
    delete reply;
    EXPECT_EQ(test::await(std::move(waiting)), std::nullopt);
  }
  {
    // The owner goes first: empty at once, and the sender's later answer is dropped.
    auto gone = std::make_unique<QObject>();
    Reply reply;
    std::optional<std::optional<int>> seen;
    auto wait = [&]() -> QCoro::Task<> {
      auto next = guardedSignal(gone.get(), &reply, &Reply::answered);
      seen = co_await std::move(next);
    };
    auto waiting = wait();
    gone.reset();
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, std::nullopt);
    reply.give(9);
    test::spin(0ms);
    EXPECT_EQ(*seen, std::nullopt);
  }
}

TEST(LifeGuard, ASleepEndsWhenItsTimeRunsOutOrItsOwnerGoes) {
  QObject owner;
  auto sleeping = [&]() -> QCoro::Task<bool> {
    auto slept = guardedSleep(&owner, 0ms);
    co_return co_await std::move(slept);
  };
  EXPECT_TRUE(test::await(sleeping()));

  // An hour's sleep ends the moment its owner goes, without waiting for the hour.
  auto gone = std::make_unique<QObject>();
  std::optional<bool> ranOut;
  auto sleepLong = [&]() -> QCoro::Task<> {
    auto slept = guardedSleep(gone.get(), std::chrono::hours(1));
    ranOut = co_await std::move(slept);
  };
  auto waiting = sleepLong();
  EXPECT_FALSE(ranOut);
  gone.reset();
  EXPECT_EQ(ranOut, false);
}

}  // namespace
}  // namespace bw

#include "test_life_guard.moc"
