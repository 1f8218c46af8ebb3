/*
 * Runs whole calls between this computer and Bob's scripted device, over the service double's
 * relay and with real media. Two kinds of time are in play: waitUntil lets relay traffic and media
 * proceed in real time, while advanceCall moves the call's own clock, so limits of up to a minute
 * pass at once. A test usually scripts Bob, places or accepts a call, waits for the state it needs
 * and only then moves the clock. The outcome is read from the call's phase, the tones, the relay
 * log and the double's call history.
 */
#include "tests/state/call_fixture.h"

#include <QWindow>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Registered while the program's statics are initialised, before the tests run; GoogleTest owns
// the environment and deletes it. The pointer exists only to make that call happen.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// Drops the ICE candidates, whose number and timing depend on the network, so that the rest can be
// compared as an exact sequence.
std::vector<std::string> callNames(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const Json& e : events) {
    const std::string name = e["event"];
    if (name != "call:ice-candidate") out.push_back(name);
  }
  return out;
}

// Compares the full name, unlike the prefix match that gathers the events.
std::size_t countOf(const std::vector<Json>& events, const std::string& name) {
  return std::count_if(events.begin(), events.end(), [&](const Json& e) { return e["event"] == name; });
}

// ---- Placing ----

TEST_F(CallStateTest, APlacedCallRingsConnectsWithTheServiceClockCarriesAudioAndEndsFromHere) {
  startCalls();
  connectedCallToBob();
  EXPECT_TRUE(calls.isCaller);
  EXPECT_EQ(calls.otherName(), state->resolveWithHint(bob()));
  EXPECT_TRUE(played("ringback.wav loop"));
  // The ringback was heard earlier but must have stopped once the call was connected.
  EXPECT_EQ(currentTone(), "");

  // The clock counts from the service's connectedAt, not from the moment the answer came here.
  const Json call = doubleCall();
  const auto connectedAt = Instant::parse(QString::fromStdString(call["connectedAt"].get<std::string>()));
  ASSERT_TRUE(connectedAt);
  // Before this step the call clock is still behind connectedAt. If it were 300 ms behind, five
  // seconds would give an elapsed time of 4700 ms, which is why the result must stay under 5000
  // ms.
  advanceCall(5s);
  const auto expected = std::chrono::milliseconds((callClock->now.microsSinceEpoch() - connectedAt->microsSinceEpoch()) / 1000);
  EXPECT_EQ(calls.elapsed, expected);
  EXPECT_LT(calls.elapsed, 5000ms);

  // Audio both ways; the contact speaks while its tone plays.
  EXPECT_TRUE(waitUntil([&] { return peerStats()["audioPacketsReceived"].get<int>() > 20; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return receivedAudio() > 20; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return calls.otherSpeaking(); }, 20s));
  service().control(QStringLiteral("callPeer"), {{"cmd", "tone"}, {"on", false}});
  EXPECT_TRUE(waitUntil([&] { return !calls.otherSpeaking(); }, 20s));

  // The heartbeat goes every 4 s while media is up.
  const std::size_t alive = countOf(sentSoFar("call:"), "call:media-alive");
  advanceCall(4s);
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:media-alive"), alive + 1);

  calls.endCall();
  // Hanging up takes effect here at once; the service's side is waited for further down.
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_FALSE(calls.service);
  const auto sent = callNames(sentSoFar("call:"));
  EXPECT_EQ(sent.front(), "call:invite");
  // The marker that sentSoFar sends begins with "test:", so it never shows up as the last "call:"
  // event.
  EXPECT_EQ(sent.back(), "call:end");
  ASSERT_TRUE(waitUntil([&] { return doubleCall()["status"] == "ended"; }, 10s));
  const Json history = service().world()["calls"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["status"], "COMPLETED");
  EXPECT_EQ(history[0]["direction"], "outgoing");
  EXPECT_FALSE(calls.consumeFailure());
}

TEST_F(CallStateTest, AVideoCallShowsTheRemotePictureAndEndsWhenTheContactHangsUp) {
  startCalls();
  connectedCallToBob(CallKind::video);
  EXPECT_TRUE(waitUntil([&] { return calls.remoteVideo; }, 20s));
  EXPECT_TRUE(calls.hasLocalVideo());
  EXPECT_TRUE(waitUntil([&] { return peerStats()["videoWidth"].get<int>() > 0; }, 20s));
  service().control(QStringLiteral("callPeer"), {{"cmd", "video"}, {"on", false}});
  EXPECT_TRUE(waitUntil([&] { return !calls.remoteVideoOn; }, 10s));

  service().control(QStringLiteral("callHangUp"));
  EXPECT_TRUE(waitUntil([&] { return calls.phase == CallPhase::idle; }, 10s));
  // The side that was hung up on sends no end of its own.
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:end"), 0u);
  EXPECT_FALSE(calls.consumeFailure());
}

// The call start returns a text when it is refused and nothing when the call is under way, so each
// case here must yield a text and leave no call behind.
TEST_F(CallStateTest, RefusedInvitesGiveTheirTextsAndLeaveTheStateIdle) {
  startCalls();
  const QString name = state->resolveWithHint(bob());
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString text;
  };
  const std::vector<Case> cases = {
      {"no online device", [&] { scriptBob({{"offline", true}}); }, name + QStringLiteral(" is not reachable right now")},
      {"busy after a delay", [&] { scriptBob({{"reply", "busy"}, {"delayMs", 200}}); }, name + QStringLiteral(" is on another call")},
      {"no conversation",
       [&] {
         scriptBob({{"reply", "answer"}});
         service().seed({{"conversations", Json::array()}});
       },
       QStringLiteral("You can only call people you've already exchanged messages with. Send them a message first.")},
      {"unknown callers refused",
       [&] { service().seed({{"users", {{"u-bob", {{"id", "u-bob"}, {"restrictUnknownCalls", true}}}}}}); },
       QStringLiteral("You can only call people you've already exchanged messages with. Send them a message first.")},
      {"too many calls", [&] { service().seed({{"callRateLimit", 0}}); },
       QStringLiteral("Too many calls in a short time - try again in a minute")},
      {"another error",
       [&] {
         // An error code without a text of its own falls back to the general message.
         service().control(QStringLiteral("relayScriptAck"),
                           {{"event", "call:invite"}, {"replies", {{{"ack", {{"ok", false}, {"error", "odd"}}}}}}});
       },
       QStringLiteral("Couldn't start the call")},
      {"ok not the boolean true",
       [&] {
         // The string "true" is not accepted as the boolean, so this reply counts as a refusal.
         service().control(QStringLiteral("relayScriptAck"),
                           {{"event", "call:invite"}, {"replies", {{{"ack", {{"ok", "true"}}}}}}});
       },
       QStringLiteral("Couldn't start the call")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the earlier cases before arranging the next one. Without this, the emptied
    // conversation list or the call limit of 0 would refuse every later case for the wrong reason.
    service().seed({{"users", {{"u-bob", {{"id", "u-bob"}, {"phone", "+381600000002"}, {"restrictUnknownCalls", false}}}}},
                    {"callRateLimit", 10},
                    {"conversations", Json::array({{{"user", {{"id", "u-bob"}}}}})}});
    scriptBob({{"reply", "answer"}});
    c.arrange();
    // Forgets the earlier tones, so the ringback check below speaks for this case alone.
    tones.clear();
    const auto text = await(calls.startCall(bob(), CallKind::audio), 30s);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(calls.phase, CallPhase::idle);
    EXPECT_FALSE(calls.callId);
    EXPECT_FALSE(played("ringback.wav loop"));
    EXPECT_FALSE(calls.consumeFailure());
  }
}

TEST_F(CallStateTest, AnInviteWithoutAcknowledgementIsCancelledAndAnUnansweredPingMeansNoConnection) {
  startCalls();
  scriptBob({{"reply", "ignore"}});
  // The relay's timeouts run in real time, so they are shortened here instead of being skipped
  // with the call clock.
  state->relay->options().ackTimeout = 600ms;
  state->relay->options().pingTimeout = 400ms;

  service().control(QStringLiteral("relayScriptAck"), {{"event", "call:invite"}, {"replies", {{{"noAck", true}}}}});
  auto text = await(calls.startCall(bob(), CallKind::audio), 30s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, QStringLiteral("Couldn't start the call"));
  auto sent = sentSoFar("call:");
  ASSERT_FALSE(sent.empty());
  // Without an acknowledgement the caller can't tell whether the invite arrived, so a cancel with
  // the same call id follows it.
  EXPECT_EQ(sent.back()["event"], "call:cancel");
  EXPECT_EQ(sent.back()["payload"]["callId"], sent.front()["payload"]["callId"]);

  // Removes the first attempt's invite from the log; otherwise the count of zero below could not
  // hold.
  service().control(QStringLiteral("relayLog"), {{"clear", true}});
  service().control(QStringLiteral("relayScriptAck"), {{"event", "conn:ping"}, {"replies", {{{"noAck", true}}}}});
  text = await(calls.startCall(bob(), CallKind::audio), 30s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, QStringLiteral("Couldn't start the call - no connection to the server, try again"));
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:invite"), 0u) << "no invite without an answered ping";
  EXPECT_EQ(calls.phase, CallPhase::idle);
}

TEST_F(CallStateTest, NobodyAnsweringGivesUpAfter45SecondsSilently) {
  startCalls();
  scriptBob({{"reply", "ignore"}});
  ASSERT_FALSE(await(calls.startCall(bob(), CallKind::audio), 30s));
  // The ringback starts when Bob's device reports ringing, so the tone is checked only after this.
  ASSERT_TRUE(waitUntil([&] { return calls.remoteRinging; }, 10s));
  EXPECT_EQ(currentTone(), "ringback.wav loop");
  // 44 s plus 1 s stops just short of the limit and then lands exactly on it.
  advanceCall(44s);
  EXPECT_EQ(calls.phase, CallPhase::outgoingRinging);
  advanceCall(1s);
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_EQ(currentTone(), "");
  // Giving up after the limit sends neither a cancel nor an end; the invite stays the only call
  // event.
  EXPECT_EQ(callNames(sentSoFar("call:")), std::vector<std::string>{"call:invite"});
  EXPECT_FALSE(calls.consumeFailure());
}

TEST_F(CallStateTest, ADeclinedCallLeavesTheBusyTonePlaying) {
  startCalls();
  scriptBob({{"reply", "decline"}, {"delayMs", 200}});
  ASSERT_FALSE(await(calls.startCall(bob(), CallKind::audio), 30s));
  ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::idle; }, 10s));
  // The return to idle must not silence this tone, whereas a call ended by this computer leaves no
  // tone.
  EXPECT_EQ(currentTone(), "busy.wav");
  EXPECT_EQ(service().world()["calls"][0]["status"], "DECLINED");
}

// ---- Answering ----

TEST_F(CallStateTest, AnIncomingCallRaisesTheWindowOnTopAppliesEarlyCandidatesAndConnects) {
  startCalls();
  shell.setWindow(&window);
  bobCalls();
  EXPECT_EQ(calls.peer->id(), QStringLiteral("u-bob"));
  EXPECT_FALSE(calls.isCaller);
  // The suffix " loop" is five characters long. Only the repetition is checked, whatever sound
  // file is set as the ringtone.
  EXPECT_EQ(currentTone().substr(currentTone().size() - 5), " loop");
  EXPECT_EQ(callNames(sentSoFar("call:")), std::vector<std::string>{"call:ringing"});
  EXPECT_TRUE(waitUntil([&] { return window.isVisible() && onTop(); }, 10s));
  // The contact's candidates came with the offer, before any answer.
  EXPECT_TRUE(waitUntil([&] { return !calls.earlyCandidates.empty(); }, 10s));

  // connectedAt comes from the service's clock. The hand-moved clock has stood still during the
  // waits above, so it is brought up to real time before the answer; otherwise the elapsed time
  // would come out too small.
  callClock->now = Instant::nowUtc();
  ASSERT_FALSE(await(calls.acceptCall(), 30s));
  EXPECT_EQ(calls.phase, CallPhase::connected);
  EXPECT_FALSE(onTop());
  // The candidates kept during the ring must be used up by the answer, not left in the queue.
  EXPECT_TRUE(calls.earlyCandidates.empty());
  EXPECT_EQ(currentTone(), "");
  ASSERT_TRUE(waitUntil([&] { return calls.mediaConnected; }, 30s)) << "media did not connect";
  EXPECT_TRUE(waitUntil([&] { return receivedAudio() > 20; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return peerStats()["audioPacketsReceived"].get<int>() > 20; }, 20s));

  // The callee's clock also counts from the service's connectedAt, which the answer's reply carried.
  advanceCall(3s);
  const auto connectedAt = Instant::parse(QString::fromStdString(doubleCall()["connectedAt"].get<std::string>()));
  // Both times are in microseconds, and the division gives the whole milliseconds that elapsed
  // counts in.
  EXPECT_EQ(calls.elapsed.count(), (callClock->now.microsSinceEpoch() - connectedAt->microsSinceEpoch()) / 1000);

  service().control(QStringLiteral("callHangUp"));
  EXPECT_TRUE(waitUntil([&] { return calls.phase == CallPhase::idle; }, 10s));
}

TEST_F(CallStateTest, ARingEndsOnDeclineOnThePhoneOrWhenTheCallerGivesUp) {
  startCalls();
  shell.setWindow(&window);
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> sent;  // after "call:ringing"
    const char* historyStatus;
  };
  // Only a decline made here sends something after the ringing. In the other cases the news comes
  // from the service, and answering it would be a second, needless message. A null status means
  // that the history is not checked for that case.
  const std::vector<Case> cases = {
      {"declined here", [&] { calls.declineCall(); }, {"call:reject"}, "DECLINED"},
      {"declined on the phone", [&] { service().control(QStringLiteral("callPhone"), {{"action", "decline"}}); }, {}, "DECLINED"},
      {"answered on the phone", [&] { service().control(QStringLiteral("callPhone"), {{"action", "answer"}}); }, {}, nullptr},
      {"cancelled by the caller", [&] { service().control(QStringLiteral("callHangUp")); }, {}, "MISSED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the log and the history for each case makes the exact event list and history entry
    // 0 belong to this ring.
    service().control(QStringLiteral("relayLog"), {{"clear", true}});
    service().seed({{"calls", Json::array()}});
    bobCalls();
    // The window has to be on top first, or the later check that it no longer is would pass
    // without anything having been lowered.
    ASSERT_TRUE(waitUntil([&] { return onTop(); }, 10s));
    c.act();
    ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::idle; }, 10s));
    EXPECT_FALSE(onTop());
    EXPECT_EQ(currentTone(), "");
    std::vector<std::string> expected{"call:ringing"};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(callNames(sentSoFar("call:")), expected);
    if (c.historyStatus) {
      // The history entry may arrive after the phase has changed, so it is waited for before being
      // read.
      ASSERT_TRUE(waitUntil([&] { return !service().world()["calls"].empty(); }, 10s));
      EXPECT_EQ(service().world()["calls"][0]["status"], c.historyStatus);
    }
  }
}

TEST_F(CallStateTest, AnAnswerWithoutAcknowledgementConnectsFromZeroAndARefusedOneHasEnded) {
  startCalls();
  state->relay->options().ackTimeout = 600ms;
  // With no reply to the answer there is no connectedAt, so the clock counts from the answer
  // itself: 0 ms, then 3000 ms after a step of 3 s.
  bobCalls({{"answerAck", "none"}});
  ASSERT_FALSE(await(calls.acceptCall(), 30s));
  EXPECT_EQ(calls.phase, CallPhase::connected);
  EXPECT_EQ(calls.elapsed, 0ms);
  advanceCall(3s);
  EXPECT_EQ(calls.elapsed, 3000ms);
  EXPECT_TRUE(waitUntil([&] { return calls.mediaConnected; }, 30s)) << "the caller had the answer " << doubleCall().dump();
  calls.endCall();

  // Here the service does reply, but with a refusal, which ends the call; silence above let it go
  // on.
  bobCalls({{"answerAck", "refuse"}});
  const auto text = await(calls.acceptCall(), 30s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, QStringLiteral("This call has already ended"));
  EXPECT_EQ(calls.phase, CallPhase::idle);
}

// ---- The media path ----

TEST_F(CallStateTest, TheCallerRestartsIceAfterALossAndStopsWhenMediaIsBack) {
  startCalls();
  connectedCallToBob();
  service().control(QStringLiteral("relayLog"), {{"clear", true}});
  path->setCut(true);
  // The restart times are counted from the moment the loss is noticed, so the clock must not move
  // before this timer is set.
  ASSERT_TRUE(waitUntil([&] { return calls.mediaLostTimer.has_value(); }, 30s)) << "the loss was not seen";
  // The heartbeat stops while media is lost.
  advanceCall(1900ms);
  // The first restart is due 2 s after the loss: none at 1900 ms, one after the next 100 ms. Later
  // ones follow every 8 s, at 10 s and 18 s.
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:renegotiate"), 0u);
  advanceCall(100ms);
  EXPECT_TRUE(waitUntil([&] { return countOf(sentSoFar("call:"), "call:renegotiate") == 1; }, 10s));
  advanceCall(8s);
  EXPECT_TRUE(waitUntil([&] { return countOf(sentSoFar("call:"), "call:renegotiate") == 2; }, 10s));
  advanceCall(8s);
  EXPECT_TRUE(waitUntil([&] { return countOf(sentSoFar("call:"), "call:renegotiate") == 3; }, 10s));
  // 18 s have passed since the loss, enough for four beats at one every 4 s, yet none was sent.
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:media-alive"), 0u);

  path->setCut(false);
  advanceCall(8s);  // a fourth restart reaches the relay again
  ASSERT_TRUE(waitUntil([&] { return !calls.mediaLostTimer.has_value(); }, 30s)) << "media did not come back";
  const std::size_t restarts = countOf(sentSoFar("call:"), "call:renegotiate");
  // Had the loss timers survived, 60 s would bring seven more restarts at one every 8 s and reach
  // the limit that ends the call. An unchanged count and a connected phase show that both were
  // stopped.
  advanceCall(60s);
  EXPECT_EQ(calls.phase, CallPhase::connected);
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:renegotiate"), restarts);
  EXPECT_FALSE(calls.failure);
  EXPECT_FALSE(played("call_failed.wav"));
}

TEST_F(CallStateTest, SixtySecondsWithoutMediaEndTheCallWithTheFailureAndItsTone) {
  startCalls();
  connectedCallToBob();
  path->setCut(true);
  // The 60 s run from the noticed loss, not from the cut, so this wait has to come before the
  // clock is moved.
  ASSERT_TRUE(waitUntil([&] { return calls.mediaLostTimer.has_value(); }, 30s));
  advanceCall(59s);
  EXPECT_EQ(calls.phase, CallPhase::connected);
  advanceCall(1s);
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_EQ(callNames(sentSoFar("call:")).back(), "call:end");
  EXPECT_EQ(currentTone(), "call_failed.wav");
  EXPECT_EQ(calls.consumeFailure(), QStringLiteral("Call couldn't connect - check your connection and try again"));
  // Reading the failure also clears it, so the text is handed out once.
  EXPECT_FALSE(calls.consumeFailure());
}

TEST_F(CallStateTest, MediaThatNeverConnectsEndsAfter20SecondsOnBothSides) {
  startCalls();
  // The cut comes before the call, so the invite and answer still pass over the relay while media
  // never gets through.
  path->setCut(true);
  scriptBob({{"reply", "answer"}});
  ASSERT_FALSE(await(calls.startCall(bob(), CallKind::audio), 30s));
  // Connected means that the call was answered; it says nothing about media, which is why the
  // limit of 20 s can run out in this phase.
  ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::connected; }, 30s));
  advanceCall(19s);
  EXPECT_EQ(calls.phase, CallPhase::connected);
  advanceCall(1s);
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_TRUE(calls.consumeFailure());
  EXPECT_EQ(currentTone(), "call_failed.wav");
  // The caller never got media, so it never restarted ICE.
  EXPECT_EQ(countOf(sentSoFar("call:"), "call:renegotiate"), 0u);
  EXPECT_EQ(callNames(sentSoFar("call:")).back(), "call:end");

  // The path stays cut for the second half, where this computer is the one called. The cleared log
  // and the failure already consumed above make the checks below apply to this second call only.
  service().control(QStringLiteral("relayLog"), {{"clear", true}});
  bobCalls();
  ASSERT_FALSE(await(calls.acceptCall(), 30s));
  advanceCall(20s);
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_TRUE(calls.consumeFailure());
  EXPECT_EQ(callNames(sentSoFar("call:")).back(), "call:end");
}

}  // namespace
}  // namespace bw::test
