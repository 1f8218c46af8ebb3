// Our Socket.IO client beside the official socket.io-client (Node) on the same server, in one run.
// Each benchmark takes turns between a fixed batch of ours and the same batch of the reference's;
// bench_socketio.table.json compares the best turn of each side, ours over the reference (below
// 1.0: ours is faster). scripts/bench-all runs it, the server and the reference on one CPU: with
// the server on a CPU of its own, a plain-emit batch of ours waited on the server's CPU and one of
// the reference's on its client's, so the ratio followed the two CPUs' speeds, which differ from
// process to process on a virtual machine.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <iostream>

#include "bench/in_turns.h"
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

// Each iteration is one batch of ours and one of the reference's, in turns (bench/in_turns.h):
// a second in which the machine ran slow reaches both. The reference is one Node process for the
// whole benchmark, fed a line per batch, so its JIT stays warm; it times its batches itself.
void runInTurns(benchmark::State& state, bool ack) {
  const int count = ack ? kAckCount : kEmitCount;
  QCoro::waitFor(ack ? ackRun(*gClient, 200) : emitRun(*gClient, 200));  // warm-up
  QProcess node;
  node.setWorkingDirectory(NodeServer::directory());
  node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
             {QStringLiteral("bench_client.js"), gServer->url().toString(),
              ack ? QStringLiteral("ack") : QStringLiteral("emit"), QString::number(count), QStringLiteral("turns")});
  // The next line the reference prints, parsed; a null value when it ended or said nothing.
  auto nextLine = [&node]() -> Json {
    while (!node.canReadLine())
      if (!node.waitForReadyRead(120000)) return Json();
    const QByteArray line = node.readLine();
    return Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
  };
  if (!nextLine().contains("ready")) {
    state.SkipWithError("the reference client did not start");
    return;
  }
  bool failed = false;
  bw::bench::timeInTurns(
      state, [&] { QCoro::waitFor(ack ? ackRun(*gClient, count) : emitRun(*gClient, count)); },
      [&]() -> double {
        node.write("go\n");
        const Json result = nextLine();
        if (!result.is_object() || !result["ns"].is_number()) {
          failed = true;
          return 0;
        }
        return result["ns"].get<double>() / 1e6;
      });
  node.closeWriteChannel();
  node.waitForFinished(10000);
  if (failed) state.SkipWithError("the reference client printed no result");
}

void BM_AckRoundTrip(benchmark::State& state) { runInTurns(state, true); }
void BM_EmitThroughput(benchmark::State& state) { runInTurns(state, false); }

BENCHMARK(BM_AckRoundTrip)->Iterations(13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitThroughput)->Iterations(13)->Unit(benchmark::kMillisecond);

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
