/*
 * Runs DesktopShell on an offscreen window, with recording fakes for notifications and badge and a
 * hook for process exit, and checks what it shows, stores and calls. The fixture hands over
 * window, preferences, fakes and hooks first; each test then calls init() before it switches
 * close-to-tray, sets counts, notifies or closes the window. What reaches the platform side lands
 * in the fixture's lists, which a test clears when it wants to see only the next call. Direct
 * calls are awaited, while work started by a window close, a click or a menu item is waited for by
 * polling.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QMenu>
#include <QWidget>
#include <qcoro/qcorotimer.h>

#include "app/l10n/tr.h"
#include "app/services/prefs/preference_store.h"
#include "app/services/shell/desktop_shell.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::await;

class DesktopShellTest : public ::testing::Test {
 protected:
  // Stops short of init(), so the shell has not yet loaded its stored settings or set up its
  // notifier when a test begins. That leaves a test free to replace a hook, as the quit tests do
  // with the exit and flush hooks.
  void SetUp() override {
    prefs = test::freshPreferences();
    shell = std::make_unique<DesktopShell>();
    shell->setWindow(&window);
    shell->setPreferences(prefs.get());
    shell->setNotifier(std::make_unique<test::FakeNotifier>(&shown));
    shell->setBadge(std::make_unique<test::FakeBadge>(&badges));
    // Records the exit code instead of ending the process, so a test can go on checking after a
    // quit.
    shell->setExit([this](int code) { exits.append(code); });
    // The offscreen platform has no tray; the tests that need one say it is there.
    shell->trayAvailable = [this] { return trayShown; };
    window.resize(400, 300);
    window.show();
  }
  // The locale belongs to the process, not to the shell: without this reset the Serbian texts of
  // one test would carry over into later ones that expect English, such as "3 unread".
  void TearDown() override { applyAppLocale(resolveAppLocale(QStringLiteral("en"))); }

  // Flattens the tray menu to "text=data" entries with "-" for a separator, so one list comparison
  // covers labels, item ids and order. With no tray menu it gives an empty list, which fails a
  // comparison instead of dereferencing null.
  QStringList menuTexts() const {
    QStringList texts;
    if (!shell->trayMenu()) return texts;
    for (QAction* action : shell->trayMenu()->actions()) {
      texts.append(action->isSeparator() ? QStringLiteral("-") : action->text() + QLatin1Char('=') + action->data().toString());
    }
    return texts;
  }

  // The shell is given raw pointers to the window and the preferences; both are declared before it
  // and so are destroyed after it.
  QWidget window;
  std::unique_ptr<PreferenceStore> prefs;
  std::unique_ptr<DesktopShell> shell;
  QList<test::ShownNotification> shown;
  QList<test::BadgeCall> badges;
  QList<int> exits;
  // Read by the trayAvailable hook at each call, so a test can make the tray vanish or return
  // midway.
  bool trayShown = true;
};

TEST_F(DesktopShellTest, BadgeAndTrayIconFollowTheUnreadCount) {
  await(shell->init());
  await(shell->setCloseToTray(true));
  ASSERT_TRUE(shell->trayActive());
  EXPECT_EQ(shell->trayIconName(), QStringLiteral("assets/app/tray.ico"));
  EXPECT_EQ(shell->trayToolTip(), QStringLiteral("Brindlewik"));

  struct Step {
    int count;
    QString tray;
    QString badge;  // empty: cleared
    QString description;
  };
  // The rows step over the boundary between 9 and 10: the badge picture stops counting there,
  // while the description keeps the real number, so 12 gives badge_9plus.ico with "12 unread". The
  // last row returns to 0, which clears the badge and leaves the count that the repeat below
  // needs.
  const Step steps[] = {
      {3, QStringLiteral("assets/app/tray_unread.ico"), QStringLiteral("assets/app/badge_3.ico"), QStringLiteral("3 unread")},
      {5, QStringLiteral("assets/app/tray_unread.ico"), QStringLiteral("assets/app/badge_5.ico"), QStringLiteral("5 unread")},
      {9, QStringLiteral("assets/app/tray_unread.ico"), QStringLiteral("assets/app/badge_9.ico"), QStringLiteral("9 unread")},
      {10, QStringLiteral("assets/app/tray_unread.ico"), QStringLiteral("assets/app/badge_9plus.ico"), QStringLiteral("10 unread")},
      {12, QStringLiteral("assets/app/tray_unread.ico"), QStringLiteral("assets/app/badge_9plus.ico"), QStringLiteral("12 unread")},
      {0, QStringLiteral("assets/app/tray.ico"), QString(), QString()},
  };
  for (const Step& step : steps) {
    // Cleared for each row, so a size of 1 means that this change of count made exactly one badge
    // call.
    badges.clear();
    await(shell->setUnread(step.count));
    EXPECT_EQ(shell->trayIconName(), step.tray) << step.count;
    ASSERT_EQ(badges.size(), 1) << step.count;
    EXPECT_EQ(badges[0].count, step.count);
    EXPECT_EQ(badges[0].icon, step.badge);
    EXPECT_EQ(badges[0].description, step.description);
  }
  // The same count again makes no platform call.
  badges.clear();
  await(shell->setUnread(0));
  EXPECT_TRUE(badges.isEmpty());
}

TEST_F(DesktopShellTest, TrayMenuInEveryLanguage) {
  await(shell->init());
  await(shell->setCloseToTray(true));
  struct Case {
    const char* choice;
    QStringList items;
  };
  // Only the label follows the language. The ids "open" and "quit" stay the same, and
  // triggerTrayItem() takes such an id.
  const Case cases[] = {
      {"en", {QStringLiteral("Open Brindlewik=open"), QStringLiteral("-"), QStringLiteral("Quit Brindlewik=quit")}},
      {"sr", {QStringLiteral("Otvori Brindlewik=open"), QStringLiteral("-"), QStringLiteral("Zatvori Brindlewik=quit")}},
      {"sr_cyrl", {QStringLiteral("Отвори Brindlewik=open"), QStringLiteral("-"), QStringLiteral("Затвори Brindlewik=quit")}},
  };
  for (const Case& c : cases) {
    // The locale has to change before the refresh, which builds the labels from the locale in
    // force at that moment.
    applyAppLocale(resolveAppLocale(QString::fromLatin1(c.choice)));
    await(shell->refreshTrayMenu());
    EXPECT_EQ(menuTexts(), c.items) << c.choice;
  }
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  badges.clear();
  await(shell->setUnread(4));
  // value(0) gives a default entry when the list is empty, so a missing badge call fails the
  // comparison instead of reading out of range.
  EXPECT_EQ(badges.value(0).description, QStringLiteral("Nepročitano: 4"));
}

TEST_F(DesktopShellTest, TurningCloseToTrayOffRemovesTheIconAndIsKept) {
  await(shell->init());
  // The count is set while there is no tray icon yet. The shell has to remember it, because the
  // icon created next must start with the unread picture.
  await(shell->setUnread(2));
  await(shell->setCloseToTray(true));
  EXPECT_EQ(shell->trayIconName(), QStringLiteral("assets/app/tray_unread.ico"));
  EXPECT_EQ(await(prefs->getBool(QStringLiteral("close_to_tray"))), true);
  await(shell->setCloseToTray(false));
  EXPECT_FALSE(shell->trayActive());
  DesktopShell again;
  again.setWindow(&window);
  again.setPreferences(prefs.get());
  again.setNotifier(std::make_unique<test::FakeNotifier>(&shown));
  again.setBadge(std::make_unique<test::FakeBadge>(&badges));
  // Written straight to the store after the first shell turned the setting off, so the second
  // shell can only have learned the value by reading it in init().
  await(prefs->setBool(QStringLiteral("close_to_tray"), true));
  await(again.init());
  EXPECT_TRUE(again.closeToTray());
  EXPECT_TRUE(again.trayActive());
}

// Notifications that need a tray icon (Windows) use the shell's while it has one, and otherwise
// one showing the tray picture from the assets folder: never two icons at once.
TEST_F(DesktopShellTest, TheNotifierUsesTheShellsTrayIconWhileThereIsOne) {
  // Records the picture file given to the notifier and each tray icon lent to it. A null entry
  // means that the shell has no icon to share at that point.
  test::NotifierTray tray;
  DesktopShell own;
  own.setWindow(&window);
  own.setPreferences(prefs.get());
  own.setAssetsDir(QStringLiteral("/opt/brindlewik/data"));
  own.setNotifier(std::make_unique<test::FakeNotifier>(&shown, false, &tray));
  own.setBadge(std::make_unique<test::FakeBadge>(&badges));
  // The test quits this shell at its end, so the exit hook does nothing and lets the last check
  // run.
  own.setExit([](int) {});
  await(own.init());
  EXPECT_EQ(tray.iconFile, QStringLiteral("/opt/brindlewik/data/assets/app/tray.ico"));
  ASSERT_FALSE(tray.shared.isEmpty());
  EXPECT_EQ(tray.shared.last(), nullptr);

  await(own.setCloseToTray(true));
  ASSERT_TRUE(own.trayActive());
  EXPECT_NE(tray.shared.last(), nullptr);
  await(own.setCloseToTray(false));
  EXPECT_EQ(tray.shared.last(), nullptr);
  await(own.setCloseToTray(true));
  EXPECT_NE(tray.shared.last(), nullptr);
  // Quitting removes the icon too, so the notifier must be told to let go of it, just as when the
  // setting is turned off.
  await(own.quit());
  EXPECT_EQ(tray.shared.last(), nullptr);
}

TEST_F(DesktopShellTest, ClosingHidesToTheTrayOrQuits) {
  await(shell->init());
  await(shell->setCloseToTray(true));
  // Hiding is finished by the time close() returns, so the checks follow directly. The quit
  // further down runs on after close() and has to be waited for.
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(shell->focused());
  EXPECT_TRUE(exits.isEmpty());
  EXPECT_TRUE(shell->trayActive());
  // New messages still raise notifications while hidden.
  await(shell->notify(QStringLiteral("hi"), QStringLiteral("dm:u1"), QStringLiteral("ana")));
  EXPECT_EQ(shown.size(), 1);

  await(shell->showWindow());
  EXPECT_TRUE(window.isVisible());
  EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);

  await(shell->setCloseToTray(false));
  window.close();
  ASSERT_TRUE(test::waitUntil([&] { return !exits.isEmpty(); }));
  EXPECT_EQ(exits, QList<int>{0});
  EXPECT_FALSE(window.isVisible());
}

TEST_F(DesktopShellTest, WithoutATrayClosingMinimisesAndTheChoiceStays) {
  await(shell->init());
  await(shell->setCloseToTray(true));
  // The tray disappears after the setting was accepted, so the shell must ask for it at the moment
  // of closing and not rely on an earlier answer.
  trayShown = false;
  window.close();
  EXPECT_TRUE(window.isVisible()) << "hidden with no tray icon to bring it back";
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(exits.isEmpty());
  // Minimising is a fallback for this one close: neither the setting in memory nor the stored one
  // may change, or hiding would not resume once the tray returns.
  EXPECT_TRUE(shell->closeToTray());
  EXPECT_EQ(await(prefs->getBool(QStringLiteral("close_to_tray"))), std::optional<bool>(true));
  // Once a tray is there, closing hides to it again.
  window.showNormal();
  trayShown = true;
  window.close();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(DesktopShellTest, QuitFlushesFirstWithinItsBound) {
  await(shell->init());
  await(shell->setCloseToTray(true));
  QStringList order;
  shell->setExit([&](int code) { order.append(QStringLiteral("exit %1").arg(code)); });
  shell->setFlushHook([&]() -> QCoro::Task<> {
    order.append(QStringLiteral("flush"));
    // The pause makes the flush suspend halfway. A shell that started the flush without awaiting
    // it would record "exit 0" before "flushed".
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    order.append(QStringLiteral("flushed"));
  });
  // Returns before the quit is complete, hence the wait for all three entries.
  shell->triggerTrayItem(QStringLiteral("quit"));
  ASSERT_TRUE(test::waitUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (QStringList{QStringLiteral("flush"), QStringLiteral("flushed"), QStringLiteral("exit 0")}));
  EXPECT_FALSE(shell->trayActive());
  EXPECT_FALSE(window.isVisible());
}

TEST_F(DesktopShellTest, AFlushThatNeverEndsStillQuits) {
  await(shell->init());
  test::Gate never;
  shell->setFlushHook([&]() -> QCoro::Task<> { co_await qCoro(&never, &test::Gate::opened); });
  // The gate is still closed here, so quit() can only return through the shell's own limit on the
  // flush. The 30 seconds are the test's patience and must stay above that limit.
  await(shell->quit(), std::chrono::seconds(30));
  EXPECT_EQ(exits, QList<int>{0});
  // The flush ends after all, so its coroutine is not left suspended past the test.
  never.open();
  QCoreApplication::processEvents();
}

TEST_F(DesktopShellTest, NotificationsHideTheSenderWhileLockedAndClicksOpenTheChat) {
  await(shell->init());
  bool locked = false;
  // Asked for each notification, so flipping `locked` between calls affects only the later ones.
  shell->hideSender = [&] { return locked; };
  QStringList opened;
  QObject::connect(shell.get(), &DesktopShell::openRequested, [&](const QString& key) { opened.append(key); });

  await(shell->notify(QStringLiteral("see *this*"), QStringLiteral("dm:u1"), QStringLiteral("ana")));
  locked = true;
  await(shell->notify(QStringLiteral("secret"), QStringLiteral("dm:u1"), QStringLiteral("ana")));
  await(shell->notify(QStringLiteral("x"), QString(), QStringLiteral("ana")));
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0].title, QStringLiteral("ana"));
  EXPECT_EQ(shown[0].body, QStringLiteral("see this"));
  // While locked, both the sender and the text give way to generic words: neither "ana" nor
  // "secret" may appear. The unlocked one above keeps them, with the asterisks of "*this*"
  // removed.
  EXPECT_EQ(shown[1].title, QStringLiteral("Brindlewik"));
  EXPECT_EQ(shown[1].body, QStringLiteral("New message"));

  // Hidden first, so that the window being visible at the end proves the clicks brought it back.
  window.hide();
  shown[0].click();
  shown[1].click();  // the same chat twice: both are heard
  shown[2].click();  // no payload: only the window comes back
  EXPECT_EQ(opened, (QStringList{QStringLiteral("dm:u1"), QStringLiteral("dm:u1")}));
  EXPECT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
}

// Covers both ways of having no working notifier: "early" comes before init(), and "late" after a
// set-up that failed. The failure must stay inside init(), since an exception from it would end
// the test.
TEST(DesktopShellSetUp, NotificationsBeforeOrAfterAFailedSetUpAreDropped) {
  QWidget window;
  QList<test::ShownNotification> shown;
  QList<test::BadgeCall> badges;
  DesktopShell shell;
  shell.setWindow(&window);
  shell.setNotifier(std::make_unique<test::FakeNotifier>(&shown, /*failSetUp=*/true));
  shell.setBadge(std::make_unique<test::FakeBadge>(&badges));
  await(shell.notify(QStringLiteral("early"), QStringLiteral("dm:u"), QStringLiteral("t")));
  await(shell.init());
  await(shell.notify(QStringLiteral("late"), QStringLiteral("dm:u"), QStringLiteral("t")));
  EXPECT_TRUE(shown.isEmpty());
}

}  // namespace
}  // namespace bw
