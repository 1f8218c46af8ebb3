/*
 * Checks how call statistics become a link quality and a speaking flag, first for one probe and
 * then for the loop that keeps a probe per connection. Test sources hand out JSON reports built
 * from a few numbers, the probe compares them with the poll before, and the loop tells its owner
 * when a tick changed something. Ticks are called directly, so the results do not wait for a
 * timer. The order of polls matters throughout, because the first one with counters serves as the
 * baseline.
 */
#include "app/services/calls/link_quality.h"

#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <deque>

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

// A connection whose statistics are fed by the test; none queued means the request fails.
class FedStats : public calls::StatsSource {
 public:
  // The callback runs before this returns, so a poll on this source has its answer at once. Failed
  // requests are counted too.
  void getStats(std::function<void(std::optional<std::string>)> done) override {
    ++requests;
    if (queue.empty()) return done(std::nullopt);
    // The text is copied out first, because removing the front element ends the reference to it.
    std::string next = queue.front();
    queue.pop_front();
    done(std::move(next));
  }
  std::deque<std::string> queue;
  int requests = 0;
};

// The packet counts, energy and duration are running totals, so a case describes a change by the
// step between two polls. The round-trip time and the fraction lost stand for themselves. An unset
// optional leaves its key out of the report, while the lost count is written even when it is 0.
struct Poll {
  std::optional<double> received;  // packetsReceived; none leaves it out
  double lost = 0;
  std::optional<double> rtt;
  std::optional<double> fractionLost;
  std::optional<double> energy;
  std::optional<double> duration;
};

std::string reports(const Poll& p) {
  Json inbound = {{"type", "inbound-rtp"}, {"kind", "audio"}, {"packetsLost", p.lost}};
  if (p.received) inbound["packetsReceived"] = *p.received;
  if (p.energy) inbound["totalAudioEnergy"] = std::to_string(*p.energy);  // text values parse too
  if (p.duration) inbound["totalSamplesDuration"] = *p.duration;
  // The video report comes first with a fixed count of 1, so a probe that took the first inbound
  // report regardless of kind would see a link without new packets.
  Json out = Json::array({Json{{"type", "inbound-rtp"}, {"kind", "video"}, {"packetsReceived", 1}}, inbound});
  // This report names its medium under mediaType where the inbound ones use kind, so the probe has
  // to accept both keys.
  if (p.fractionLost) out.push_back({{"type", "remote-inbound-rtp"}, {"mediaType", "audio"}, {"fractionLost", *p.fractionLost}});
  Json pair = {{"type", "candidate-pair"}, {"state", "succeeded"}, {"nominated", true}};
  if (p.rtt) pair["currentRoundTripTime"] = *p.rtt;
  out.push_back(pair);
  // A pair that is not the nominated one never gives the round-trip time.
  out.push_back({{"type", "candidate-pair"}, {"state", "in-progress"}, {"nominated", false}, {"currentRoundTripTime", 9.0}});
  return out.dump();
}

// The dereference relies on reports() writing well-formed JSON; text that does not parse has to go
// through poll() instead.
std::vector<Json> parsed(const Poll& p) { return *parseStatsReports(reports(p)); }

const char* name(LinkQuality q) { return q == LinkQuality::good ? "good" : q == LinkQuality::weak ? "weak" : "lost"; }

TEST(PcProbe, LinkQualityFollowsTheRunsOfPolls) {
  struct Case {
    const char* what;
    std::vector<Poll> polls;
    std::vector<LinkQuality> after;  // quality after each poll
  };
  using enum LinkQuality;
  // Two runs are counted side by side: three bad or three good polls in a row switch between weak
  // and good, and two polls without new packets give lost. In the fifth case the count stays at 30
  // for two polls, so the second gives lost, and at 40 the bad run still holds, which gives weak.
  // In the seventh case the empty poll drops the baseline, so the next 10 is a new start and lost
  // comes after two more polls, not one.
  const std::vector<Case> cases = {
      {"the first poll only records baselines",
       {{.received = 100, .lost = 50, .rtt = 2.0}}, {good}},
      {"three bad polls by loss give weak, three good ones good again",
       {{.received = 0}, {.received = 10, .lost = 1}, {.received = 20, .lost = 2}, {.received = 30, .lost = 3},
        {.received = 40, .lost = 3}, {.received = 50, .lost = 3}, {.received = 60, .lost = 3}},
       {good, good, good, weak, weak, weak, good}},
      {"a round-trip time above 0.7 s is bad, 0.7 s itself is neither",
       {{.received = 0}, {.received = 10, .rtt = 0.71}, {.received = 20, .rtt = 0.71}, {.received = 30, .rtt = 0.71},
        {.received = 40, .rtt = 0.7}},
       {good, good, good, weak, weak}},
      {"a far-end fraction lost of 0.1 is bad without local loss",
       {{.received = 0}, {.received = 10, .fractionLost = 0.1}, {.received = 20, .fractionLost = 0.1},
        {.received = 30, .fractionLost = 0.1}},
       {good, good, good, weak}},
      {"two polls without new packets give lost even with a bad run, then weak",
       {{.received = 0}, {.received = 10, .lost = 5}, {.received = 20, .lost = 10}, {.received = 30, .lost = 15},
        {.received = 30, .lost = 20}, {.received = 30, .lost = 25}, {.received = 40, .lost = 30}},
       {good, good, good, weak, weak, lost, weak}},
      {"a good link through a stall goes from lost straight back to good",
       {{.received = 0}, {.received = 10}, {.received = 20}, {.received = 20}, {.received = 20}, {.received = 30}},
       {good, good, good, good, lost, good}},
      {"an absent received count restarts the measurement",
       {{.received = 0}, {.received = 10}, {}, {.received = 10}, {.received = 10}, {.received = 10}},
       {good, good, good, good, good, lost}},
      {"a counter that goes backwards gives a lost delta of 0",
       {{.received = 0, .lost = 50}, {.received = 10, .lost = 10}, {.received = 20, .lost = 10},
        {.received = 30, .lost = 10}},
       {good, good, good, good}},
  };
  for (const Case& c : cases) {
    // Each case starts with a fresh probe, since runs and baselines carry over between polls. It
    // needs no source because apply() is given the reports directly.
    PcProbe probe(nullptr);
    ASSERT_EQ(c.polls.size(), c.after.size()) << c.what;
    for (size_t i = 0; i < c.polls.size(); ++i) {
      probe.apply(parsed(c.polls[i]));
      EXPECT_EQ(name(probe.quality()), std::string(name(c.after[i]))) << c.what << ", poll " << i;
    }
  }
}

TEST(PcProbe, SpeakingStartsAbove003AndEndsAt0015) {
  struct Case {
    bool was;
    double level;
    bool expected;
  };
  // The two limits differ so that a level between them keeps the state it had: 0.0151 continues
  // speech, but 0.03 does not start it. Both limits are exclusive for speaking, so exactly 0.015
  // ends it.
  const std::vector<Case> cases = {{false, 0.03, false}, {false, 0.0301, true}, {true, 0.0151, true},
                                   {true, 0.015, false},  {true, 0.0, false}};
  for (const Case& c : cases) {
    // Over one second the energy delta is the level squared.
    EXPECT_EQ(PcProbe::_speaking(c.was, 1.0, 10.0, 1.0 + c.level * c.level, 11.0), c.expected)
        << c.was << " " << c.level;
  }
  // Without an earlier energy value there is no difference to measure, so speaking ends even if it
  // was on.
  EXPECT_FALSE(PcProbe::_speaking(true, std::nullopt, 10.0, 2.0, 11.0));
  EXPECT_FALSE(PcProbe::_speaking(false, 1.0, 10.0, 2.0, 10.0));  // no new duration
  EXPECT_FALSE(PcProbe::_speaking(false, 2.0, 10.0, 1.0, 11.0));  // energy backwards counts as 0
}

TEST(PcProbe, PollYieldsChangesAndAFailedRequestChangesNothing) {
  auto stats = std::make_shared<FedStats>();
  PcProbe probe(stats);
  stats->queue = {reports({.received = 0, .energy = 0.0, .duration = 0.0}),
                  reports({.received = 50, .energy = 0.01, .duration = 1.0})};
  EXPECT_FALSE(test::await(probe.poll()));
  EXPECT_TRUE(test::await(probe.poll()));  // level 0.1: speaking
  EXPECT_TRUE(probe.remoteSpeaking());
  EXPECT_FALSE(test::await(probe.poll()));  // the request fails
  EXPECT_TRUE(probe.remoteSpeaking());
  stats->queue = {"not json"};
  EXPECT_FALSE(test::await(probe.poll()));
  // The energy stays at 0.01 while the duration grows from 1.0 to 2.0, so the level is 0, below
  // the 0.015 needed to go on speaking.
  stats->queue = {reports({.received = 100, .energy = 0.01, .duration = 2.0})};
  EXPECT_TRUE(test::await(probe.poll()));  // silent for a second
  EXPECT_FALSE(probe.remoteSpeaking());
}

class ProbeLoopTest : public ::testing::Test {
 protected:
  ProbeLoop::Connections connections;
  int changes = 0;
  // Declared last so that it is destroyed first: both callbacks use the members above. Handing out
  // the map on request lets a test change the connections between ticks.
  ProbeLoop loop{[this] { ++changes; }, [this] { return connections; }};
};

TEST_F(ProbeLoopTest, ProbesFollowTheOwnersMapAndChangesAreToldOncePerTick) {
  auto a = std::make_shared<FedStats>();
  auto b = std::make_shared<FedStats>();
  connections = {{QStringLiteral("a"), a}, {QStringLiteral("b"), b}};
  loop.start();
  // An id without a probe reads as a good, silent link, so callers need not check whether it is
  // known.
  EXPECT_EQ(loop.quality(QStringLiteral("unknown")), LinkQuality::good);
  EXPECT_FALSE(loop.speaking(QStringLiteral("unknown")));

  // New probes alone are no change.
  a->queue = {reports({.received = 0, .energy = 0.0, .duration = 0.0})};
  b->queue = {reports({.received = 0, .energy = 0.0, .duration = 0.0})};
  test::await(loop._tick());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(b->requests, 1);

  // Both start speaking in one tick: one notice.
  a->queue = {reports({.received = 10, .energy = 0.01, .duration = 1.0})};
  b->queue = {reports({.received = 10, .energy = 0.01, .duration = 1.0})};
  test::await(loop._tick());
  EXPECT_TRUE(loop.speaking(QStringLiteral("a")));
  EXPECT_TRUE(loop.speaking(QStringLiteral("b")));
  EXPECT_EQ(changes, 1);

  // Nothing new: no notice.
  test::await(loop._tick());
  // Both queues are empty by now, so both requests fail, and a failed request keeps the speaking
  // flag.
  EXPECT_EQ(changes, 1);

  // A connection replaced under its id gets a fresh probe, and the tick counts as changed.
  auto a2 = std::make_shared<FedStats>();
  connections[QStringLiteral("a")] = a2;
  test::await(loop._tick());
  // The new source has nothing queued, so the notice comes from the replacement and the lost
  // speaking flag, not from new statistics.
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(loop.speaking(QStringLiteral("a")));
  EXPECT_EQ(a2->requests, 1);

  // A removed id is forgotten.
  connections.erase(QStringLiteral("b"));
  test::await(loop._tick());
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(loop.speaking(QStringLiteral("b")));
}

TEST_F(ProbeLoopTest, AStoppedLoopForgetsItsProbesAndTellsNothing) {
  auto a = std::make_shared<FedStats>();
  connections = {{QStringLiteral("a"), a}};
  // One probe that saw both reports would turn to speaking, with a level of 0.1. The stop falls
  // between them.
  a->queue = {reports({.received = 0, .energy = 0.0, .duration = 0.0}),
              reports({.received = 10, .energy = 0.01, .duration = 1.0})};
  loop.start();
  // Starting twice is allowed and needs just one stop; the further stop below has no effect
  // either.
  loop.start();
  test::await(loop._tick());
  loop.stop();
  test::await(loop._tick());  // ticks without a timer still poll but never notify
  EXPECT_EQ(changes, 0);
  loop.stop();
  EXPECT_FALSE(loop.started());
}

// A slow statistics request: a second tick while the first waits does nothing.
class HeldStats : public calls::StatsSource {
 public:
  void getStats(std::function<void(std::optional<std::string>)> done) override {
    ++requests;
    // Only the latest callback is kept. A second request before the answer would replace it and
    // leave the first one waiting.
    held = std::move(done);
  }
  std::function<void(std::optional<std::string>)> held;
  int requests = 0;
};

TEST_F(ProbeLoopTest, ATickIsNeverOverlapped) {
  auto slow = std::make_shared<HeldStats>();
  connections = {{QStringLiteral("a"), slow}};
  loop.start();
  // Not awaited yet, as it cannot finish until the held callback is called.
  auto first = loop._tick();
  test::await(loop._tick());
  EXPECT_EQ(slow->requests, 1);
  slow->held(std::nullopt);
  // The failed answer still ends the tick, which frees the loop for the next one.
  test::await(std::move(first));
  // The request count is read before anything is awaited, so a tick has to reach getStats before
  // it hands back its task.
  auto third = loop._tick();
  EXPECT_EQ(slow->requests, 2);
  slow->held(std::nullopt);
  test::await(std::move(third));
}

}  // namespace
}  // namespace bw
