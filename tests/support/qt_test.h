#pragma once
// Helpers for tests of Qt code: a real event loop, and coroutines awaited with a time-out so that
// a hung coroutine fails its test instead of hanging the run.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace bw::test {

using namespace std::chrono_literals;

class TimedOut : public std::runtime_error {
 public:
  TimedOut() : std::runtime_error("the coroutine did not finish in time") {}
};

namespace detail {

// What the awaiting coroutine reports. Shared, so a coroutine still suspended after a time-out
// resumes later into live memory and not into the freed frame of await().
template <typename T>
struct AwaitState {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr failure;
  bool finished = false;
  QEventLoop* loop = nullptr;
};

// Everything it touches is a parameter, so it lives in the coroutine's own frame.
template <typename T>
QCoro::Task<> awaitInto(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->result = true;
    } else {
      state->result = co_await std::move(task);
    }
  } catch (...) {
    state->failure = std::current_exception();
  }
  state->finished = true;
  if (state->loop) state->loop->quit();
}

}  // namespace detail

// Runs the event loop until `task` finishes and returns its result or rethrows its failure.
// Throws TimedOut when it has not finished within `timeout`; the task is then left to finish on
// its own, and what it still does touches none of this call's locals.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = 10s) {
  auto state = std::make_shared<detail::AwaitState<T>>();
  QEventLoop loop;
  state->loop = &loop;
  auto running = detail::awaitInto<T>(std::move(task), state);
  if (!state->finished) {
    QTimer::singleShot(timeout, &loop, [&] { loop.quit(); });
    loop.exec();
  }
  state->loop = nullptr;
  if (!state->finished) throw TimedOut();
  if (state->failure) std::rethrow_exception(state->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

// Runs the event loop for `duration`, letting timers and sockets make progress.
void spin(std::chrono::milliseconds duration);

// Runs the event loop until `condition` holds; returns false when it did not within `timeout`.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

// A fresh, empty folder for this test program, removed at exit. The application-support folder
// and the data-protection key live under it, so tests never touch the user's own files.
QString testRoot();
// Makes `root` the test root: its folders for data (application support), config (the
// data-protection key) and temp, named in the environment before anything reads a path, and the
// offscreen platform unless one is named. A test program's main calls it first.
void usePrivateFolders(const QString& root);

}  // namespace bw::test
