#pragma once
// Background work of the central state whose failure changes nothing and needs no log line.
#include <qcoro/qcorotask.h>

namespace bw {

inline QCoro::Task<> quietly(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace bw
