// Not checks: the pictures of every settings pane and page for docs/screenshots, written when
// BW_SCREENSHOT_DIR is set (under xvfb-run with QT_QPA_PLATFORM=xcb for the desktop's fonts).
#include "app/screens/settings/about_screen.h"
#include "app/services/core/detached.h"
#include "app/screens/settings/account_settings_screen.h"
#include "app/screens/settings/appearance_settings_screen.h"
#include "app/screens/settings/background_picker_screen.h"
#include "app/screens/settings/backup_settings_screen.h"
#include "app/screens/settings/licences.h"
#include "app/screens/settings/privacy_settings_screen.h"
#include "tests/screens/settings/settings_fixture.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

using Section = HomeShell::Section;

// Shares one output folder and one set of fixed data between both tests. The pictures depend on
// what SetUp puts in place before start(), so new sample data belongs there.
class SettingsScreenshots : public test::SettingsTest {
 protected:
  // GTEST_SKIP returns from here at once, so without a folder the base SetUp never runs and no
  // window is built.
  void SetUp() override {
    dir = QString::fromLocal8Bit(qgetenv("BW_SCREENSHOT_DIR"));
    if (dir.isEmpty()) GTEST_SKIP();
    SettingsTest::SetUp();
    // Sample data for the backup pane and the blocked list; 5767168 bytes are 5.5 times 1048576.
    service().seed({{"backup", {{"exists", true}, {"sizeBytes", 5767168}, {"updatedAt", "2026-03-01T10:00:00.000Z"}}},
                    {"blocked", {{"u-me", {"u-bob", "u-ann"}}}}});
    // Two invented microphones keep the machine's own devices out of the pictures. The last
    // function captures this fixture, so TearDown has to take the sources back before the fixture
    // goes away.
    MicDevice::setSourcesForTests({[] {
                                     return std::vector<AudioInputDevice>{{QStringLiteral("mic-1"), QStringLiteral("Built-in microphone")},
                                                                          {QStringLiteral("mic-2"), QStringLiteral("USB headset")}};
                                   },
                                   [] { return std::optional<QString>(); },
                                   [this]() -> PreferenceStore& { return *prefs; }});
    LicenceRegistry::instance().setFolder(QStringLiteral(BW_LICENCES_DIR));
    start();
  }
  // Also runs after a skip. The check on the folder keeps the base TearDown from undoing a SetUp
  // that did not happen.
  void TearDown() override {
    MicDevice::resetSourcesForTests();
    if (!dir.isEmpty()) SettingsTest::TearDown();
  }
  // Saves the whole window under the given name, whose ending also selects the image format.
  void shoot(const QString& name) {
    test::spin(300ms);
    // Spinning the event loop by hand does not deliver deferred deletions, so pages already closed
    // could still be in the picture without this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    navigator->repaint();
    EXPECT_TRUE(navigator->grab().save(dir + QLatin1Char('/') + name));
  }
  QString dir;
};

TEST_F(SettingsScreenshots, EveryPaneInBothThemes) {
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    theme.applyNow(mode);
    const QString suffix = mode == ThemeMode::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png");
    openSection<AccountSettingsScreen>(Section::account, {1100, 720});
    // Has to be in place before the about item is clicked further down. It is set again in each
    // pass, because each pass opens its own shell.
    home->aboutServices = [] {
      AboutServices s = AboutServices::real();
      s.payPalUrl = QStringLiteral("https://paypal.example/maker");
      s.donationUrl = QStringLiteral("https://donate.example/donation?api_key=00000000-0000-0000-0000-000000000000");
      return s;
    };
    shoot(QStringLiteral("settings_account") + suffix);
    const std::pair<Section, const char*> panes[] = {{Section::appearance, "settings_appearance"},
                                                     {Section::privacy, "settings_privacy"},
                                                     {Section::backup, "settings_backup"},
                                                     {Section::linked, "settings_linked"},
                                                     {Section::about, "settings_about"}};
    for (const auto& [section, name] : panes) {
      // The other panes are reached in the same window through the rail, as a user would.
      QTest::mouseClick(home->railItem(section), Qt::LeftButton);
      shoot(QString::fromLatin1(name) + suffix);
    }
    // Lets go of the window so that the next pass builds everything anew under the other theme.
    navigator.reset();
    views.reset();
  }
}

TEST_F(SettingsScreenshots, ThePagesOverThePanes) {
  theme.applyNow(ThemeMode::light);
  auto* privacy = openSection<PrivacySettingsScreen>(Section::privacy, {1100, 720});
  QTest::mouseClick(privacy->blockedRow(), Qt::LeftButton);
  // The page can exist before its list does. Waiting for a list with entries keeps a loading page
  // out of the picture.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* page = home->findChild<BlockedUsersScreen*>();
    return page && page->users() && !page->users()->empty();
  }));
  shoot(QStringLiteral("settings_blocked_users.png"));

  QTest::mouseClick(home->railItem(Section::about), Qt::LeftButton);
  test::spin(100ms);
  auto* about = home->findChild<AboutScreen*>();
  ASSERT_NE(about, nullptr);
  QTest::mouseClick(about->licencesRow(), Qt::LeftButton);
  shoot(QStringLiteral("settings_licences.png"));
  auto* licences = home->findChild<LicensesScreen*>();
  ASSERT_NE(licences, nullptr);
  QTest::mouseClick(licences->allRow(), Qt::LeftButton);
  shoot(QStringLiteral("settings_all_licences.png"));

  // Leaving the about section and coming back gives a pane without the licence pages on top; the
  // pointer is then looked up again instead of reused.
  QTest::mouseClick(home->railItem(Section::linked), Qt::LeftButton);
  QTest::mouseClick(home->railItem(Section::about), Qt::LeftButton);
  test::spin(100ms);
  about = home->findChild<AboutScreen*>();
  ASSERT_NE(about, nullptr);
  QTest::mouseClick(about->supportRow(), Qt::LeftButton);
  shoot(QStringLiteral("settings_support.png"));

  QTest::mouseClick(home->railItem(Section::account), Qt::LeftButton);
  test::spin(100ms);
  auto* account = home->findChild<AccountSettingsScreen*>();
  ASSERT_NE(account, nullptr);
  QTest::mouseClick(account->qrRow(), Qt::LeftButton);
  test::spin(300ms);
  // The dialog is a window of its own, which a grab of the navigator does not include. It is found
  // by its object name, saved separately and then closed, so it is out of the way of the picker.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QStringLiteral("accountQrDialog") && w->isVisible()) {
      EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/settings_qr_dialog.png")));
      qobject_cast<QDialog*>(w)->accept();
    }
  }

  // The picker over the account pane, as a chat page opens it.
  std::optional<ChatBackground> current = PresetChatBackground{*ChatBackgroundPresets::byId(QStringLiteral("ocean"))};
  // Not awaited, since the picker has to stay open for both pictures. The second one shows the
  // same open picker after the theme has changed under it.
  detached(ChatBackgroundPickerScreen::open(account, current, {}, l10n().chatBackgroundNote()));
  shoot(QStringLiteral("background_picker_light.png"));
  theme.applyNow(ThemeMode::dark);
  shoot(QStringLiteral("background_picker_dark.png"));
}

}  // namespace
}  // namespace bw
