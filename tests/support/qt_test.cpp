#include "tests/support/qt_test.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace bw::test {

void spin(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, [&] { loop.quit(); });
  loop.exec();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace bw::test
