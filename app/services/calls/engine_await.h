#pragma once
// Awaiting the call engine from the event loop: its callbacks run on its own threads, and the
// value comes back to the awaiting coroutine through a future.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "app/services/calls/call_engine.h"

namespace bw {

// Gives `T` to the future once; a resolver dropped unused gives `T{}` (so a callback the engine
// never calls cannot leave the awaiting coroutine hanging on a future without a result).
template <typename T>
class EngineResolver {
 public:
  EngineResolver() { _promise.start(); }
  ~EngineResolver() { resolve(T{}); }
  QFuture<T> future() { return _promise.future(); }
  void resolve(T value) {
    if (_done) return;
    _done = true;
    _promise.addResult(std::move(value));
    _promise.finish();
  }

 private:
  QPromise<T> _promise;
  bool _done = false;
};

// Runs `start` with a callback and awaits the value given to it.
template <typename T>
QCoro::Task<T> awaitEngine(std::function<void(std::function<void(T)>)> start) {
  auto resolver = std::make_shared<EngineResolver<T>>();
  QFuture<T> future = resolver->future();
  start([resolver](T value) { resolver->resolve(std::move(value)); });
  resolver.reset();
  co_await future;
  co_return future.result();
}

// Runs `work` on the engine's thread, where its calls wait for no other thread, and awaits what
// it returns; what it throws is thrown here. The engine runs every job before it goes, so `work`
// may keep a plain pointer to it (a job holding the engine could end it on its own thread).
template <typename F>
QCoro::Task<std::invoke_result_t<F&>> onEngine(calls::CallEngine& engine, F work) {
  using R = std::invoke_result_t<F&>;
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
  };
  using Shared = std::shared_ptr<Outcome>;
  calls::CallEngine* target = &engine;
  auto task = awaitEngine<Shared>([target, work](std::function<void(Shared)> done) {
    target->post([work, done]() mutable {
      auto outcome = std::make_shared<Outcome>();
      try {
        outcome->value.emplace(work());
      } catch (...) {
        outcome->error = std::current_exception();
      }
      done(std::move(outcome));
    });
  });
  Shared outcome = co_await std::move(task);
  if (!outcome) throw std::runtime_error("the call engine did not answer");
  if (outcome->error) std::rethrow_exception(outcome->error);
  R value = std::move(*outcome->value);
  co_return value;
}

}  // namespace bw

#include <mutex>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace bw {

// Posts work from the engine's threads to a QObject's event loop. The owner calls close() before
// it goes, after which nothing more is posted and what was posted finds the object gone.
class EnginePost {
 public:
  explicit EnginePost(QObject* target) : _target(target) {}
  template <typename F>
  void operator()(F&& work) {
    std::lock_guard guard(_lock);
    if (!_target) return;
    QPointer<QObject> target = _target;
    QMetaObject::invokeMethod(_target, [target, work = std::forward<F>(work)]() mutable {
      if (target) work();
    }, Qt::QueuedConnection);
  }
  void close() {
    std::lock_guard guard(_lock);
    _target = nullptr;
  }

 private:
  std::mutex _lock;
  QObject* _target;
};

}  // namespace bw
