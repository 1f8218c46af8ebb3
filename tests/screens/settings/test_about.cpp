/*
 * Drives the about pane, with its update check, licence pages and support page, inside a real home
 * shell against the service double. Each test opens the pane through openWithDouble, which points
 * the update check at the double and replaces launching, exiting and opening addresses with
 * recorders or no-ops. What the pane tries to do outside then ends up in `launched` and `opened`,
 * where the tests read it. The pending update and the licence registry are shared by the whole
 * process, so the fixture resets them around the tests.
 */
#include <sodium.h>

#include "app/l10n/tr.h"
#include "app/screens/settings/about_screen.h"
#include "app/screens/settings/licences.h"
#include "tests/screens/settings/settings_fixture.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

using Section = HomeShell::Section;

// The double signs its manifest with this seed (tests/service/src/rest/download.js).
QByteArray doublePublicKey() {
  // Ed25519 derives the same key pair from the same seed each time, so the public key can be
  // computed here instead of being fetched from the double.
  unsigned char seed[crypto_sign_SEEDBYTES];
  std::fill(std::begin(seed), std::end(seed), 0x42);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // sodium_init has to come before the other libsodium calls. It returns 0 the first time, 1 when
  // the library is already initialised and -1 on failure, so both 0 and 1 pass.
  EXPECT_EQ(sodium_init() >= 0, true);
  crypto_sign_seed_keypair(pk, sk, seed);
  // The bytes are copied out of the stack array with an explicit length, so a zero byte inside the
  // key does not cut it short.
  return QByteArray(reinterpret_cast<const char*>(pk), sizeof pk);
}

class AboutTest : public test::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // A pending update left by another test would turn the check row into an install row.
    PendingUpdate::instance().set(std::nullopt, std::nullopt);
    LicenceRegistry::instance().setFolder(QStringLiteral(BW_LICENCES_DIR));
    LicenceRegistry::instance().resetForTests();
    // Creates and connects the state, which openWithDouble dereferences, so it has to run first.
    start();
  }
  void TearDown() override {
    PendingUpdate::instance().set(std::nullopt, std::nullopt);
    SettingsTest::TearDown();
  }
  // Opens the pane with the double as the update host, recording what is opened outside.
  AboutScreen* openWithDouble() {
    // The shell is made by openSection; its services are set before the section is chosen.
    views = std::make_unique<CentralStateViews>(*state);
    prefs = test::freshPreferences();
    appLock = std::make_unique<AppLockState>(&verifier, prefs.get());
    context = AppContext{views.get(), views.get(), nullptr, appLock.get(), nullptr, nullptr, nullptr, state.get()};
    navigator = std::make_unique<Navigator>();
    navigator->resize(1000, 700);
    home = new HomeShell(context, navigator.get());
    // Must be set before the click on the rail item below, which makes the pane. The lambdas hold
    // `this`, which is fine because TearDown destroys the navigator and the shell in it before the
    // fixture goes.
    home->aboutServices = [this] {
      AboutServices s;
      s.updateSettings = [this] {
        UpdateSettings u;
        u.apiOrigin = service().apiHost().toString(QUrl::StripTrailingSlash);
        u.publicKey = doublePublicKey();
        u.updateDir = test::testRoot() + QStringLiteral("/update");
        // Only the program's path is noted and nothing is started. The empty exit below it keeps
        // an install from ending the test process.
        u.launch = [this](const QString& program, const QStringList&) { launched.append(program); };
        u.exit = [](int) {};
        return u;
      };
      s.open = [this](const QUrl& url) { opened.append(url.toString()); };
      s.websiteUrl = QStringLiteral("https://brindlewik.example");
      s.privacyUrl = QStringLiteral("https://brindlewik.example/policy-privacy");
      s.ccByUrl = QStringLiteral("https://creativecommons.org/licenses/by/4.0/");
      // Read when the shell asks for the services, so a test that wants a PayPal row sets `payPal`
      // before it opens the pane.
      s.payPalUrl = payPal;
      // Deliberately not a web address: the support page has to hide the row for it.
      s.donationUrl = QStringLiteral("javascript:alert(1)");
      return s;
    };
    navigator->push(home);
    navigator->show();
    home->resize(1000, 700);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    QTest::mouseClick(home->railItem(Section::about), Qt::LeftButton);
    AboutScreen* pane = nullptr;
    EXPECT_TRUE(test::waitUntil([&] { return (pane = home->findChild<AboutScreen*>()) != nullptr; }));
    return pane;
  }
  // Hidden dialogs are skipped, since one that was rejected can still be among the top level
  // widgets.
  static QDialog* dialogTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (d && d->isVisible() && d->windowTitle() == title) return d;
    }
    return nullptr;
  }
  QStringList opened;
  QStringList launched;
  QString payPal;
};

TEST_F(AboutTest, WithoutAManifestTheCheckSaysUpToDateAndASignedOneOffersTheUpdate) {
  AboutScreen* pane = openWithDouble();
  EXPECT_EQ(pane->updateRow()->title(), l10n().aboutCheckUpdates());
  QTest::mouseClick(pane->updateRow(), Qt::LeftButton);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (dialog = dialogTitled(l10n().upToDateTitle())) != nullptr; }));
  dialog->reject();
  // The first check has to be over before the row is clicked again, so that the second click
  // starts a check of its own.
  ASSERT_TRUE(test::waitUntil([&] { return !pane->checking(); }));

  // The double now has an installer to offer and signs the manifest for it. Version 9.9.9 with
  // build 999 is meant to be newer than the running app.
  service().seed({{"update", {{"version", "9.9.9"}, {"build", 999}, {"installerBase64", QByteArray("MZ-installer").toBase64().toStdString()}}}});
  QTest::mouseClick(pane->updateRow(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return (dialog = dialogTitled(l10n().updateNewVersionTitle())) != nullptr; }));
  dialog->reject();
}

TEST_F(AboutTest, APendingUpdateOffersItsInstallWhichChecksTheFileAgain) {
  AboutScreen* pane = openWithDouble();
  const QString file = test::testRoot() + QStringLiteral("/Brindlewik-9.9.9.exe");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("MZ-installer");
  out.close();
  // The hash is taken while the file still holds "MZ-installer", so it stands for the file as
  // downloaded.
  AvailableUpdate update{QStringLiteral("9.9.9"), QStringLiteral("https://x/y.exe"), std::nullopt,
                         UpdateChecker::sha256Hex(file)};
  PendingUpdate::instance().set(update, file);
  // The pane was opened before the update was set, so the changed title shows that it follows the
  // pending update while open.
  ASSERT_TRUE(test::waitUntil([&] { return pane->updateRow()->title() == l10n().aboutInstallNow(); }));
  EXPECT_EQ(pane->updateRow()->subtitle(), QStringLiteral("Brindlewik 9.9.9 is downloaded - the app will close and reopen"));
  // The file changed since its download: it is never started.
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // Opening with WriteOnly emptied the file, so it now holds only "tampered" and no longer matches
  // the hash in `update`.
  out.write("tampered");
  out.close();
  QTest::mouseClick(pane->updateRow(), Qt::LeftButton);
  // A launch that must not happen cannot be waited for, so the click gets 300 ms to have an
  // effect.
  test::spin(300ms);
  EXPECT_TRUE(launched.isEmpty());
}

TEST_F(AboutTest, ClosingThePaneDuringACheckShowsNoDialog) {
  // The reply is held back until the release below. A 404 means no update, which on an open pane
  // would bring up the up-to-date dialog looked for at the end.
  service().scriptOne(QStringLiteral("GET /download/windows-latest.json"), {{"hold", true}, {"status", 404}, {"json", {{"error", "No update"}}}});
  AboutScreen* pane = openWithDouble();
  QTest::mouseClick(pane->updateRow(), Qt::LeftButton);
  // Leaving the pane earlier could mean that no request was under way, and the test would prove
  // nothing.
  ASSERT_TRUE(test::waitUntil([&] { return !service().requestsTo("GET", "/download/windows-latest.json").empty(); }));
  EXPECT_TRUE(pane->updateRow()->busy());
  QTest::mouseClick(home->railItem(Section::chats), Qt::LeftButton);
  // Destroys the pane now, so that the held reply arrives after it is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  service().control(QStringLiteral("release"));
  test::spin(500ms);
  EXPECT_EQ(dialogTitled(l10n().upToDateTitle()), nullptr);
}

TEST_F(AboutTest, AllLicensesRegistersTheEmojiEntryOnceAndListsTheLibraries) {
  AboutScreen* pane = openWithDouble();
  EXPECT_EQ(pane->websiteRow()->subtitle(), QStringLiteral("brindlewik.example"));
  QTest::mouseClick(pane->privacyRow(), Qt::LeftButton);
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://brindlewik.example/policy-privacy")});
  QTest::mouseClick(pane->licencesRow(), Qt::LeftButton);
  LicensesScreen* licences = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (licences = home->findChild<LicensesScreen*>()) != nullptr; }));
  EXPECT_TRUE(licences->emojiRow()->subtitle().startsWith(QStringLiteral("© ")));
  EXPECT_TRUE(licences->emojiRow()->subtitle().endsWith(QStringLiteral(" · CC-BY 4.0")));
  // The list is opened twice because each opening could register the emoji entry again; the count
  // after the loop must still be 1.
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(licences->allRow(), Qt::LeftButton);
    LicenceListScreen* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (list = home->findChild<LicenceListScreen*>()) != nullptr; }));
    EXPECT_NE(list->row(QStringLiteral("Qt")), nullptr);
    EXPECT_NE(list->row(QStringLiteral("libsodium")), nullptr);
    EXPECT_NE(list->row(QStringLiteral("Twemoji")), nullptr);
    QTest::keyClick(list, Qt::Key_Escape);
    // The closed list has to be deleted before the next round, or findChild could return the old
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(LicenceRegistry::instance().count(QStringLiteral("Twemoji")), 1);
  // Kept in a local so that begin and end belong to the same container.
  const auto entries = LicenceRegistry::instance().entries();
  const auto twemoji = std::find_if(entries.begin(), entries.end(), [](const LicenceEntry& e) { return e.package == u"Twemoji"; });
  ASSERT_NE(twemoji, entries.end());
  EXPECT_TRUE(twemoji->text.contains(QStringLiteral("and other contributors\n")));
  EXPECT_TRUE(twemoji->text.endsWith(QStringLiteral("\n\nGraphics licensed under CC-BY 4.0: https://creativecommons.org/licenses/by/4.0/")));
  QTest::mouseClick(licences->emojiRow(), Qt::LeftButton);
  EXPECT_EQ(opened.last(), QStringLiteral("https://creativecommons.org/licenses/by/4.0/"));
}

TEST_F(AboutTest, TheSupportPageHidesRowsWithoutAnAddressAndOpensOnlyWebAddresses) {
  // Has to come before openWithDouble, which hands the address on.
  payPal = QStringLiteral("https://paypal.example/maker");
  AboutScreen* pane = openWithDouble();
  QTest::mouseClick(pane->supportRow(), Qt::LeftButton);
  SupportScreen* support = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (support = home->findChild<SupportScreen*>()) != nullptr; }));
  EXPECT_FALSE(support->payPalRow()->isHidden());
  EXPECT_TRUE(support->cryptoRow()->isHidden()) << "a javascript: address is no donation page";
  QTest::mouseClick(support->payPalRow(), Qt::LeftButton);
  EXPECT_EQ(opened, QStringList{payPal});
  AboutServices bad;
  bad.open = [this](const QUrl& url) { opened.append(url.toString()); };
  // Two foreign schemes, an empty address and an https address without a host. None may reach
  // `open`, so the count stays at the 1 left by the PayPal click.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "", "https://"}) openOutside(bad, QString::fromLatin1(address));
  EXPECT_EQ(opened.size(), 1);
}

}  // namespace
}  // namespace bw
