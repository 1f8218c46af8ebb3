/*
 * Drives the home shell through a navigator and a fake central state, and checks how the rail, the
 * chat list and the open chat follow it. Input comes in three ways: direct calls on the shell, the
 * fake's signals after its data was changed, and open requests from the desktop shell. A change to
 * the fake's data is not seen until its signal is emitted, so the tests set first and emit second.
 * Open requests and deletions name chats as "dm:u1" or "group:g1", while the home shell answers
 * with keys such as "u:u1" and "g:g1". Replaced widgets go with a deferred delete, which the tests
 * flush before they check what is still alive.
 */
#include <set>

#include <gtest/gtest.h>

#include "app/l10n/tr.h"
#include "app/screens/home/home_shell.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/screens/home/rail_item.h"
#include "app/services/shell/desktop_shell.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/navigator.h"
#include "tests/screens/chats/chat_list_fixture.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using Section = HomeShell::Section;
using test::FakeCentralState;

// Gives each test one known user, u1, and one known group, g1. A test calls make() once it has set
// up the context, because the home shell takes the context in its constructor.
class HomeShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    central.users = {FakeCentralState::user(QStringLiteral("u1"), QStringLiteral("ana"))};
    central.groups = {QStringLiteral("g1")};
    // The fake badge records its calls in the fixture's list, so no real taskbar is touched.
    shell.setBadge(std::make_unique<test::FakeBadge>(&badges));
    context = AppContext{&central, &central, nullptr, nullptr, nullptr, nullptr, &shell};
  }

  // The shell as the navigator's first page at the given width.
  HomeShell* make(int width) {
    navigator.resize(width, 600);
    auto* home = new HomeShell(context, &navigator);
    navigator.push(home);
    navigator.show();
    // The page is sized directly as well, so the narrow or wide choice does not depend on when the
    // navigator lays it out.
    home->resize(width, 600);
    return home;
  }

  ThemeController theme;
  FakeCentralState central;
  DesktopShell shell;
  QList<test::BadgeCall> badges;
  AppContext context;
  // Declared last and so destroyed first: the pages go while the context, the desktop shell and
  // the central state still exist.
  Navigator navigator;
};

TEST_F(HomeShellTest, TheChatsBadgeShowsTheTotalAndGoesToTheDesktopShell) {
  HomeShell* home = make(1000);
  struct Case {
    int total;
    QString text;
  };
  // 99 and 100 sit on the two sides of the cap: 99 is still written out, and from 100 on the text
  // stays "99+".
  for (const Case& c : {Case{0, QString()}, Case{1, QStringLiteral("1")}, Case{99, QStringLiteral("99")},
                        Case{100, QStringLiteral("99+")}, Case{250, QStringLiteral("99+")}}) {
    central.unread = c.total;
    emit central.changed();
    EXPECT_EQ(home->chatsBadgeText(), c.text) << c.total;
    // The rail text is expected at once, but the desktop shell's number may come later, hence the
    // wait. It gets the uncapped total: 250 here, while the rail reads "99+".
    ASSERT_TRUE(test::waitUntil([&] { return shell.unread() == c.total; })) << c.total;
  }
}

TEST_F(HomeShellTest, RailTextsAndSectionsInEveryLanguage) {
  HomeShell* home = make(1000);
  EXPECT_EQ(home->section(), Section::chats);
  EXPECT_TRUE(home->railItem(Section::chats)->selected());
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  QEvent change(QEvent::LanguageChange);
  // The event is sent by hand and handled before sendEvent returns, so the texts can be checked on
  // the next line.
  QCoreApplication::sendEvent(home, &change);
  EXPECT_EQ(home->railItem(Section::linked)->label(), QStringLiteral("Povezan računar"));
  EXPECT_EQ(home->brandItem()->toolTip(), QStringLiteral("Raširi"));
  // Going back to English also matters for the tests that follow in this process, which expect
  // English texts such as "Chats".
  applyAppLocale(resolveAppLocale(QStringLiteral("en")));
  QCoreApplication::sendEvent(home, &change);
  EXPECT_EQ(home->railItem(Section::about)->label(), QStringLiteral("About"));

  home->setSection(Section::privacy);
  EXPECT_TRUE(home->railItem(Section::privacy)->selected());
  EXPECT_FALSE(home->railItem(Section::chats)->selected());
}

TEST_F(HomeShellTest, NotificationClicksOpenTheirChat) {
  HomeShell* home = make(1000);
  // Starting from another section makes the jump back to the chats visible.
  home->setSection(Section::calls);
  emit shell.openRequested(QStringLiteral("dm:u1"));
  EXPECT_EQ(home->effectiveKey(), QStringLiteral("u:u1"));
  EXPECT_EQ(home->section(), Section::chats);
  emit shell.openRequested(QStringLiteral("group:g1"));
  EXPECT_EQ(home->effectiveKey(), QStringLiteral("g:g1"));

  // Unknown targets bring the chat list forward and open nothing new.
  home->closeChat();
  // With no chat open and another section in front, the checks below can tell bringing the list
  // forward from opening something.
  home->setSection(Section::about);
  emit shell.openRequested(QStringLiteral("group:gone"));
  EXPECT_EQ(home->section(), Section::chats);
  EXPECT_EQ(home->effectiveKey(), std::nullopt);
  emit shell.openRequested(QStringLiteral("dm:nobody"));
  EXPECT_EQ(home->effectiveKey(), std::nullopt);
  EXPECT_EQ(navigator.depth(), 1);
}

TEST_F(HomeShellTest, NarrowWindowsPushTheChatWideOnesShowItBeside) {
  // 820 is the first wide width and 819, used further down, the last narrow one.
  HomeShell* wide = make(820);
  EXPECT_FALSE(wide->narrow());
  wide->openChat(ChatTarget::group(QStringLiteral("g1")));
  EXPECT_EQ(navigator.depth(), 1);
  EXPECT_NE(wide->findChild<QWidget*>(QStringLiteral("chatPane:g:g1")), nullptr);

  navigator.resize(819, 600);
  wide->resize(819, 600);
  EXPECT_TRUE(wide->narrow());
  emit shell.openRequested(QStringLiteral("dm:u1"));
  EXPECT_EQ(navigator.depth(), 2);
  EXPECT_EQ(navigator.currentWidget()->objectName(), QStringLiteral("chatPage:u:u1"));
  // On a narrow window the deleted chat is a page of its own, so it has to be popped as well as
  // forgotten: the depth falls from 2 to 1.
  emit central.chatDeleted(QStringLiteral("dm:u1"));
  EXPECT_EQ(wide->effectiveKey(), std::nullopt);
  EXPECT_EQ(navigator.depth(), 1);
}

TEST_F(HomeShellTest, CallsKeepTheirSectionAndAGoneGroupEmptiesThePane) {
  HomeShell* home = make(1000);
  home->setSection(Section::calls);
  home->openChat(ChatTarget::group(QStringLiteral("g1")), /*keepSection=*/true);
  EXPECT_EQ(home->section(), Section::calls);
  EXPECT_EQ(home->effectiveKey(), QStringLiteral("g:g1"));
  // The group only vanishes from the data here; nobody closes the chat. The key is checked against
  // the known groups, so it turns empty.
  central.groups.clear();
  emit central.changed();
  EXPECT_EQ(home->effectiveKey(), std::nullopt);
  EXPECT_NE(home->findChild<QWidget*>(QStringLiteral("emptyChatPane")), nullptr);
  // Another chat's deletion leaves the open one alone.
  central.groups = {QStringLiteral("g1")};
  // Nothing opens the chat again, yet the key is back below: the shell remembered its target while
  // the group was gone. A deletion is different, as the last check shows, since it empties the key
  // although g1 is still in the list.
  emit central.changed();
  emit central.chatDeleted(QStringLiteral("group:g2"));
  EXPECT_EQ(home->effectiveKey(), QStringLiteral("g:g1"));
  emit central.chatDeleted(QStringLiteral("group:g1"));
  EXPECT_EQ(home->effectiveKey(), std::nullopt);
}

TEST_F(HomeShellTest, TheRailWidensAndShowsLabelsOnlyPastHalfWay) {
  HomeShell* home = make(1000);
  RailItem* chats = home->railItem(Section::chats);
  EXPECT_FALSE(chats->labelShown());
  // While the rail is collapsed the tooltip stands in for the label; once the label shows, the
  // tooltip is empty.
  EXPECT_EQ(chats->toolTip(), QStringLiteral("Chats"));
  home->toggleRail();
  EXPECT_TRUE(home->railExpanded());
  ASSERT_TRUE(test::waitUntil([&] { return home->railWidth() == HomeShell::kRailExpanded; }));
  EXPECT_TRUE(chats->labelShown());
  EXPECT_TRUE(chats->toolTip().isEmpty());
  home->toggleRail();
  EXPECT_FALSE(chats->labelShown());  // collapsing hides the labels at once
  ASSERT_TRUE(test::waitUntil([&] { return home->railWidth() == HomeShell::kRailCollapsed; }));
}

TEST_F(HomeShellTest, LabelsShowOnceTheRailItselfIsWiderThan150Px) {
  HomeShell* home = make(1000);
  home->toggleRail();
  QVariantAnimation& widening = home->railAnimation();
  // Paused, the animation moves only when the loop sets its time, one millisecond per step, so no
  // width is skipped because the machine is slow.
  widening.pause();
  std::set<bool> seen;
  for (int at = 0; at <= widening.duration(); ++at) {
    widening.setCurrentTime(at);
    const int width = home->railWidth();
    for (RailItem* item : {home->railItem(Section::chats), home->brandItem(), home->railItem(Section::about)}) {
      EXPECT_EQ(item->labelShown(), width > 150) << "rail " << width << " px, " << item->label().toStdString();
    }
    // Collects whether a width from 151 to 170 was met: 150 and 171 add false, 151 adds true.
    // Without it the test could pass on a rail that jumped from narrow to fully wide and never
    // came near the limit.
    seen.insert(width > 150 && width <= 170);
  }
  EXPECT_TRUE(seen.count(true)) << "the widening never passed the widths just above 150 px";
}

TEST_F(HomeShellTest, TheOwnProfileEntryShowsTheUsersPicture) {
  HomeShell* home = make(1000);
  auto* avatar = home->profileItem()->findChild<AvatarCircle*>();
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->url(), std::nullopt);
  ZevovoDoze::Fields me;
  me.id = QStringLiteral("u-me");
  me.username = QStringLiteral("mila");
  me.avatarUrl = QStringLiteral("/uploads/avatars/u-me.jpg");
  central.self = ZevovoDoze(me);
  emit central.changed();
  // Without this the comparison below would also hold if both sides were empty.
  ASSERT_TRUE(central.self->fullAvatarUrl());
  EXPECT_EQ(avatar->url(), central.self->fullAvatarUrl());
  EXPECT_EQ(home->profileItem()->label(), QStringLiteral("mila"));
  central.self.reset();
  emit central.changed();
  EXPECT_EQ(avatar->url(), std::nullopt);  // back to the person icon
}

TEST_F(HomeShellTest, OpeningTheOpenChatAgainKeepsItsPageAndWhatWasPushedInside) {
  HomeShell* home = make(1000);
  home->openChat(ChatTarget::direct(central.users[0]));
  auto* pane = home->findChild<Navigator*>(QStringLiteral("chatPane:u:u1"));
  ASSERT_TRUE(pane);
  // Guarded pointers turn null when their object is deleted, so a replaced pane is noticed without
  // touching freed memory.
  QPointer<Navigator> paneGuard(pane);
  QPointer<QWidget> page(pane->widget(0));
  pane->push(new QWidget());  // say, the chat's media opened inside the pane
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      home->openChat(ChatTarget::direct(central.users[0]));
    } else {
      emit shell.openRequested(QStringLiteral("dm:u1"));  // a click on a toast of the open chat
    }
    // Runs the deletions that are due. Otherwise a pane already marked for deletion would still
    // look alive and the checks would pass by mistake.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(paneGuard);
    EXPECT_TRUE(page);
    EXPECT_EQ(pane->depth(), 2);
    EXPECT_EQ(home->effectiveKey(), QStringLiteral("u:u1"));
  }
  // Another chat replaces the pane.
  home->openChat(ChatTarget::group(QStringLiteral("g1")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(paneGuard);
  EXPECT_TRUE(home->findChild<Navigator*>(QStringLiteral("chatPane:g:g1")));
}

TEST_F(HomeShellTest, TheChatListOpensChatsAndStaysWhileTheyOpen) {
  auto state = test::makeUnstartedState(test::testRoot() + QStringLiteral("/shell-chats"));
  const auto ana = test::person(QStringLiteral("u1"), QStringLiteral("ana"));
  // The direct chat is a minute newer than the group, so it takes row 0 and the group row 1, the
  // row tapped below.
  state->conversations = {test::directChat(ana, test::minutesAgo(1), QStringLiteral("u1"), QStringLiteral("hi"))};
  state->groups = {test::groupChat(QStringLiteral("g1"), QStringLiteral("Crew"), test::minutesAgo(2), ana,
                                   QStringLiteral("yo"))};
  // Has to happen before make(), which hands the context to the home shell.
  context.central = state.get();
  HomeShell* home = make(1000);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QPointer<ChatListPane> pane = home->findChild<ChatListPane*>();
  ASSERT_TRUE(pane);
  ASSERT_EQ(pane->model().rowCount(), 2);
  pane->toggleSelectMode();
  pane->toggle(QStringLiteral("group:g1"));
  // Leaving select mode matters: the tap that follows is meant to open a chat, not to pick a row.
  pane->toggleSelectMode();

  pane->tapRow(1);
  EXPECT_EQ(home->effectiveKey(), QStringLiteral("g:g1"));
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Opening a chat keeps the list as it was and marks the open row.
  ASSERT_TRUE(pane);
  EXPECT_EQ(home->findChild<ChatListPane*>(), pane.data());
  EXPECT_EQ(pane->selectedKey(), QStringLiteral("g:g1"));
  EXPECT_TRUE(home->findChild<QWidget*>(QStringLiteral("chatPane:g:g1")));

  // Another section discards it; coming back makes a new one.
  home->setSection(Section::calls);
  home->setSection(Section::chats);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(pane);
  ASSERT_TRUE(home->findChild<ChatListPane*>());
  // The new list has to learn the open chat when it is made, because no chat is opened after it.
  EXPECT_EQ(home->findChild<ChatListPane*>()->selectedKey(), QStringLiteral("g:g1"));
  // The context belongs to the fixture and outlives the local state, so it must not keep its
  // address.
  context.central = nullptr;
}

}  // namespace
}  // namespace bw
