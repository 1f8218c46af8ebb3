#pragma once
// Awaiting the call engine from the event loop: its callbacks run on its own threads, and the
// value comes back to the awaiting coroutine through a future.

#include <functional>
#include <memory>

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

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
