/*
 * Covers the backup pane and the linked computer pane, from their pure text and icon rules to
 * complete flows against the service double. The rule tests call static functions with tables of
 * inputs and need no window. The flow tests seed or script the service, open the pane, answer its
 * dialogs and compare the rows with the recorded requests. A scripted answer serves one request,
 * so it has to be set right before the action meant to receive it.
 */
#include <QFile>
#include <QHostInfo>

#include "app/l10n/tr.h"
#include "app/screens/pairing/pairing_screen.h"
#include "app/screens/settings/backup_settings_screen.h"
#include "tests/screens/settings/settings_fixture.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// Held only so that the registration runs before the tests; GoogleTest owns the environment.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

using Section = HomeShell::Section;
using Look = LinkedComputerScreen::ConnectionLook;
using ConnectionIcon = LinkedComputerScreen::ConnectionIcon;

class BackupSettingsTest : public test::SettingsTest {};

TEST(BackupSizeText, KilobytesBelowAMegabyteAndOneDecimalFromIt) {
  // The unit is chosen from the exact byte count, before rounding. 1048575 bytes are one short of
  // a megabyte and round to 1024 KB, while one byte more gives 1.0 MB. 1000 bytes are 0.98 KB and
  // round up to 1; 5767168 / 1048576 is exactly 5.5.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 KB"}, {1000, "1 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {5767168, "5.5 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(BackupSettingsScreen::sizeText(bytes), QString::fromLatin1(text)) << bytes;
}

TEST_F(BackupSettingsTest, ASavedBackupShowsItsSizeAndDeletingItAsksFirst) {
  service().seed({{"backup", {{"exists", true}, {"sizeBytes", 1048576}, {"updatedAt", "2026-03-01T10:00:00.000Z"}}}});
  start();
  auto* pane = openSection<BackupSettingsScreen>(Section::backup);
  ASSERT_TRUE(test::waitUntil([&] { return pane->statusRow()->title() == l10n().backupSaved(); }));
  EXPECT_TRUE(pane->statusRow()->subtitle().startsWith(l10n().backupLast()));
  // Only the start and the end are compared, since the time between them depends on how it is
  // formatted.
  EXPECT_TRUE(pane->statusRow()->subtitle().endsWith(QStringLiteral("\nSize: 1.0 MB")));
  ASSERT_TRUE(pane->deleteRow()->isVisible());

  // Cancelled: nothing goes out.
  QTest::mouseClick(pane->deleteRow(), Qt::LeftButton);
  ASSERT_TRUE(pressDialogButton("noticeCancel"));
  test::spin(100ms);
  EXPECT_TRUE(service().requestsTo("DELETE", "/backup").empty());

  // Refused: the row stays.
  service().scriptOne(QStringLiteral("DELETE /backup"), {{"status", 500}, {"json", {{"error", "Busy"}}}});
  // This attempt uses up the scripted 500, so the next one gets the service's normal answer.
  QTest::mouseClick(pane->deleteRow(), Qt::LeftButton);
  ASSERT_TRUE(pressDialogButton("noticeConfirm"));
  ASSERT_TRUE(test::waitUntil([&] { return currentNotice(pane) != nullptr; }));
  EXPECT_EQ(noticeTitle(pane), l10n().backupDeleteFailed());
  closeNotice(pane);
  EXPECT_TRUE(pane->deleteRow()->isVisible());
  // A row left busy or hidden after the refusal would make the third attempt below impossible.
  EXPECT_FALSE(pane->deleteRow()->busy());

  QTest::mouseClick(pane->deleteRow(), Qt::LeftButton);
  ASSERT_TRUE(pressDialogButton("noticeConfirm"));
  ASSERT_TRUE(test::waitUntil([&] { return pane->statusRow()->title() == l10n().backupNone(); }));
  const Json deletes = service().requestsTo("DELETE", "/backup");
  // Two requests for three attempts: the cancelled one sent none, the refused one is at index 0
  // and the successful one at index 1.
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[1]["host"], "media");
  EXPECT_FALSE(pane->deleteRow()->isVisible());
  EXPECT_EQ(pane->statusRow()->subtitle(), l10n().backupNoneHint());
}

TEST_F(BackupSettingsTest, ABackupWithoutDetailsAndAFailedFirstLoad) {
  service().seed({{"backup", {{"exists", true}}}});
  start();
  // Cleared after start(), so that nothing loaded earlier can fill the pane. The failure is
  // scripted after start() too, so that start() can't use it up.
  state->backupStatus.reset();
  service().scriptOne(QStringLiteral("GET /backup/status"), {{"status", 500}, {"json", {{"error", "Down"}}}});
  auto* pane = openSection<BackupSettingsScreen>(Section::backup);
  ASSERT_TRUE(test::waitUntil([&] { return pane->message().startsWith(l10n().backupCouldNotLoad()); }));
  // The service's own error text must reach the user at the end of the message.
  EXPECT_TRUE(pane->message().endsWith(QStringLiteral("Down")));
  // Opened again, the load works: neither size nor time, so no subtitle.
  QTest::mouseClick(home->railItem(Section::linked), Qt::LeftButton);
  QTest::mouseClick(home->railItem(Section::backup), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] {
    // The pane is looked up again in each poll and may be null, because switching sections can
    // replace it and leave the old pointer invalid.
    pane = home->findChild<BackupSettingsScreen*>();
    return pane && pane->showsList() && pane->statusRow()->title() == l10n().backupSaved();
  }));
  EXPECT_EQ(pane->statusRow()->subtitle(), QString());
}

TEST(LinkedComputerLook, TheConnectionRowFollowsTheRelayThePhoneAndTheKeys) {
  const QString connected = QStringLiteral("Connected");
  const QString offline = QStringLiteral("Connected - your phone is offline");
  const QString none = QStringLiteral("No connection to Brindlewik");
  struct Case {
    bool connected;
    bool ownKeys;
    std::optional<bool> phoneOnline;
    ConnectionIcon icon;
    bool green;
    QString title;
  };
  // The table fixes which input wins. Without a connection the other two don't matter. With own
  // keys an offline phone takes away the green but keeps the cloud icon, as the computer doesn't
  // need the phone; without them the icon changes too. An unknown phone state counts as online, so
  // no warning shows before anything is known.
  const Case cases[] = {
      {false, true, true, ConnectionIcon::cloudOff, false, none},
      {false, false, false, ConnectionIcon::cloudOff, false, none},
      {true, true, std::nullopt, ConnectionIcon::cloudDone, true, connected},
      {true, true, false, ConnectionIcon::cloudDone, false, offline},
      {true, false, false, ConnectionIcon::phoneLinkOff, false, offline},
      {true, false, true, ConnectionIcon::phone, true, connected},
      {true, false, std::nullopt, ConnectionIcon::phone, true, connected},
  };
  for (const Case& c : cases) {
    const Look look = LinkedComputerScreen::connectionLook(c.connected, c.ownKeys, c.phoneOnline);
    EXPECT_EQ(look.icon, c.icon) << c.connected << c.ownKeys;
    EXPECT_EQ(look.green, c.green) << c.connected << c.ownKeys;
    EXPECT_EQ(look.title, c.title) << c.connected << c.ownKeys;
    // The subtitle depends on the keys alone, even in the rows without a connection.
    EXPECT_EQ(look.subtitle.startsWith(QStringLiteral("This computer has its own")), c.ownKeys);
  }
}

TEST_F(BackupSettingsTest, TheLinkedComputerPaneFollowsTheState) {
  start();
  // With no name in the state, the pane falls back to the host name of the machine.
  state->computerName.reset();
  auto* pane = openSection<LinkedComputerScreen>(Section::linked);
  EXPECT_EQ(pane->computerRow()->title(), QHostInfo::localHostName());
  EXPECT_EQ(pane->connectionRow()->title(), QStringLiteral("Connected"));
  EXPECT_FALSE(pane->linkAgainRow()->isVisible()) << "this computer has its own keys";
  state->computerName = QStringLiteral("Desk");
  state->connected = false;
  // Plain assignments go unnoticed by the pane. One notification after both changes is enough, so
  // the name arriving means the connection row is up to date as well.
  state->notifyListeners();
  ASSERT_TRUE(test::waitUntil([&] { return pane->computerRow()->title() == QStringLiteral("Desk"); }));
  EXPECT_EQ(pane->connectionRow()->title(), QStringLiteral("No connection to Brindlewik"));
}

// Unlinking forgets the pairing however the service answers; one it never confirmed is reported on
// the pairing screen. The held case has a short bound: the request is held, so nothing races it.
TEST_F(BackupSettingsTest, UnlinkingAsksThenForgetsThePairing) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held past the bound" : "answered");
    // Clears the requests of the round before, so the counts below hold for one round.
    service().reset();
    DedaroRarodOptions options = optionsFor(service().apiHost());
    // Shortens the wait for the service's answer, so the held round gives up after 300 ms instead
    // of the usual limit.
    if (held) options.unpairTimeout = 300ms;
    state = std::make_unique<DedaroRarod>(options);
    test::await(state->start(pairing("pc-1", true)), 20s);
    waitConnected();
    if (held) service().scriptOne(QStringLiteral("DELETE /pairing/devices/self"), {{"pass", true}, {"hold", true}});
    auto* pane = openSection<LinkedComputerScreen>(Section::linked);
    QTest::mouseClick(pane->unlinkRow(), Qt::LeftButton);
    // Cancelling first shows that the dialog alone sends nothing, and it leaves the scripted hold
    // in place for the confirmed attempt.
    ASSERT_TRUE(pressDialogButton("noticeCancel"));
    test::spin(100ms);
    EXPECT_TRUE(service().requestsTo("DELETE", "/pairing/devices/self").empty());
    QTest::mouseClick(pane->unlinkRow(), Qt::LeftButton);
    ASSERT_TRUE(pressDialogButton("noticeConfirm"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->started(); }, 15s));
    // One request in both rounds: running into the time limit must not lead to a second try.
    EXPECT_EQ(service().requestsTo("DELETE", "/pairing/devices/self").size(), 1u);
    EXPECT_FALSE(QFile::exists(state->pairingStore.path()));
    PairingScreen pairingScreen(views.get(), PairingScreenServices::real(service().apiHost()));
    // The notice must be empty when the service answered and present when it didn't, so a warning
    // shown every time would fail the first round.
    EXPECT_EQ(pairingScreen.unlinkNoticeText().isEmpty(), !held);
    if (held) EXPECT_TRUE(pairingScreen.unlinkNoticeText().contains(QStringLiteral("on your phone too")));
    // Lets go of the held request before the objects that sent it are torn down.
    service().control(QStringLiteral("release"));
    // The window goes before the state, since its panes listen to that state. The next round
    // builds its own.
    navigator.reset();
    views.reset();
    state.reset();
  }
}

}  // namespace
}  // namespace bw
