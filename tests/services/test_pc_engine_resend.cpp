// Resend and reset requests against the double's scripted devices: the resend travels through the
// engine's `send` hook and the requesting device decrypts it; refusals, limits, the wait for a
// message stored later, session resets and the full-sync request.

#include <QDir>
#include <QFile>
#include <qcoro/qcorosignal.h>

#include "app/services/core/app_log.h"
#include "app/utils/paths.h"
#include "tests/services/pc_engine_devices_fixture.h"

namespace bw::test {
namespace {

const std::string kNowText = "2026-03-01T12:00:00.000Z";

// Shared setup for the cases below: it replaces the engine's pause hook so that long waits pass at
// once, and stores one resendable direct message, `mine-1`, for Bob.
class ResendTest : public DevicesEngineTest {
 protected:
  void SetUp() override {
    // The base setup has to run first, since the lines after it already use `engine`, `now` and
    // `put`.
    DevicesEngineTest::SetUp();
    // Each pause moves the clock on instead of waiting.
    engine->pause = [this](std::chrono::milliseconds span) -> QCoro::Task<> {
      // The engine's deadline is measured on this clock, so a pause of two seconds has to add
      // exactly two seconds here; otherwise the elapsed time checked below would be off.
      now = now.addMicros(std::chrono::duration_cast<std::chrono::microseconds>(span).count());
      // Counted before the callback runs, so `onPause` sees the number of the current pause,
      // starting at 1.
      ++looks;
      if (onPause) onPause();
      co_return;
    };
    put("dm:u-bob", item("mine-1", "u-me", "u-bob", "2026-03-01T11:59:30.000Z", {{"text", "secret words"}}));
  }

  // Runs one request to its end. A request for a message that is not stored yet returns only once
  // the message turns up or the engine gives up.
  void resend(const Json& request) { await(engine->handleResendRequest(request), std::chrono::seconds(30)); }

  static std::string logText() { return appLogText(); }
  static bool logged(const std::string& line) { return appLogged(line); }

  // Number of pauses so far; zero means that a request was settled without waiting.
  int looks = 0;
  // Optional step run inside each pause, after the clock has moved, so a test can change the store
  // between two looks of the engine.
  std::function<void()> onPause;
};

TEST_F(ResendTest, ResentToTheAskingDeviceAtMostTwice) {
  const Json fromLaptop = {{"userId", "u-bob"}, {"messageId", "mine-1"}, {"deviceId", "laptop"}};
  resend(fromLaptop);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, QStringLiteral("message:resend"));
  // The encrypted content is only checked for its type and then removed, so that the remaining
  // fields can be compared as exact text, including their order.
  Json head = sent[0].payload;
  EXPECT_TRUE(head["content"].is_string());
  head.erase("content");
  EXPECT_EQ(head.dump(), R"({"recipientId":"u-bob","messageId":"mine-1","recipientDeviceId":"laptop","viewOnce":false})");
  deliver(sent[0]);
  // A named device gets the text wrapped in JSON with the message id, unlike the phone further
  // down.
  EXPECT_EQ(inbox("u-bob", "laptop"),
            std::vector<std::string>{R"({"zq_dev":1,"id":"mine-1","body":"secret words"})"});
  EXPECT_TRUE(logged("[engine] resent mine-1 to u-bob/laptop: ok"));

  // The first of these two is the second resend and still goes out; the other is refused. That
  // leaves two entries in `sent` and one in `emitted`.
  resend(fromLaptop);
  resend(fromLaptop);
  EXPECT_EQ(sent.size(), 2u);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, QStringLiteral("message:resend-unavailable"));
  EXPECT_EQ(emitted[0].payload.dump(), R"({"recipientId":"u-bob","messageId":"mine-1","recipientDeviceId":"laptop"})");
  EXPECT_TRUE(logged("[engine] resend mine-1 to u-bob/laptop unavailable: resent twice already"));

  // The phone is counted apart, and gets the bare body.
  resend({{"userId", "u-bob"}, {"messageId", "mine-1"}});
  // `sent` was not cleared, so the phone's first resend is the third entry, although the laptop
  // has used up its two.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[2].payload.contains("recipientDeviceId"));
  deliver(sent[2]);
  EXPECT_EQ(inbox("u-bob"), std::vector<std::string>{"secret words"});
  // The plain text of a resent message must not end up in the log.
  EXPECT_EQ(logText().find("secret words"), std::string::npos);
}

TEST_F(ResendTest, RefusalsWithTheirReasons) {
  const Json g = {{"groupId", "g1"}};
  put("dm:u-bob", item("bob-1", "u-bob", "u-me", "2026-03-01T11:00:00.000Z"));
  put("dm:u-bob", item("gone-1", "u-me", "u-bob", "2026-03-01T11:00:00.000Z", {{"deleted", true}}));
  put("dm:u-ann", item("to-ann", "u-me", "u-ann", "2026-03-01T11:00:00.000Z"));
  put("group:g1", item("grp-1", "u-me", "u-me", "2026-03-01T11:00:00.000Z", g));
  put("group:g1", item("poll-1", "u-me", "u-me", "2026-03-01T11:00:00.000Z", {{"groupId", "g1"}, {"mediaType", "POLL"}}));
  // These two mark the age limit of seven days: counted back from noon on 1 March, a message from
  // 12:00:00 on 22 February still goes out, while one that is a second older is refused.
  put("dm:u-bob", item("old-1", "u-me", "u-bob", "2026-02-22T11:59:59.000Z"));
  put("dm:u-bob", item("week-1", "u-me", "u-bob", "2026-02-22T12:00:00.000Z"));
  put("dm:u-bob", item("empty-1", "u-me", "u-bob", "2026-03-01T11:00:00.000Z", {{"text", ""}}));
  put("dm:u-bob", item("img-1", "u-me", "u-bob", "2026-03-01T11:00:00.000Z", {{"mediaType", "IMAGE"}}));
  // Bob joined at 11:30, after `grp-1` was written at 11:00, so he may not have it, while Ann may.
  seedGroup(Json::array({groupMember("u-me"), groupMember("u-bob", "MEMBER", "2026-03-01T11:30:00.000Z"),
                         groupMember("u-ann")}));
  struct Case {
    Json request;
    std::string reason;  // empty: resent
  };
  // Each refused request is meant to fail for its own reason. Ann asks for the poll, for instance,
  // because Bob would also fail the membership check.
  const std::vector<Case> cases = {
      {{{"userId", "u-bob"}, {"messageId", "bob-1"}}, "not mine / deleted"},
      {{{"userId", "u-bob"}, {"messageId", "gone-1"}}, "not mine / deleted"},
      {{{"userId", "u-bob"}, {"messageId", "to-ann"}}, "other chat"},
      {{{"userId", "u-bob"}, {"messageId", "grp-1"}}, "other chat"},
      {{{"userId", "u-bob"}, {"messageId", "mine-1"}, {"groupId", "g1"}}, "other chat"},
      {{{"userId", "u-bob"}, {"messageId", "old-1"}}, "too old"},
      {{{"userId", "u-bob"}, {"messageId", "week-1"}}, ""},
      {{{"userId", "u-bob"}, {"messageId", "empty-1"}}, "kind not resendable"},
      {{{"userId", "u-bob"}, {"messageId", "img-1"}}, "kind not resendable"},
      {{{"userId", "u-ann"}, {"messageId", "poll-1"}, {"groupId", "g1"}}, "kind not resendable"},
      {{{"userId", "u-bob"}, {"messageId", "grp-1"}, {"groupId", "g1"}}, "not a member then"},
      {{{"userId", "u-ann"}, {"messageId", "grp-1"}, {"groupId", "g1"}}, ""},
  };
  for (const Case& c : cases) {
    const std::string id = c.request["messageId"];
    const std::string user = c.request["userId"];
    // Cleared for each case, so the counts below belong to this request alone.
    sent.clear();
    emitted.clear();
    resend(c.request);
    if (c.reason.empty()) {
      EXPECT_EQ(sent.size(), 1u) << id;
      EXPECT_TRUE(emitted.empty()) << id;
      continue;
    }
    EXPECT_TRUE(sent.empty()) << id;
    ASSERT_EQ(emitted.size(), 1u) << id;
    EXPECT_EQ(emitted[0].payload["messageId"], id);
    EXPECT_EQ(emitted[0].payload.contains("groupId"), c.request.contains("groupId")) << id;
    EXPECT_TRUE(logged("[engine] resend " + id + " to " + user + "/phone unavailable: " + c.reason)) << id;
  }
  // All the messages asked for were in the store, so even the refusals came without a pause.
  EXPECT_EQ(looks, 0);

  // Requests without both ids are ignored; a failed member fetch ends a group request unanswered.
  emitted.clear();
  resend({{"userId", "u-bob"}});
  resend({{"messageId", "mine-1"}});
  service().scriptOne(QStringLiteral("GET /groups/g1/members"), {{"status", 500}, {"json", {{"error", "down"}}}});
  // The last case above left a resend here.
  sent.clear();
  // The same request went out in the last case and is still below the limit of two, so the failed
  // fetch is what stops it.
  resend({{"userId", "u-ann"}, {"messageId", "grp-1"}, {"groupId", "g1"}});
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(emitted.empty());
}

TEST_F(ResendTest, WaitsForAMessageStoredLaterAndGivesUpAfter120Seconds) {
  onPause = [this] {
    // Stored during the 15th pause, so the next look finds it: 15 pauses of two seconds are 30
    // seconds, and no 16th follows.
    if (looks == 15) put("dm:u-bob", item("later-1", "u-me", "u-bob", "2026-03-01T12:00:29.000Z"));
  };
  resend({{"userId", "u-bob"}, {"messageId", "later-1"}});
  EXPECT_EQ(looks, 15);
  EXPECT_EQ(sent.size(), 1u);

  // The clock has already moved during the first request, so the second wait is measured from
  // here.
  const Instant start = now;
  looks = 0;
  onPause = nullptr;
  resend({{"userId", "u-bob"}, {"messageId", "never"}});
  // 60 pauses of two seconds make up the 120 seconds.
  EXPECT_EQ(looks, 60);
  EXPECT_EQ(now.microsSinceEpoch() - start.microsSinceEpoch(), 120 * 1000000LL);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_TRUE(logged("[engine] resend never to u-bob/phone unavailable: not here"));
}

TEST_F(ResendTest, WaitingRequestsAreCappedDroppingTheOldest) {
  // Pauses that never end on their own: each waiting request holds its place.
  std::vector<std::shared_ptr<bw::detail::SerialTurn>> gates;
  // Replaces the fixture's hook, so neither the clock nor `looks` moves in this test.
  engine->pause = [&gates](std::chrono::milliseconds) -> QCoro::Task<> {
    auto gate = std::make_shared<bw::detail::SerialTurn>();
    gates.push_back(gate);
    auto opened = qCoro(gate.get(), &bw::detail::SerialTurn::finished);
    co_await std::move(opened);
  };
  std::vector<QCoro::Task<>> waiting;
  // The `<=` starts one request more than the cap allows, which pushes out `w-0`, the first to
  // wait.
  for (std::size_t i = 0; i <= PcEngine::kMaxWaitingResends; ++i) {
    waiting.push_back(engine->handleResendRequest({{"userId", "u-bob"}, {"messageId", "w-" + std::to_string(i)}}));
  }
  // The oldest is refused at once, so its device does not wait for an answer that never comes.
  EXPECT_TRUE(logged("[engine] resend w-0 to u-bob/phone unavailable: too many waiting requests"));
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, QStringLiteral("message:resend-unavailable"));
  EXPECT_EQ(emitted[0].payload.dump(), R"({"recipientId":"u-bob","messageId":"w-0"})");
  // The message comes; every request still waiting sends it, the dropped one sends nothing.
  for (std::size_t i = 0; i <= PcEngine::kMaxWaitingResends; ++i) {
    put("dm:u-bob", item("w-" + std::to_string(i), "u-me", "u-bob", "2026-03-01T11:59:00.000Z"));
  }
  // The gates open only after the messages are stored; a request that still found nothing would
  // pause again on a new gate.
  for (auto& gate : gates) gate->finish();
  for (auto& task : waiting) await(std::move(task), std::chrono::seconds(30));
  EXPECT_EQ(sent.size(), PcEngine::kMaxWaitingResends);
  // Still the one refusal from before: `w-0` is not refused a second time when it wakes.
  EXPECT_EQ(emitted.size(), 1u);
  for (const Sent& s : sent) EXPECT_NE(s.payload["messageId"], "w-0");
}

TEST_F(ResendTest, ResetRequestArchivesTheSessionOnlyForThisComputer) {
  // A session with Bob's phone exists once a row from it was read.
  handle(rowFrom({{"userId", "u-bob"}, {"id", "m-1"}, {"body", "hi"}}));
  ASSERT_TRUE(store->loadSession(QStringLiteral("u-bob"))->current);
  // A remembered device list, planted so that the reset can be seen to drop it.
  engine->deviceIds[QStringLiteral("u-bob")] = {now, {QStringLiteral("phone")}};

  // Addressed to another computer, so the session must stay as it is.
  await(engine->handleResetRequest({{"recipientDeviceId", "pc-2"}, {"userId", "u-bob"}}));
  EXPECT_TRUE(store->loadSession(QStringLiteral("u-bob"))->current);
  await(engine->handleResetRequest({{"recipientDeviceId", "pc-1"}, {"userId", "u-me"}, {"deviceId", "pc-1"}}));

  const Json reply = service().control(QStringLiteral("deviceResetRequest"), {{"userId", "u-bob"}, {"deliver", false}});
  await(engine->handleResetRequest(reply["payload"]));
  // The session record can still be loaded after the reset; only its current session is gone.
  EXPECT_FALSE(store->loadSession(QStringLiteral("u-bob"))->current);
  EXPECT_EQ(engine->deviceIds.count(QStringLiteral("u-bob")), 0u);
  EXPECT_TRUE(logged("[engine] session reset for u-bob/phone"));

  // Bob's phone starts over and is read again.
  EXPECT_TRUE(handle(rowFrom({{"userId", "u-bob"}, {"id", "m-2"}, {"body", "again"}})));
  EXPECT_EQ((*stored("m-2"))["text"], "again");
}

TEST_F(ResendTest, FullSyncRequestReachesTheOwnPhone) {
  engine->requestFullSync();
  // The request is not awaited, so the test waits for the send to show up before it reads
  // `sent[0]`.
  ASSERT_TRUE(waitUntil([&] { return !sent.empty(); }));
  EXPECT_EQ(sent[0].payload["recipientId"], "u-me");
  EXPECT_EQ(sent[0].payload["mediaType"], "SYNC");
  deliver(sent[0]);
  EXPECT_EQ(inbox("u-me"), std::vector<std::string>{R"({"zq_sync":1,"kind":"need-sync","data":{}})"});
}

}  // namespace
}  // namespace bw::test
