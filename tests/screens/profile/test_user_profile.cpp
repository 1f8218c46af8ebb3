// The profile page over the real central state against the double: its three openers, what it
// shows, live presence, blocking and removal, and the calls it hands on.
#include <QLineEdit>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/group_detail_screen.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/services/api/api_client.h"
#include "tests/screens/profile/profile_fixture.h"

namespace bw::test {
namespace {

// Initialising this constant registers the environment before main runs any test. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// The tests open the page directly through openProfile, or reach it from a chat or a group and
// find it with topOf. Pages are destroyed through deferred deletion, so a test that closes one
// calls settle before it checks what is left.
class UserProfileTest : public ProfileTest {
 protected:
  // The language is global to the process and one test switches it to Serbian. Setting English
  // here rather than at the end of that test covers an early return from an ASSERT, so later tests
  // can compare English literals.
  void TearDown() override {
    applyAppLocale(resolveAppLocale(QStringLiteral("en")));
    ProfileTest::TearDown();
  }
  // With `onRemove` left out the function is empty; the removal test is the one that passes its
  // own.
  UserProfileScreen* openProfile(const ZevovoDoze& user, std::function<QCoro::Task<>()> onRemove = {}) {
    return push(new UserProfileScreen(context(), user, false, std::move(onRemove)));
  }
  // The page on top of the navigator that holds `inside`, as a `Page`.
  template <class Page>
  static Page* topOf(QWidget* inside) {
    // The walk starts at `inside` itself and stops at the first navigator. Null means either that
    // no navigator holds the widget or that its current page is of another type, so asserting on
    // the result checks both. `inside` must still be alive, which is why callers look from a page
    // that stays underneath.
    for (QWidget* w = inside; w; w = w->parentWidget()) {
      if (auto* nav = qobject_cast<Navigator*>(w)) return qobject_cast<Page*>(nav->currentWidget());
    }
    return nullptr;
  }
  // The first call runs queued work, which may itself ask for deletions. The second is needed
  // because processEvents does not reliably deliver deferred deletes when no event loop is
  // running, and a closed page would otherwise linger.
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Called before the page is opened, since a page without a call layer shows no call buttons. The
  // coroutine never suspends, so `placed` is filled as soon as it is called. It has to use EXPECT,
  // because ASSERT expands to a plain return, which a coroutine does not allow.
  void recordCalls() {
    startCall = [this](QWidget* from, ZevovoDoze user, CallKind kind) -> QCoro::Task<> {
      EXPECT_TRUE(qobject_cast<UserProfileScreen*>(from));
      placed.push_back({user.id(), kind});
      co_return;
    };
  }
  // The time is in UTC with milliseconds, so the text ends in Z like the service's own timestamps.
  static QString nowMinus(int seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
  }
};

// Covers both ways from the chat to the profile, the info button and the title, and both ways
// back. Only the way back through the search button may leave the chat's search open.
TEST_F(UserProfileTest, FromTheChatThereIsNoMessageAndSearchReturnsWithTheSearchOpen) {
  ConversationDetailScreen* chat = openBob();
  ASSERT_TRUE(chat);
  // The chat page watches Bob's presence for its subtitle.
  ASSERT_TRUE(waitUntil([&] { return sentFor("presence:subscribe", "u-bob") == 1; }));
  auto* info = chat->findChild<QWidget*>(QStringLiteral("contactInfo"));
  ASSERT_TRUE(info && info->isVisibleTo(chat));
  QTest::mouseClick(info, Qt::LeftButton);
  auto* profile = topOf<UserProfileScreen>(chat);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->fromChat);
  EXPECT_FALSE(shown(profile, "profileMessage"));
  EXPECT_TRUE(shown(profile, "profileSearch"));
  EXPECT_TRUE(shown(profile, "profileSafety"));
  // The chat's media browser is one row away; no call layer, no call buttons.
  EXPECT_TRUE(shown(profile, "profileMedia"));
  EXPECT_FALSE(shown(profile, "profileCall"));

  // Checked before the click, so that the true value afterwards can only come from the profile's
  // search button.
  EXPECT_FALSE(chat->actions()._searching);
  // The click destroys the page, which would leave `profile` dangling. The QPointer turns null at
  // that moment and so proves the deletion.
  QPointer<UserProfileScreen> gone(profile);
  button(profile, "profileSearch")->click();
  settle();
  EXPECT_FALSE(gone);
  EXPECT_EQ(topOf<ConversationDetailScreen>(chat), chat);
  EXPECT_TRUE(chat->actions()._searching);

  // The title opens it too; its back arrow returns with no search asked. The chat page still
  // watches: no second subscription, and none ends.
  chat->actions().stopSearch();
  QTest::mouseClick(chat->findChild<QLabel*>(QStringLiteral("chatName")), Qt::LeftButton);
  profile = topOf<UserProfileScreen>(chat);
  ASSERT_TRUE(profile);
  QTest::mouseClick(profile->findChild<QWidget*>(QStringLiteral("pageBack")), Qt::LeftButton);
  settle();
  EXPECT_EQ(topOf<ConversationDetailScreen>(chat), chat);
  EXPECT_FALSE(chat->actions()._searching);
  // Missing messages cannot be waited for, so a stray subscribe or unsubscribe gets 50 ms to reach
  // the double. The count of 1 is the chat page's own subscription, although the profile has been
  // opened twice by now.
  QTest::qWait(50);
  EXPECT_EQ(sentFor("presence:subscribe", "u-bob"), 1);
  EXPECT_EQ(sentFor("presence:unsubscribe", "u-bob"), 0);
}

TEST_F(UserProfileTest, FromAGroupSenderMessageOpensTheChatWhoseCloseReturnsToTheProfile) {
  seedGroupG1();
  // The seeded groups are read back, only the record of g1 is changed and the whole value is
  // seeded again, so whatever seedGroupG1 put beside that record is kept. The state has to load
  // the groups after this to see the MEMBER role.
  Json world = service().world()["groups"];
  world["g1"]["group"] = {{"id", "g1"}, {"name", "Hikers"}, {"myRole", "MEMBER"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
  service().seed({{"groups", world}});
  await(state->loadGroups());
  auto* group = openThroughShell<GroupDetailScreen>(ChatTarget::group(QStringLiteral("g1")));
  ASSERT_TRUE(group && group->openProfile);
  group->openProfile(bob());
  auto* profile = topOf<UserProfileScreen>(group);
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->fromChat);
  EXPECT_FALSE(shown(profile, "profileSearch"));
  EXPECT_FALSE(shown(profile, "profileRemove"));
  ASSERT_TRUE(shown(profile, "profileMessage"));

  button(profile, "profileMessage")->click();
  // The profile stays in the navigator below the chat it opened, so it can still serve as the
  // starting point of the search.
  auto* chat = topOf<ConversationDetailScreen>(profile);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->user.id(), QStringLiteral("u-bob"));
  QTest::mouseClick(chat->findChild<QWidget*>(QStringLiteral("closeChat")), Qt::LeftButton);
  settle();
  // Comparing pointers shows that the same profile page came back, not a new one for the same
  // person.
  EXPECT_EQ(topOf<UserProfileScreen>(group), profile);
}

TEST_F(UserProfileTest, PresenceIsWatchedWhileThePageLivesAndFollowsThePushes) {
  // Without a last seen time and before any push there is nothing to tell, so the presence line
  // starts out empty.
  service().seed({{"users", {{"u-bob", {{"id", "u-bob"}, {"username", "bob"}, {"lastSeenAt", nullptr}}}}}});
  UserProfileScreen* profile = openProfile(bob());
  ASSERT_TRUE(waitUntil([&] { return sentFor("presence:subscribe", "u-bob") == 1; }));
  EXPECT_EQ(labelText(profile, "profilePresence"), QString());

  service().control(QStringLiteral("presence"), {{"userId", "u-bob"}, {"online", true}});
  ASSERT_TRUE(waitUntil([&] { return labelText(profile, "profilePresence") == QStringLiteral("Online"); }));
  // 330 seconds are five and a half minutes, and whole minutes are shown, so the text is 5m. It
  // stays so until 360 seconds, which leaves a slow run almost 30 seconds before the label would
  // say 6m.
  service().control(QStringLiteral("presence"), {{"userId", "u-bob"}, {"online", false}, {"lastSeenAt", nowMinus(330).toStdString()}});
  ASSERT_TRUE(waitUntil([&] { return labelText(profile, "profilePresence") == QStringLiteral("last seen 5m ago"); }));

  navigator->pop();
  settle();
  ASSERT_TRUE(waitUntil([&] { return sentFor("presence:unsubscribe", "u-bob") == 1; }));
  // Still one, so neither the pushes nor the closing made the page subscribe again.
  EXPECT_EQ(sentFor("presence:subscribe", "u-bob"), 1);
  // Gone from the double's subscribers too: later changes are pushed to no one.
  EXPECT_EQ(service().control(QStringLiteral("presence"), {{"userId", "u-bob"}, {"online", true}})["pushed"], Json::array());
}

TEST_F(UserProfileTest, WhatItShowsForTheOwnADeletedAndOtherPeople) {
  // Contact names are keyed by phone number. The second entry deliberately equals that person's
  // username, for the case where the handle would only repeat the name.
  state->contactNames[QStringLiteral("+381600000004")] = QStringLiteral("Cousin Vera");
  state->contactNames[QStringLiteral("+381600000005")] = QStringLiteral("bob");
  // An empty `name` means the expected name is whatever the state resolves. In `username`, `phone`
  // and `note` an empty string means that the page shows no such text.
  struct Case {
    const char* what;
    ZevovoDoze user;
    QString name, username, phone, note;
    bool actions;
  };
  const std::vector<Case> cases = {
      {"own", person("u-me", QStringLiteral("me"), QStringLiteral("+381600000001")), QString(), QStringLiteral("~me"),
       QStringLiteral("+381600000001"), QStringLiteral("This is you"), false},
      {"deleted", person("u-gone", QStringLiteral("gone"), std::nullopt, true), QString(), QStringLiteral("~gone"), QString(),
       QStringLiteral("No longer uses Brindlewik"), false},
      {"contact", person("u-vera", QStringLiteral("vera"), QStringLiteral("+381600000004")), QStringLiteral("Cousin Vera"),
       QStringLiteral("~vera"), QStringLiteral("+381600000004"), QString(), true},
      {"handle equal to the name", person("u-b2", QStringLiteral("bob"), QStringLiteral("+381600000005")),
       QStringLiteral("bob"), QString(), QStringLiteral("+381600000005"), QString(), true},
      {"no handle, no phone", person("u-x"), QString(), QString(), QString(), QString(), true},
  };
  for (const Case& c : cases) {
    UserProfileScreen* profile = openProfile(c.user);
    // For the own person, the deleted one and the one without a handle, the page must agree with
    // the state rather than with a literal. For the contact Vera, the literal "Cousin Vera" is
    // compared.
    const QString name = c.name.isEmpty() ? state->resolve(c.user) : c.name;
    EXPECT_EQ(labelText(profile, "profileName"), name) << c.what;
    EXPECT_EQ(labelText(profile, "profileUsername"), c.username) << c.what;
    EXPECT_EQ(labelText(profile, "profilePhone"), c.phone) << c.what;
    EXPECT_EQ(labelText(profile, "profileNote"), c.note) << c.what;
    EXPECT_EQ(shown(profile, "profileSafety"), c.actions) << c.what;
    EXPECT_EQ(shown(profile, "profileBlock"), c.actions) << c.what;
    // None of these people has had a presence push, so the line is empty in every case.
    EXPECT_EQ(labelText(profile, "profilePresence"), QString()) << c.what;
    navigator->pop();
  }
  // The deleted person's name is the state's, with its mark.
  EXPECT_NE(state->resolve(cases[1].user), QStringLiteral("gone"));
}

// Both the contact name and the username carry tags. A QLabel guesses its format by default and
// would draw them as bold or italic text, so the format is checked on the page and in the block
// question.
TEST_F(UserProfileTest, NamesArePlainText) {
  state->contactNames[QStringLiteral("+381600000006")] = QStringLiteral("<b>Eve</b>");
  UserProfileScreen* profile = openProfile(person("u-eve", QStringLiteral("<i>eve</i>"), QStringLiteral("+381600000006")));
  for (const char* name : {"profileName", "profileUsername"}) {
    EXPECT_EQ(profile->findChild<QLabel*>(QString::fromLatin1(name))->textFormat(), Qt::PlainText) << name;
  }
  button(profile, "profileBlock")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  // Without this flag the loop would pass even if no label held the sentence. The match is on the
  // exact text, tags included.
  bool found = false;
  for (QLabel* label : question->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("<b>Eve</b> will no longer be able to message or call you.")) {
      found = true;
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  }
  EXPECT_TRUE(found);
  // Declining closes the question without blocking, so no dialog outlives the test.
  question->reject();
}

// Runs one button through cancel, block and unblock. The request counts cover the whole test, so a
// request sent by the cancelled question would show up in the later count as well.
TEST_F(UserProfileTest, BlockingAsksAndUnblockingDoesNot) {
  recordCalls();
  UserProfileScreen* profile = openProfile(bob());
  ASSERT_TRUE(shown(profile, "profileCall"));
  auto* block = qobject_cast<ProfileActionButton*>(button(profile, "profileBlock"));
  EXPECT_EQ(block->text(), QStringLiteral("Block user"));
  EXPECT_FALSE(block->mirrored());

  // Cancel sends nothing.
  block->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  question->findChild<QPushButton*>(QStringLiteral("noticeCancel"))->click();
  settle();
  EXPECT_TRUE(service().requestsTo("POST", "/users/u-bob/block").empty());

  block->click();
  question = waitQuestion();
  ASSERT_TRUE(question);
  auto* confirm = question->findChild<QPushButton*>(QStringLiteral("noticeConfirm"));
  EXPECT_EQ(confirm->text(), QStringLiteral("Block"));
  // The confirming button has the focus from the start, so Return alone is enough to accept. The
  // key below is sent to the dialog, not to the button.
  EXPECT_EQ(question->focusWidget(), confirm);
  QTest::keyClick(question, Qt::Key_Return);
  // The text changes only some time after the key, so this wait has to come before the checks on
  // the blocked state.
  ASSERT_TRUE(waitUntil([&] { return block->text() == QStringLiteral("Unblock user"); }));
  EXPECT_TRUE(profile->isBlocked());
  EXPECT_EQ(service().requestsTo("POST", "/users/u-bob/block").size(), 1u);
  EXPECT_TRUE(block->mirrored());
  EXPECT_FALSE(button(profile, "profileCall")->isEnabled());
  EXPECT_FALSE(button(profile, "profileVideo")->isEnabled());

  block->click();
  ASSERT_TRUE(waitUntil([&] { return block->text() == QStringLiteral("Block user"); }));
  EXPECT_FALSE(profile->isBlocked());
  EXPECT_EQ(service().requestsTo("DELETE", "/users/u-bob/block").size(), 1u);
  // Unblocking has finished by now, and no visible dialog may offer a confirmation. Visibility is
  // tested because closed dialogs can still be in the list.
  for (QDialog* d : allDialogs()) EXPECT_FALSE(d->isVisible() && d->findChild<QPushButton*>(QStringLiteral("noticeConfirm")));
  EXPECT_FALSE(block->mirrored());
  EXPECT_TRUE(button(profile, "profileCall")->isEnabled());
}

// The service answers in English both times. The English round shows its text unchanged, the
// Serbian round shows the app's translation of that same text.
TEST_F(UserProfileTest, ARefusedBlockShowsTheServicesTextInTheChosenLanguage) {
  struct Case {
    const char* locale;
    QString title, message;
  };
  for (const Case& c : {Case{"en", QStringLiteral("Couldn't update"), QStringLiteral("Cannot block yourself")},
                        Case{"sr", QStringLiteral("Promena nije uspela"), QStringLiteral("Ne možeš da blokiraš sebe")}}) {
    // Set before the page is opened, so the page, the question and the notice all come up in this
    // round's language.
    applyAppLocale(resolveAppLocale(QString::fromLatin1(c.locale)));
    // The refusal is scripted anew in each round, just before the click that uses it up.
    service().scriptOne(QStringLiteral("POST /users/u-bob/block"),
                        {{"status", 400}, {"json", {{"error", "Cannot block yourself"}}}});
    UserProfileScreen* profile = openProfile(bob());
    button(profile, "profileBlock")->click();
    QDialog* question = waitQuestion();
    ASSERT_TRUE(question);
    QTest::keyClick(question, Qt::Key_Return);
    const auto [title, message] = waitNotice(profile);
    EXPECT_EQ(title, c.title) << c.locale;
    EXPECT_EQ(message, c.message) << c.locale;
    // A refused request must leave the person unblocked on the page.
    EXPECT_FALSE(profile->isBlocked());
    navigator->pop();
    settle();
  }
}

TEST_F(UserProfileTest, RemoveAsksWithAFocusedRedButtonAndClosesOrSaysWhyNot) {
  int removals = 0;
  // The callback reads this through a reference, so one page can be refused first and succeed
  // later, once the value is reset.
  std::optional<QString> refusal = QStringLiteral("Only admins can remove members");
  // The co_return makes this a coroutine. The exception is therefore kept in the task and thrown
  // where the page awaits it, not at the call itself.
  UserProfileScreen* profile = openProfile(bob(), [&]() -> QCoro::Task<> {
    ++removals;
    if (refusal) throw ApiException(*refusal, 403);
    co_return;
  });
  ASSERT_TRUE(shown(profile, "profileRemove"));
  QPointer<UserProfileScreen> page(profile);

  button(profile, "profileRemove")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  auto* confirm = question->findChild<QPushButton*>(QStringLiteral("noticeConfirm"));
  EXPECT_EQ(confirm->text(), QStringLiteral("Remove"));
  EXPECT_EQ(question->focusWidget(), confirm);
  EXPECT_TRUE(confirm->styleSheet().contains(QStringLiteral("#d64545")));
  QTest::keyClick(question, Qt::Key_Return);
  const auto [title, message] = waitNotice(profile);
  EXPECT_EQ(title, QStringLiteral("Couldn't remove"));
  EXPECT_EQ(message, QStringLiteral("Only admins can remove members"));
  settle();
  // After a refusal the page must survive; settle has just delivered any pending deletion, so a
  // closed page would be null here.
  ASSERT_TRUE(page);
  EXPECT_EQ(navigator->currentWidget(), profile);

  refusal.reset();
  button(profile, "profileRemove")->click();
  question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  // The page goes away by deferred deletion, so each round of the wait has to deliver such events
  // itself before it looks at the pointer.
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !page;
  }));
  // One refused and one successful removal, so neither confirmation ran the callback twice.
  EXPECT_EQ(removals, 2);
}

TEST_F(UserProfileTest, CallAndVideoGoToTheCallLayerWithThePersonAndTheKind) {
  recordCalls();
  UserProfileScreen* profile = openProfile(bob());
  button(profile, "profileCall")->click();
  button(profile, "profileVideo")->click();
  // No wait is needed, since the recording callback finishes within the click.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].userId, QStringLiteral("u-bob"));
  EXPECT_EQ(placed[0].kind, CallKind::audio);
  EXPECT_EQ(placed[1].kind, CallKind::video);
}

TEST_F(UserProfileTest, SafetyNumberOpensAsAPageThatMatchesThePhone) {
  UserProfileScreen* profile = openProfile(bob());
  button(profile, "profileSafety")->click();
  auto* screen = topOf<SafetyNumberScreen>(profile);
  ASSERT_TRUE(screen);
  // The number is not ready when the page opens, and it gets 20 seconds rather than the usual
  // wait.
  ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }, 20s));
  // The screen splits the digits into groups with spaces, which are taken out before comparing
  // with the phone's number.
  EXPECT_EQ(screen->grouped().remove(QLatin1Char(' ')), phoneNumber());
  QTest::mouseClick(screen->findChild<QWidget*>(QStringLiteral("pageBack")), Qt::LeftButton);
  settle();
  EXPECT_EQ(navigator->currentWidget(), profile);
}

}  // namespace
}  // namespace bw::test
