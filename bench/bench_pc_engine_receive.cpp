// A burst of 1,000 relay rows from 10 senders' phones through PcEngine.handleRow: decryption,
// application, the group commit (one key-store save and one message-store flush per group) and
// the acknowledgements; and the same burst committed row by row (one save and one flush per row,
// the way rows went before group commit). Each takes turns with its work split up on a fresh
// burst, so the shares can be read off: the decryptions alone (crypto, nothing saved), the
// store's puts and flushes alone, and the key store's saves. The acknowledgements go to a
// stand-in of the relay that only counts them (a real socket write is not measured here).

#include <cstdint>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "app/services/api/api_client.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/services/core/dpapi.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/atomic_file.h"
#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/xeddsa.h"
#include "bench/await_task.h"
#include "bench/bench_home.h"
#include "bench/in_turns.h"
#include "bench/scratch_home.h"

namespace {

using namespace bw;
using Json = nlohmann::ordered_json;

constexpr int kSenders = 10;
constexpr int kRows = 1000;

using bench::run;
using bench::runVoid;

// A fresh computer (key store, sessions, message store, engine) and the burst its senders wrote to it.
// With `keysInMemory` the key store lives on a memory file system (the floor's saves, for their share).
struct Burst {
  QTemporaryDir dir;
  QTemporaryDir memoryDir{bench::memoryScratchTemplate()};
  QNetworkAccessManager network;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<PcKeyStore> keys;
  std::unique_ptr<PcE2ee> e2ee;
  std::unique_ptr<PcMessageStore> store;
  std::unique_ptr<PcEngine> engine;
  std::vector<Json> rows;

  explicit Burst(bool keysInMemory = false) {
    e2ee::DeterministicRandom random(7);
    api = std::make_unique<ApiClient>(&network, QStringLiteral("token"), QUrl(QStringLiteral("http://127.0.0.1:9")),
                                      QUrl(QStringLiteral("http://127.0.0.1:9")));
    keys = std::make_unique<PcKeyStore>((keysInMemory ? memoryDir : dir).filePath(QStringLiteral("e2ee_v1.bin")));
    keys->loaded = true;
    const e2ee::LocalIdentity me{e2ee::newDhKeyPair(random), 1};
    const auto spk = e2ee::newDhKeyPair(random);
    const auto sig = e2ee::xeddsaSign(me.keyPair.priv, e2ee::encodePublicKey(spk.pub), random);
    runVoid(keys->saveIdentity(me));
    runVoid(keys->storeSignedPreKey(1, spk, sig, Instant::nowLocal()));
    e2ee = std::make_unique<PcE2ee>(*keys);
    e2ee->myUserId = QStringLiteral("u-me");
    store = std::make_unique<PcMessageStore>(dir.filePath(QStringLiteral("pc_messages")));
    engine = std::make_unique<PcEngine>(*api, *e2ee, QStringLiteral("u-me"), QStringLiteral("pc-1"), *store);

    const e2ee::PreKeyBundle bundle{me.publicKey33(), 1, e2ee::encodePublicKey(spk.pub), sig, std::nullopt, std::nullopt};
    std::vector<e2ee::SessionRecord> senders;
    for (int s = 0; s < kSenders; ++s) {
      const e2ee::LocalIdentity sender{e2ee::newDhKeyPair(random), 10 + s};
      senders.emplace_back(e2ee::initiateSession(sender, bundle, random));
    }
    const std::string text(100, 'x');
    for (int i = 0; i < kRows; ++i) {
      const int s = i % kSenders;
      const auto sealed = e2ee::encryptWithState(*senders[s].current, e2ee::toBytes(text));
      Json row = Json::object();
      row["id"] = "r-" + std::to_string(i);
      row["senderId"] = "u-s" + std::to_string(s);
      row["recipientId"] = "u-me";
      row["recipientDeviceId"] = "pc-1";
      row["content"] = e2ee::writeEnvelope(sealed.type, sealed.body);
      row["createdAt"] = "2026-03-01T10:00:00.000Z";
      rows.push_back(std::move(row));
    }
  }

  static QString sender(const Json& row) { return QString::fromStdString(row["senderId"].get<std::string>()); }
  static QString content(const Json& row) { return QString::fromStdString(row["content"].get<std::string>()); }
};

QCoro::Task<> all(std::vector<QCoro::Task<>> tasks) {
  for (auto& task : tasks) co_await std::move(task);
}

// Every row of the burst through the engine, all awaited.
template <typename Acknowledge>
void handleAll(Burst& burst, Acknowledge acknowledge) {
  std::vector<QCoro::Task<>> tasks;
  tasks.reserve(kRows);
  for (const Json& row : burst.rows) tasks.push_back(burst.engine->handleRow(row, acknowledge));
  runVoid(all(std::move(tasks)));
}

// A burst through the engine already, its store as the burst leaves it.
std::unique_ptr<Burst> handledBurst() {
  auto burst = std::make_unique<Burst>();
  handleAll(*burst, [] {});
  return burst;
}

// Key store: one save of the store as the burst leaves it (ten sessions).
void BM_KeyStoreSaveAfterBurst(benchmark::State& state) {
  auto burst = handledBurst();
  for (auto _ : state) runVoid(burst->keys->save());
}
BENCHMARK(BM_KeyStoreSaveAfterBurst)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Crypto: the same decryptions, in memory only (nothing saved, nothing stored).
void decryptAll(Burst& burst) {
  std::vector<QCoro::Task<>> tasks;
  tasks.reserve(kRows);
  for (const Json& row : burst.rows) {
    auto decrypting = [](PcE2ee& e2ee, QString address, QString envelope) -> QCoro::Task<> {
      auto held = e2ee.decryptHeld(address, envelope);
      benchmark::DoNotOptimize(co_await std::move(held));
      e2ee.release(address, envelope);
    };
    tasks.push_back(decrypting(*burst.e2ee, Burst::sender(row), Burst::content(row)));
  }
  runVoid(all(std::move(tasks)));
}

// Store: the burst's puts, with one flush per `group` rows.
void storeAll(Burst& burst, int group) {
  for (int i = 0; i < kRows; ++i) {
    const Json& row = burst.rows[static_cast<std::size_t>(i)];
    Json item = {{"id", row["id"]}, {"senderId", row["senderId"]}, {"recipientId", "u-me"},
                 {"createdAt", row["createdAt"]}, {"text", std::string(100, 'x')}};
    const QString chat = PcMessageStore::dmKey(Burst::sender(row));
    burst.store->put(chat, std::move(item));
    burst.store->setUnread(chat, burst.store->unread(chat) + 1);
    if ((i + 1) % group == 0 || i + 1 == kRows) runVoid(burst.store->flush());
  }
}

// The burst through the engine, committed in groups of `range(0)` rows (1: each row alone), in
// turns with its parts alone on a fresh burst of their own: the decryptions, then the store's puts
// with a flush per group. Besides the turns' counters, the parts' own CPU times
// ("crypto_cpu_ms", "store_cpu_ms") for their shares, and for groups the key store's saves after
// them, one per group ("keys_cpu_ms"), beside their floor ("keys_floor_cpu_ms").
void BM_BurstInTurns(benchmark::State& state) {
  const auto group = static_cast<int>(state.range(0));
  std::vector<double> cryptoCpu, storeCpu, keysCpu, keysFloorCpu;
  bool unacknowledged = false;
  bool savesFirst = true;
  std::uint64_t commits = 0;
  const bench::Turns turns = bench::timeInTurns(
      state,
      [&] {
        auto burst = std::make_unique<Burst>();
        burst->engine->maxGroupRows = static_cast<std::size_t>(group);
        int acknowledged = 0;
        const bench::Timed t = bench::timed([&] { handleAll(*burst, [&] { ++acknowledged; }); });
        unacknowledged = unacknowledged || acknowledged != kRows;
        commits = burst->engine->commits;
        return t;
      },
      [&] {
        auto burst = std::make_unique<Burst>(/*keysInMemory=*/true);
        const bench::Timed crypto = bench::timed([&] { decryptAll(*burst); });
        const bench::Timed stored = bench::timed([&] { storeAll(*burst, group); });
        cryptoCpu.push_back(crypto.cpuMs);
        storeCpu.push_back(stored.cpuMs);
        // Not in the floor: the key store's saves, beside a floor of their own (the same snapshots
        // dumped, protected and written with the same calls, no save queue), in turns. A share of
        // the burst would not hold from run to run: the burst's CPU time moves with the machine's
        // memory, five small saves do not. Both write to a memory file system: on the disk the
        // kernel's share of five fsyncs swung by a tenth between runs with the journal.
        if (group > 1) {
          const QString floorPath = burst->memoryDir.filePath(QStringLiteral("floor.bin"));
          bench::bothInTurn(
              savesFirst,
              [&] {
                keysCpu.push_back(bench::timed([&] {
                  for (int rows = 0; rows < kRows; rows += group) runVoid(burst->keys->save());
                }).cpuMs);
              },
              [&] {
                keysFloorCpu.push_back(bench::timed([&] {
                  for (int rows = 0; rows < kRows; rows += group)
                    writeFileAtomically(floorPath, dpapiProtect(QByteArray::fromStdString(burst->keys->data.dump())));
                }).cpuMs);
              });
        }
        return bench::Timed{crypto.ms + stored.ms, crypto.cpuMs + stored.cpuMs, crypto.faults + stored.faults};
      });
  state.counters["crypto_cpu_ms"] = bench::medianOf(cryptoCpu);
  state.counters["store_cpu_ms"] = bench::medianOf(storeCpu);
  // The crypto share sets the decryptions' best turn beside the burst's best: both are fixed work
  // that noise only adds to, and their medians drifted apart by a fifth from process to process.
  // The store's share stays on medians: its flushes' fsyncs give the kernel a share that swings
  // either way, and its best turns parted more than its medians.
  state.counters["crypto_best_cpu_ms"] = bench::bestOf(cryptoCpu);
  state.counters["ours_best_cpu_ms"] = bench::bestOf(turns.oursCpu);
  if (group > 1) {
    state.counters["keys_cpu_ms"] = bench::medianOf(keysCpu);
    state.counters["keys_floor_cpu_ms"] = bench::medianOf(keysFloorCpu);
  }
  state.counters["commits"] = static_cast<double>(commits);
  if (const double ms = state.counters["ours_ms"].value; ms > 0) state.counters["rows/s"] = kRows / (ms / 1e3);
  if (unacknowledged) state.SkipWithError("not every row was acknowledged");
}
// A grouped burst takes about a sixth of a second, so 21 turns: the key store's five saves, half
// a millisecond, swing by a tenth from turn to turn. One row by row takes several seconds: its
// thousand fsyncs swing with the disk from burst to burst (1.5 to 2.8 s for the floor), so five.
BENCHMARK(BM_BurstInTurns)->Arg(PcEngine::kMaxGroupRows)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstInTurns)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runInScratchHome(argc, argv); }
