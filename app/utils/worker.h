#pragma once
// One-shot background workers for pure work (media encryption and decryption, video thumbnails,
// background pictures, pasted images): the function runs on Qt's thread pool, the caller awaits it
// without blocking the event loop, and a failure is rethrown on the caller's thread as itself.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace bw {

// `work` must be pure: it gets everything by value and touches no object of the event loop.
template <typename Work>
auto runOnWorker(Work work) -> QCoro::Task<std::invoke_result_t<Work>> {
  using T = std::invoke_result_t<Work>;
  static_assert(!std::is_void_v<T>, "a worker returns its result");
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  // The result stays in this one place and is moved out: a QFuture hands its result out as a
  // copy, which for a large value (a parsed cache) costs as much as making it, on the caller's thread.
  auto outcome = std::make_shared<Outcome>();
  // QtConcurrent keeps only QException subclasses; capture every failure ourselves.
  QFuture<void> future = QtConcurrent::run([work = std::move(work), outcome]() mutable {
    try {
      outcome->value.emplace(work());
    } catch (...) {
      outcome->error = std::current_exception();
    }
  });
  co_await future;
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}

}  // namespace bw
