#pragma once
// The about pane (the program, its version and update, the service's web site and privacy policy,
// the licences, the support page, the maker's credit), the licences page with the list of every
// library's licence, and the support page.

#include <functional>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "app/screens/settings/settings_page.h"
#include "app/services/update/update_check.h"

namespace bw {

struct AboutServices {
  // The update check's settings; the build's own by default.
  std::function<UpdateSettings()> updateSettings = [] { return UpdateSettings::fromBuild(); };
  // Opens an address in the default browser; only http and https addresses ever reach it.
  std::function<void(const QUrl&)> open;
  QString websiteUrl;
  QString privacyUrl;
  QString payPalUrl;
  QString donationUrl;
  QString ccByUrl;
  // The build's addresses and the desktop's browser.
  static AboutServices real();
};

// Opens `address` through `services` when it is an http or https address; anything else is dropped.
void openOutside(const AboutServices& services, const QString& address);

class AboutScreen : public SettingsPage {
  Q_OBJECT
 public:
  explicit AboutScreen(AboutServices services, QWidget* parent = nullptr);

  ListRow* updateRow() const { return _update; }
  ListRow* websiteRow() const { return _website; }
  ListRow* privacyRow() const { return _privacy; }
  ListRow* licencesRow() const { return _licences; }
  ListRow* supportRow() const { return _support; }
  bool checking() const { return _checking; }

 protected:
  void refresh() override;

 private:
  QCoro::Task<> checkForUpdate();
  QCoro::Task<> installPending();

  AboutServices _services;
  QLabel* _product = nullptr;
  QLabel* _version = nullptr;
  ListRow* _update = nullptr;
  ListRow* _website = nullptr;
  ListRow* _privacy = nullptr;
  ListRow* _licences = nullptr;
  ListRow* _support = nullptr;
  bool _checking = false;
};

class LicensesScreen : public SettingsPage {
  Q_OBJECT
 public:
  LicensesScreen(AboutServices services, QString versionLabel, QWidget* parent = nullptr);
  ListRow* emojiRow() const { return _emoji; }
  ListRow* allRow() const { return _all; }

 protected:
  void refresh() override;

 private:
  AboutServices _services;
  QString _versionLabel;
  ListRow* _emoji = nullptr;
  QLabel* _heading = nullptr;
  ListRow* _all = nullptr;
};

// Every library's licence: the program's name and version above one row per library; a row opens
// the library's licence text.
class LicenceListScreen : public SettingsPage {
  Q_OBJECT
 public:
  explicit LicenceListScreen(QString versionLabel, QWidget* parent = nullptr);
  ListRow* row(const QString& package) const;
};

class SupportScreen : public SettingsPage {
  Q_OBJECT
 public:
  explicit SupportScreen(AboutServices services, QWidget* parent = nullptr);
  ListRow* payPalRow() const { return _payPal; }
  ListRow* cryptoRow() const { return _crypto; }

 protected:
  void refresh() override;

 private:
  AboutServices _services;
  QLabel* _text = nullptr;
  ListRow* _payPal = nullptr;
  ListRow* _crypto = nullptr;
};

}  // namespace bw
