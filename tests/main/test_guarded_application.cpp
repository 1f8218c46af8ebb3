// An exception out of a queued slot or an event handler: logged as "uncaught", and the program
// goes on. The program has its own main, since the application object is what is tested.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <stdexcept>

#include "app/main/guarded_application.h"
#include "app/services/core/app_log.h"
#include "app/utils/paths.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

class ThrowsOnShow : public QWidget {
 protected:
  void showEvent(QShowEvent*) override { throw std::runtime_error("show went wrong"); }
};

QString logText() {
  QFile log(QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")));
  return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

TEST(GuardedApplication, AnExceptionOutOfASlotOrAnEventIsLoggedAndTheLoopGoesOn) {
  bool after = false;
  QTimer::singleShot(0, qApp, [] { throw std::runtime_error("slot went wrong"); });
  QTimer::singleShot(0, qApp, [&after] { after = true; });
  ASSERT_TRUE(test::waitUntil([&] { return after; }));

  ThrowsOnShow widget;
  widget.show();
  EXPECT_TRUE(widget.isVisible());

  auto flushed = AppLog::write(QStringLiteral("end of test"));
  test::await(std::move(flushed));
  const QString log = logText();
  EXPECT_NE(log.indexOf(QStringLiteral("slot went wrong")), -1) << log.toStdString();
  EXPECT_NE(log.indexOf(QStringLiteral("show went wrong")), -1) << log.toStdString();
  EXPECT_GE(log.count(QStringLiteral("uncaught")), 2);
}

}  // namespace
}  // namespace bw

int main(int argc, char** argv) {
  QTemporaryDir root(QDir::tempPath() + QStringLiteral("/bw-test-XXXXXX"));
  bw::test::usePrivateFolders(root.path());
  bw::configureApplicationIdentity();
  bw::GuardedApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
