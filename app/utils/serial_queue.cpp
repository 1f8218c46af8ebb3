/*
 * Holds an operation back until its predecessor finishes or, with a cut-off, its release time
 * passes.
 */
#include "app/utils/serial_queue.h"

#include <qcoro/qcorosignal.h>

namespace bw {

QCoro::Task<> SerialQueue::waitFor(std::shared_ptr<detail::SerialTurn> previous) {
  if (!previous || previous->isDone()) co_return;
  if (_cutOff.count() <= 0) {
    co_await qCoro(previous.get(), &detail::SerialTurn::finished);
    co_return;
  }
  // The cut-off counts from the previous operation's queueing.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(previous->releaseAt - clock());
  // Rounding up turns 0.4 ms left into 1 ms, so nothing starts early.
  if (left.count() <= 0) co_return;
  co_await qCoro(previous.get(), &detail::SerialTurn::finished, left);
}

}  // namespace bw
