// The routing of relay call events and the steps that must stop when the call changed meanwhile.
#include "tests/state/call_fixture.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// A complete and valid video call from u-bob. The tests take this payload and damage or remove one
// field at a time, so a refusal can only come from that one change.
Json ring(const std::string& id) {
  return {{"callId", id},
          {"caller", {{"id", "u-bob"}, {"phone", "+381600000002"}, {"isDeleted", false}}},
          {"sdpOffer", {{"type", "offer"}, {"sdp", "v=0\r\n"}}},
          {"type", "video"}};
}

// Compares the whole event name, so "call:ringing" does not also count longer names. Each entry
// must have an "event" key, because the const lookup does not insert one.
std::size_t countOf(const std::vector<Json>& events, const std::string& name) {
  return std::count_if(events.begin(), events.end(), [&](const Json& e) { return e["event"] == name; });
}

TEST_F(CallStateTest, IncomingCallsThatCouldNotBeEndedOrMustNotRingAreDroppedBeforeAnyFieldChanges) {
  startCalls();
  struct Case {
    const char* what;
    std::function<Json()> payload;
    // Does nothing by default. Only the cases whose payload is valid need it, because they are
    // refused for the state around the call.
    std::function<void()> arrange = [] {};
  };
  // The first seven cases damage the payload itself. The last three send a valid one and rely on
  // arrange to block the caller or to put a group call in the way.
  const std::vector<Case> cases = {
      {"not a map", [] { return Json::array({ring("c-1")}); }},
      {"no call id", [] { Json p = ring("c-1"); p.erase("callId"); return p; }},
      {"a call id that is no text", [] { Json p = ring("c-1"); p["callId"] = 7; return p; }},
      {"a caller that is no map", [] { Json p = ring("c-1"); p["caller"] = "u-bob"; return p; }},
      {"a caller without an id", [] { Json p = ring("c-1"); p["caller"].erase("id"); return p; }},
      {"an answer for an offer", [] { Json p = ring("c-1"); p["sdpOffer"]["type"] = "answer"; return p; }},
      {"an offer without its text", [] { Json p = ring("c-1"); p["sdpOffer"]["sdp"] = 1; return p; }},
      {"a blocked caller", [] { return ring("c-1"); }, [&] { state->blocked = {QStringLiteral("u-bob")}; }},
      {"a group call rings", [] { return ring("c-1"); }, [&] { groupPhase = GroupCallPhase::incomingRinging; }},
      {"a group call runs", [] { return ring("c-1"); }, [&] { groupPhase = GroupCallPhase::active; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the case before arranged. Otherwise a blocked u-bob or a ringing group call
    // would refuse the next payload too and hide a check that no longer works.
    state->blocked = {};
    groupPhase = GroupCallPhase::idle;
    c.arrange();
    // Equal counts before and after show that the watchers heard nothing either, which the fields
    // alone can't tell.
    const int before = callChanges;
    calls._onEvent(QStringLiteral("call:incoming"), c.payload());
    EXPECT_EQ(calls.phase, CallPhase::idle);
    EXPECT_FALSE(calls.callId);
    EXPECT_FALSE(calls.peer);
    EXPECT_FALSE(calls.incomingOffer);
    EXPECT_EQ(callChanges, before);
  }
  // Checked once after all the cases, since a tone, a raised window or a sent event from any one
  // of them would still be visible here.
  EXPECT_TRUE(tones.empty());
  EXPECT_FALSE(onTop());
  EXPECT_TRUE(sentSoFar("call:").empty());

  // A second call while one rings is ignored, with nothing sent back.
  groupPhase = GroupCallPhase::idle;
  // The last case left the group call active, so the phase had to go back to idle or c-1 would be
  // dropped as well. The blocked set is already empty from the loop.
  calls._onEvent(QStringLiteral("call:incoming"), ring("c-1"));
  calls._onEvent(QStringLiteral("call:incoming"), ring("c-2"));
  EXPECT_EQ(calls.callId, QStringLiteral("c-1"));
  EXPECT_EQ(calls.kind, CallKind::video);
  // One "call:ringing" for two incoming calls: c-1 was answered with it, c-2 was not. The call id
  // above still being c-1 shows that the first call was not replaced.
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:ringing"), 1u);
  calls.declineCall();
}

TEST_F(CallStateTest, EventsForAnotherCallOrInTheWrongPhaseChangeNothing) {
  startCalls();
  calls._onEvent(QStringLiteral("call:incoming"), ring("c-1"));
  ASSERT_EQ(calls.phase, CallPhase::incomingRinging);
  const Json candidate = {{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ relay"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
  // The check runs right after its event and looks at the one field that event could have changed.
  struct Case {
    const char* name;
    Json payload;
    std::function<bool()> holds;
  };
  // All cases run in this order against the same ringing call c-1, and some depend on the ones
  // before. remoteVideoOn must survive three bad "call:video-state" events before the fourth,
  // valid one turns it off. In the same way earlyCandidates stays empty through a malformed
  // candidate and one for c-2, then holds exactly one. A new case that changes the call belongs
  // after those that expect the old value.
  const std::vector<Case> cases = {
      {"call:cancelled", {{"callId", "c-2"}}, [&] { return calls.phase == CallPhase::incomingRinging; }},
      {"call:ended", Json::array({"c-1"}), [&] { return calls.phase == CallPhase::incomingRinging; }},
      {"call:ringing", {{"callId", "c-1"}}, [&] { return !calls.remoteRinging; }},
      {"call:accepted", {{"callId", "c-1"}, {"sdpAnswer", {{"type", "answer"}, {"sdp", "v=0\r\n"}}}},
       [&] { return calls.phase == CallPhase::incomingRinging; }},
      {"call:renegotiate", {{"callId", "c-1"}, {"sdp", {{"type", "offer"}, {"sdp", "v=0\r\n"}}}},
       [&] { return calls.phase == CallPhase::incomingRinging; }},
      {"call:video-state", {{"callId", "c-2"}, {"enabled", false}}, [&] { return calls.remoteVideoOn; }},
      {"call:video-state", {{"callId", "c-1"}}, [&] { return calls.remoteVideoOn; }},
      {"call:video-state", {{"callId", "c-1"}, {"enabled", "no"}}, [&] { return calls.remoteVideoOn; }},
      {"call:video-state", {{"callId", "c-1"}, {"enabled", false}}, [&] { return !calls.remoteVideoOn; }},
      {"call:screen-share", {{"callId", "c-1"}, {"active", "true"}}, [&] { return !calls.remoteSharing; }},
      {"call:screen-share", {{"callId", "c-1"}, {"active", true}}, [&] { return calls.remoteSharing; }},
      {"call:ice-candidate", {{"callId", "c-1"}, {"candidate", "a line"}}, [&] { return calls.earlyCandidates.empty(); }},
      {"call:ice-candidate", {{"callId", "c-2"}, {"candidate", candidate}}, [&] { return calls.earlyCandidates.empty(); }},
      {"call:ice-candidate", {{"callId", "c-1"}, {"candidate", candidate}}, [&] { return calls.earlyCandidates.size() == 1; }},
      {"call:unknown", {{"callId", "c-1"}}, [&] { return calls.phase == CallPhase::incomingRinging; }},
      {"call:dismiss", {{"callId", "c-2"}}, [&] { return calls.phase == CallPhase::incomingRinging; }},
  };
  for (const Case& c : cases) {
    // Several cases share an event name, so the payload is needed to tell which one failed.
    SCOPED_TRACE(std::string(c.name) + " " + c.payload.dump());
    calls._onEvent(QString::fromLatin1(c.name), c.payload);
    EXPECT_TRUE(c.holds());
  }
  // A flood of early candidates is bounded.
  for (int i = 0; i < 400; ++i) calls._onEvent(QStringLiteral("call:ice-candidate"), {{"callId", "c-1"}, {"candidate", candidate}});
  // One candidate was kept by the table and 400 more arrive here, 401 in all. The list ends
  // exactly at the limit, so the surplus is dropped and the call goes on ringing.
  EXPECT_EQ(calls.earlyCandidates.size(), CallState::kEarlyCandidateLimit);
  // With the right id the call ends here without telling the caller: no "call:reject" may go out,
  // and the kept candidates must not leak into the next call.
  calls._onEvent(QStringLiteral("call:dismiss"), {{"callId", "c-1"}});
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_TRUE(calls.earlyCandidates.empty());
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:reject"), 0u);
}

TEST_F(CallStateTest, AHangUpWhileTheOfferIsMadeSendsNoInvite) {
  startCalls();
  scriptBob({{"reply", "answer"}});
  // Not awaited yet: the task runs up to its first suspension, which already sets the phase to
  // outgoingRinging, and the hang-up then comes in between.
  auto placing = calls.startCall(bob(), CallKind::audio);
  ASSERT_EQ(calls.phase, CallPhase::outgoingRinging);
  calls.cancelCall();
  // An empty result means there is no failure text to show, since a hang-up by the user is no
  // error.
  EXPECT_FALSE(await(std::move(placing), 30s));
  EXPECT_EQ(calls.phase, CallPhase::idle);
  const auto sent = sentSoFar("call:");
  EXPECT_EQ(countOf(sent, "call:invite"), 0u);
  EXPECT_EQ(countOf(sent, "call:cancel"), 1u);
  EXPECT_FALSE(played("ringback.wav loop"));
}

TEST_F(CallStateTest, AnInviteAcknowledgedAfterTheGiveUpIsCancelledWithoutRingback) {
  startCalls();
  // Holds back the acknowledgement of the invite until "relayRelease", so the call can time out
  // while startCall still waits for it.
  service().control(QStringLiteral("relayScriptAck"),
                    {{"event", "call:invite"}, {"replies", {{{"hold", true}, {"ack", {{"ok", true}}}}}}});
  auto placing = calls.startCall(bob(), CallKind::audio);
  ASSERT_TRUE(waitUntil([&] { return countOf(sentEvents("call:"), "call:invite") == 1; }, 30s));
  // Moves the call's clock to the point where an unanswered call is given up.
  advanceCall(45s);
  EXPECT_EQ(calls.phase, CallPhase::idle);
  // While the acknowledgement is outstanding no cancel is sent. It follows only after the release,
  // once startCall resumes and finds its call gone.
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:cancel"), 0u);
  service().control(QStringLiteral("relayRelease"));
  EXPECT_FALSE(await(std::move(placing), 30s));
  const auto sent = sentSoFar("call:");
  EXPECT_EQ(countOf(sent, "call:cancel"), 1u);
  // The phase is already idle when the cancel goes out, so the id must come from the running task
  // and not from the current state. First and last event must name the same call.
  EXPECT_EQ(sent.back()["payload"]["callId"], sent.front()["payload"]["callId"]);
  EXPECT_FALSE(played("ringback.wav loop"));
}

TEST_F(CallStateTest, ASecondAcceptWhileTheFirstRunsReturnsAtOnce) {
  startCalls();
  bobCalls();
  // The first accept is left suspended on purpose. The second must notice it and return within a
  // second, without a failure text and without a second "call:answer".
  auto first = calls.acceptCall();
  auto second = calls.acceptCall();
  EXPECT_FALSE(await(std::move(second), 1s));
  EXPECT_FALSE(await(std::move(first), 30s));
  EXPECT_EQ(calls.phase, CallPhase::connected);
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:answer"), 1u);
}

TEST_F(CallStateTest, ARepeatedAcceptedKeepsTheClockAndTheMute) {
  startCalls();
  connectedCallToBob();
  advanceCall(3s);
  const auto elapsed = calls.elapsed;
  calls.muted = true;
  // The repeated event carries the present time as connectedAt. Applied again, it would restart
  // the three seconds already counted and could reset the mute.
  calls._onEvent(QStringLiteral("call:accepted"),
                 {{"callId", calls.callId->toStdString()}, {"connectedAt", Instant::nowUtc().toIso8601().toStdString()}});
  EXPECT_TRUE(calls.muted);
  EXPECT_EQ(calls.elapsed, elapsed);
}

TEST_F(CallStateTest, NoCallStartsBesideAGroupCall) {
  startCalls();
  groupPhase = GroupCallPhase::active;
  // The refusal comes back as the text to show, and neither the phase nor the relay is touched.
  const auto text = await(calls.startCall(bob(), CallKind::audio), 10s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, QStringLiteral("You're already in a call"));
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_TRUE(sentSoFar("call:").empty());
}

TEST_F(CallStateTest, AnUnshownFailureTextPlaysNoToneOnALaterHangUp) {
  startCalls();
  // Set by hand as a leftover of an earlier call. Declining the new call must not take it for its
  // own failure, yet it stays there for consumeFailure.
  calls.failure = QStringLiteral("an earlier failure");
  calls._onEvent(QStringLiteral("call:incoming"), ring("c-1"));
  calls.declineCall();
  EXPECT_FALSE(played("call_failed.wav"));
  EXPECT_EQ(calls.consumeFailure(), QStringLiteral("an earlier failure"));
}

TEST_F(CallStateTest, ForgettingThePairingCancelsARingingCallBeforeTheRelayCloses) {
  startCalls();
  scriptBob({{"reply", "ignore"}});
  ASSERT_FALSE(await(calls.startCall(bob(), CallKind::audio), 30s));
  // Read before forgetting, because the call's fields are cleared with the call and the optional
  // would then be empty.
  const std::string id = calls.callId->toStdString();
  await(state->forgetPairing(), 20s);
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_FALSE(calls.mirror);
  // The cancel has to reach the relay although the pairing is going away. Were the relay closed
  // first, it would be lost and the service would keep the call as ringing.
  ASSERT_TRUE(waitUntil([&] { return countOf(sentEvents("call:"), "call:cancel") == 1; }, 10s));
  EXPECT_EQ(doubleCall()["endReason"], "cancelled");
  EXPECT_EQ(doubleCall()["id"], id);
}

}  // namespace
}  // namespace bw::test
