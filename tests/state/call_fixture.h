#pragma once
// One-to-one calls end to end: the real central state and relay against the service double,
// whose calls module plays the contact with a real WebRTC peer, through coturn on loopback. The
// computer reaches the relay through a UDP path the test can cut; the contact goes direct. The
// call state's timers run on a scheduler the test moves by hand; media runs in real time.
#include <QDateTime>
#include <QUrl>

#include "app/services/calls/call_service.h"
#include "app/services/calls/call_tones.h"
#include "app/state/call_states.h"
#include "tests/services/calls/call_media.h"
#include "tests/services/calls/turn_relay.h"
#include "tests/state/live_fixture.h"

namespace bw::test {

// Every tone as "<file> loop", "<file>" or "stop".
class RecordingTones final : public TonePlayer {
 public:
  explicit RecordingTones(std::vector<std::string>* log) : _log(log) {}
  void play(const QUrl& source, bool loop) override {
    _log->push_back(source.fileName().toStdString() + (loop ? " loop" : ""));
  }
  void stop() override { _log->push_back("stop"); }

 private:
  std::vector<std::string>* _log;
};

class CallStateTest : public LiveTest {
 protected:
  static void SetUpTestSuite() { sTurn = std::make_unique<TurnRelay>(); }
  static void TearDownTestSuite() {
    sEngine.reset();
    sTurn.reset();
  }

  void SetUp() override {
    LiveTest::SetUp();
    path = std::make_unique<UdpPath>(sTurn->port());
    Json credentials = sTurn->credentials(QDateTime::currentSecsSinceEpoch() + 7200);
    Json legTurn = credentials;
    credentials["urls"] = {"turn:127.0.0.1:" + std::to_string(path->port()) + "?transport=udp"};
    service().seed({{"turn", credentials},
                     {"legTurn", legTurn},
                     {"conversations", Json::array({{{"user", {{"id", "u-bob"}, {"phone", "+381600000002"}}}}})}});
    TurnConfig::cache.reset();

    auto manual = std::make_unique<ManualScheduler>(Instant::nowUtc());
    callClock = manual.get();
    calls.scheduler = std::move(manual);
    calls.now = [this] { return callClock->now; };
    calls.tones = std::make_unique<CallTones>([this] { return std::make_unique<RecordingTones>(&tones); });
    calls.engine = [] {
      if (!sEngine) {
        calls::EngineOptions options;
        options.audio = std::make_shared<ToneAudio>();
        options.networkIgnoreMask = 0;  // loopback
        sEngine = calls::makeWebrtcCallEngine(std::move(options));
      }
      return sEngine;
    };
    calls.videoSource = [](const std::string& id) { return syntheticCamera(id); };
    calls.groupCallPhase = [this] { return groupPhase; };
    QObject::connect(&calls, &CallState::changed, [this] { ++callChanges; });
  }

  void TearDown() override {
    if (state) calls.detach();
    LiveTest::TearDown();
    service().reset();  // stops the contact's peers
    path.reset();
    TurnConfig::cache.reset();
  }

  // The central state started with the call state attached, the relay connected.
  void startCalls() {
    DedaroRarodOptions o = optionsFor(service().apiHost());
    o.attachCallStates = true;
    state = std::make_unique<DedaroRarod>(o);
    state->windowFocused = [] { return true; };
    auto manual = std::make_unique<ManualScheduler>(Instant::nowUtc());
    clock = manual.get();
    state->scheduler = std::move(manual);
    state->now = [this] { return clock->now; };
    state->shell = &shell;
    state->appInForeground = [] { return true; };
    state->callState = &calls;
    await(state->start(pairing("pc-1", true)), 20s);
    waitConnected();
    ASSERT_EQ(calls.mirror, state.get());
  }

  static ZevovoDoze bob() {
    return ZevovoDoze::fromJson({{"id", "u-bob"}, {"phone", "+381600000002"}, {"username", "bob"}, {"isDeleted", false}});
  }
  void scriptBob(const Json& script) {
    Json body = script;
    body["userId"] = "u-bob";
    service().control(QStringLiteral("callScript"), body);
  }
  Json doubleCall() {
    const Json list = service().control(QStringLiteral("callList"))["calls"];
    return list.empty() ? Json() : list.back();
  }
  Json peerStats() {
    return service().control(QStringLiteral("callPeer"), {{"cmd", "stats"}})["stats"];
  }
  void advanceCall(std::chrono::milliseconds span) { callClock->advance(span); }

  // Places a call to Bob, who answers; waits for connected media.
  void connectedCallToBob(CallKind kind = CallKind::audio) {
    scriptBob({{"reply", "answer"}, {"delayMs", 300}});
    callClock->now = Instant::nowUtc();
    const auto text = await(calls.startCall(bob(), kind), 30s);
    ASSERT_FALSE(text) << text->toStdString();
    ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::connected; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return calls.mediaConnected; }, 30s)) << "media did not connect";
  }
  // Bob calls; waits until it rings here.
  std::string bobCalls(const Json& extra = Json::object()) {
    Json body = {{"from", "u-bob"}};
    body.update(extra);
    const std::string id = service().control(QStringLiteral("callIncoming"), body)["callId"];
    EXPECT_TRUE(waitUntil([&] { return calls.phase == CallPhase::incomingRinging; }, 20s));
    return id;
  }
  // The tone playing now ("" when stopped or none played).
  std::string currentTone() const { return tones.empty() || tones.back() == "stop" ? "" : tones.back(); }
  bool played(const std::string& tone) const { return std::find(tones.begin(), tones.end(), tone) != tones.end(); }
  // The audio packets our side received.
  qint64 receivedAudio() { return calls.service && calls.service->pc() ? inboundAudioPackets(calls.service->pc()) : 0; }
  bool onTop() const { return shell.alwaysOnTop(); }

  CallState calls;
  ManualScheduler* callClock = nullptr;
  std::vector<std::string> tones;
  GroupCallPhase groupPhase = GroupCallPhase::idle;
  int callChanges = 0;
  std::unique_ptr<UdpPath> path;

  static inline std::unique_ptr<TurnRelay> sTurn;
  static inline std::shared_ptr<calls::CallEngine> sEngine;
};

}  // namespace bw::test
