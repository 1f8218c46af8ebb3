#pragma once
// Coroutines awaited on the event loop by benchmarks, which wait as long as the work takes.

#include <chrono>

#include "tests/support/qt_test.h"

namespace bw::bench {

template <typename T>
T run(QCoro::Task<T> task) {
  return bw::test::await(std::move(task), std::chrono::minutes(10));
}

inline void runVoid(QCoro::Task<> task) { run(std::move(task)); }

}  // namespace bw::bench
