#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QPushButton>

#include "app/screens/lock/app_lock_screen.h"
#include "app/services/prefs/preference_store.h"
#include "app/state/app_lock_state.h"
#include "app/theme/theme_controller.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::await;

class AppLockScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    await(prefs.setBool(QStringLiteral("app_lock_enabled"), true));
    await(lock.load());
  }
  void TearDown() override {
    // A prompt left open ends, so no coroutine stays suspended past the test.
    if (lock.prompting()) verifier.answer(false);
    QCoreApplication::processEvents();
  }
  static void applicationBecomes(Qt::ApplicationState state) { emit qGuiApp->applicationStateChanged(state); }

  ThemeController theme;
  std::unique_ptr<PreferenceStore> store = test::freshPreferences();
  PreferenceStore& prefs = *store;
  test::FakeVerifier verifier;
  AppLockState lock{&verifier, &prefs};
};

// The press changes nothing while the open prompt has not answered: its answer is what counts.
TEST_F(AppLockScreenTest, PressingUnlockWhileThePromptIsOpenOpensNoSecondPromptAndClaimsNoFailure) {
  AppLockScreen screen(&lock);
  EXPECT_EQ(screen.messageText(), QStringLiteral("Unlock with Windows Hello to continue."));
  screen.unlock();  // as the first frame or the window coming to the front does
  ASSERT_EQ(verifier.prompts, 1);
  screen.unlockButton()->click();
  test::spin(std::chrono::milliseconds(10));
  EXPECT_FALSE(screen.failed());
  EXPECT_EQ(screen.messageText(), QStringLiteral("Unlock with Windows Hello to continue."));
  EXPECT_EQ(verifier.prompts, 1);

  verifier.answer(false);
  ASSERT_TRUE(test::waitUntil([&] { return screen.failed(); }));
  EXPECT_EQ(screen.messageText(), QStringLiteral("Not unlocked - try again."));
  EXPECT_TRUE(lock.locked());
  screen.unlockButton()->click();
  ASSERT_EQ(verifier.prompts, 2);
  screen.unlockButton()->click();
  test::spin(std::chrono::milliseconds(10));
  EXPECT_EQ(screen.messageText(), QStringLiteral("Not unlocked - try again."));  // the failure stays until an answer
  verifier.answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return !lock.locked(); }));
  EXPECT_FALSE(screen.failed());
  EXPECT_EQ(screen.messageText(), QStringLiteral("Unlock with Windows Hello to continue."));
  EXPECT_EQ(verifier.prompts, 2);
}

// The prompt takes the front and gives it back when it ends; only a real return asks again.
TEST_F(AppLockScreenTest, TheActivationAfterAPromptEndsAsksNoMoreButARealReturnDoes) {
  AppLockScreen screen(&lock);
  screen.unlock();
  ASSERT_EQ(verifier.prompts, 1);
  applicationBecomes(Qt::ApplicationInactive);
  verifier.answer(false);
  ASSERT_TRUE(test::waitUntil([&] { return screen.failed(); }));
  applicationBecomes(Qt::ApplicationActive);
  test::spin(std::chrono::milliseconds(10));
  EXPECT_EQ(verifier.prompts, 1);

  // The user goes to another program and comes back.
  applicationBecomes(Qt::ApplicationInactive);
  applicationBecomes(Qt::ApplicationActive);
  ASSERT_EQ(verifier.prompts, 2);
  // This time the front comes back while the prompt is still open: nothing more is asked.
  applicationBecomes(Qt::ApplicationInactive);
  applicationBecomes(Qt::ApplicationActive);
  verifier.answer(false);
  ASSERT_TRUE(test::waitUntil([&] { return !lock.prompting(); }));
  applicationBecomes(Qt::ApplicationInactive);
  applicationBecomes(Qt::ApplicationActive);
  EXPECT_EQ(verifier.prompts, 3);
}

}  // namespace
}  // namespace bw
