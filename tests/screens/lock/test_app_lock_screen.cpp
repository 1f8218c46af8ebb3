#include <gtest/gtest.h>

#include <QFile>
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

TEST(AppLockScreen, PressingUnlockWhileThePromptIsOpenFailsWithoutASecondPrompt) {
  ThemeController theme;
  auto store = test::freshPreferences();
  PreferenceStore& prefs = *store;
  await(prefs.setBool(QStringLiteral("app_lock_enabled"), true));
  test::FakeVerifier verifier;
  AppLockState lock(&verifier, &prefs);
  await(lock.load());

  AppLockScreen screen(&lock);
  EXPECT_EQ(screen.messageText(), QStringLiteral("Unlock with Windows Hello to continue."));
  screen.unlock();  // as the first frame or the window coming to the front does
  ASSERT_EQ(verifier.prompts, 1);
  screen.unlockButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return screen.failed(); }));
  EXPECT_EQ(screen.messageText(), QStringLiteral("Not unlocked - try again."));
  EXPECT_EQ(verifier.prompts, 1);

  verifier.answer(false);
  test::spin(std::chrono::milliseconds(10));
  EXPECT_TRUE(lock.locked());
  screen.unlockButton()->click();
  ASSERT_EQ(verifier.prompts, 2);
  verifier.answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return !lock.locked(); }));
  EXPECT_FALSE(screen.failed());
  EXPECT_EQ(screen.messageText(), QStringLiteral("Unlock with Windows Hello to continue."));
}

}  // namespace
}  // namespace bw
