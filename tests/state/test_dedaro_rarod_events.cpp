// The central state's server events, presence and typing, against the service double's relay.
#include "tests/state/live_fixture.h"

namespace bw::test {
namespace {

class EventsTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    startLive();
  }
  void relayEmit(const char* event, const Json& payload) {
    service().control(QStringLiteral("relayEmit"), {{"event", event}, {"payload", payload}});
  }
  static QString nameOf(const QString& id) { return id == QStringLiteral("u-bob") ? QStringLiteral("Bob") : QStringLiteral("Ann"); }
  std::optional<QString> groupLine() { return state->groupTypingText(QStringLiteral("g-1"), &EventsTest::nameOf); }
  static RerazuRoziviv mine(const char* id, const char* at, bool delivered) {
    RerazuRoziviv::Fields f;
    f.id = QString::fromLatin1(id);
    f.senderId = QStringLiteral("u-me");
    f.recipientId = QStringLiteral("u-bob");
    f.createdAt = *Instant::parse(QString::fromLatin1(at));
    if (delivered) f.deliveredAt = f.createdAt;
    return RerazuRoziviv(f);
  }
};

TEST_F(EventsTest, TwoUsersTypingInAGroupShowTheSeveralLineAndEachMarkExpiresSixSecondsAfterItsLastEvent) {
  relayEmit("typing", {{"userId", "u-bob"}, {"groupId", "g-1"}, {"typing", true}, {"device", "pc"}});
  ASSERT_TRUE(waitUntil([&] { return groupLine().has_value(); }, 10s));
  EXPECT_EQ(*groupLine(), "Bob is typing on PC...");
  // The own user's events from another device never show.
  relayEmit("typing", {{"userId", "u-me"}, {"groupId", "g-1"}, {"typing", true}});
  relayEmit("typing", {{"userId", "u-ann"}, {"groupId", "g-1"}, {"typing", true}});
  ASSERT_TRUE(waitUntil([&] { return state->typingIn(QStringLiteral("g-1")).size() == 2; }, 10s));
  EXPECT_EQ(*groupLine(), "Several people are typing...");

  advance(5s);
  relayEmit("typing", {{"userId", "u-bob"}, {"groupId", "g-1"}, {"typing", true}});
  ASSERT_TRUE(waitUntil([&] { return !state->typingIn(QStringLiteral("g-1"))[QStringLiteral("u-bob")]; }, 10s));
  advance(1500ms);  // Ann's mark is 6.5 s old, Bob's restarted 1.5 s ago
  EXPECT_EQ(*groupLine(), "Bob is typing...");
  advance(4499ms);
  EXPECT_TRUE(groupLine().has_value());
  advance(1ms);
  EXPECT_FALSE(groupLine().has_value());
  EXPECT_TRUE(state->typing.empty());
  EXPECT_TRUE(state->typingTimers.empty());

  // A one-to-one mark, and its end by an explicit "typing": false.
  relayEmit("typing", {{"userId", "u-bob"}, {"typing", true}});
  ASSERT_TRUE(waitUntil([&] { return state->directTypingText(QStringLiteral("u-bob")).has_value(); }, 10s));
  EXPECT_EQ(*state->directTypingText(QStringLiteral("u-bob")), "typing...");
  relayEmit("typing", {{"userId", "u-bob"}, {"typing", false}});
  ASSERT_TRUE(waitUntil([&] { return !state->directTypingText(QStringLiteral("u-bob")); }, 10s));
  EXPECT_TRUE(state->typingTimers.empty());
}

TEST_F(EventsTest, ContinuousEditingSendsTypingStartEveryTwoSecondsAndOneStopThreeSecondsAfterTheLastEdit) {
  for (int i = 0; i <= 10; ++i) {  // an edit every 500 ms for 5 s
    state->notifyTyping(QStringLiteral("u-bob"));
    if (i < 10) advance(500ms);
  }
  advance(2999ms);
  EXPECT_EQ(namesOf(sentSoFar("typing:")), (std::vector<std::string>{"typing:start", "typing:start", "typing:start"}));
  advance(1ms);
  const auto events = sentSoFar("typing:");
  ASSERT_EQ(namesOf(events), (std::vector<std::string>{"typing:start", "typing:start", "typing:start", "typing:stop"}));
  for (const Json& e : events) EXPECT_EQ(e["payload"], (Json{{"recipientId", "u-bob"}}));

  // Sending ends it at once; a group edit names the group; nothing more after the stop.
  state->notifyTyping(std::nullopt, QStringLiteral("g-1"));
  state->stopTyping();
  state->stopTyping();
  advance(10s);
  const auto after = sentSoFar("typing:");
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(after[4]["payload"], (Json{{"groupId", "g-1"}}));
  EXPECT_EQ(after[5]["event"], "typing:stop");
}

TEST_F(EventsTest, ClosingTheChatTypedInSendsTheStopAtOnceAndClosingAnotherSendsNothing) {
  struct Case {
    const char* name;
    std::function<void()> type;
    std::function<void()> closeOther;
    std::function<void()> closeIt;
    Json payload;
  };
  const std::vector<Case> cases = {
      {"one-to-one", [this] { state->notifyTyping(QStringLiteral("u-bob")); },
       [this] { state->closeConversation(QStringLiteral("u-ann")); },
       [this] { state->closeConversation(QStringLiteral("u-bob")); }, {{"recipientId", "u-bob"}}},
      {"group", [this] { state->notifyTyping(std::nullopt, QStringLiteral("g-1")); },
       [this] { state->closeGroup(QStringLiteral("g-2")); }, [this] { state->closeGroup(QStringLiteral("g-1")); },
       {{"groupId", "g-1"}}},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.type();
    c.closeOther();
    auto events = sentSoFar("typing:");
    ASSERT_EQ(events.size(), sent + 1);
    EXPECT_EQ(events.back()["event"], "typing:start");
    c.closeIt();  // no time passes: the stop goes out with the close
    events = sentSoFar("typing:");
    ASSERT_EQ(events.size(), sent + 2);
    EXPECT_EQ(events.back()["event"], "typing:stop");
    EXPECT_EQ(events.back()["payload"], c.payload);
    sent = events.size();
  }
  // The stop timer went with the stop: nothing more later.
  advance(10s);
  EXPECT_EQ(sentSoFar("typing:").size(), sent);
}

TEST_F(EventsTest, TwoScreensWatchingOneUserShareOneSubscriptionThatIsRenewedAfterEachConnection) {
  state->watchPresence(QStringLiteral("u-bob"));
  state->watchPresence(QStringLiteral("u-bob"));
  EXPECT_EQ(namesOf(sentSoFar("presence:s")), (std::vector<std::string>{"presence:subscribe"}));

  service().control(QStringLiteral("relayDrop"));
  ASSERT_TRUE(waitUntil([&] { return !state->connected; }, 10s));
  waitConnected();
  const auto renewed = sentSoFar("presence:s");
  ASSERT_EQ(renewed.size(), 2u);
  EXPECT_EQ(renewed[1]["payload"], (Json{{"userId", "u-bob"}}));

  relayEmit("presence:changed", {{"userId", "u-bob"}, {"online", true}});
  ASSERT_TRUE(waitUntil([&] { return state->isOnline(QStringLiteral("u-bob")); }, 10s));
  state->unwatchPresence(QStringLiteral("u-bob"));
  EXPECT_TRUE(state->isOnline(QStringLiteral("u-bob")));
  EXPECT_EQ(sentSoFar("presence:unsubscribe").size(), 0u);
  state->unwatchPresence(QStringLiteral("u-bob"));
  EXPECT_FALSE(state->isOnline(QStringLiteral("u-bob")));
  EXPECT_TRUE(state->presenceWatchers.empty());
  const auto gone = sentSoFar("presence:unsubscribe");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]["payload"], (Json{{"userId", "u-bob"}}));
}

TEST_F(EventsTest, PresenceEventsSetOnlineAndLastSeenAndAnOfflineWithoutATimeHidesIt) {
  ZevovoDoze::Fields f;
  f.id = QStringLiteral("u-bob");
  f.lastSeenAt = *Instant::parse(QStringLiteral("2026-01-01T10:00:00.000Z"));
  const ZevovoDoze bob(f);
  struct Case {
    Json data;
    bool online;
    std::optional<QString> lastSeen;
  };
  const std::vector<Case> cases = {
      {{{"userId", "u-bob"}, {"online", true}}, true, "2026-01-01T10:00:00.000Z"},
      {{{"userId", "u-bob"}, {"online", false}, {"lastSeenAt", "2026-02-02T08:00:00.000Z"}}, false, "2026-02-02T08:00:00.000Z"},
      {{{"userId", "u-bob"}, {"online", false}}, false, std::nullopt},
      {{{"userId", "u-bob"}, {"online", false}, {"lastSeenAt", "yesterday"}}, false, std::nullopt},
      {{{"userId", "u-bob"}, {"online", true}}, true, "2026-02-02T08:00:00.000Z"},
      {{{"online", false}}, true, "2026-02-02T08:00:00.000Z"},  // no user: nothing changes
  };
  for (const auto& c : cases) {
    state->_handleServerEvent(QStringLiteral("presence:changed"), c.data);
    EXPECT_EQ(state->isOnline(QStringLiteral("u-bob")), c.online) << c.data.dump();
    const auto seen = state->lastSeenOf(bob);
    EXPECT_EQ(seen ? std::optional<QString>(seen->toIso8601()) : std::nullopt, c.lastSeen) << c.data.dump();
  }
}

TEST_F(EventsTest, WindowPresenceIsSentOncePerConnectionAndOnEachChange) {
  EXPECT_EQ(namesOf(sentSoFar("presence:")), (std::vector<std::string>{"presence:foreground"}));
  state->_syncWindowPresence();
  foreground = false;
  state->_syncWindowPresence();
  state->_syncWindowPresence();
  EXPECT_EQ(namesOf(sentSoFar("presence:")), (std::vector<std::string>{"presence:foreground", "presence:background"}));
  service().control(QStringLiteral("relayDrop"));
  ASSERT_TRUE(waitUntil([&] { return !state->connected; }, 10s));
  waitConnected();
  const auto events = sentSoFar("presence:");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["event"], "presence:background");
  EXPECT_EQ(events[2]["payload"], Json::object());
}

TEST_F(EventsTest, MessageReadMarksOwnMessagesByItsRules) {
  const auto load = [&] {
    DedaroRarod::setList(state->history, QStringLiteral("u-bob"),
                         {mine("a", "2026-03-01T10:00:00.000Z", true), mine("b", "2026-03-01T10:05:00.000Z", false),
                          mine("c", "2026-03-01T10:10:00.000Z", true)});
  };
  const auto readIds = [&] {
    std::string out;
    for (const auto& m : *DedaroRarod::listOf(state->history, QStringLiteral("u-bob"))) {
      if (m.readAt()) out += m.id().toStdString();
    }
    return out;
  };
  struct Case {
    bool withEngine;
    Json data;
    std::string read;
  };
  const std::vector<Case> cases = {
      {true, {{"by", "u-bob"}}, ""},
      {true, {{"by", "u-bob"}, {"upTo", "2026-03-01T10:07:00.000Z"}}, "a"},
      {true, {{"by", "u-bob"}, {"upTo", "2026-03-01T10:10:00.000Z"}}, "ac"},
      {true, {{"by", "u-ann"}, {"upTo", "2026-03-01T10:10:00.000Z"}}, ""},
      // A null "upTo" is as good as none.
      {true, {{"by", "u-bob"}, {"upTo", nullptr}}, ""},
      {false, {{"by", "u-bob"}}, "abc"},
      {false, {{"by", "u-bob"}, {"upTo", nullptr}}, "abc"},
  };
  std::unique_ptr<PcEngine> engine;
  for (const auto& c : cases) {
    load();
    if (!c.withEngine && state->engine) engine = std::move(state->engine);
    state->_handleServerEvent(QStringLiteral("message:read"), c.data);
    EXPECT_EQ(readIds(), c.read) << c.data.dump();
  }
  state->engine = std::move(engine);
}

TEST_F(EventsTest, ServerEventsReloadTheListTheirNameBelongsTo) {
  state->phoneStoreless = false;  // the lists come from the service, where the double records them
  struct Case {
    const char* event;
    Json data;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"calls:changed", Json::object(), {"/conversations"}},
      {"user:something-new", Json::object(), {"/conversations"}},
      {"group:something-new", Json::object(), {"/groups"}},
      {"group-call:ended", {{"groupId", "g-1"}}, {"/groups"}},
      {"group:member-pending", {{"groupId", "g-1"}}, {"/groups"}},
      {"user:profile-changed", Json::object(), {"/conversations", "/groups"}},
  };
  QStringList pending;
  QObject::connect(state.get(), &DedaroRarod::memberPending, [&](const QString& id) { pending << id; });
  for (const auto& c : cases) {
    service().requests(true);
    state->_handleServerEvent(QString::fromLatin1(c.event), c.data);
    if (!c.paths.empty()) {
      waitUntil([&] { return service().requests().size() >= c.paths.size(); }, 10s);
    }
    std::vector<std::string> paths;
    for (const Json& r : service().requests()) {
      const std::string path = r.value("path", std::string());
      if (path == "/conversations" || path == "/groups") paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.paths) << c.event;
  }
  const auto named = state->computerName;
  state->_handleServerEvent(QStringLiteral("pairing:renamed"), {{"name", ""}});
  EXPECT_EQ(state->computerName, named);
  state->_handleServerEvent(QStringLiteral("pairing:renamed"), {{"name", "Desk"}});
  EXPECT_EQ(state->computerName, QStringLiteral("Desk"));
  EXPECT_EQ(pending, QStringList{QStringLiteral("g-1")});
  EXPECT_TRUE(state->endedGroupCalls.contains(QStringLiteral("g-1")));
}

TEST_F(EventsTest, ABlockChangeTellsTheChatPageAndSubscribesTheOpenChatAgain) {
  QStringList changedUsers;
  QObject::connect(state.get(), &DedaroRarod::blockChanged, [&](const QString& id) { changedUsers << id; });
  state->openUserId = QStringLiteral("u-bob");
  relayEmit("user:block-changed", {{"userId", "u-bob"}});
  ASSERT_TRUE(waitUntil([&] { return !changedUsers.isEmpty(); }, 10s));
  relayEmit("user:block-changed", {{"userId", "u-bob"}});
  relayEmit("user:block-changed", Json::object());
  ASSERT_TRUE(waitUntil([&] { return changedUsers.size() == 2; }, 10s));
  EXPECT_EQ(sentSoFar("presence:subscribe").size(), 2u);
}

}  // namespace
}  // namespace bw::test
