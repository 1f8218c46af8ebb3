/*
 * Checks the appearance pane's four choices, which are theme, language, tray behaviour and
 * microphone, by clicking rows and comparing the marks with the stored values. The microphone list
 * and its preference store are replaced by fixture members, so the result doesn't depend on the
 * hardware of the machine. The fixture starts the state in SetUp, and a test fills the device list
 * and the stored microphone before open(), which loads them into the pane.
 */
#include "app/l10n/tr.h"
#include "app/screens/settings/appearance_settings_screen.h"
#include "tests/screens/settings/settings_fixture.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// Held only so that the registration runs before the tests; GoogleTest owns the environment.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

using Section = HomeShell::Section;

class AppearanceSettingsTest : public test::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    micPrefs = test::freshPreferences();
    // The lambdas read the members when called, not now, so a test can still fill devices after
    // SetUp. The store is handed out by reference and has to exist before anyone asks for it.
    MicDevice::setSourcesForTests({[this] { return devices; }, [] { return std::optional<QString>(); },
                                   [this]() -> PreferenceStore& { return *micPrefs; }});
    start();
  }
  void TearDown() override {
    SettingsTest::TearDown();
    // The sources hold a pointer to this fixture, so they must be taken back before it is
    // destroyed.
    MicDevice::resetSourcesForTests();
  }
  AppearanceSettingsScreen* open() {
    auto* pane = openSection<AppearanceSettingsScreen>(Section::appearance);
    // The microphones load separately from the pane, and their rows can be relied on only after
    // this wait.
    EXPECT_TRUE(test::waitUntil([&] { return pane->micsLoaded(); }));
    return pane;
  }
  std::vector<AudioInputDevice> devices;
  std::unique_ptr<PreferenceStore> micPrefs;
};

TEST_F(AppearanceSettingsTest, AFreshInstallationMarksTheDefaults) {
  AppearanceSettingsScreen* pane = open();
  // Comparing each row with "system" checks the one mark and the absence of the others in the same
  // pass.
  for (const char* mode : {"system", "dark", "light"}) {
    EXPECT_EQ(pane->themeRow(QString::fromLatin1(mode))->marked(), std::string(mode) == "system") << mode;
  }
  for (const char* code : {"system", "en", "sr", "sr_cyrl"}) {
    EXPECT_EQ(pane->languageRow(QString::fromLatin1(code))->marked(), std::string(code) == "system") << code;
  }
  // An empty id stands for the row that follows the Windows default microphone.
  EXPECT_TRUE(pane->micRow({})->marked());
  EXPECT_FALSE(pane->trayRow()->isOn());
  EXPECT_EQ(pane->trayRow()->subtitle(), QStringLiteral("X quits Brindlewik."));

  // Keeping the program running: the subtitle follows the stored choice.
  QTest::mouseClick(pane->trayRow(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane->trayRow()->isOn(); }));
  EXPECT_TRUE(pane->trayRow()->subtitle().startsWith(QStringLiteral("X hides Brindlewik next to the clock")));
  // Read back from the store, so a row that merely looks switched on wouldn't pass.
  EXPECT_EQ(test::await(prefs->getBool(QStringLiteral("close_to_tray"))), std::optional<bool>(true));

  // A theme is marked once the state has it.
  QTest::mouseClick(pane->themeRow(QStringLiteral("dark")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane->themeRow(QStringLiteral("dark"))->marked(); }));
  EXPECT_FALSE(pane->themeRow(QStringLiteral("system"))->marked());
  EXPECT_EQ(appearance->themeMode(), ThemeMode::dark);
}

TEST_F(AppearanceSettingsTest, CyrillicTurnsThePaneAtOnceButNotTheLanguageNames) {
  AppearanceSettingsScreen* pane = open();
  QTest::mouseClick(pane->languageRow(QStringLiteral("sr_cyrl")), Qt::LeftButton);
  // The new title shows that the pane has been translated, so the texts below are read without
  // further waiting.
  ASSERT_TRUE(test::waitUntil([&] { return pane->title() == QStringLiteral("Изглед"); }));
  EXPECT_TRUE(pane->languageRow(QStringLiteral("sr_cyrl"))->marked());
  EXPECT_EQ(pane->themeRow(QStringLiteral("dark"))->title(), QStringLiteral("Тамна"));
  EXPECT_EQ(pane->languageRow(QStringLiteral("system"))->title(), QStringLiteral("Као у Windows-у"));
  EXPECT_EQ(pane->trayRow()->subtitle(), QStringLiteral("X потпуно гаси Brindlewik."));
  EXPECT_EQ(pane->micRow({})->title(), QStringLiteral("Као Windows (подразумевани микрофон)"));
  // Language names stay in their own language, so that someone who picked the wrong one can still
  // find theirs.
  EXPECT_EQ(pane->languageRow(QStringLiteral("en"))->title(), QStringLiteral("English"));
  EXPECT_EQ(pane->languageRow(QStringLiteral("sr"))->title(), QStringLiteral("Srpski (latinica)"));
  EXPECT_EQ(pane->languageRow(QStringLiteral("sr_cyrl"))->title(), QStringLiteral("Српски (ћирилица)"));
}

TEST_F(AppearanceSettingsTest, MicrophonesAreListedByLabelOrIdAndAGoneChoiceMarksNothing) {
  // The first device has no label and is therefore listed under its id, mic-a; the second shows
  // its label instead of mic-b.
  devices = {{QStringLiteral("mic-a"), QString()}, {QStringLiteral("mic-b"), QStringLiteral("USB headset")}};
  // The stored id matches neither device. It has to be written before open(), so that the pane
  // finds it on loading.
  test::await(micPrefs->setString(QStringLiteral("mic_device_id"), QStringLiteral("unplugged")));
  AppearanceSettingsScreen* pane = open();
  ASSERT_NE(pane->micRow(QStringLiteral("mic-a")), nullptr);
  EXPECT_EQ(pane->micRow(QStringLiteral("mic-a"))->title(), QStringLiteral("mic-a"));
  EXPECT_EQ(pane->micRow(QStringLiteral("mic-b"))->title(), QStringLiteral("USB headset"));
  // The empty id is in the loop because a missing device must not look as if the Windows default
  // had been chosen.
  for (const QString id : {QString(), QStringLiteral("mic-a"), QStringLiteral("mic-b")}) {
    EXPECT_FALSE(pane->micRow(id)->marked()) << id.toStdString();
  }
  QTest::mouseClick(pane->micRow(QStringLiteral("mic-b")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane->micRow(QStringLiteral("mic-b"))->marked(); }));
  EXPECT_EQ(test::await(micPrefs->getString(QStringLiteral("mic_device_id"))), std::optional<QString>(QStringLiteral("mic-b")));
  QTest::mouseClick(pane->micRow({}), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane->micRow({})->marked(); }));
  EXPECT_FALSE(pane->micRow(QStringLiteral("mic-b"))->marked());
  // Going back to the default removes the key: nullopt means no stored value, which differs from
  // an empty string.
  EXPECT_EQ(test::await(micPrefs->getString(QStringLiteral("mic_device_id"))), std::nullopt);
}

}  // namespace
}  // namespace bw
