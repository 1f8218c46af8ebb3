// The chat list's right-click menu over the real central state against the service double: which
// entries a chat gets, what each action sends, the questions before the destructive ones, and the
// notice after a refusal.
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/chats/chat_list_menu.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chats/chat_list_fixture.h"
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// One double for the whole program (both of its files).
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// The id matches the Bob of the service double, so that actions on this chat name a user it knows.
const ZevovoDoze kBob = person(QStringLiteral("u-bob"), QStringLiteral("bob"), QStringLiteral("+381600000002"));

// The sync copies the own phone got, as (kind, data), oldest first.
std::vector<std::pair<std::string, Json>> syncCopies(const std::vector<std::string>& inbox) {
  // Takes the inbox as raw texts and keeps those that parse as an object with both zq_sync and
  // kind. Ordinary messages and unreadable texts are passed over, and a copy without data gets an
  // empty object.
  std::vector<std::pair<std::string, Json>> out;
  for (const std::string& text : inbox) {
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("zq_sync") && j.contains("kind")) out.emplace_back(j["kind"].get<std::string>(), j.value("data", Json::object()));
  }
  return out;
}

// Drives a pane over a connected state. The chats are put in by hand with setChats, while the
// actions chosen in the menu go to the service double, where the requests and the phone's inbox
// can be read.
class ChatListMenuTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // The group is seeded before the state starts, so it already exists on the service when the
    // computer connects.
    seedGroupG1();
    startWith(pairing("pc-1", true));
    waitConnected();
    pane = new ChatListPane(*state, {});
    pane->resize(360, 600);
    pane->show();
    phoneInbox();  // what the start sent
  }
  // Tests switch to Serbian, and the locale outlives a single test, so English is put back. The
  // pane refers to the state and is deleted before the base class takes that down.
  void TearDown() override {
    applyAppLocale({QStringLiteral("en"), QString()});
    delete pane;
    StateTest::TearDown();
  }
  // One direct chat with Bob and the group g1, as the lists hold them.
  void setChats(int bobUnread = 0, bool groupRemoved = false, bool bobDeleted = false) {
    // The fields are a copy, so marking the account deleted leaves the shared kBob as it was.
    ZevovoDoze::Fields bob = kBob.fields();
    bob.isDeleted = bobDeleted;
    state->conversations = {directChat(ZevovoDoze(bob), minutesAgo(1), QStringLiteral("u-bob"), QStringLiteral("hi"), bobUnread)};
    // The tags in the name are there on purpose: they must appear as typed in each question that
    // shows the name.
    ZuvevoVovud g = groupChat(QStringLiteral("g1"), QStringLiteral("<b>Hikers</b>"), minutesAgo(2), kBob, QStringLiteral("hey"));
    if (groupRemoved) {
      ZuvevoVovud::Fields f = g.fields();
      f.removed = true;
      f.removedAt = QStringLiteral("2026-05-01T00:00:00.000Z");
      g = ZuvevoVovud(f);
    }
    state->groups = {g};
    // The lists were assigned directly, so the pane hears of them only through this call. The wait
    // lets the model take them in before a row is looked up.
    state->notifyListeners();
    ASSERT_TRUE(waitUntil([&] { return pane->model().rowCount() == 2; }));
  }
  RadizoVaroZovaRozez row(const char* key) const {
    // The key must be in the list: a missing one has a negative row and no entry to dereference.
    // The result is a copy, so an open menu keeps its chat even if the row goes.
    return *pane->model().entry(pane->model().rowOfKey(QString::fromLatin1(key)));
  }
  // Returns while the menu is still open. The test then chooses or dismisses, and awaits the task
  // afterwards; awaiting it first would wait for a choice that nobody makes.
  QCoro::Task<> open(const char* key) { return showChatListMenu(QPointer<ChatListPane>(pane), row(key), pane->mapToGlobal(QPoint(40, 40))); }

  static QMenu* menu(const char* name = kChatListMenuName) {
    QMenu* m = nullptr;
    // The menu appears through the event loop, so it is waited for. A menu that never comes fails
    // the expectation and gives null.
    EXPECT_TRUE(waitUntil([&] { return (m = shownPopupMenu(QString::fromLatin1(name))) != nullptr; }));
    return m;
  }
  static QStringList values(QMenu* m) {
    QStringList out;
    for (QWidget* w : m->findChildren<QWidget*>()) {
      // Cuts the eight characters of "menuRow:" and adds the spoken name, so the row menuRow:mute
      // reads mute=Mute. The order is kept, so comparisons also check the order of the entries.
      if (w->objectName().startsWith(QLatin1String("menuRow:"))) out << w->objectName().mid(8) + QLatin1Char('=') + w->accessibleName();
    }
    return out;
  }
  // Clicks the row itself, as a user would. The assertion leaves only this helper, so the test
  // goes on after a missing row.
  static void choose(QMenu* m, const char* value) {
    QWidget* row = m->findChild<QWidget*>(QStringLiteral("menuRow:") + QString::fromLatin1(value));
    ASSERT_TRUE(row) << value;
    QTest::mouseClick(row, Qt::LeftButton);
  }
  QDialog* question() {
    QDialog* found = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      for (QDialog* d : pane->window()->findChildren<QDialog*>()) {
        // A closed dialog may still be a child of the window, so it must be visible too. The
        // confirm button tells a question from a plain notice.
        if (d->isVisible() && d->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))) found = d;
      }
      return found != nullptr;
    }));
    return found;
  }
  static QStringList texts(QDialog* d) {
    QStringList out;
    for (QLabel* l : d->findChildren<QLabel*>()) {
      out << l->text();
      // Checked on each label of the dialog, so each test that reads texts also proves that names
      // cannot be taken as markup.
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    return out;
  }
  // The newest sync copy the own phone gets from now on, waited for.
  std::pair<std::string, Json> nextSyncCopy() {
    // Kept outside the polling function, so copies read in one round are not lost to the next.
    std::vector<std::pair<std::string, Json>> got;
    EXPECT_TRUE(waitUntil([&] {
      // Copies are added in the order they arrive, and the last is returned. A test that wants the
      // copy of one action has to empty the inbox before it.
      for (auto& c : syncCopies(phoneInbox())) got.push_back(c);
      return !got.empty();
    }, 10s));
    return got.empty() ? std::pair<std::string, Json>{} : got.back();
  }

  ThemeController theme;
  ChatListPane* pane = nullptr;
};

TEST_F(ChatListMenuTest, TheEntriesFollowTheChatInBothLanguages) {
  struct Case {
    const char* name;
    // A function, so that each case changes the shared state only when its turn comes.
    std::function<void()> arrange;
    const char* key;
    QStringList en;
    QStringList sr;
  };
  const std::vector<Case> cases = {
      {"unread", [this] { setChats(3); }, "dm:u-bob",
       {"read=Mark as read", "mute=Mute", "delete=Delete chat", "block=Block user"},
       {"read=Označi kao pročitano", "mute=Isključi obaveštenja", "delete=Obriši čet", "block=Blokiraj"}},
      {"nothing unread, no mark", [this] { setChats(0); }, "dm:u-bob",
       {"read=Mark as read", "toggle_unread=Mark as unread", "mute=Mute", "delete=Delete chat", "block=Block user"},
       {"read=Označi kao pročitano", "toggle_unread=Označi kao nepročitano", "mute=Isključi obaveštenja", "delete=Obriši čet",
        "block=Blokiraj"}},
      {"nothing unread, marked",
       [this] {
         // The mark is set after setChats and needs no notice to the listeners, because the menu
         // reads it from the state when it opens.
         setChats(0);
         state->unreadMarks = {QStringLiteral("dm:u-bob")};
       },
       "dm:u-bob", {"read=Mark as read", "toggle_unread=Remove unread mark", "mute=Mute", "delete=Delete chat", "block=Block user"},
       {"read=Označi kao pročitano", "toggle_unread=Skloni oznaku nepročitanog", "mute=Isključi obaveštenja", "delete=Obriši čet",
        "block=Blokiraj"}},
      {"muted",
       [this] {
         setChats(2);
         state->mutedUntil = {{QStringLiteral("u-bob"), muteForever()}};
       },
       "dm:u-bob", {"read=Mark as read", "mute=Unmute", "delete=Delete chat", "block=Block user"},
       {"read=Označi kao pročitano", "mute=Uključi obaveštenja", "delete=Obriši čet", "block=Blokiraj"}},
      {"group", [this] { setChats(0); }, "group:g1",
       {"read=Mark as read", "toggle_unread=Mark as unread", "mute=Mute", "delete=Delete chat", "leave=Leave group"},
       {"read=Označi kao pročitano", "toggle_unread=Označi kao nepročitano", "mute=Isključi obaveštenja", "delete=Obriši čet",
        "leave=Izađi iz grupe"}},
      {"removed group", [this] { setChats(0, true); }, "group:g1",
       {"read=Mark as read", "toggle_unread=Mark as unread", "mute=Mute", "delete=Delete chat", "leave=Leave group"},
       {"read=Označi kao pročitano", "toggle_unread=Označi kao nepročitano", "mute=Isključi obaveštenja", "delete=Obriši čet",
        "leave=Izađi iz grupe"}},
      {"deleted account", [this] { setChats(4, false, true); }, "dm:u-bob", {"delete=Delete chat"},
       {"delete=Obriši čet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one state; a mark or mute from an earlier one would change the entries of
    // the next.
    state->unreadMarks.clear();
    state->mutedUntil.clear();
    c.arrange();
    for (const auto& [language, expected] : {std::pair{QStringLiteral("en"), c.en}, std::pair{QStringLiteral("sr"), c.sr}}) {
      // Serbian is asked for with the Latin script, which the expected texts are written in.
      applyAppLocale({language, language == QLatin1String("sr") ? QStringLiteral("Latn") : QString()});
      auto task = open(c.key);
      QMenu* m = menu();
      ASSERT_TRUE(m);
      EXPECT_EQ(values(m), expected);
      // 48 px rows; only the leave or block entry stands in red.
      const std::vector<PopupMenuItem> items = chatListMenuItems(*state, row(c.key));
      // The item list is built again from the same state because the colour is read from the items
      // and the height from the shown row.
      for (const PopupMenuItem& item : items) {
        const bool last = item.value == QLatin1String("leave") || item.value == QLatin1String("block");
        // Holds in both directions: the last entry must have a colour and the others must have
        // none.
        EXPECT_EQ(item.color.has_value(), last) << item.value.toStdString();
        if (last) EXPECT_EQ(*item.color, QColor::fromRgba(AppColors::kDestructive));
        EXPECT_EQ(m->findChild<QWidget*>(QStringLiteral("menuRow:") + item.value)->height(), 48);
      }
      // Closes the menu and lets its task end before the next language, so two menus are never
      // open together.
      QTest::keyClick(m, Qt::Key_Escape);
      await(std::move(task));
    }
  }
}

TEST_F(ChatListMenuTest, ReadUnreadAndMuteReachThePhoneAsItsSyncCopies) {
  setChats(0);
  // Unread mark.
  auto marking = open("dm:u-bob");
  // Marking sends one sync copy holding the whole list of marked chats, here just Bob's.
  choose(menu(), "toggle_unread");
  await(std::move(marking), 20s);
  const auto mark = nextSyncCopy();
  EXPECT_EQ(mark.first, "chat-prefs");
  EXPECT_EQ(mark.second["unread"], Json::array({"dm:u-bob"}));
  // The mark appears in the state some time after the action ends, so it is waited for.
  ASSERT_TRUE(waitUntil([&] { return state->unreadMarks.count(QStringLiteral("dm:u-bob")) > 0; }));

  // Mute always, then for a day: the ends as UTC text.
  const auto muteWith = [&](const char* key, const char* length) {
    // Muting goes through two menus: the first offers the entry, the second the length. The names
    // differ, so the second wait cannot pick up the first menu.
    auto muting = open(key);
    choose(menu(), "mute");
    choose(menu(kChatListMuteMenuName), length);
    await(std::move(muting), 20s);
    return nextSyncCopy();
  };
  const auto always = muteWith("dm:u-bob", "always");
  EXPECT_EQ(always.first, "chat-prefs");
  // Muting without an end is sent as a date far in the future, not as a missing value.
  EXPECT_EQ(always.second["muted"]["u-bob"], "9999-01-01T00:00:00.000Z");
  const auto day = muteWith("group:g1", "1day");
  EXPECT_EQ(day.first, "group-mutes");
  const auto until = Instant::parse(QString::fromStdString(day.second["muted"]["g1"].get<std::string>()));
  ASSERT_TRUE(until);
  EXPECT_TRUE(until->isUtc());
  // One day is 86,400 s, or 86.4 billion microseconds. It is added to the time now, a little after
  // the choice was made, so a minute of difference is allowed.
  const std::int64_t expected = Instant::nowUtc().microsSinceEpoch() + 86'400LL * 1'000'000LL;
  EXPECT_LT(std::llabs(until->microsSinceEpoch() - expected), 60LL * 1'000'000LL);
  // The bell follows the engine's push; unmuting asks nothing further.
  ASSERT_TRUE(waitUntil([&] { return state->isMuted(row("dm:u-bob")); }));
  auto unmuting = open("dm:u-bob");
  // For a muted chat the same entry unmutes at once, so no second menu is looked for.
  choose(menu(), "mute");
  await(std::move(unmuting), 20s);
  ASSERT_TRUE(waitUntil([&] { return !state->isMuted(row("dm:u-bob")); }, 10s));

  // Mark as read.
  state->conversations = {directChat(kBob, minutesAgo(1), QStringLiteral("u-bob"), QStringLiteral("hi"), 3)};
  state->notifyListeners();
  phoneInbox();
  auto reading = open("dm:u-bob");
  choose(menu(), "read");
  await(std::move(reading), 20s);
  EXPECT_EQ(state->conversations[0].unreadCount(), 0);
}

TEST_F(ChatListMenuTest, DismissingTheSecondMenuOrCancellingSendsNothing) {
  setChats(0);
  service().requests(true);
  auto muting = open("dm:u-bob");
  choose(menu(), "mute");
  // Leaving the second menu gives up the mute as a whole; no default length is used.
  QTest::keyClick(menu(kChatListMuteMenuName), Qt::Key_Escape);
  await(std::move(muting));
  for (const char* value : {"delete", "block", "leave"}) {
    SCOPED_TRACE(value);
    // Leaving exists only for groups, so that round opens g1. The std::string makes this a
    // comparison of text and not of two pointers.
    auto asking = open(value == std::string("leave") ? "group:g1" : "dm:u-bob");
    choose(menu(), value);
    QDialog* d = question();
    ASSERT_TRUE(d);
    d->findChild<QPushButton*>(QStringLiteral("noticeCancel"))->click();
    await(std::move(asking));
  }
  // That nothing is sent cannot be waited for, so a late request gets 300 ms to turn up before the
  // checks.
  spin(300ms);
  EXPECT_TRUE(syncCopies(phoneInbox()).empty());
  EXPECT_TRUE(service().requestsTo("POST", "/users/u-bob/block").empty());
  EXPECT_TRUE(service().requestsTo("DELETE", "/groups/g1/members/me").empty());
  EXPECT_EQ(currentNotice(pane), nullptr);
}

TEST_F(ChatListMenuTest, TheDestructiveActionsAskWithTheirOwnTextsAndThenAct) {
  setChats(0);
  // Block: the name, never read as markup.
  auto blocking = open("dm:u-bob");
  choose(menu(), "block");
  QDialog* d = question();
  ASSERT_TRUE(d);
  EXPECT_TRUE(texts(d).contains(QStringLiteral("Block user?")));
  // The expected name comes from the state's own naming, so the test holds to the sentence and not
  // to how Bob is named.
  EXPECT_TRUE(texts(d).contains(state->resolveWithHint(kBob) + QStringLiteral(" won't be able to message or call you.")));
  d->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->click();
  await(std::move(blocking), 20s);
  // Exactly one, so a repeated request would fail as well as a missing one.
  EXPECT_EQ(service().requestsTo("POST", "/users/u-bob/block").size(), 1u);

  // Leave: the group's name in quotation marks, shown as it is.
  auto leaving = open("group:g1");
  choose(menu(), "leave");
  d = question();
  ASSERT_TRUE(d);
  // The tags stand in the expected text as typed, since the label shows plain text.
  EXPECT_TRUE(texts(d).contains(QStringLiteral("You'll stop receiving messages from \"<b>Hikers</b>\".")));
  d->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->click();
  await(std::move(leaving), 20s);
  EXPECT_EQ(service().requestsTo("DELETE", "/groups/g1/members/me").size(), 1u);
}

// The wording depends on the chat: a direct chat, a group the user is in, and a group the user was
// removed from.
TEST_F(ChatListMenuTest, DeletingAsksWithTheTextOfTheChatAndTellsThePhone) {
  struct Case {
    const char* key;
    bool removed;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"dm:u-bob", false,
            "This deletes the conversation and its content on your phone and this computer. The other person keeps their copy."},
           {"group:g1", false, "This clears the chat on your phone and this computer - you'll stay a member of the group."},
           {"group:g1", true, "This removes the chat from your phone and this computer."}}) {
    SCOPED_TRACE(c.text);
    // The second and third case delete the same group, so the clearing time left by one is dropped
    // before the chats are set again.
    state->clearedAt.clear();
    setChats(0, c.removed);
    // Empties the inbox, so the copy read below belongs to this deletion.
    phoneInbox();
    auto deleting = open(c.key);
    choose(menu(), "delete");
    QDialog* d = question();
    ASSERT_TRUE(d);
    EXPECT_TRUE(texts(d).contains(QStringLiteral("Delete chat?")));
    EXPECT_TRUE(texts(d).contains(QString::fromUtf8(c.text)));
    d->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->click();
    await(std::move(deleting), 20s);
    const auto copy = nextSyncCopy();
    EXPECT_EQ(copy.first, "chat-deleted");
    // groupId is present for a group and absent for a direct chat; that is how the phone can tell
    // them apart.
    EXPECT_EQ(copy.second.contains("groupId"), QString::fromLatin1(c.key).startsWith(QLatin1String("group:")));
  }
}

TEST_F(ChatListMenuTest, ARefusedLeaveShowsTheNoticeWithTheHintAndTheTranslatedReason) {
  setChats(0);
  // The refusal is scripted before the menu opens, so it is in place when the leave request
  // arrives.
  service().scriptOne(QStringLiteral("DELETE /groups/g1/members/me"),
                      {{"status", 409}, {"json", {{"error", "Make someone else admin before leaving - the group needs at least one."}}}});
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  auto leaving = open("group:g1");
  choose(menu(), "leave");
  QDialog* d = question();
  ASSERT_TRUE(d);
  d->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->click();
  QDialog* notice = nullptr;
  // The notice is answered before the task is awaited, so a leave that waits for its notice can
  // end.
  ASSERT_TRUE(waitUntil([&] { return (notice = currentNotice(pane)) != nullptr; }, 20s));
  const QStringList shown = texts(notice);
  EXPECT_TRUE(shown.contains(QStringLiteral("To nije uspelo")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Da li je Brindlewik otvoren na telefonu?")));
  // The service answered in English; the notice must show the sentence of the current language. It
  // is read from the app's own texts, so the locale has to stay Serbian up to here.
  EXPECT_TRUE(shown.contains(l10n().serverMakeSomeoneAdmin())) << shown.join(QLatin1Char('|')).toStdString();
  notice->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
  await(std::move(leaving), 20s);
  // A refused leave keeps the group in the list.
  EXPECT_EQ(state->groups.size(), 1u);
}

TEST_F(ChatListMenuTest, AChatDeletedFromThePhoneWhileItsMenuIsOpenIgnoresTheLaterChoice) {
  setChats(0);
  auto task = open("dm:u-bob");
  QMenu* m = menu();
  ASSERT_TRUE(m);
  // Plays the phone deleting the chat: the sync copy is sent as the user's own device. The time in
  // 2099 lies after any message in the chat, so none keeps it in the list.
  const Json sent = service().control(QStringLiteral("deviceSend"),
                                      {{"userId", "u-me"}, {"deviceId", "phone"}, {"wrap", "zq_sync"}, {"kind", "chat-deleted"},
                                       {"data", {{"otherUserId", "u-bob"}, {"at", "2099-01-01T00:00:00.000Z"}}}});
  ASSERT_EQ(sent["delivered"], true);
  // A negative row means the chat has left the list. The menu opened before is still on screen.
  ASSERT_TRUE(waitUntil([&] { return pane->model().rowOfKey(QStringLiteral("dm:u-bob")) < 0; }, 15s));
  service().requests(true);
  phoneInbox();
  // Clicks in the old menu, whose chat is no longer there. The task must then end by itself,
  // without a question.
  choose(m, "block");
  await(std::move(task));
  spin(200ms);
  EXPECT_TRUE(service().requestsTo("POST", "/users/u-bob/block").empty());
  // Neither a question nor a notice may be left showing; hidden dialogs that still exist do not
  // count.
  for (QDialog* d : pane->window()->findChildren<QDialog*>()) EXPECT_FALSE(d->isVisible());
}

}  // namespace
}  // namespace bw::test
