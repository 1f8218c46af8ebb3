#pragma once
// One answer awaited once: set by whoever learns it (a page's end, a dialog's close, a destructor),
// read by one coroutine. It lives in the awaiting coroutine's frame; the setters only point at it
// (a QPointer), so a caller that stops waiting leaves nothing behind.

#include <coroutine>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace bw {

template <typename T>
class OneShot : public QObject {
 public:
  // The first answer wins; later ones are ignored. The waiter resumes from the event loop, never
  // inside the caller of `set` (a pop, a removal, a destructor). The application carries the call,
  // not this object, because the resumed coroutine ends this object's life.
  void set(T value) {
    if (_value) return;
    _value.emplace(std::move(value));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = QPointer<OneShot>(this)] {
          if (!self) return;
          if (auto waiting = std::exchange(self->_waiting, {})) waiting.resume();
        },
        Qt::QueuedConnection);
  }
  bool isSet() const { return _value.has_value(); }

  // What a coroutine awaits: `auto answer = shot.wait(); T value = co_await answer;`. Ready at
  // once when the answer came before the wait began.
  struct Awaiter {
    OneShot* shot;
    bool await_ready() const noexcept { return shot->_value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { shot->_waiting = waiting; }
    T await_resume() { return *shot->_value; }
  };
  Awaiter wait() { return Awaiter{this}; }

 private:
  std::optional<T> _value;
  std::coroutine_handle<> _waiting;
};

}  // namespace bw
