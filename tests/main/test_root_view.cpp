/*
 * Exercises which page the root of the window shows and how the lock covers the pages, with a real
 * RootView, Navigator and AppFrame over faked state. The pairing file is held behind a gate, so a
 * view begins in its loading state and the test decides when the answer arrives. From there the
 * view either shows pairing or starts the central state, which the test steps with setStarted,
 * finishStart and failStart. Lock tests store a preference and then call lock->load(), which is
 * what brings the cover up. Effects that pass through coroutines are polled with waitUntil, while
 * effects of a direct call or signal are checked on the next line.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/main/app_frame.h"
#include "app/state/call_states.h"
#include "app/main/root_view.h"
#include "app/screens/lock/app_lock_screen.h"
#include "app/screens/update/update_dialogs.h"
#include "app/services/prefs/preference_store.h"
#include "app/state/app_lock_state.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::await;
using Shown = RootView::Shown;

class RootViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = test::freshPreferences();
    lock = std::make_unique<AppLockState>(&verifier, prefs.get());
    // One fake central state fills the first two slots. The call test assigns call and groupCall
    // itself, and has to do so before it builds its frame from this context.
    context = AppContext{&central, &central, nullptr, lock.get(), nullptr, nullptr, nullptr};
  }
  void TearDown() override {
    // A pairing file or start a test left waiting ends, so no coroutine stays suspended past it.
    gate.open();
    // Ends a start that is still waiting. The loop then has to run before the members are
    // destroyed, because a resumed coroutine may still use the fakes.
    central.failStart();
    QCoreApplication::processEvents();
  }

  // Services whose pairing file answers when the test says so.
  RootServices services(std::optional<PairingData> pairing) {
    RootServices s;
    // Not a coroutine lambda: the view may be gone when the gate opens, and its captures with it.
    s.loadPairing = [this, pairing] { return afterGate(&gate, pairing); };
    // Reads offer when the check runs, not when the services are built, so a test sets it before
    // the view exists. An empty offer means there is no update.
    s.checkForUpdate = [this]() -> QCoro::Task<std::optional<AvailableUpdate>> {
      ++checks;
      co_return offer;
    };
    // Only records the version and finishes at once. No dialog opens unless a test replaces this
    // step.
    s.showUpdateDialog = [this](QPointer<Navigator>, AvailableUpdate update) -> QCoro::Task<> {
      offered.append(update.version);
      co_return;
    };
    // The pairing screen's attempts fail at once: these tests never reach the service.
    s.pairingScreen.start = []() -> QCoro::Task<std::shared_ptr<PairingAttempt>> {
      // The co_return below is never reached, but it makes the lambda a coroutine. The exception
      // is therefore stored in the task and appears when the task is awaited, instead of escaping
      // from the call to start().
      throw std::runtime_error("offline");
      co_return std::shared_ptr<PairingAttempt>();
    };
    return s;
  }
  void releasePairingFile() { gate.open(); }
  // Being a static function with value parameters, it keeps its own copy of pairing in the
  // coroutine frame and needs nothing from the lambda that called it. Awaiting a signal catches
  // only a later emission, so the gate has to open after loadPairing was called.
  static QCoro::Task<std::optional<PairingData>> afterGate(test::Gate* gate, std::optional<PairingData> pairing) {
    co_await qCoro(gate, &test::Gate::opened);
    co_return pairing;
  }

  test::Gate gate;
  test::FakeCentralState central;
  test::FakeVerifier verifier;
  std::unique_ptr<PreferenceStore> prefs;
  // Declared after verifier and prefs because it keeps pointers to both. Members are destroyed in
  // reverse order, so the lock goes first.
  std::unique_ptr<AppLockState> lock;
  AppContext context;
  int checks = 0;
  std::optional<AvailableUpdate> offer;
  // Versions passed to showUpdateDialog, in call order; a repeated offer is listed twice.
  QStringList offered;
};

TEST_F(RootViewTest, NoPairingFileShowsThePairingScreenAndTurnsTheLockOff) {
  await(prefs->setBool(QStringLiteral("app_lock_enabled"), true));
  Navigator navigator;
  auto* root = new RootView(context, &navigator, services(std::nullopt));
  navigator.push(root);
  // The gate is still closed here, so the view cannot know yet whether a pairing exists.
  EXPECT_EQ(root->shown(), Shown::loading);
  releasePairingFile();
  ASSERT_TRUE(test::waitUntil([&] { return root->shown() == Shown::pairing; }));
  ASSERT_TRUE(test::waitUntil([&] { return !lock->enabled(); }));
  // No value means the key was removed; a stored false would fail this check.
  EXPECT_EQ(await(prefs->getBool(QStringLiteral("app_lock_enabled"))), std::nullopt);
  EXPECT_EQ(central.starts, 0);
}

TEST_F(RootViewTest, ARestoredPairingKeepsTheSpinnerUntilTheStateHasStarted) {
  Navigator navigator;
  auto* root = new RootView(context, &navigator, services(PairingData{}));
  navigator.push(root);
  releasePairingFile();
  ASSERT_TRUE(test::waitUntil([&] { return central.starts == 1; }));
  // Something that must not happen cannot be polled for, so the loop runs for a while to give a
  // wrong switch of page time to show itself.
  test::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(root->shown(), Shown::loading);  // not the pairing screen, which would ask for a new pairing
  central.setStarted(true);  // local stores loaded; network loads still running
  // Checked without waiting: the view has to switch within the setStarted call itself.
  EXPECT_EQ(root->shown(), Shown::home);
  central.finishStart();
  test::spin(std::chrono::milliseconds(10));
  EXPECT_EQ(root->shown(), Shown::home);
}

TEST_F(RootViewTest, AStartThatFailsBeforeStartingShowsThePairingScreen) {
  Navigator navigator;
  auto* root = new RootView(context, &navigator, services(PairingData{}));
  navigator.push(root);
  releasePairingFile();
  ASSERT_TRUE(test::waitUntil([&] { return central.starts == 1; }));
  // Fails before setStarted(true) was ever called, so a restored pairing alone must not leave the
  // spinner on screen for good.
  central.failStart();
  ASSERT_TRUE(test::waitUntil([&] { return root->shown() == Shown::pairing; }));
}

TEST_F(RootViewTest, ForgettingThePairingClosesEveryPageButTheFirst) {
  await(prefs->setBool(QStringLiteral("app_lock_enabled"), true));
  auto unlocking = lock->load();
  await(std::move(unlocking));
  // The task is kept and not awaited yet, since it can finish only after the verifier has
  // answered. Awaiting it before answer(true) would wait forever. The lock ends up enabled but
  // open.
  auto unlock = lock->unlock();
  verifier.answer(true);
  await(std::move(unlock));
  Navigator navigator;
  auto* root = new RootView(context, &navigator, services(PairingData{}));
  navigator.push(root);
  releasePairingFile();
  ASSERT_TRUE(test::waitUntil([&] { return central.starts == 1; }));
  central.setStarted(true);
  central.finishStart();
  navigator.push(new QWidget());
  navigator.push(new QWidget());
  auto* dialog = new QDialog();
  navigator.openDialog(dialog);
  // The root view and the two plain widgets make three pages; the dialog is counted separately.
  ASSERT_EQ(navigator.depth(), 3);
  ASSERT_EQ(navigator.openDialogs(), 1);

  // Going from started back to not started is how the view learns that the pairing is gone.
  central.setStarted(false);
  ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == 1 && !lock->enabled(); }));
  EXPECT_EQ(navigator.openDialogs(), 0);
  EXPECT_EQ(navigator.currentWidget(), root);
  EXPECT_EQ(root->shown(), Shown::pairing);
}

TEST_F(RootViewTest, UpdateCheckAtStartAndOnceOnUpdateRequired) {
  offer = AvailableUpdate{QStringLiteral("2.1.0"), QStringLiteral("u"), std::nullopt, QStringLiteral("00")};
  Navigator navigator;
  auto* root = new RootView(context, &navigator, services(std::nullopt));
  navigator.push(root);
  // The pairing gate is never opened in this test, so the first check must not depend on the
  // pairing file.
  ASSERT_TRUE(test::waitUntil([&] { return offered.size() == 1; }));
  ASSERT_TRUE(central.updateHook);
  // Three reports lead to a single further check: one at the start plus one here gives the 2
  // expected below. The spin afterwards leaves room for a surplus check to appear.
  central.updateHook();
  central.updateHook();
  central.updateHook();
  ASSERT_TRUE(test::waitUntil([&] { return offered.size() == 2; }));
  test::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(root->updateChecks(), 2);
}

TEST_F(RootViewTest, TheLockCoversThePagesWhichKeepTheirStateAndNoFocus) {
  ThemeController theme;
  await(prefs->setBool(QStringLiteral("app_lock_enabled"), true));
  AppFrame frame(context, services(std::nullopt));
  frame.resize(900, 600);
  frame.show();
  auto* page = new QLineEdit();
  frame.navigator()->push(page);
  page->setText(QStringLiteral("half-written"));
  page->setFocus();
  // The stored preference has no effect until the lock is loaded, so there is no cover yet.
  EXPECT_EQ(frame.lockScreen(), nullptr);

  auto loading = lock->load();
  await(std::move(loading));
  ASSERT_NE(frame.lockScreen(), nullptr);
  EXPECT_FALSE(frame.navigator()->isVisible());
  EXPECT_FALSE(page->hasFocus());
  // Qt does not give focus to a widget inside a hidden parent, so asking again must not let keys
  // reach the page under the cover.
  page->setFocus();
  EXPECT_FALSE(page->hasFocus());
  // The call layer lies above the cover.
  const QObjectList& stack = frame.children();
  // Qt keeps sibling widgets in stacking order, so a higher index is drawn on top.
  EXPECT_GT(stack.indexOf(frame.callLayer()), stack.indexOf(frame.lockScreen()));

  frame.lockScreen()->unlockButton()->click();
  // The answer is meant for a waiting prompt, so the prompt has to be seen first.
  ASSERT_TRUE(test::waitUntil([&] { return verifier.prompts >= 1; }));
  verifier.answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return frame.lockScreen() == nullptr; }));
  EXPECT_TRUE(frame.navigator()->isVisible());
  EXPECT_EQ(page->text(), QStringLiteral("half-written"));
  EXPECT_EQ(frame.navigator()->currentWidget(), page);
}

TEST_F(RootViewTest, ARunningCallShowsOverTheLockAndTheLockComesBackAfterIt) {
  ThemeController theme;
  await(prefs->setBool(QStringLiteral("app_lock_enabled"), true));
  CallState calls;
  GroupCallState groups;
  // Both call objects are declared before the frame and so outlive it.
  context.call = &calls;
  context.groupCall = &groups;
  AppFrame frame(context, services(std::nullopt));
  frame.resize(900, 600);
  frame.show();
  auto loading = lock->load();
  await(std::move(loading));
  ASSERT_NE(frame.lockScreen(), nullptr);

  calls.peer = ZevovoDoze::fromJson({{"id", "u-bob"}, {"username", "bob"}});
  calls.kind = CallKind::audio;
  calls.phase = CallPhase::incomingRinging;
  // The fields are set directly, so the frame learns of the new phase only through this signal.
  emit calls.changed();
  // The card rings over the lock, which stays in place around it.
  EXPECT_EQ(frame.callLayer()->shown(), CallLayer::Shown::incomingCard);
  EXPECT_TRUE(frame.lockScreen()->isVisible());
  calls.phase = CallPhase::connected;
  emit calls.changed();
  EXPECT_EQ(frame.callLayer()->shown(), CallLayer::Shown::overlay);
  EXPECT_FALSE(frame.lockScreen()->isVisible());
  EXPECT_FALSE(frame.navigator()->isVisible());
  // Focus can be demanded only while the window is active, which some test platforms never grant.
  EXPECT_TRUE(frame.callLayer()->view()->hasFocus() || !frame.isActiveWindow());

  calls.phase = CallPhase::idle;
  emit calls.changed();
  EXPECT_EQ(frame.callLayer()->shown(), CallLayer::Shown::nothing);
  // The cover returns without another lock->load(), because the call only hid it and never
  // unlocked anything.
  EXPECT_TRUE(frame.lockScreen()->isVisible());
  EXPECT_FALSE(frame.navigator()->isVisible()) << "still locked";
}

// The windows of the app that are on screen besides `frame`.
QList<QWidget*> otherVisibleWindows(const QWidget& frame) {
  QList<QWidget*> shown;
  // Qt lists hidden top-level widgets too, hence the visibility test.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != &frame && w->isVisible()) shown.append(w);
  }
  return shown;
}

TEST_F(RootViewTest, NoDialogShowsOverTheLockAndThoseOpenedMeanwhileShowOnceUnlocked) {
  ThemeController theme;
  await(prefs->setBool(QStringLiteral("app_lock_enabled"), true));
  offer = AvailableUpdate{QStringLiteral("2.1.0"), QStringLiteral("http://127.0.0.1:1/x.exe"), std::nullopt,
                          QString(64, QLatin1Char('0'))};
  UpdateSettings settings;
  settings.updateDir = test::testRoot() + QStringLiteral("/update");
  // Lives outside the frame because the dialog works with a pointer to it until it closes.
  UpdateChecker checker(settings);
  RootServices s = services(std::nullopt);
  bool offerShown = false;
  // Not a coroutine itself: it sets the flag and hands on the task of showUpdateDialog, so its
  // reference captures are used only during the call.
  s.showUpdateDialog = [&checker, &offerShown](QPointer<Navigator> navigator, AvailableUpdate update) {
    offerShown = true;
    return showUpdateDialog(navigator, &checker, std::move(update));
  };
  AppFrame frame(context, std::move(s));
  frame.resize(900, 600);
  frame.show();
  ASSERT_TRUE(test::waitUntil([&] { return offerShown; }));  // the update offer, opened before the lock came on
  // The task stays pending while the notice is open and is awaited at the end of the test.
  auto notice = showNoticeDialog(frame.rootView(), QStringLiteral("Couldn't save"), QStringLiteral("Try again."));
  ASSERT_TRUE(test::waitUntil([&] { return otherVisibleWindows(frame).size() == 2; }));

  auto loading = lock->load();
  await(std::move(loading));
  ASSERT_NE(frame.lockScreen(), nullptr);
  // The two windows are hidden rather than closed, since both are expected back after unlocking.
  EXPECT_TRUE(otherVisibleWindows(frame).isEmpty());
  // One more opened while locked.
  auto later = showNoticeDialog(frame.rootView(), QStringLiteral("Offline"), QStringLiteral("Later."));
  test::spin(std::chrono::milliseconds(10));
  EXPECT_TRUE(otherVisibleWindows(frame).isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The cover's button takes a real click: no modal dialog blocks the window.
  QTest::mouseClick(frame.lockScreen()->unlockButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return verifier.prompts == 1; }));
  verifier.answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return frame.lockScreen() == nullptr; }));
  const QList<QWidget*> shown = otherVisibleWindows(frame);
  // The update offer, the first notice and the one opened while locked. The search for updateYes
  // proves that the offer is among them.
  ASSERT_EQ(shown.size(), 3);
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](QWidget* w) {
    return w->findChild<QPushButton*>(QStringLiteral("updateYes")) != nullptr;
  }));

  // Closing the dialogs lets both notice tasks finish; without this the two awaits would never
  // return.
  frame.navigator()->popToFirst();
  await(std::move(notice));
  await(std::move(later));
  EXPECT_TRUE(test::waitUntil([&] { return otherVisibleWindows(frame).isEmpty(); }));
}

}  // namespace
}  // namespace bw
