#pragma once
// What a widget starts ends, or is told to end, when the widget goes.
//
// A widget's coroutine keeps a `LifeGuard` of the widget and checks it after every co_await. An
// await that may outlast the widget (a service's reply, a dialog's answer, a signal, a sleep) goes
// through `guarded`, `guardedSignal` or `guardedSleep` with the widget as owner: they answer empty
// as soon as the owner goes, so the coroutine ends instead of waiting forever.
//
//   QCoro::Task<> Page::load() {
//     const LifeGuard alive(this);
//     auto reply = guarded(this, _service->fetch(id));
//     auto answer = co_await std::move(reply);
//     if (!answer || !alive) co_return;  // the page went while it waited: its reply is dropped
//     show(*answer);
//   }
//
// An owner's life ends when it starts to be destroyed: its `destroyed` signal, which a widget sends
// before it deletes its children and while a QPointer to it still reads as set (so a QPointer is no
// guard inside a destruction). A class whose destructor does more than free its members calls
// `LifeGuard::end(this)` first there. The waits end at once, inside the destruction, so a woken
// coroutine must only return. What was awaited runs on to its own end; its late answer is dropped.
//
// Each helper returns an awaiter; as with every awaitable here, bind it to a local and
// `co_await std::move(local)` (GCC 12 destroys temporaries of a co_await operand twice).

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include <QObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace bw {

namespace detail {

class GuardedWait;

// The life of one owner as its guards and waits see it. Ends once.
class OwnerLife {
 public:
  bool ended() const { return _ended; }
  void add(const std::shared_ptr<GuardedWait>& wait);
  void remove(const GuardedWait* wait);
  // Marks the life ended, then wakes every wait empty.
  void end();

 private:
  bool _ended = false;
  std::vector<std::weak_ptr<GuardedWait>> _waits;
};

// The life of `owner`, made on first use; an ended one for a null owner.
std::shared_ptr<OwnerLife> lifeOf(const QObject* owner);

// One suspended coroutine and what wakes it: an answer, the end of the sender, or the end of the
// owner's life. Whoever wakes it holds a share of it through the call: the woken coroutine may
// drop the last other one.
class GuardedWait {
 public:
  virtual ~GuardedWait() = default;
  bool done() const { return _done; }
  bool answered() const { return _answered; }
  void suspend(std::coroutine_handle<> waiter) { _waiter = waiter; }
  void wake(bool answered);

  // The receiver of the sender's queued deliveries, so that a signal sent just before its sender
  // was deleted still arrives; and the timer of a sleep.
  QObject relay;
  QTimer timer;
  std::exception_ptr failure;

 private:
  bool _done = false;
  bool _answered = false;
  std::coroutine_handle<> _waiter;
};

template <typename T>
struct GuardedValue : GuardedWait {
  std::optional<T> value;
};
template <>
struct GuardedValue<void> : GuardedWait {};

// What a signal's emission delivers: nothing, its one argument, or a tuple of them.
template <typename... Args>
struct SignalValue {
  using type = std::tuple<std::decay_t<Args>...>;
};
template <typename Arg>
struct SignalValue<Arg> {
  using type = std::decay_t<Arg>;
};
template <typename Signal>
struct SignalOf;
template <typename R, typename C, typename... Args>
struct SignalOf<R (C::*)(Args...)> {
  using value = typename SignalValue<Args...>::type;
};

// Awaits `task` on its own and hands its outcome to the wait, if anyone still waits. It holds
// nothing of the awaiting coroutine, which may be gone by then.
template <typename T>
QCoro::Task<> deliver(std::weak_ptr<GuardedValue<T>> to, QCoro::Task<T> task) {
  std::exception_ptr failure;
  [[maybe_unused]] std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      auto result = co_await std::move(task);
      value.emplace(std::move(result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (auto wait = to.lock()) {
    if constexpr (!std::is_void_v<T>) wait->value = std::move(value);
    wait->failure = failure;
    wait->wake(true);
  }
}

}  // namespace detail

// True while its owner lives; false from the moment the owner starts to be destroyed or is told
// to end. Cheap to copy; keep one in the coroutine's frame.
class LifeGuard {
 public:
  explicit LifeGuard(const QObject* owner) : _life(detail::lifeOf(owner)) {}
  explicit operator bool() const { return !_life->ended(); }
  // Ends the owner's life now: its guards turn false and its waits wake empty.
  static void end(const QObject* owner) { detail::lifeOf(owner)->end(); }

 private:
  std::shared_ptr<detail::OwnerLife> _life;
};

// Awaits one answer for as long as the owner lives. Gives the answer (true for a task without
// a value), or empty (false) when the owner went first or no answer can come.
template <typename T>
class GuardedAwait {
 public:
  using Result = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  GuardedAwait(std::shared_ptr<detail::OwnerLife> life, std::shared_ptr<detail::GuardedValue<T>> wait)
      : _life(std::move(life)), _wait(std::move(wait)) {}
  GuardedAwait(GuardedAwait&&) noexcept = default;
  GuardedAwait& operator=(GuardedAwait&&) noexcept = default;
  ~GuardedAwait() {
    if (_life && _wait) _life->remove(_wait.get());
  }

  bool await_ready() const noexcept { return _life->ended() || _wait->done(); }
  void await_suspend(std::coroutine_handle<> waiter) {
    _wait->suspend(waiter);
    _life->add(_wait);
  }
  Result await_resume() {
    _life->remove(_wait.get());
    if (_life->ended() || !_wait->answered()) return Result{};
    if (_wait->failure) std::rethrow_exception(_wait->failure);
    if constexpr (std::is_void_v<T>) {
      return true;
    } else {
      return std::move(_wait->value);
    }
  }

 private:
  std::shared_ptr<detail::OwnerLife> _life;
  std::shared_ptr<detail::GuardedValue<T>> _wait;
};

// `task`'s result, or its failure rethrown, while `owner` lives. The task runs on if the owner
// goes first, and its result is dropped then: so it must hold nothing of the awaiting coroutine
// (no reference to its locals, no lambda of its frame); a member coroutine of a longer-lived
// object taking its arguments by value is the usual task.
template <typename T>
GuardedAwait<T> guarded(const QObject* owner, QCoro::Task<T> task) {
  auto life = detail::lifeOf(owner);
  auto wait = std::make_shared<detail::GuardedValue<T>>();
  if (!life->ended()) detail::deliver<T>(wait, std::move(task));
  return {std::move(life), std::move(wait)};
}

// The next emission of `signal` from `sender`, delivered one turn later as QCoro delivers signals,
// while `owner` lives. Empty when the owner or the sender goes first. A signal with a private tag
// (QTimer::timeout) is not awaited here: await a timer through `qCoro(timer).waitForTimeout()`.
template <typename Sender, typename Signal>
GuardedAwait<typename detail::SignalOf<Signal>::value> guardedSignal(const QObject* owner, Sender* sender,
                                                                       Signal signal) {
  using Value = typename detail::SignalOf<Signal>::value;
  auto life = detail::lifeOf(owner);
  auto wait = std::make_shared<detail::GuardedValue<Value>>();
  if (!sender) {
    wait->wake(false);
  } else if (!life->ended()) {
    std::weak_ptr<detail::GuardedValue<Value>> to = wait;
    QObject::connect(
        sender, signal, &wait->relay,
        [to](auto&&... args) {
          if (auto held = to.lock(); held && !held->done()) {
            held->value.emplace(std::forward<decltype(args)>(args)...);
            held->wake(true);
          }
        },
        Qt::QueuedConnection);
    // Queued too, so that a signal sent just before the sender's end is delivered first.
    QObject::connect(
        sender, &QObject::destroyed, &wait->relay,
        [to] {
          if (auto held = to.lock()) held->wake(false);
        },
        Qt::QueuedConnection);
  }
  return {std::move(life), std::move(wait)};
}

// Sleeps for `delay` while `owner` lives: true when the time ran out, false when the owner went.
GuardedAwait<void> guardedSleep(const QObject* owner, std::chrono::milliseconds delay);

}  // namespace bw
