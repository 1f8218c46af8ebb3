#pragma once
// Helpers for tests of Qt code: a real event loop, and coroutines awaited with a time-out so that
// a hung coroutine fails its test instead of hanging the run.

#include <chrono>
#include <functional>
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

// Runs the event loop until `task` finishes and returns its result or rethrows its failure.
// Throws TimedOut when it has not finished within `timeout`.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = 10s) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr failure;
  bool finished = false;
  QEventLoop loop;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result = true;
      } else {
        result = co_await std::move(task);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  auto running = runner();
  if (!finished) {
    QTimer::singleShot(timeout, &loop, [&] { loop.quit(); });
    loop.exec();
  }
  if (!finished) throw TimedOut();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs the event loop for `duration`, letting timers and sockets make progress.
void spin(std::chrono::milliseconds duration);

// Runs the event loop until `condition` holds; returns false when it did not within `timeout`.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

// A fresh, empty folder for this test program, removed at exit. The application-support folder
// and the data-protection key live under it, so tests never touch the user's own files.
QString testRoot();

}  // namespace bw::test
