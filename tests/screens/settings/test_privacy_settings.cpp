/*
 * Drives the privacy pane through simulated clicks and direct state changes, and compares its
 * switches with what the service double recorded and now holds. Each test calls start() and then
 * open(); where timing or failure matters it scripts one answer of the double before the click
 * that asks for it. A scripted "hold" keeps an answer back until control("release"), so a test can
 * look at the screen between request and answer. Expected changes are polled with waitUntil,
 * because they arrive through the event loop; things that must not happen are checked after a
 * short spin.
 */
#include <QPushButton>

#include "app/l10n/tr.h"
#include "app/screens/settings/privacy_settings_screen.h"
#include "tests/screens/settings/settings_fixture.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of it; the pointer is never used again, hence the attribute.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

using Setting = PrivacySettingsScreen::Setting;
using Section = HomeShell::Section;

class PrivacySettingsTest : public test::SettingsTest {
 protected:
  PrivacySettingsScreen* open() { return openSection<PrivacySettingsScreen>(Section::privacy); }
};

TEST_F(PrivacySettingsTest, MissingFieldsShowTheDefaultsAndTheSwitchesWaitForTheProfile) {
  // The user record carries no privacy field at all, so whatever the switches show has to come
  // from the defaults.
  service().seed({{"users", {{"u-me", {{"id", "u-me"}, {"phone", "+381600000001"}, {"isDeleted", false}}}}}});
  start();
  PrivacySettingsScreen* pane = open();
  struct Case {
    Setting setting;
    bool shown;
  };
  // The photo switch is the one that starts off. Read receipts and the app lock are left out
  // because they do not come from the profile: the tests below drive them through the state and
  // the verifier.
  const Case cases[] = {{Setting::discoverable, true},
                        {Setting::lastSeen, true},
                        {Setting::profilePhoto, false},
                        {Setting::restrictCalls, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(pane->switchRow(c.setting)->isOn(), c.shown) << static_cast<int>(c.setting);
    EXPECT_TRUE(pane->switchRow(c.setting)->isEnabled());
  }
  // Before the profile is known: the same values, and nothing to press.
  state->me.reset();
  // Changing the field tells nobody by itself; the pane learns of it through this call.
  state->notifyListeners();
  ASSERT_TRUE(test::waitUntil([&] { return !pane->switchRow(Setting::discoverable)->isEnabled(); }));
  for (const Case& c : cases) {
    EXPECT_EQ(pane->switchRow(c.setting)->isOn(), c.shown) << static_cast<int>(c.setting);
    EXPECT_FALSE(pane->switchRow(c.setting)->isEnabled());
  }
  QTest::mouseClick(pane->switchRow(Setting::lastSeen), Qt::LeftButton);
  // A request that must not be sent cannot be waited for, so a wrongly sent one gets 100 ms to
  // show up in the record.
  test::spin(100ms);
  EXPECT_TRUE(service().requestsTo("PUT", "/auth/me/show-last-seen").empty());
}

TEST_F(PrivacySettingsTest, ASwitchMovesOnlyOnceTheServiceAnswered) {
  start();
  PrivacySettingsScreen* pane = open();
  SwitchRow* row = pane->switchRow(Setting::discoverable);
  ASSERT_TRUE(row->isOn());
  // "pass" lets the service carry out the change and "hold" keeps only its answer back. That opens
  // the gap this test needs: the service already has the new value while the app does not know it
  // yet.
  service().scriptOne(QStringLiteral("PUT /auth/me/discoverable"), {{"pass", true}, {"hold", true}});
  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return service().requestsTo("PUT", "/auth/me/discoverable").size() == 1; }));
  EXPECT_EQ(service().requestsTo("PUT", "/auth/me/discoverable")[0]["json"], Json({{"discoverable", false}}));
  // The service has switched to false while the row below must still show on. A row that moved on
  // the click, or on sending, would fail there.
  EXPECT_FALSE(serviceMe()["discoverable"].get<bool>());
  test::spin(100ms);
  EXPECT_TRUE(row->isOn()) << "the switch moved before the answer";
  service().control(QStringLiteral("release"));
  ASSERT_TRUE(test::waitUntil([&] { return !row->isOn(); }));
  // The stored profile has to follow as well, not just the widget, or the next rebuild from the
  // state would bring the old value back.
  EXPECT_FALSE(state->me->discoverable().value());
}

// Without the profile's changes in a row, the late answer to the first change (still holding the
// old "last seen") would be stored after the second one.
TEST_F(PrivacySettingsTest, TwoQuickChangesEndOnWhatTheServiceHolds) {
  start();
  PrivacySettingsScreen* pane = open();
  // Just the first change is held; the "last seen" request is not scripted and gets its ordinary
  // answer.
  service().scriptOne(QStringLiteral("PUT /auth/me/discoverable"), {{"pass", true}, {"hold", true}});
  QTest::mouseClick(pane->switchRow(Setting::discoverable), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return service().requestsTo("PUT", "/auth/me/discoverable").size() == 1; }));
  QTest::mouseClick(pane->switchRow(Setting::lastSeen), Qt::LeftButton);
  test::spin(200ms);
  EXPECT_TRUE(service().requestsTo("PUT", "/auth/me/show-last-seen").empty()) << "the second change did not wait";
  EXPECT_TRUE(pane->switchRow(Setting::lastSeen)->isEnabled()) << "no switch is disabled while a change waits";
  service().control(QStringLiteral("release"));
  // The waiting change goes out by itself once the first is answered, with no further click.
  ASSERT_TRUE(test::waitUntil([&] { return service().requestsTo("PUT", "/auth/me/show-last-seen").size() == 1; }));
  ASSERT_TRUE(test::waitUntil([&] { return !pane->switchRow(Setting::lastSeen)->isOn(); }));
  // Leaves time for a late answer to overwrite the switches before they are compared with the
  // service.
  test::spin(100ms);
  const Json held = serviceMe();
  EXPECT_EQ(pane->switchRow(Setting::discoverable)->isOn(), held["discoverable"].get<bool>());
  EXPECT_EQ(pane->switchRow(Setting::lastSeen)->isOn(), held["showLastSeen"].get<bool>());
}

TEST_F(PrivacySettingsTest, ARefusalIsReportedAndTheSwitchStays) {
  start();
  PrivacySettingsScreen* pane = open();
  // There is no "pass" here, so the double answers with the error itself. Its text has to reach
  // the user inside the notice, under the app's own translated title.
  service().scriptOne(QStringLiteral("PUT /auth/me/avatar-visibility"), {{"status", 500}, {"json", {{"error", "Storage down"}}}});
  QTest::mouseClick(pane->switchRow(Setting::profilePhoto), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return currentNotice(pane) != nullptr; }));
  EXPECT_EQ(noticeTitle(pane), l10n().privacyChangeFailed());
  EXPECT_TRUE(noticeMessage(pane).contains(QStringLiteral("Storage down"))) << noticeMessage(pane).toStdString();
  EXPECT_FALSE(pane->switchRow(Setting::profilePhoto)->isOn());
  closeNotice(pane);
}

TEST_F(PrivacySettingsTest, ReadReceiptsFollowTheStateAndWaitForTheRelay) {
  start();
  PrivacySettingsScreen* pane = open();
  SwitchRow* row = pane->switchRow(Setting::readReceipts);
  EXPECT_TRUE(row->isEnabled());
  // Compared with the state and not with a fixed value, so the test does not depend on the
  // default.
  EXPECT_EQ(row->isOn(), state->readReceiptsEnabled);
  state->connected = false;
  state->notifyListeners();
  ASSERT_TRUE(test::waitUntil([&] { return !row->isEnabled(); }));
  state->connected = true;
  state->notifyListeners();
  ASSERT_TRUE(test::waitUntil([&] { return row->isEnabled(); }));
}

TEST_F(PrivacySettingsTest, TheAppLockAsksThePlatformAndMovesOnlyWhenApplied) {
  start();
  PrivacySettingsScreen* pane = open();
  SwitchRow* row = pane->switchRow(Setting::appLock);
  const AppLocalizations& t = l10n();
  // Without a verifier on this computer.
  verifier.available = false;
  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return currentNotice(pane) != nullptr; }));
  EXPECT_EQ(noticeTitle(pane), t.privacyHelloMissing());
  // The missing verifier has to be noticed before anything is asked, so the count of prompts is
  // still zero.
  EXPECT_EQ(verifier.prompts, 0);
  EXPECT_FALSE(row->isOn());
  closeNotice(pane);
  // The user does not confirm.
  verifier.available = true;
  QTest::mouseClick(row, Qt::LeftButton);
  // A prompt stays open until answer() is called, which lets the test play the user and look at
  // the row in between.
  ASSERT_TRUE(test::waitUntil([&] { return verifier.prompts == 1; }));
  verifier.answer(false);
  ASSERT_TRUE(test::waitUntil([&] { return currentNotice(pane) != nullptr; }));
  EXPECT_EQ(noticeTitle(pane), t.privacyLockStillOff());
  EXPECT_FALSE(row->isOn());
  closeNotice(pane);
  // Confirmed: on, and only then.
  QTest::mouseClick(row, Qt::LeftButton);
  // The counter runs on through the test: 1 was the refused prompt, 2 is this one.
  ASSERT_TRUE(test::waitUntil([&] { return verifier.prompts == 2; }));
  EXPECT_FALSE(row->isOn());
  verifier.answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return row->isOn(); }));
  EXPECT_TRUE(appLock->enabled());
  // Off needs no confirmation.
  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return !row->isOn(); }));
  // Still 2, so switching off went through without a third prompt.
  EXPECT_EQ(verifier.prompts, 2);
  EXPECT_EQ(currentNotice(pane), nullptr);
}

TEST_F(PrivacySettingsTest, ACachedBlockedListShowsAtOnceAndUnblockingTheLastEmptiesIt) {
  service().seed({{"blocked", {{"u-me", {"u-bob"}}}}});
  start();
  ZevovoDoze::Fields bob;
  bob.id = QStringLiteral("u-bob");
  bob.username = QStringLiteral("bob");
  bob.phone = QStringLiteral("+381600000002");
  // Put straight into the state, so the page has a list to show before the service has answered
  // anything.
  state->blockedUsers = std::vector<ZevovoDoze>{ZevovoDoze(bob)};
  PrivacySettingsScreen* pane = open();
  // Earlier steps may already have loaded the list, so the page's own load is counted from here.
  const std::size_t loadsBefore = service().requestsTo("GET", "/users/blocked").size();
  // With the answer held, whatever the page shows first can only come from the cached list.
  service().scriptOne(QStringLiteral("GET /users/blocked"), {{"pass", true}, {"hold", true}});
  QTest::mouseClick(pane->blockedRow(), Qt::LeftButton);
  BlockedUsersScreen* page = nullptr;
  // The assignment inside the condition keeps the page that was found for the steps below.
  ASSERT_TRUE(test::waitUntil([&] { return (page = home->findChild<BlockedUsersScreen*>()) != nullptr; }));
  EXPECT_FALSE(page->showsProgress());
  ASSERT_NE(page->unblockButton(QStringLiteral("u-bob")), nullptr) << "the cached list is not shown";
  service().control(QStringLiteral("release"));
  ASSERT_TRUE(test::waitUntil([&] { return service().requestsTo("GET", "/users/blocked").size() == loadsBefore + 1; }));

  // A refused unblock keeps the row.
  service().scriptOne(QStringLiteral("DELETE /users/u-bob/block"), {{"status", 500}, {"json", {{"error", "Nope"}}}});
  QTest::mouseClick(page->unblockButton(QStringLiteral("u-bob")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return currentNotice(page) != nullptr; }));
  EXPECT_EQ(noticeTitle(page), l10n().privacyUnblockFailed());
  closeNotice(page);
  EXPECT_NE(page->unblockButton(QStringLiteral("u-bob")), nullptr);

  QTest::mouseClick(page->unblockButton(QStringLiteral("u-bob")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return page->message() == l10n().privacyNoBlocked(); }));
  // One refused and one accepted request; the refusal was not retried behind the user's back.
  EXPECT_EQ(service().requestsTo("DELETE", "/users/u-bob/block").size(), 2u);
  EXPECT_TRUE(service().world()["blocked"]["u-me"].empty());
  // The list has to be present and empty. An absent one would be a different state, that of a list
  // not cached.
  EXPECT_TRUE(state->blockedUsers && state->blockedUsers->empty());
}

TEST_F(PrivacySettingsTest, AFailedLoadWithoutACachedListSaysSo) {
  start();
  PrivacySettingsScreen* pane = open();
  // No list was put into the state here, so the page has nothing to fall back on and must show the
  // failure with the service's reason.
  service().scriptOne(QStringLiteral("GET /users/blocked"), {{"status", 500}, {"json", {{"error", "Down"}}}});
  QTest::mouseClick(pane->blockedRow(), Qt::LeftButton);
  BlockedUsersScreen* page = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (page = home->findChild<BlockedUsersScreen*>()) != nullptr; }));
  ASSERT_TRUE(test::waitUntil([&] { return page->message().startsWith(l10n().privacyCouldNotLoad()); }));
  EXPECT_TRUE(page->message().contains(QStringLiteral("Down")));
}

}  // namespace
}  // namespace bw
