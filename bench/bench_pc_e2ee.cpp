// One message each way through PcE2ee, key-store save included, with 50 and 500 sessions in each
// store, in turns with the same over one session. Every change rewrites the whole protected file,
// so the cost grows with the store. The stores live on a memory file system where there is one
// (/dev/shm): the kernel's share of an fsync on the disk swung with its journal from minute to
// minute, alike for every size, and it was most of the one-session side's CPU time.

#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/zq_e2ee/src/xeddsa.h"
#include "bench/await_task.h"
#include "bench/bench_home.h"
#include "bench/in_turns.h"
#include "bench/scratch_home.h"

namespace {

using namespace bw;
using bench::run;
using bench::runVoid;

struct Pair {
  QTemporaryDir dir{bench::memoryScratchTemplate()};
  std::unique_ptr<PcKeyStore> storeA, storeB;
  std::unique_ptr<PcE2ee> a, b;

  explicit Pair(int sessions) {
    e2ee::DeterministicRandom random(1);
    storeA = std::make_unique<PcKeyStore>(dir.filePath(QStringLiteral("a.bin")));
    storeB = std::make_unique<PcKeyStore>(dir.filePath(QStringLiteral("b.bin")));
    storeA->loaded = storeB->loaded = true;
    e2ee::LocalIdentity idA{e2ee::newDhKeyPair(random), 1};
    e2ee::LocalIdentity idB{e2ee::newDhKeyPair(random), 2};
    const auto spk = e2ee::newDhKeyPair(random);
    const auto sig = e2ee::xeddsaSign(idB.keyPair.priv, e2ee::encodePublicKey(spk.pub), random);
    runVoid(storeA->saveIdentity(idA));
    runVoid(storeB->saveIdentity(idB));
    runVoid(storeB->storeSignedPreKey(1, spk, sig, Instant::nowLocal()));
    e2ee::PreKeyBundle bundle{idB.publicKey33(), 1, e2ee::encodePublicKey(spk.pub), sig, std::nullopt, std::nullopt};
    const e2ee::SessionRecord record(e2ee::initiateSession(idA, bundle, random));
    // Filler sessions of realistic size under other addresses.
    for (int i = 1; i < sessions; ++i) {
      const QString other = QStringLiteral("u-%1:dev").arg(i);
      storeA->data["sessions"][other.toStdString()] = record.toJson();
      storeB->data["sessions"][other.toStdString()] = record.toJson();
    }
    runVoid(storeA->storeSession(QStringLiteral("u-b:dev"), record));
    a = std::make_unique<PcE2ee>(*storeA);
    b = std::make_unique<PcE2ee>(*storeB);
    // The first message starts the session on B's side ("u-a" is a phone address: no REST check).
    run(b->decrypt(QStringLiteral("u-a"), run(a->encrypt(QStringLiteral("u-b:dev"), QStringLiteral("start")))));
  }
};

void roundTrip(Pair& pair) {
  const QString there = run(pair.a->encrypt(QStringLiteral("u-b:dev"), QStringLiteral("hello there")));
  benchmark::DoNotOptimize(run(pair.b->decrypt(QStringLiteral("u-a"), there)));
  const QString back = run(pair.b->encrypt(QStringLiteral("u-a"), QStringLiteral("hello back")));
  benchmark::DoNotOptimize(run(pair.a->decrypt(QStringLiteral("u-b:dev"), back)));
}

// The round trip with `range(0)` sessions in turns with the same over one session.
void BM_RoundTripWithSave(benchmark::State& state) {
  Pair pair(static_cast<int>(state.range(0)));
  Pair single(1);
  bench::timeInTurns(state, [&] { roundTrip(pair); }, [&] { roundTrip(single); });
  state.counters["storeBytes"] = static_cast<double>(pair.storeA->data.dump().size());
}
BENCHMARK(BM_RoundTripWithSave)->Arg(50)->Arg(500)->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runInScratchHome(argc, argv); }
