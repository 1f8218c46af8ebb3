#pragma once
// Waiting for a group of tasks that run side by side (transfer lanes, hedged requests).

#include <exception>
#include <vector>

#include <qcoro/qcorotask.h>

namespace bw {

struct AwaitedAll {
  std::exception_ptr firstFailure;  // none when every task succeeded
};

// Awaits every task, in order, even after one has failed. Tasks added to `tasks` while it waits
// are awaited too.
inline QCoro::Task<AwaitedAll> awaitAll(std::vector<QCoro::Task<void>>& tasks) {
  std::exception_ptr failure;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    try {
      co_await std::move(tasks[i]);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  co_return AwaitedAll{failure};
}

}  // namespace bw
