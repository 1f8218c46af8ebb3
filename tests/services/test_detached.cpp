/*
 * Checks that a detached coroutine starts during the call and that its exception ends up in the
 * app log, which is polled because nothing awaits the write.
 */
#include "app/services/core/detached.h"

#include "app/services/core/app_log.h"
#include "app/utils/paths.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace bw {
namespace {

TEST(Detached, RunsWithoutWaitingAndLogsAFailureAsUncaught) {
  bool ran = false;
  detached([&]() -> QCoro::Task<> {
    ran = true;
    co_return;
  }());
  EXPECT_TRUE(ran);

  detached([]() -> QCoro::Task<> {
    throw std::runtime_error("lost pairing");
    // Never reached, but it makes the lambda a coroutine, so the exception is raised inside the
    // task.
    co_return;
  }());
  const QString path = QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt"));
  ASSERT_TRUE(test::waitUntil([&] {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(" uncaught | lost pairing\n");
  }));
}

}  // namespace
}  // namespace bw
