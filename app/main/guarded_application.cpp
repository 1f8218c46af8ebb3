/*
 * Wraps QApplication::notify, through which Qt delivers events, in a catch-all that logs the error
 * text and returns false.
 */
#include "app/main/guarded_application.h"

#include <exception>

#include "app/services/core/app_log.h"
#include "app/utils/errors.h"

namespace bw {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    AppLog::write(QStringLiteral("uncaught"), errorText(std::current_exception()));
    return false;
  }
}

}  // namespace bw
