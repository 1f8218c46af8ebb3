#include "app/utils/serial_queue.h"

#include <qcoro/qcorosignal.h>

namespace bw {

QCoro::Task<> SerialQueue::waitFor(std::shared_ptr<detail::SerialTurn> previous) {
  if (!previous || previous->isDone()) co_return;
  const auto timeout = _cutOff.count() > 0 ? _cutOff : std::chrono::milliseconds(-1);
  co_await qCoro(previous.get(), &detail::SerialTurn::finished, timeout);
}

}  // namespace bw
