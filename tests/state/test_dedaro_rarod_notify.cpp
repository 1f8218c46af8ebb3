// The central state's notifications per frame, the catch-up after each connection with its held
// toasts, missed-call toasts and the phone's routing, on a scheduler and clock moved by hand.
#include "tests/state/live_fixture.h"

namespace bw::test {
namespace {

class NotifyTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    startLive();
    recordPushes();
  }
  LastCallMeta call(std::int64_t secondsAgo, const char* status = "MISSED", bool outgoing = false, bool missed = false) {
    LastCallMeta::Fields f;
    f.createdAt = clock->now.addMicros(-secondsAgo * 1'000'000);
    f.status = QString::fromLatin1(status);
    f.outgoing = outgoing;
    f.missed = missed;
    return LastCallMeta(f);
  }
};

TEST_F(NotifyTest, ManyChangesDuringOneFrameNotifyOnceAfterItAndReArmTheCacheSave) {
  finishCatchUp();
  clock->framing = true;
  state->saveTimer.stop();
  changes = 0;
  for (int i = 0; i < 50; ++i) state->notifyListeners();
  state->_handlePush(QStringLiteral("read-receipts"), {{"enabled", false}});
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(state->saveTimer.isActive());
  clock->endFrame();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(state->saveTimer.isActive());
  clock->endFrame();
  EXPECT_EQ(changes, 1);
  // Outside a frame each change notifies at once.
  clock->framing = false;
  state->notifyListeners();
  state->notifyListeners();
  EXPECT_EQ(changes, 3);
}

TEST_F(NotifyTest, ACatchUpWithoutRowsHoldsEveryNotificationAndEndsAtTheFirstCheckAfterQuietTime) {
  ASSERT_TRUE(waitUntil([&] { return state->rowsInFlight == 0; }, 15s));
  ASSERT_TRUE(state->catchingUp);
  state->saveTimer.stop();
  changes = 0;
  state->notifyListeners();
  advance(900ms);
  state->notifyListeners();
  EXPECT_TRUE(state->catchingUp);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(state->saveTimer.isActive());
  advance(300ms);  // 1.2 s after the connection
  EXPECT_FALSE(state->catchingUp);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(state->saveTimer.isActive());
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(NotifyTest, TheRelaysConnectionChangesAreToldAtOnceWhileTheCatchUpHoldsTheRest) {
  finishCatchUp();
  // As in the app: every change falls inside a frame, whose end the test never reaches here.
  clock->framing = true;
  std::vector<bool> seen;
  QObject listening;  // ends the connection with the test, before `seen` goes
  QObject::connect(state.get(), &DedaroRarod::changed, &listening, [&] { seen.push_back(state->connected); });
  service().control(QStringLiteral("relayDrop"));
  ASSERT_TRUE(waitUntil([&] { return !state->connected; }, 10s));
  EXPECT_EQ(seen, std::vector<bool>{false});

  // The connection's own notification comes with it: the offline banner goes without waiting for
  // the catch-up that begins with it.
  ASSERT_TRUE(waitUntil([&] { return state->connected; }, 15s));
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(state->offlineShown);
  ASSERT_TRUE(state->catchingUp);
  state->notifyListeners();
  clock->endFrame();
  EXPECT_EQ(seen.size(), 2u);  // held by the catch-up
  clock->framing = false;
  finishCatchUp();
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(NotifyTest, ASteadyStreamOfRowsEndsTheCatchUpAtTheFirstCheckEightSecondsAfterItBegan) {
  for (int i = 0; i < 8; ++i) {
    advance(900ms);
    bobSends("s-" + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] { return state->rowsInFlight == 0; }, 15s));
    ASSERT_TRUE(state->catchingUp) << i;
  }
  advance(600ms);  // 7.8 s
  EXPECT_TRUE(state->catchingUp);
  advance(300ms);  // 8.1 s
  EXPECT_FALSE(state->catchingUp);
}

TEST_F(NotifyTest, TenMessagesInOneChatDuringACatchUpGiveOneToastAtItsEndUnlessReadOrMutedMeanwhile) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::size_t toasts;
  };
  const std::vector<Case> cases = {
      {"unread", [] {}, 1},
      {"read", [this] { state->_handleServerEvent(QStringLiteral("conversation:read"), {{"otherUserId", "u-bob"}}); }, 0},
      {"muted", [this] {
         state->_handlePush(QStringLiteral("chat-prefs"), {{"muted", {{"u-bob", "2099-01-01T00:00:00.000Z"}}}});
       }, 0},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (round > 0) {  // a new connection, a new catch-up
      service().control(QStringLiteral("relayDrop"));
      ASSERT_TRUE(waitUntil([&] { return !state->connected; }, 10s));
      waitConnected();
      state->_handlePush(QStringLiteral("chat-prefs"), Json::object());
    }
    ASSERT_TRUE(state->catchingUp);
    toasts.clear();
    changes = 0;
    for (int i = 0; i < 10; ++i) bobSends("c" + std::to_string(round) + "-" + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] {
      const auto* bob = conversationWith(QStringLiteral("u-bob"));
      return bob && bob->unreadCount() >= 10;
    }, 15s));
    c.meanwhile();
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(state->heldNotifications.size(), 1u);
    finishCatchUp();
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(toasts.size(), c.toasts);
    if (c.toasts) {
      EXPECT_EQ(toasts[0].title, "~bob");
      EXPECT_EQ(toasts[0].body, "New message");
    }
    EXPECT_TRUE(state->heldNotifications.empty());
    ++round;
  }
}

TEST_F(NotifyTest, ADisconnectionEndsTheCatchUpAtOnceAndRaisesTheHeldToasts) {
  bobSends("d-1");
  ASSERT_TRUE(waitUntil([&] {
    const auto* bob = conversationWith(QStringLiteral("u-bob"));
    return bob && bob->unreadCount() > 0;
  }, 15s));
  ASSERT_TRUE(state->catchingUp);
  EXPECT_TRUE(toasts.empty());
  service().control(QStringLiteral("relayDrop"));
  ASSERT_TRUE(waitUntil([&] { return !state->connected; }, 10s));
  EXPECT_FALSE(state->catchingUp);
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(NotifyTest, MissedCallToastsFollowTheirRules) {
  finishCatchUp();
  const QString dm = QStringLiteral("dm:u-bob");
  const QString group = QStringLiteral("group:g-1");
  struct Case {
    const char* name;
    QString key;
    std::optional<LastCallMeta> call;
    std::optional<LastCallMeta> previous;
    bool isGroup;
    bool toast;
  };
  const auto old = call(181);
  const auto fresh = call(179);
  const std::vector<Case> cases = {
      {"181 s ago", dm, old, std::nullopt, false, false},
      {"179 s ago", dm, fresh, std::nullopt, false, true},
      {"the same call loaded again", dm, fresh, std::nullopt, false, false},
      {"already missed before the load", dm, call(10), call(10), false, false},
      {"older than the previous one", dm, call(20), call(5, "ENDED"), false, false},
      {"outgoing", dm, call(3, "CANCELLED", true), std::nullopt, false, false},
      {"answered", dm, call(4, "ENDED"), std::nullopt, false, false},
      {"cancelled", dm, call(6, "cancelled"), std::nullopt, false, true},
      {"group without an ended event", group, call(7, "", false, true), std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    toasts.clear();
    state->_maybeNotifyMissedCall(c.key, c.call, c.previous, c.isGroup, QStringLiteral("Title"));
    EXPECT_EQ(toasts.size(), c.toast ? 1u : 0u) << c.name;
    if (c.toast && !toasts.empty()) {
      EXPECT_EQ(toasts[0].body, "Missed call") << c.name;
    }
  }
  // A group call ended: one toast, and only once per ended event.
  state->_handleServerEvent(QStringLiteral("group-call:ended"), {{"groupId", "g-1"}});
  toasts.clear();
  state->_maybeNotifyMissedCall(group, call(8, "", false, true), std::nullopt, true, QStringLiteral("Team"));
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].body, "Missed group call");
  EXPECT_EQ(toasts[0].title, "Team");
  state->_maybeNotifyMissedCall(group, call(9, "", false, true), std::nullopt, true, QStringLiteral("Team"));
  EXPECT_EQ(toasts.size(), 1u);
  // A muted chat raises none.
  state->mutedUntil.insert_or_assign(QStringLiteral("u-bob"), clock->now.addMicros(60'000'000));
  state->_maybeNotifyMissedCall(dm, call(11), std::nullopt, false, QStringLiteral("Bob"));
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(NotifyTest, WhileLockedAToastNamesNeitherSenderNorText) {
  finishCatchUp();
  bool locked = true;
  shell.hideSender = [&] { return locked; };
  bobSends("l-1");
  ASSERT_TRUE(waitUntil([&] { return !toasts.empty(); }, 10s));
  EXPECT_EQ(toasts[0].title, "Brindlewik");
  EXPECT_EQ(toasts[0].body, "New message");
  EXPECT_EQ(logText().find("hello l-1"), std::string::npos);
}

TEST_F(NotifyTest, ThePhoneRoutingAnswersFromTheEngineThePreferenceOrFalse) {
  EXPECT_TRUE(await(state->_phoneIsStoreless()));
  // The engine holds no media of other devices: none, after one log line.
  EXPECT_EQ(await(state->_mediaFromPhone(QStringLiteral("https://media.example/blob"))), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return logText().find("media from phone failed: ") != std::string::npos; }, 10s));

  state.reset();
  auto bare = make();
  EXPECT_FALSE(await(bare->_phoneIsStoreless()));
  EXPECT_EQ(bare->phoneStoreless, false);
  bare.reset();
  await(PreferenceStore::instance().setBool(QStringLiteral("phone_storeless"), true));
  bare = make();
  EXPECT_TRUE(await(bare->_phoneIsStoreless()));
}

}  // namespace
}  // namespace bw::test
