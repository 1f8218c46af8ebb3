// Our Socket.IO client beside the official socket.io-client (Node) on the same server, in one run.
// Each benchmark takes turns between a fixed batch of ours and the same batch of the reference's;
// bench_socketio.table.json compares the best turn of each side, ours over the reference (below
// 1.0: ours is faster).

#include <benchmark/benchmark.h>

#include <sched.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <iostream>
#include <vector>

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

// Every thread of process `pid` onto the one CPU `cpu`.
void pinProcess(qint64 pid, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    sched_setaffinity(task.toInt(), sizeof one, &one);
}

// Given two CPUs or more (scripts/bench-all pins the run to the quickest), the server gets the
// first and the clients, ours and the reference in turns, the second: both clients then meet the
// same CPU and the same server.
void splitCpus(qint64 serverPid) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  pinProcess(serverPid, cpus[0]);
  pinProcess(QCoreApplication::applicationPid(), cpus[1]);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  NodeServer server;
  server.start();
  gServer = &server;
  splitCpus(server.processId());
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
