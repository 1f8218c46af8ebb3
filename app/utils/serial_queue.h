#pragma once
// The one chain of pending operations. Operations run one at a time in the order they were queued.
// With a cut-off, an operation starts at the latest that long after the one before it was queued
// (not after its own queueing); the earlier one keeps running, so a cut-off trades strict
// exclusion for progress and suits only chains whose operations tolerate it.

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

#include <QObject>
#include <qcoro/qcorotask.h>

namespace bw {

namespace detail {

// One place in a chain: finished once its operation has ended, by success or failure.
class SerialTurn : public QObject {
  Q_OBJECT
 public:
  // With a cut-off: when the operation behind this one may start anyway.
  std::chrono::steady_clock::time_point releaseAt{};
  bool isDone() const { return _done; }
  void finish() {
    if (_done) return;
    _done = true;
    emit finished();
  }
 signals:
  void finished();

 private:
  bool _done = false;
};

}  // namespace detail

class SerialQueue {
 public:
  // A cut-off of zero waits for the previous operation however long it takes.
  using Clock = std::chrono::steady_clock;
  explicit SerialQueue(std::chrono::milliseconds cutOff = std::chrono::milliseconds::zero()) : _cutOff(cutOff) {}

  // The clock of the cut-off; tests inject their own.
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `operation` (a callable returning QCoro::Task<T>) and returns its result or rethrows its
  // failure. A failed operation does not stop the chain. The queue must outlive its operations.
  template <typename Operation>
  auto run(Operation operation) -> std::invoke_result_t<Operation> {
    auto previous = _tail;
    auto mine = std::make_shared<detail::SerialTurn>();
    if (_cutOff.count() > 0) mine->releaseAt = clock() + _cutOff;
    _tail = mine;
    // Tasks are made in statements of their own: GCC 12 destroys temporaries of a co_await
    // expression twice, so nothing that owns memory is made inside one.
    auto waiting = waitFor(std::move(previous));
    co_await std::move(waiting);
    struct Finisher {
      std::shared_ptr<detail::SerialTurn> turn;
      ~Finisher() { turn->finish(); }
    } finisher{mine};
    auto running = operation();
    co_return co_await std::move(running);
  }

  // True while some queued operation has not yet ended.
  bool isBusy() const { return _tail && !_tail->isDone(); }

  // Finishes once every operation queued before this call has ended (or been cut off).
  QCoro::Task<> idle() {
    co_await run([]() -> QCoro::Task<> { co_return; });
  }

 private:
  QCoro::Task<> waitFor(std::shared_ptr<detail::SerialTurn> previous);

  std::chrono::milliseconds _cutOff;
  std::shared_ptr<detail::SerialTurn> _tail;
};

}  // namespace bw
