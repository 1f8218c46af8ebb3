#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/services/prefs/preference_store.h"
#include "app/state/app_lock_state.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::await;
using test::FakeVerifier;

class AppLockStateTest : public ::testing::Test {
 protected:
  void enableStored() { await(prefs->setBool(QStringLiteral("app_lock_enabled"), true)); }
  // An empty result means the key is absent, which the tests tell apart from a stored false.
  std::optional<bool> stored() { return await(prefs->getBool(QStringLiteral("app_lock_enabled"))); }

  // The lock is handed plain pointers to both members; as fixture members they outlive the lock
  // made inside a test body.
  std::unique_ptr<PreferenceStore> prefs = test::freshPreferences();
  FakeVerifier verifier;
};

TEST_F(AppLockStateTest, AnEnabledLockStartsLockedAndARefusedPromptKeepsIt) {
  enableStored();
  AppLockState lock(&verifier, prefs.get());
  int changed = 0;
  QObject::connect(&lock, &AppLockState::changed, [&] { ++changed; });
  await(lock.load());
  EXPECT_TRUE(lock.enabled());
  EXPECT_TRUE(lock.locked());
  EXPECT_EQ(changed, 1);

  // The task starts running at once, so the prompt is already counted before anything is awaited.
  auto first = lock.unlock();
  EXPECT_EQ(verifier.prompts, 1);
  EXPECT_EQ(verifier.reasons.value(0), QStringLiteral("Unlock Brindlewik"));
  // A second attempt while the prompt is open answers false without a prompt of its own.
  EXPECT_FALSE(await(lock.unlock()));
  EXPECT_EQ(verifier.prompts, 1);
  verifier.answer(false);
  EXPECT_FALSE(await(std::move(first)));
  EXPECT_TRUE(lock.locked());

  auto second = lock.unlock();
  verifier.answer(true);
  EXPECT_TRUE(await(std::move(second)));
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(lock.enabled());
}

TEST_F(AppLockStateTest, UnlockWhileNotLockedAsksNothing) {
  AppLockState lock(&verifier, prefs.get());
  await(lock.load());
  EXPECT_TRUE(await(lock.unlock()));
  EXPECT_EQ(verifier.prompts, 0);
}

TEST_F(AppLockStateTest, TurningOnNeedsTheUserAndNeverLocks) {
  AppLockState lock(&verifier, prefs.get());
  await(lock.load());
  auto refused = lock.setEnabled(true);
  EXPECT_EQ(verifier.reasons.value(0), QStringLiteral("Turn on app lock for Brindlewik"));
  verifier.answer(false);
  EXPECT_FALSE(await(std::move(refused)));
  EXPECT_FALSE(lock.enabled());
  // A refusal writes nothing at all: the key stays absent instead of becoming false.
  EXPECT_EQ(stored(), std::nullopt);

  auto accepted = lock.setEnabled(true);
  verifier.answer(true);
  EXPECT_TRUE(await(std::move(accepted)));
  EXPECT_TRUE(lock.enabled());
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(stored(), true);
}

TEST_F(AppLockStateTest, TurningOffWhileLockedUncovers) {
  enableStored();
  AppLockState lock(&verifier, prefs.get());
  await(lock.load());
  ASSERT_TRUE(lock.locked());
  // Awaited directly because turning off opens no prompt, even while locked.
  EXPECT_TRUE(await(lock.setEnabled(false)));
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(verifier.prompts, 0);
  EXPECT_EQ(stored(), false);
}

TEST_F(AppLockStateTest, ForgetBeforeTheLoadFinishedLeavesTheAppUnlocked) {
  enableStored();
  AppLockState lock(&verifier, prefs.get());
  auto loading = lock.load();  // started, not awaited
  await(lock.forget());
  // The load finishes after the forget, so a true it may have read must not lock the app again.
  await(std::move(loading));
  EXPECT_FALSE(lock.locked());
  EXPECT_FALSE(lock.enabled());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(AppLockStateTest, APlatformFailureCountsAsARefusal) {
  enableStored();
  verifier.throwOnPrompt = true;
  AppLockState lock(&verifier, prefs.get());
  await(lock.load());
  EXPECT_FALSE(await(lock.unlock()));
  EXPECT_TRUE(lock.locked());
  // The busy flag is cleared after a failure too.
  verifier.throwOnPrompt = false;
  auto again = lock.unlock();
  // The prompt that threw was counted too, so this one is the second.
  EXPECT_EQ(verifier.prompts, 2);
  verifier.answer(true);
  EXPECT_TRUE(await(std::move(again)));
}

}  // namespace
}  // namespace bw
