#pragma once
// Runs a task without waiting for it. A failure nobody waits for is logged as "uncaught" instead
// of vanishing with the discarded task.

#include <qcoro/qcorotask.h>

namespace bw {

void detached(QCoro::Task<> task);

}  // namespace bw
