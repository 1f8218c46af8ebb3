// Calls: the time from creating an offer to both ends connected through a loopback coturn relay
// (relay candidates only, two engines of ours), beside the same negotiation made on the engine
// directly; a call placed by the call state and the central state through the service double's
// relay to the double's WebRTC contact, to connected media, beside the same floor; and the CPU
// time of one link-quality probe tick over 8 connections fed a connection's statistics, beside
// reading those statistics alone.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <QApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

#include "app/services/api/api_client.h"
#include "app/services/calls/call_service.h"
#include "app/services/calls/call_tones.h"
#include "app/services/calls/link_quality.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/pairing/pairing_store.h"
#include "app/state/call_states.h"
#include "app/state/dedaro_rarod.h"
#include "tests/support/service_double_core.h"
#include "tests/services/calls/turn_relay.h"
#include "tests/support/qt_test.h"
#include "bench/in_turns.h"
#include "bench/scratch_home.h"
#include "bench/qt_bench_main.h"

namespace {

using namespace bw;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class Silence : public calls::AudioIo {
 public:
  void capture(int16_t* samples, size_t count, int) override { std::fill(samples, samples + count, int16_t(0)); }
  void playout(const int16_t*, size_t, int) override {}
};

std::shared_ptr<calls::CallEngine> engine() {
  calls::EngineOptions options;
  options.audio = std::make_shared<Silence>();
  options.networkIgnoreMask = 0;
  return calls::makeWebrtcCallEngine(std::move(options));
}

struct PlacedCall;

// One relay and two engines for every repetition; made in main, gone before the application.
struct Rig {
  Rig();
  ~Rig();
  test::TurnRelay relay;
  QNetworkAccessManager network;
  ApiClient api{&network, QStringLiteral("unused")};
  std::shared_ptr<calls::CallEngine> a = engine();
  std::shared_ptr<calls::CallEngine> b = engine();
  // The placed call's double and central state, made at their first use (so the other
  // benchmarks need no node) and gone before the engines.
  std::unique_ptr<PlacedCall> placed;
};
Rig* rig = nullptr;

// The rig for the run, reachable through `rig` while it lasts.
struct HeldRig {
  HeldRig() { rig = &made; }
  ~HeldRig() { rig = nullptr; }
  Rig made;
};

bool connected(const std::string& s) { return s == "connected" || s == "completed"; }

// One call set up through our call service until both ends report connected: the time from
// creating the services to both connected; their teardown is not timed.
bench::Timed connectThroughService(benchmark::State& state) {
  std::optional<CallService> a, b;
  std::string stateA, stateB;
  const bench::Timed t = bench::timed([&] {
    a.emplace(rig->api, rig->a);
    b.emplace(rig->api, rig->b);
    a->onState = [&](const QString&, const QString& s) { stateA = s.toStdString(); };
    b->onState = [&](const QString&, const QString& s) { stateB = s.toStdString(); };
    a->onLocalCandidate = [&](const Json& c) { b->addRemoteIceCandidate(c); };
    b->onLocalCandidate = [&](const Json& c) { a->addRemoteIceCandidate(c); };
    const Json offer = test::await(a->createOffer(false), 30s);
    const Json answer = test::await(b->createAnswer(offer, false), 30s);
    test::await(a->setRemoteDescription(answer), 30s);
    if (!test::waitUntil([&] { return connected(stateA) && connected(stateB); }, 60s)) state.SkipWithError("no connection");
  });
  a->dispose();
  b->dispose();
  return t;
}

// The floor: the same two connections, an audio track each, negotiated through the engine alone
// on its own threads (no TURN fetch, no event loop), until both report connected.
struct Side {
  calls::PeerPtr pc;
  std::mutex lock;
  std::condition_variable changed;
  bool connected = false;
};

bench::Timed connectOnEngine(benchmark::State& state, const calls::PeerConfig& config) {
  auto a = std::make_shared<Side>(), b = std::make_shared<Side>();
  const bench::Timed t = bench::timed([&] {
    auto observe = [](std::shared_ptr<Side> self, std::shared_ptr<Side> other, calls::CallEngine* otherEngine) {
      calls::PeerConnection::Observer o;
      o.onLocalCandidate = [other, otherEngine](const calls::IceCandidate& c) {
        otherEngine->post([other, c] {
          std::lock_guard guard(other->lock);
          if (other->pc) other->pc->addIceCandidate(c);
        });
      };
      o.onIceState = [self](const std::string& s) {
        std::lock_guard guard(self->lock);
        self->connected = connected(s);
        self->changed.notify_all();
      };
      return o;
    };
    calls::CallEngine* ea = rig->a.get();
    calls::CallEngine* eb = rig->b.get();
    // Both connections are made first, so no candidate finds its far end missing.
    auto make = [&](calls::CallEngine* e, std::shared_ptr<Side> self, std::shared_ptr<Side> other, calls::CallEngine* oe) {
      std::mutex m;
      std::condition_variable made;
      bool done = false;
      e->post([&, self, other] {
        calls::PeerPtr pc = e->createPeerConnection(config, observe(self, other, oe));
        pc->addTrack(e->createAudioTrack("audio"), {"local"});
        {
          std::lock_guard guard(self->lock);
          self->pc = pc;
        }
        std::lock_guard guard(m);
        done = true;
        made.notify_all();
      });
      std::unique_lock wait(m);
      made.wait(wait, [&] { return done; });
    };
    make(ea, a, b, eb);
    make(eb, b, a, ea);
    a->pc->createOffer(false, [a, b](std::optional<calls::SessionDescription> offer, std::string) {
      if (!offer) return;
      a->pc->setLocalDescription(*offer, [](std::string) {});
      b->pc->setRemoteDescription(*offer, [a, b](std::string) {
        b->pc->createAnswer([a, b](std::optional<calls::SessionDescription> answer, std::string) {
          if (!answer) return;
          b->pc->setLocalDescription(*answer, [](std::string) {});
          a->pc->setRemoteDescription(*answer, [](std::string) {});
        });
      });
    });
    for (Side* side : {a.get(), b.get()}) {
      std::unique_lock wait(side->lock);
      if (!side->changed.wait_for(wait, 60s, [&] { return side->connected; })) state.SkipWithError("no connection");
    }
  });
  for (Side* side : {a.get(), b.get()}) {
    std::lock_guard guard(side->lock);
    side->pc->close();
    side->pc.reset();
  }
  return t;
}

// Connects are paced by the ICE timers, so where a timer's tick falls decides much of each one:
// ours and the floor take turns (bench/in_turns.h), forty of each a round, after one of each that
// warms the relay this round started. With twenty, a round's ratio swung by a twelfth.
void BM_ConnectInTurns(benchmark::State& state) {
  TurnConfig::cache = rig->relay.credentials(QDateTime::currentSecsSinceEpoch() + 86400);
  const calls::PeerConfig config = TurnConfig::peerConfig(rig->relay.credentials(0));
  connectThroughService(state);
  connectOnEngine(state, config);
  bench::timeInTurns(
      state, [&] { return connectThroughService(state); }, [&] { return connectOnEngine(state, config); });
}
BENCHMARK(BM_ConnectInTurns)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole road of a placed call: the central state and the call state against the service
// double on loopback, whose contact answers at once with its WebRTC peer (tests/call_peer)
// through the same coturn relay; our side on the same engine as the floor's caller.
class Silent : public TonePlayer {
 public:
  void play(const QUrl&, bool) override {}
  void stop() override {}
};

struct PlacedCall {
  explicit PlacedCall(Rig& rig) {
    test::ServiceDouble& d = test::ServiceDouble::instance();
    d.start();
    d.reset();
    // Forty calls and more a round: past the double's limit of invites a minute.
    d.seed({{"users", {{"u-bob", {{"id", "u-bob"}, {"phone", "+381600000002"}, {"username", "bob"}, {"isDeleted", false}}}}},
            {"conversations", Json::array({{{"user", {{"id", "u-bob"}, {"phone", "+381600000002"}}}}})},
            {"turn", rig.relay.credentials(QDateTime::currentSecsSinceEpoch() + 86400)},
            {"callScripts", {{"u-bob", {{"reply", "answer"}}}}},
            {"callRateLimit", 100000}});
    DedaroRarodOptions options;
    options.apiHost = options.mediaHost = options.relay.apiHost = d.apiHost();
    options.attachCallStates = true;
    central = std::make_unique<DedaroRarod>(options);
    central->callState = &calls;
    std::shared_ptr<calls::CallEngine> ours = rig.a;
    calls.engine = [ours] { return ours; };
    calls.tones = std::make_unique<CallTones>([] { return std::make_unique<Silent>(); });
    PairingData pairing;
    pairing.token = QStringLiteral("test-token");
    pairing.userId = QStringLiteral("u-me");
    pairing.pcId = QStringLiteral("pc-1");
    pairing.identity = PcE2ee::newIdentity();
    test::await(central->start(pairing), 60s);
    if (!test::waitUntil([&] { return central->connected; }, 30s)) throw std::runtime_error("the relay did not connect");
  }
  ~PlacedCall() {
    calls.detach();
    central.reset();
    // The state leaves its network manager to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    test::ServiceDouble::instance().stop();
  }
  CallState calls;
  std::unique_ptr<DedaroRarod> central;
};

Rig::Rig() = default;
Rig::~Rig() { placed.reset(); }

// From the call placed to connected with its media up here; ending it and the double's
// bookkeeping are not timed.
bench::Timed placeCall(benchmark::State& state, PlacedCall& placed) {
  const ZevovoDoze bob = ZevovoDoze::fromJson({{"id", "u-bob"}, {"phone", "+381600000002"}, {"username", "bob"}, {"isDeleted", false}});
  const bench::Timed t = bench::timed([&] {
    const auto text = test::await(placed.calls.startCall(bob, CallKind::audio), 30s);
    if (text) state.SkipWithError(text->toStdString().c_str());
    if (!test::waitUntil([&] { return placed.calls.phase == CallPhase::connected && placed.calls.mediaConnected; }, 60s))
      state.SkipWithError("no connection");
  });
  placed.calls.endCall();
  // The next invite would find the contact busy while the double still holds this call.
  test::waitUntil([&] {
    const Json list = test::ServiceDouble::instance().control(QStringLiteral("callList"))["calls"];
    return !list.empty() && list.back()["status"] == "ended";
  }, 10s);
  return t;
}

// In turns with the same floor as the connect through TURN, for the same reason.
void BM_PlacedCallInTurns(benchmark::State& state) {
  if (!rig->placed) rig->placed = std::make_unique<PlacedCall>(*rig);
  PlacedCall& placed = *rig->placed;
  const calls::PeerConfig config = TurnConfig::peerConfig(rig->relay.credentials(0));
  placeCall(state, placed);
  connectOnEngine(state, config);
  bench::timeInTurns(
      state, [&] { return placeCall(state, placed); }, [&] { return connectOnEngine(state, config); });
}
BENCHMARK(BM_PlacedCallInTurns)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// Statistics as a connection gives them: the reports a probe reads among the many it skips.
std::string realisticReports(int poll) {
  Json out = Json::array();
  for (const char* type : {"codec", "codec", "codec", "certificate", "certificate", "media-source", "media-source",
                           "local-candidate", "remote-candidate", "peer-connection", "transport", "track", "track"})
    out.push_back({{"type", type}, {"id", std::string(type) + "1"}, {"timestamp", 1.7e15}, {"payloadType", 111},
                   {"mimeType", "audio/opus"}, {"clockRate", 48000}, {"candidateType", "relay"}, {"address", "127.0.0.1"}});
  out.push_back({{"type", "inbound-rtp"}, {"kind", "audio"}, {"ssrc", 1234}, {"packetsReceived", 50 * poll},
                 {"packetsLost", poll / 10}, {"totalAudioEnergy", 0.01 * poll}, {"totalSamplesDuration", 0.8 * poll},
                 {"jitter", 0.002}, {"bytesReceived", 4000 * poll}, {"jitterBufferDelay", 1.5 * poll}});
  out.push_back({{"type", "inbound-rtp"}, {"kind", "video"}, {"packetsReceived", 120 * poll}, {"framesDecoded", 12 * poll}});
  out.push_back({{"type", "outbound-rtp"}, {"kind", "audio"}, {"packetsSent", 50 * poll}});
  out.push_back({{"type", "remote-inbound-rtp"}, {"kind", "audio"}, {"fractionLost", 0}, {"roundTripTime", 0.01}});
  out.push_back({{"type", "candidate-pair"}, {"state", "succeeded"}, {"nominated", true}, {"currentRoundTripTime", 0.012},
                 {"availableOutgoingBitrate", 1200000}, {"bytesSent", 9000 * poll}});
  out.push_back({{"type", "candidate-pair"}, {"state", "failed"}, {"nominated", false}});
  return out.dump();
}

// Statistics made ahead, so both benchmarks read the same texts and neither pays for making them.
const std::vector<std::string>& reportTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int poll = 1; poll <= 64; ++poll) out.push_back(realisticReports(poll));
    return out;
  }();
  return texts;
}

class Fed : public calls::StatsSource {
 public:
  void getStats(std::function<void(std::optional<std::string>)> done) override {
    done(reportTexts()[poll++ % reportTexts().size()]);
  }
  size_t poll = 0;
};

void BM_ProbeTick8(benchmark::State& state) {
  ProbeLoop::Connections connections;
  for (int i = 0; i < 8; ++i) connections[QString::number(i)] = std::make_shared<Fed>();
  ProbeLoop loop([] {}, [&] { return connections; });
  loop.start();
  for (auto _ : state) test::await(loop._tick(), 10s);
  loop.stop();
}
BENCHMARK(BM_ProbeTick8)->Unit(benchmark::kMicrosecond);

// The floor: the same 8 statistics parsed and read by a probe each, without the loop.
void BM_ProbeTick8Floor(benchmark::State& state) {
  std::vector<PcProbe> probes;
  for (int i = 0; i < 8; ++i) probes.emplace_back(nullptr);
  size_t poll = 0;
  for (auto _ : state) {
    for (PcProbe& probe : probes) {
      auto reports = parseStatsReports(reportTexts()[poll++ % reportTexts().size()]);
      benchmark::DoNotOptimize(probe.apply(*reports));
    }
  }
}
BENCHMARK(BM_ProbeTick8Floor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bw::bench::ScratchHome home;
  return bw::bench::runQtBenchmarks<HeldRig>(argc, argv);
}
