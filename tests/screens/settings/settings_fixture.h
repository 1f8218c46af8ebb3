#pragma once
// The home shell over the real central state against the service double, a settings section
// opened through its rail item.
#include <QDialog>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/screens/home/home_shell.h"
#include "app/screens/home/rail_item.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/appearance_state.h"
#include "app/state/app_lock_state.h"
#include "app/state/central_state_views.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "tests/state/state_fixture.h"
#include "tests/support/fake_app_states.h"

namespace bw::test {

// Answers the open-file dialog shown now with `path`, as a user picking that file would.
inline void chooseInFileDialog(const QString& path) {
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    }
    return dialog != nullptr;
  })) << "no file dialog";
  dialog->selectFile(path);
  static_cast<QDialog*>(dialog)->accept();
}

// A file of `bytes` in the test's folder.
inline QString writeTestFile(const QString& name, const QByteArray& bytes) {
  const QString path = testRoot() + QLatin1Char('/') + name;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

class SettingsTest : public StateTest {
 protected:
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }
    navigator.reset();
    views.reset();
    appLock.reset();
    shell.reset();
    appearance.reset();
    applyAppLocale(resolveAppLocale(QStringLiteral("en")));
    StateTest::TearDown();
  }
  // The state with the double's media host apart from its API host, as the service has them.
  void start() {
    DedaroRarodOptions options = optionsFor(service().apiHost());
    options.mediaHost = service().mediaHost();
    state = std::make_unique<DedaroRarod>(options);
    await(state->start(pairing("pc-1", true)), 20s);
    waitConnected();
  }
  // The shell in a window of `size`, the section chosen by a click on its rail item.
  template <class Pane>
  Pane* openSection(HomeShell::Section section, QSize size = {1000, 700}) {
    views = std::make_unique<CentralStateViews>(*state);
    prefs = freshPreferences();
    appLock = std::make_unique<AppLockState>(&verifier, prefs.get());
    appearance = std::make_unique<AppearanceState>(prefs.get());
    shell = std::make_unique<DesktopShell>();
    shell->setPreferences(prefs.get());
    shell->trayAvailable = [] { return true; };
    context = AppContext{views.get(), views.get(), appearance.get(), appLock.get(), nullptr, nullptr, shell.get(),
                         state.get()};
    navigator = std::make_unique<Navigator>();
    navigator->resize(size);
    home = new HomeShell(context, navigator.get());
    navigator->push(home);
    navigator->show();
    home->resize(size);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    QTest::mouseClick(home->railItem(section), Qt::LeftButton);
    Pane* pane = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (pane = home->findChild<Pane*>()) != nullptr; }));
    return pane;
  }
  // The title of the notice shown over `context` now, or "<none>".
  static QString noticeTitle(QWidget* context) {
    QDialog* d = currentNotice(context);
    auto* label = d ? d->findChild<QLabel*>(QStringLiteral("noticeTitle")) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
  }
  static QString noticeMessage(QWidget* context) {
    QDialog* d = currentNotice(context);
    auto* label = d ? d->findChild<QLabel*>(QStringLiteral("noticeMessage")) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
  }
  // A button of the confirmation shown now ("noticeConfirm", "noticeCancel"); null when none.
  static QPushButton* dialogButton(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (!d || !d->isVisible()) continue;
      if (auto* b = d->findChild<QPushButton*>(QString::fromLatin1(name))) return b;
    }
    return nullptr;
  }
  static bool pressDialogButton(const char* name) {
    QPushButton* b = nullptr;
    if (!waitUntil([&] { return (b = dialogButton(name)) != nullptr; })) return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
  }
  static void closeNotice(QWidget* context) {
    if (QDialog* d = currentNotice(context)) d->accept();
    QCoreApplication::processEvents();
  }
  // The own profile as the double holds it.
  Json serviceMe() { return service().world()["users"]["u-me"]; }

  ThemeController theme;
  FakeVerifier verifier;
  std::unique_ptr<PreferenceStore> prefs;
  std::unique_ptr<AppLockState> appLock;
  std::unique_ptr<AppearanceState> appearance;
  std::unique_ptr<DesktopShell> shell;
  std::unique_ptr<CentralStateViews> views;
  AppContext context;
  std::unique_ptr<Navigator> navigator;
  HomeShell* home = nullptr;
};

}  // namespace bw::test
