// Our Socket.IO client beside the official socket.io-client (Node) on the same server, in one run.
// Each benchmark runs a fixed batch and reports the batch's time; run with repetitions and random
// interleaving (scripts/bench-all), the ratios of medians in bench_socketio.table.json are ours
// over the reference (below 1.0: ours is faster).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <iostream>

#include "platform/socketio/client.h"
#include "tests/platform/socketio/node_server.h"

namespace {

using namespace std::chrono_literals;
using bw::socketio::Client;
using bw::socketio::Json;
using bw::socketio::test::NodeServer;

constexpr int kAckCount = 2000;
constexpr int kEmitCount = 20000;

NodeServer* gServer = nullptr;
Client* gClient = nullptr;

Json payload(int i) {
  return Json::object({{"to", "user-0123456789"}, {"kind", "text"}, {"body", std::string(200, 'x')}, {"n", i}});
}

QCoro::Task<> ackRun(Client& client, int count) {
  for (int i = 0; i < count; ++i) {
    auto reply = client.emitWithAck("bench:echo", payload(i), 10s);
    co_await std::move(reply);
  }
}

QCoro::Task<> emitRun(Client& client, int count) {
  for (int i = 0; i < count; ++i) client.emitEvent("bench:count", payload(i));
  auto sync = client.emitWithAck("bench:sync", Json::object(), 60s);
  const Json received = co_await std::move(sync);
  if (received != Json::array({count})) throw std::runtime_error("the server counted " + received.dump());
}

// Batches per iteration on both sides; the iteration's time is the best batch's, as the noise of
// a shared machine only ever adds time.
constexpr int kBatches = 3;

void runOurs(benchmark::State& state, bool ack) {
  const int count = ack ? kAckCount : kEmitCount;
  QCoro::waitFor(ack ? ackRun(*gClient, 200) : emitRun(*gClient, 200));  // warm-up
  for (auto _ : state) {
    double best = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
      QElapsedTimer clock;
      clock.start();
      QCoro::waitFor(ack ? ackRun(*gClient, count) : emitRun(*gClient, count));
      const double ns = double(clock.nsecsElapsed());
      best = batch == 0 ? ns : std::min(best, ns);
    }
    state.SetIterationTime(best / 1e9);
  }
  state.counters["ns_per_op"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runReference(benchmark::State& state, bool ack) {
  const int count = ack ? kAckCount : kEmitCount;
  for (auto _ : state) {
    QProcess node;
    node.setWorkingDirectory(NodeServer::directory());
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
               {QStringLiteral("bench_client.js"), gServer->url().toString(),
                ack ? QStringLiteral("ack") : QStringLiteral("emit"), QString::number(count), QString::number(kBatches)});
    if (!node.waitForFinished(120000) || node.exitCode() != 0) {
      state.SkipWithError("the reference client failed");
      return;
    }
    // The best of the process's batches, so Node's JIT is as warm as it gets.
    double ns = 0;
    for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
      const Json result = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
      if (result.is_object() && result["ns"].is_number())
        ns = ns == 0 ? result["ns"].get<double>() : std::min(ns, result["ns"].get<double>());
    }
    if (ns == 0) {
      state.SkipWithError("the reference client printed no result");
      return;
    }
    state.SetIterationTime(ns / 1e9);
  }
  state.counters["ns_per_op"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AckRoundTrip_Ours(benchmark::State& state) { runOurs(state, true); }
void BM_AckRoundTrip_Reference(benchmark::State& state) { runReference(state, true); }
void BM_EmitThroughput_Ours(benchmark::State& state) { runOurs(state, false); }
void BM_EmitThroughput_Reference(benchmark::State& state) { runReference(state, false); }

BENCHMARK(BM_AckRoundTrip_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AckRoundTrip_Reference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitThroughput_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitThroughput_Reference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  NodeServer server;
  server.start();
  gServer = &server;
  bw::socketio::ClientOptions options;
  options.url = server.url();
  Client client(options);
  gClient = &client;
  client.connect();
  if (!bw::socketio::test::spinUntil([&] { return client.connected(); }, 10s)) {
    std::cerr << "could not connect to the test server\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  client.disconnect();
  return 0;
}
