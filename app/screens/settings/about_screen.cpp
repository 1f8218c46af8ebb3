/*
 * Builds the about pane and the pages that open from it. On the pane, the licences page and the
 * support page the constructor creates the widgets once and refresh() fills in the translated
 * texts, so refresh() can run again on the same rows. AboutServices is taken by value and handed
 * on from the pane to the pages, and web addresses leave through openOutside(). The update row has
 * two roles, chosen by PendingUpdate: it installs a downloaded update, or else starts a check that
 * _checking keeps from running twice.
 */
#include "app/screens/settings/about_screen.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>

#include "app/l10n/tr.h"
#include "app/screens/settings/licences.h"
#include "app/screens/settings/settings_icons.h"
#include "app/screens/update/update_dialogs.h"
#include "app/services/core/build_info.h"
#include "app/services/core/detached.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"
#include "app/widgets/version_label.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

// The host test refuses addresses such as "mailto:someone" or a local file path, which may parse
// as valid but name no server. QUrl lowercases the scheme while parsing, so "HTTPS" passes as
// well.
bool outsideAddress(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() && (url.scheme() == u"https" || url.scheme() == u"http");
}

// The colour is read in paintEvent and not stored, so a repaint is enough to follow a theme
// change.
class BigHeart : public QWidget {
 public:
  explicit BigHeart(QWidget* parent) : QWidget(parent) {
    setFixedSize(44, 44);
    repaintOnThemeChange(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintSettingsIcon(p, SettingsIcon::heartFilled, rect(), appColors().accentText);
  }
};

// One library's licence text, as the package words it.
class LicenceTextScreen : public SettingsPage {
 public:
  LicenceTextScreen(const LicenceEntry& entry, QWidget* parent = nullptr) : SettingsPage(true, parent) {
    setObjectName(QStringLiteral("licenceText"));
    setTitle(entry.package);
    // A plain text widget shows angle brackets and other markup characters in a licence as they
    // are written.
    auto* text = new QPlainTextEdit(entry.text, this);
    text->setObjectName(QStringLiteral("licenceBody"));
    text->setReadOnly(true);
    text->setMinimumHeight(480);
    QFont mono = text->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setPixelSize(12);
    text->setFont(mono);
    addWidget(text);
  }
};

}  // namespace

AboutServices AboutServices::real() {
  // updateSettings keeps its default initialiser, so only the browser and the addresses are filled
  // in here.
  AboutServices s;
  s.open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  s.websiteUrl = appWebsiteUrl();
  s.privacyUrl = appPrivacyUrl();
  s.payPalUrl = appPayPalUrl();
  s.donationUrl = appDonationUrl();
  s.ccByUrl = appCcByUrl();
  return s;
}

void openOutside(const AboutServices& services, const QString& address) {
  // StrictMode makes a malformed address invalid instead of repairing it: a raw space in the path
  // is refused, not turned into %20. The test of services.open below matters because calling an
  // empty std::function throws.
  const QUrl url(address, QUrl::StrictMode);
  // The result is not reported; the address itself is never logged.
  if (outsideAddress(url) && services.open) services.open(url);
}

AboutScreen::AboutScreen(AboutServices services, QWidget* parent) : SettingsPage(false, parent), _services(std::move(services)) {
  setObjectName(QStringLiteral("aboutSettings"));
  addSpacing(16);
  _product = addText(QStringLiteral("Brindlewik"), Qt::AlignHCenter, true);
  QFont productFont = _product->font();
  productFont.setPixelSize(24);
  productFont.setWeight(QFont::ExtraBold);
  _product->setFont(productFont);
  _version = addText({}, Qt::AlignHCenter);
  _version->setObjectName(QStringLiteral("aboutVersion"));
  addSpacing(12);
  // The state is read at the click, not when the row is built, so one row serves both roles. A
  // downloaded update comes first; otherwise a click during a running check does nothing.
  _update = addRow(rowIcon(SettingsIcon::systemUpdate), {}, [this] {
    const PendingUpdate& pending = PendingUpdate::instance();
    if (pending.update() && pending.file()) {
      detached(installPending());
    } else if (!_checking) {
      detached(checkForUpdate());
    }
  });
  _website = addRow(rowIcon(SettingsIcon::globe), {}, [this] { openOutside(_services, _services.websiteUrl); });
  _privacy = addRow(rowIcon(SettingsIcon::policy), {}, [this] { openOutside(_services, _services.privacyUrl); });
  // The page receives its own copy of the services, so its rows do not depend on this pane's
  // members.
  _licences = addRow(rowIcon(ChatIcon::document), {}, [this] { push(new LicensesScreen(_services, appVersionLabel())); });
  _licences->setTrailing(ListRow::Trailing::chevron);
  _support = addRow(rowIcon(SettingsIcon::heart), {}, [this] { push(new SupportScreen(_services)); });
  _support->setTrailing(ListRow::Trailing::chevron);
  addSpacing(24);
  addWidget(new DeveloperCredit(this), Qt::AlignHCenter);
  addSpacing(24);
  // The change signal turns the row from "check" to "install" and back while the pane is open.
  // Passing this as context ends the connection when the pane is destroyed.
  connect(&PendingUpdate::instance(), &PendingUpdate::changed, this, [this] { refresh(); });
  // This comes last because refresh() uses the labels and rows created above without testing them
  // for null.
  refresh();
}

void AboutScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.sectionAbout());
  _version->setText(appVersionLabel());
  const PendingUpdate& pending = PendingUpdate::instance();
  const AppColors& c = appColors();
  // This is the same condition as in the row's click handler; the two must stay alike, or the
  // title would promise something other than what the click does.
  if (pending.update() && pending.file()) {
    _update->setTitle(t.aboutInstallNow());
    _update->setTitleBold(true);
    _update->setTitleColor(c.accentText);
    _update->setIconColor(c.accentText);
    _update->setSubtitle(t.aboutDownloaded(pending.update()->version));
  } else {
    // The row is reused, so each property set in the other branch is put back here. Without this,
    // the bold accent title would remain once the pending update is gone.
    _update->setTitle(t.aboutCheckUpdates());
    _update->setTitleBold(false);
    _update->setTitleColor(std::nullopt);
    _update->setIconColor(std::nullopt);
    _update->setSubtitle({});
  }
  _update->setBusy(_checking);
  _website->setTitle(t.aboutWebsite());
  // The subtitle shows just the host, without scheme or path.
  _website->setSubtitle(QUrl(_services.websiteUrl).host());
  _privacy->setTitle(t.aboutPrivacyPolicy());
  _licences->setTitle(t.aboutLicenses());
  _support->setTitle(t.aboutSupport());
}

QCoro::Task<> AboutScreen::checkForUpdate() {
  // The pane can be destroyed during a wait, so the guard is tested before members are touched
  // again.
  const LifeGuard self(this);
  // The flag is set before the first wait, so a second click already finds it and starts no other
  // check.
  _checking = true;
  refresh();
  // The checker stays with this coroutine: the update dialog downloads through it.
  auto checker = std::make_shared<UpdateChecker>(_services.updateSettings());
  auto checking = checker->checkForUpdate();
  const std::optional<AvailableUpdate> offer = co_await std::move(checking);
  if (!self) co_return;
  // The row leaves its busy state before a dialog opens, not after the dialog is answered.
  _checking = false;
  refresh();
  // Without a navigator there is nowhere to show a dialog, and the result of the check is dropped.
  QPointer<Navigator> navigator = this->navigator();
  if (!navigator) co_return;
  if (!offer) {
    auto shown = showUpToDateDialog(navigator);
    co_await std::move(shown);
  } else {
    auto shown = showUpdateDialog(navigator, checker.get(), *offer);
    co_await std::move(shown);
  }
}

// The settings are read before the wait and no member is used after it, so this coroutine needs no
// LifeGuard. The checker lives in the coroutine's frame until the installation call has ended.
QCoro::Task<> AboutScreen::installPending() {
  // installPendingUpdate checks the installer's SHA-256 again just before it starts it.
  auto checker = std::make_shared<UpdateChecker>(_services.updateSettings());
  auto installing = checker->installPendingUpdate();
  co_await std::move(installing);
}

LicensesScreen::LicensesScreen(AboutServices services, QString versionLabel, QWidget* parent)
    : SettingsPage(true, parent), _services(std::move(services)), _versionLabel(std::move(versionLabel)) {
  setObjectName(QStringLiteral("licensesScreen"));
  _emoji = addRow(rowIcon(SettingsIcon::emoji), QStringLiteral("Emoji: Twemoji"),
                  [this] { openOutside(_services, _services.ccByUrl); });
  _emoji->setTrailing(ListRow::Trailing::external);
  _heading = addHeading({});
  QFont headingFont = _heading->font();
  headingFont.setPixelSize(12);
  _heading->setFont(headingFont);
  _all = addRow(rowIcon(ChatIcon::document), {}, [this] {
    // The list page reads the registry once, in its constructor, so the Twemoji licence has to be
    // registered before the page is created.
    LicenceRegistry::instance().registerTwemoji();
    push(new LicenceListScreen(_versionLabel));
  });
  _all->setTrailing(ListRow::Trailing::chevron);
  refresh();
}

void LicensesScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.aboutLicenses());
  _emoji->setSubtitle(LicenceRegistry::instance().twemojiAttribution() + QStringLiteral(" · CC-BY 4.0"));
  _heading->setText(t.aboutLibrariesUsed());
  _all->setTitle(t.aboutAllLicenses());
}

// The class has no refresh() of its own: title, version and rows are set once, from the language
// and registry entries found at construction.
LicenceListScreen::LicenceListScreen(QString versionLabel, QWidget* parent) : SettingsPage(true, parent) {
  setObjectName(QStringLiteral("licenceList"));
  setTitle(l10n().aboutAllLicenses());
  QLabel* name = addText(QStringLiteral("Brindlewik"), Qt::AlignHCenter, true);
  QFont nameFont = name->font();
  nameFont.setPixelSize(20);
  nameFont.setWeight(QFont::Bold);
  name->setFont(nameFont);
  addText(versionLabel, Qt::AlignHCenter);
  addSpacing(8);
  for (const LicenceEntry& entry : LicenceRegistry::instance().entries()) {
    // The lambda copies the entry, because the loop's reference is gone by the time of a click.
    ListRow* row = addRow(rowIcon(ChatIcon::document), entry.package, [this, entry] { push(new LicenceTextScreen(entry)); });
    // row() finds a row by this name, so the prefix must be the same in both places.
    row->setObjectName(QStringLiteral("licence:") + entry.package);
    row->setTrailing(ListRow::Trailing::chevron);
  }
}

// Gives null when no row carries that package name; the match is exact, including upper and lower
// case.
ListRow* LicenceListScreen::row(const QString& package) const {
  return findChild<ListRow*>(QStringLiteral("licence:") + package);
}

SupportScreen::SupportScreen(AboutServices services, QWidget* parent) : SettingsPage(true, parent), _services(std::move(services)) {
  setObjectName(QStringLiteral("supportScreen"));
  addSpacing(16);
  addWidget(new BigHeart(this), Qt::AlignHCenter);
  addSpacing(12);
  _text = addText({}, Qt::AlignHCenter, true);
  _text->setContentsMargins(24, 4, 24, 12);
  QFont textFont = _text->font();
  textFont.setPixelSize(15);
  _text->setFont(textFont);
  _payPal = addRow(rowIcon(SettingsIcon::heart), {}, [this] { openOutside(_services, _services.payPalUrl); });
  _payPal->setTrailing(ListRow::Trailing::external);
  _crypto = addRow(rowIcon(SettingsIcon::bitcoin), {}, [this] { openOutside(_services, _services.donationUrl); });
  _crypto->setTrailing(ListRow::Trailing::external);
  // A row without its address would open nothing: it is not shown.
  _payPal->setVisible(outsideAddress(QUrl(_services.payPalUrl)));
  // Visibility is settled once here. refresh() sets texts and leaves it alone, so a hidden row
  // stays hidden after a language change.
  _crypto->setVisible(outsideAddress(QUrl(_services.donationUrl)));
  refresh();
}

void SupportScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.aboutSupport());
  // The two line breaks put an empty line between the two paragraphs.
  _text->setText(t.supportText() + QStringLiteral("\n\n") + t.supportPersonal());
  _payPal->setTitle(t.supportPayPal());
  _crypto->setTitle(t.supportCrypto());
}

}  // namespace bw
