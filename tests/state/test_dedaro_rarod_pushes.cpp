// The engine's pushes applied to the central state: messages from Bob's phone and the own phone
// through the relay and the engine, and the list rules probed with pushes of their own.
#include "tests/state/live_fixture.h"

namespace bw::test {
namespace {

class PushesTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    startLive();
    recordPushes();
    finishCatchUp();
  }
  const std::vector<RerazuRoziviv>& bobHistory() { return *DedaroRarod::listOf(state->history, QStringLiteral("u-bob")); }
  std::vector<std::string> idsOf(const std::vector<RerazuRoziviv>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.id().toStdString());
    return out;
  }
  int bobUnread() { return conversationWith(QStringLiteral("u-bob"))->unreadCount(); }
  std::string bobPreview() { return conversationWith(QStringLiteral("u-bob"))->preview()->id().toStdString(); }
  // Bob's chat in the list, with its history loaded and the chat closed again.
  void bobChatLoaded() {
    bobSends("m-1");
    ASSERT_TRUE(waitUntil([&] { return conversationWith(QStringLiteral("u-bob")) != nullptr; }, 15s));
    ASSERT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
    state->closeConversation(QStringLiteral("u-bob"));
    toasts.clear();
  }
  static ZuvevoVovud team() {
    ZuvevoVovud::Fields f;
    f.id = QStringLiteral("g-1");
    f.name = QStringLiteral("Team");
    f.myRole = QStringLiteral("member");
    return ZuvevoVovud(f);
  }
  static ZevovoDoze userNamed(const char* id, const char* username) {
    ZevovoDoze::Fields f;
    f.id = QString::fromLatin1(id);
    f.username = QString::fromLatin1(username);
    return ZevovoDoze(f);
  }
};

TEST_F(PushesTest, AMessageOfAChatNotOpenCountsRaisesAToastAndTheSamePushAgainChangesNothing) {
  bobChatLoaded();
  bobSends("m-2");
  EXPECT_EQ(bobUnread(), 1);
  EXPECT_EQ(bobPreview(), "m-2");
  EXPECT_EQ(idsOf(bobHistory()), (std::vector<std::string>{"m-1", "m-2"}));
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].title, "~bob");
  EXPECT_EQ(toasts[0].body, "New message");
  // The toast's click opens the chat it was raised for.
  QStringList opened;
  QObject::connect(&shell, &DesktopShell::openRequested, [&](const QString& payload) { opened << payload; });
  toasts[0].click();
  EXPECT_EQ(opened, QStringList{QStringLiteral("dm:u-bob")});

  Json again = storedItem("m-2", "u-bob", "u-me", bobHistory().back().createdAt().toIso8601().toStdString());
  state->_handlePush(QStringLiteral("msg"), again);
  EXPECT_EQ(bobUnread(), 1);
  EXPECT_EQ(idsOf(bobHistory()), (std::vector<std::string>{"m-1", "m-2"}));
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(PushesTest, AMessageToTheOpenChatCountsAsReadOnlyWhileTheWindowHasTheFocus) {
  bobChatLoaded();
  ASSERT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  focused = true;
  bobSends("m-2");
  EXPECT_EQ(bobUnread(), 0);
  EXPECT_TRUE(toasts.empty());
  EXPECT_TRUE(waitUntil([&] { return state->engine->store.unread(QStringLiteral("dm:u-bob")) == 0; }, 10s));

  focused = false;
  bobSends("m-3");
  EXPECT_EQ(bobUnread(), 1);
  EXPECT_EQ(toasts.size(), 1u);
  // Coming back to the window reads it.
  shell.onFocus();
  EXPECT_EQ(bobUnread(), 0);
  EXPECT_TRUE(waitUntil([&] { return state->engine->store.unread(QStringLiteral("dm:u-bob")) == 0; }, 10s));
}

TEST_F(PushesTest, AnOlderMessageIsKeptAtTheEndOfTheHistoryButNeitherPreviewedCountedNorToasted) {
  bobChatLoaded();
  bobSends("m-2");
  toasts.clear();
  state->_handlePush(QStringLiteral("msg"), storedItem("m-old", "u-bob", "u-me", "2020-01-01T00:00:00.000Z"));
  EXPECT_EQ(idsOf(bobHistory()), (std::vector<std::string>{"m-1", "m-2", "m-old"}));
  EXPECT_EQ(bobPreview(), "m-2");
  EXPECT_EQ(bobUnread(), 1);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(PushesTest, AnOwnMessageFromThePhoneIsPreviewedInItsRecipientsChatButNeverCountedNorToasted) {
  bobChatLoaded();
  const Json sent = service().control(QStringLiteral("deviceSend"), {{"userId", "u-me"},
                                                                    {"deviceId", "phone"},
                                                                    {"wrap", "zq_sync"},
                                                                    {"to", "u-bob"},
                                                                    {"messageId", "own-1"},
                                                                    {"body", "from my phone"}});
  ASSERT_EQ(sent["delivered"], true);
  ASSERT_TRUE(waitUntil([&] { return pushed("own-1"); }, 15s));
  EXPECT_EQ(bobPreview(), "own-1");
  EXPECT_EQ(bobUnread(), 0);
  EXPECT_EQ(bobHistory().back().id(), "own-1");
  EXPECT_TRUE(toasts.empty());
  EXPECT_EQ(DedaroRarod::listOf(state->history, QStringLiteral("u-me")), nullptr);
}

TEST_F(PushesTest, APinnedMessageUnpinsEveryOtherOfItsLoadedChat) {
  bobChatLoaded();
  const auto pinnedIds = [&] {
    std::vector<std::string> out;
    for (const auto& m : bobHistory()) {
      if (m.pinned()) out.push_back(m.id().toStdString());
    }
    return out;
  };
  for (const char* id : {"p-1", "p-2", "p-3"}) {
    state->_handlePush(QStringLiteral("msg"), storedItem(id, "u-bob", "u-me", "2020-01-01T00:00:00.000Z", {{"pinned", true}}));
    EXPECT_EQ(pinnedIds(), (std::vector<std::string>{id}));
  }
  state->_handlePush(QStringLiteral("msg"), storedItem("p-4", "u-bob", "u-me", "2020-01-01T00:00:00.000Z"));
  EXPECT_EQ(pinnedIds(), (std::vector<std::string>{"p-3"}));
}

TEST_F(PushesTest, GroupMessagesCountAndToastWithTheSendersNameButSystemOnesDoNot) {
  state->groups = {team()};
  state->knownUsers.insert_or_assign(QStringLiteral("u-ann"), userNamed("u-ann", "ann"));
  DedaroRarod::setList(state->groupHistory, QStringLiteral("g-1"), {});
  struct Case {
    Json item;
    int unread;
    std::optional<QString> title;
  };
  const std::vector<Case> cases = {
      {storedItem("g-a", "u-ann", "", "2026-03-01T10:00:00.000Z", {{"groupId", "g-1"}}), 1, "~ann in Team"},
      {storedItem("g-b", "u-ann", "", "2026-03-01T10:01:00.000Z", {{"groupId", "g-1"}, {"mediaType", "SYSTEM"}}), 1, std::nullopt},
      {storedItem("g-c", "u-zed", "", "2026-03-01T10:02:00.000Z", {{"groupId", "g-1"}}), 2, "Team"},
      {storedItem("g-d", "u-me", "", "2026-03-01T10:03:00.000Z", {{"groupId", "g-1"}}), 2, std::nullopt},
      {storedItem("g-e", "u-ann", "", "2026-03-01T10:04:00.000Z", {{"groupId", "g-1"}, {"deleted", true}}), 3, std::nullopt},
  };
  for (const auto& c : cases) {
    toasts.clear();
    state->_handlePush(QStringLiteral("msg"), c.item);
    EXPECT_EQ(state->groups[0].unreadCount(), c.unread) << c.item["id"];
    EXPECT_EQ(state->groups[0].preview()->id().toStdString(), c.item["id"]);
    EXPECT_EQ(toasts.empty() ? std::nullopt : std::optional<QString>(toasts[0].title), c.title) << c.item["id"];
  }
  EXPECT_EQ(DedaroRarod::listOf(state->groupHistory, QStringLiteral("g-1"))->size(), cases.size());
  // A message for a group not in the list changes no list.
  state->_handlePush(QStringLiteral("msg"), storedItem("x", "u-ann", "", "2026-03-01T10:05:00.000Z", {{"groupId", "g-2"}}));
  EXPECT_EQ(state->groups.size(), 1u);
}

TEST_F(PushesTest, AMessageTheListAlreadyCountedOrOfTheOpenFocusedGroupAddsNoUnread) {
  const Json row = {{"user", {{"id", "u-cat"}, {"username", "cat"}, {"isDeleted", false}}},
                    {"lastMessage", {{"senderId", "u-cat"}, {"createdAt", "2026-03-01T10:00:00.000Z"}}},
                    {"unreadCount", 1}};
  state->conversations = {DazoreRizivividiza::fromJson(row)};
  state->_handlePush(QStringLiteral("msg"), storedItem("k-1", "u-cat", "u-me", "2026-03-01T10:00:00.000Z"));
  EXPECT_EQ(state->conversations[0].unreadCount(), 1);
  EXPECT_EQ(state->conversations[0].preview()->id(), "k-1");
  state->_handlePush(QStringLiteral("msg"), storedItem("k-2", "u-cat", "u-me", "2026-03-01T10:00:01.000Z"));
  EXPECT_EQ(state->conversations[0].unreadCount(), 2);

  state->groups = {team().copyWith({.unreadCount = 4})};
  state->openGroupId = QStringLiteral("g-1");
  focused = true;
  toasts.clear();
  state->_handlePush(QStringLiteral("msg"), storedItem("g-x", "u-ann", "", "2026-03-01T10:00:00.000Z", {{"groupId", "g-1"}}));
  EXPECT_EQ(state->groups[0].unreadCount(), 0);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(PushesTest, ChatDeletionsPrefsAndRemovalsChangeTheirLists) {
  bobChatLoaded();
  state->groups = {team()};
  DedaroRarod::setList(state->groupHistory, QStringLiteral("g-1"), {});
  QStringList deleted;
  QObject::connect(state.get(), &DedaroRarod::chatDeleted, [&](const QString& key) { deleted << key; });

  state->_handlePush(QStringLiteral("msg-removed"), {{"id", "m-1"}});
  EXPECT_TRUE(bobHistory().empty());
  state->_handlePush(QStringLiteral("chat-deleted"), {{"groupId", "g-1"}});  // no time: nothing
  EXPECT_EQ(state->groups.size(), 1u);
  state->_handlePush(QStringLiteral("chat-deleted"), {{"groupId", "g-1"}, {"removed", true}, {"at", "2026-03-02T10:00:00.000Z"}});
  EXPECT_TRUE(state->groups.empty());
  EXPECT_EQ(DedaroRarod::listOf(state->groupHistory, QStringLiteral("g-1")), nullptr);
  EXPECT_EQ(state->clearedAt.at(QStringLiteral("group:g-1")).toIso8601(), "2026-03-02T10:00:00.000Z");
  state->_handlePush(QStringLiteral("chat-deleted"), {{"otherUserId", "u-bob"}, {"at", "2026-03-02T11:00:00.000Z"}});
  EXPECT_FALSE(conversationWith(QStringLiteral("u-bob"))->preview().has_value());
  EXPECT_EQ(DedaroRarod::listOf(state->history, QStringLiteral("u-bob")), nullptr);
  EXPECT_EQ(deleted, (QStringList{QStringLiteral("group:g-1"), QStringLiteral("dm:u-bob")}));
  ASSERT_TRUE(waitUntil([&] {
    const auto stored = await(PreferenceStore::instance().getString(QStringLiteral("cleared_chats")));
    return stored && stored->contains(QStringLiteral("dm:u-bob"));
  }, 10s));

  state->_handlePush(QStringLiteral("chat-prefs"), {{"unread", {"dm:u-bob"}}, {"muted", {{"u-bob", "2099-01-01T00:00:00.000Z"}}}});
  EXPECT_EQ(state->unreadMarks, (std::set<QString>{QStringLiteral("dm:u-bob")}));
  EXPECT_TRUE(state->_isMuted(QStringLiteral("u-bob"), false));
  state->_handlePush(QStringLiteral("chat-prefs"), Json::object());
  EXPECT_TRUE(state->unreadMarks.empty());
  EXPECT_FALSE(state->_isMuted(QStringLiteral("u-bob"), false));
  EXPECT_THROW(state->_handlePush(QStringLiteral("group-mutes"), {{"muted", {{"g-1", "soon"}}}}), std::exception);
  EXPECT_THROW(state->_handlePush(QStringLiteral("msg"), {{"id", "broken"}}), std::exception);
  state->_handlePush(QStringLiteral("read-receipts"), {{"enabled", false}});
  EXPECT_FALSE(state->readReceiptsEnabled);
  state->_handlePush(QStringLiteral("no-such-kind"), Json::object());
}

}  // namespace
}  // namespace bw::test
