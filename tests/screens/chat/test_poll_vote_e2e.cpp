// Voting from the poll card through the real central state: the engine sends the vote to the
// group's devices on the service double, and a refused vote brings the old choice back.
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/screens/chat/bubbles/poll_card.h"
#include "app/services/core/detached.h"
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// Clicks poll rows the way a user would and follows the vote from the laid-out bubble through the
// state to the service double's log. SetUp must connect first, then store the poll, then open the
// group, because poll() reads the opened history. clickOption() triggers onVote, which starts
// votePoll() without waiting for it and leaves an error text in `failure`. chosen() builds a new
// bubble from the state on each call, so it shows the current choice.
class PollVoteTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    startWith(pairing("pc-1", true));
    waitConnected();
    seedGroupG1();
    // Ann has already voted for "a" and u-me for nothing. Both rows still start as not chosen,
    // since `chosen` follows the own vote only.
    state->messageStore->put(
        QStringLiteral("group:g1"),
        item("p-1", "u-ann", "u-ann", "2026-03-01T10:02:00.000Z",
             {{"groupId", "g1"}, {"mediaType", "POLL"}, {"text", nullptr},
              {"poll", R"({"q":"Lunch?","o":[{"id":"a","t":"Pizza"},{"id":"b","t":"Soup"}]})"},
              {"pollVotes", {{"u-ann", {"a"}}}}}));
    ASSERT_TRUE(await(state->openGroup(QStringLiteral("g1")), 20s));
  }
  RerazuRoziviv poll() {
    for (const auto& m : *DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1"))) {
      if (m.id() == u"p-1") return m;
    }
    ADD_FAILURE() << "no poll";
    return RerazuRoziviv(RerazuRoziviv::Fields{});
  }
  // The bubble a group page builds, voting through the state.
  MessageBubble bubble() {
    MessageBubble b{.message = poll()};
    b.myId = QStringLiteral("u-me");
    b.nameFor = [](const QString& id) { return id; };
    b.onVote = [this, m = b.message](QStringList ids) {
      // The lambda captures nothing: arguments are copied into the coroutine's frame, while
      // captures would die with the temporary lambda at the first suspension. The state and
      // `failure` go in as raw pointers, so the fixture has to outlive the vote.
      detached([](DedaroRarod* s, RerazuRoziviv m, QStringList ids, QString* failure) -> QCoro::Task<> {
        try {
          auto voting = s->votePoll(m, ids);
          co_await std::move(voting);
        } catch (const std::exception& e) {
          *failure = QString::fromUtf8(e.what());
        }
      }(state.get(), m, ids, &failure));
    };
    return b;
  }
  QList<bool> chosen() {
    const MessageBubble b = bubble();
    const BubbleLayout L = layoutBubble(b, 900);
    QList<bool> out;
    for (const auto& row : L.poll->rows) out.append(row.chosen);
    return out;
  }
  void clickOption(int row) {
    const MessageBubble b = bubble();
    const BubbleLayout L = layoutBubble(b, 900);
    ASSERT_TRUE(clickBubble(b, L, L.contentRect.topLeft() + L.pollOrigin + L.poll->rows[row].rect.center(),
                            Qt::LeftButton, {}));
  }
  static int voteSends() {
    int n = 0;
    const Json log = service().control(QStringLiteral("relayLog"))["log"];
    for (const Json& e : log) {
      // The order of the checks matters: `args` is indexed only once the entry is known to be a
      // message:send event.
      if (e.value("type", std::string()) == "event" && e.value("event", std::string()) == "message:send" &&
          e["args"][0].value("mediaType", std::string()) == "POLL_VOTE") {
        ++n;
      }
    }
    return n;
  }

  QString failure;
};

TEST_F(PollVoteTest, AVoteShowsAtOnceReachesTheGroupAndARefusedOneIsRolledBack) {
  EXPECT_EQ(chosen(), (QList<bool>{false, false}));
  const int before = voteSends();
  clickOption(1);
  EXPECT_EQ(chosen(), (QList<bool>{false, true})) << "shown at once";
  // Stopping on a failure as well lets a refused vote end the test at once instead of after 20
  // seconds.
  ASSERT_TRUE(waitUntil([&] { return voteSends() > before || !failure.isEmpty(); }, 20s)) << "the engine sent the vote";
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  ASSERT_TRUE(waitUntil([&] { return voteSends() >= before + 3; }, 20s)) << "to Bob, Ann and the own phone";
  EXPECT_TRUE(failure.isEmpty());
  EXPECT_EQ(*poll().pollVotes().find(QStringLiteral("u-me")), QStringList{"b"});

  // The members' phones refuse: the withdrawal shows at once, then the old choice comes back.
  for (const char* member : {"u-bob", "u-ann"}) {
    service().control(QStringLiteral("deviceAcks"), {{"userId", member},
                                                     {"deviceId", "phone"},
                                                     {"acks", Json::array({{{"error", "recipient_blocked"}}})}});
  }
  // Clicking the chosen row again withdraws the vote. `failure` was still empty above, so a text
  // appearing now belongs to this withdrawal.
  clickOption(1);
  EXPECT_EQ(chosen(), (QList<bool>{false, false}));
  ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }, 20s));
  EXPECT_EQ(chosen(), (QList<bool>{false, true}));
}

}  // namespace
}  // namespace bw::test
