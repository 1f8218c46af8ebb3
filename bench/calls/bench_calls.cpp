// Calls: the time from creating an offer to both ends connected through a loopback coturn relay
// (relay candidates only, two engines of ours; median of the repetitions), and the CPU time of one
// link-quality probe tick over 8 connections fed a real connection's statistics.

#include <atomic>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "app/services/api/api_client.h"
#include "app/services/calls/call_service.h"
#include "app/services/calls/link_quality.h"
#include "tests/services/calls/turn_relay.h"
#include "tests/support/qt_test.h"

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

bool connected(const QString& s) { return s == QLatin1String("connected") || s == QLatin1String("completed"); }

void BM_ConnectThroughTurn(benchmark::State& state) {
  test::TurnRelay relay;
  QNetworkAccessManager network;
  ApiClient api(&network, QStringLiteral("unused"));
  TurnConfig::cache = relay.credentials(QDateTime::currentSecsSinceEpoch() + 86400);
  auto engineA = engine();
  auto engineB = engine();
  for (auto _ : state) {
    CallService a(api, engineA), b(api, engineB);
    QString stateA, stateB;
    a.onState = [&](const QString&, const QString& s) { stateA = s; };
    b.onState = [&](const QString&, const QString& s) { stateB = s; };
    a.onLocalCandidate = [&](const Json& c) { b.addRemoteIceCandidate(c); };
    b.onLocalCandidate = [&](const Json& c) { a.addRemoteIceCandidate(c); };
    const Json offer = test::await(a.createOffer(false), 30s);
    const Json answer = test::await(b.createAnswer(offer, false), 30s);
    test::await(a.setRemoteDescription(answer), 30s);
    if (!test::waitUntil([&] { return connected(stateA) && connected(stateB); }, 60s)) state.SkipWithError("no connection");
    state.PauseTiming();
    a.dispose();
    b.dispose();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectThroughTurn)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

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

class Fed : public calls::StatsSource {
 public:
  void getStats(std::function<void(std::optional<std::string>)> done) override { done(realisticReports(++poll)); }
  int poll = 0;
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

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
