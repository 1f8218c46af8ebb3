// Sends meeting the engine's pushes of their stored messages: the chat shows each message once,
// in the place of its temporary message, whichever of the push and the send's reply comes first.
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

class SendPushTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    startWith(pairing("pc-1", true));
    waitConnected();
    // The start's full-sync copy to the own phone goes out first.
    ASSERT_TRUE(waitUntil([] { return sendsTo("u-me") > 0; }, 10s));
  }
  const std::vector<RerazuRoziviv>& bobHistory() {
    static const std::vector<RerazuRoziviv> none;
    const auto* list = DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
    return list ? *list : none;
  }
  static int sendsTo(const char* userId) {
    int n = 0;
    const Json log = service().control(QStringLiteral("relayLog"))["log"];
    for (const Json& e : log) {
      if (e.value("type", std::string()) == "event" && e.value("event", std::string()) == "message:send" &&
          e["args"][0].value("recipientId", std::string()) == userId) {
        ++n;
      }
    }
    return n;
  }
  // Bob's phone acknowledges the next copy with this id, once released.
  static void holdBobsAck(const char* id, const char* at) {
    service().control(QStringLiteral("relayScriptAck"),
                      {{"event", "message:send"},
                       {"replies", Json::array({{{"hold", true},
                                                 {"ack", {{"message", {{"id", id}, {"createdAt", at},
                                                                       {"deliveredAt", nullptr}}}}}}})}});
  }
};

TEST_F(SendPushTest, ThePushOfTheStoredMessageBeforeTheSendsReplyLeavesOneMessageInItsPlace) {
  holdBobsAck("srv-1", "2026-03-01T12:00:00.500Z");
  auto sending = state->sendMessage(QStringLiteral("u-bob"), QStringLiteral("first"), std::nullopt, false);
  ASSERT_TRUE(waitUntil([] { return sendsTo("u-bob") > 0; }, 10s));
  const QString tempId = bobHistory().at(0).id();
  state->_handlePush(QStringLiteral("msg"), item("srv-1", "u-me", "u-bob", "2026-03-01T12:00:00.500Z", {{"text", "first"}}));
  state->_handlePush(QStringLiteral("msg"), item("in-1", "u-bob", "u-me", "2026-03-01T12:00:01.000Z"));
  service().control(QStringLiteral("relayRelease"));
  await(std::move(sending), 20s);

  ASSERT_EQ(bobHistory().size(), 2u);
  EXPECT_EQ(bobHistory()[0].id(), QStringLiteral("srv-1"));
  EXPECT_FALSE(bobHistory()[0].pending());
  EXPECT_EQ(bobHistory()[1].id(), QStringLiteral("in-1"));
  for (const auto& m : bobHistory()) EXPECT_NE(m.id(), tempId);
}

TEST_F(SendPushTest, ThePushAfterTheReplyReplacesTheStoredMessageInPlace) {
  await(state->sendMessage(QStringLiteral("u-bob"), QStringLiteral("hello"), std::nullopt, false), 20s);
  ASSERT_EQ(bobHistory().size(), 1u);
  const RerazuRoziviv stored = bobHistory()[0];
  Json again = stored.toItem();
  again["reactions"] = {{"u-bob", "👍"}};
  state->_handlePush(QStringLiteral("msg"), again);
  ASSERT_EQ(bobHistory().size(), 1u);
  EXPECT_EQ(bobHistory()[0].id(), stored.id());
  EXPECT_EQ(bobHistory()[0].reactions().size(), 1);
}

}  // namespace
}  // namespace bw::test
