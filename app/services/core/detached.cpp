/*
 * Awaits the task inside a wrapper coroutine whose catch-all turns a failure into a log entry,
 * itself not awaited.
 */
#include "app/services/core/detached.h"

#include "app/services/core/app_log.h"
#include "app/utils/errors.h"

namespace bw {
namespace {

QCoro::Task<> guard(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    AppLog::write(QStringLiteral("uncaught"), errorText(std::current_exception()));
  }
}

}  // namespace

void detached(QCoro::Task<> task) { guard(std::move(task)); }

}  // namespace bw
