/*
 * Runs runStartup with fake steps and checks both their order and the places where it waits. Two
 * gates hold the appearance load and the shell setup open, so the test can look at the state in
 * between. The frame may appear only after both have finished, while the lock load is merely
 * begun.
 */
#include <gtest/gtest.h>

#include "app/main/startup.h"
#include "app/state/app_lock_state.h"
#include "app/state/appearance_state.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

TEST(Startup, RunsItsStepsInOrderAndWaitsWhereTheFirstFrameNeedsIt) {
  QStringList trace;
  test::Gate appearanceGate;
  test::Gate shellGate;
  test::FakeVerifier verifier;
  AppearanceState appearance;
  AppLockState lock(&verifier);
  // A flag is needed because startLockLoad does not appear among the traced step names.
  bool lockLoadStarted = false;
  AppearanceState* framedAppearance = nullptr;

  StartupSteps steps;
  // Collects the names reported by runStartup. The fakes append their own lines to the same list,
  // which shows when a wait really ended.
  steps.trace = [&](const QString& step) { trace.append(step); };
  steps.loadDrafts = [] {};
  steps.installErrorHooks = [] {};
  steps.initMedia = [] {};
  steps.wipeOldSessions = [] {};
  steps.cleanupOldInstallers = [] {};
  steps.makeAppearance = [&] { return &appearance; };
  steps.makeAppLock = [&] { return &lock; };
  steps.startLockLoad = [&](AppLockState*) { lockLoadStarted = true; };
  steps.loadAppearance = [&](AppearanceState*) -> QCoro::Task<> {
    co_await qCoro(&appearanceGate, &test::Gate::opened);
    trace.append(QStringLiteral("appearance loaded"));
  };
  steps.setHideSender = [](AppLockState*) {};
  steps.initShell = [&]() -> QCoro::Task<> {
    co_await qCoro(&shellGate, &test::Gate::opened);
    trace.append(QStringLiteral("shell ready"));
  };
  steps.showFrame = [&](AppearanceState* a, AppLockState*) { framedAppearance = a; };

  auto running = runStartup(std::move(steps));
  EXPECT_TRUE(lockLoadStarted);  // begun, not awaited
  // The startup is now suspended on the first gate, so no later step may have been traced.
  EXPECT_EQ(trace.last(), QStringLiteral("loadAppearance"));
  appearanceGate.open();
  ASSERT_TRUE(test::waitUntil([&] { return trace.last() == QStringLiteral("initShell"); }));
  // The shell gate is still closed, so showFrame must not have run.
  EXPECT_EQ(framedAppearance, nullptr);
  shellGate.open();
  test::await(std::move(running));
  EXPECT_EQ(framedAppearance, &appearance);
  EXPECT_EQ(trace, (QStringList{QStringLiteral("loadDrafts"), QStringLiteral("installErrorHooks"),
                                QStringLiteral("initMedia"), QStringLiteral("wipeOldSessions"),
                                QStringLiteral("cleanupOldInstallers"), QStringLiteral("makeAppearance"),
                                QStringLiteral("makeAppLock"), QStringLiteral("loadAppearance"),
                                QStringLiteral("appearance loaded"), QStringLiteral("setHideSender"),
                                QStringLiteral("initShell"), QStringLiteral("shell ready"),
                                QStringLiteral("showFrame")}));
}

}  // namespace
}  // namespace bw
