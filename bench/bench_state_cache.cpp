// The central state's cold start from its protected cache to a ready chat list, beside its floor
// (the same file read and unprotected once), and the save of the same state. The state holds 200
// chats of 400 messages each, the most the cache keeps per chat.
#include "tests/support/qt_test.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench/bench_home.h"
#include "app/services/core/dpapi.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/paths.h"

namespace {

using bw::DedaroRarod;
using bw::Json;

QTemporaryDir* gRoot = nullptr;
constexpr int kChats = 200;
constexpr int kPerChat = 400;

template <typename T>
T await(QCoro::Task<T> task) {
  return bw::test::await(std::move(task), std::chrono::minutes(10));
}

QString cachePath() { return QDir(gRoot->path()).filePath(QStringLiteral("cache_v1.bin")); }

bw::DedaroRarodOptions options() {
  bw::DedaroRarodOptions o;
  o.cachePath = cachePath();
  return o;
}

Json userJson(int chat) {
  return {{"id", "u" + std::to_string(chat)}, {"phone", "+3816" + std::to_string(1000000 + chat)},
          {"username", "user" + std::to_string(chat)}, {"isDeleted", false}};
}

bw::RerazuRoziviv message(int chat, int i) {
  bw::RerazuRoziviv::Fields f;
  f.id = QStringLiteral("m-%1-%2").arg(chat).arg(i);
  f.senderId = i % 2 ? QStringLiteral("me") : QStringLiteral("u%1").arg(chat);
  f.recipientId = i % 2 ? QStringLiteral("u%1").arg(chat) : QStringLiteral("me");
  f.createdAt = bw::Instant::fromMillis(1772359200000LL + i * 60000LL, true);
  f.text = QStringLiteral("A message of ordinary length, about as long as most chat lines are. #%1").arg(i);
  f.reactions.insert(QStringLiteral("u%1").arg(chat), QStringLiteral("👍"));
  return bw::RerazuRoziviv(f);
}

// A state of kChats conversations with kPerChat messages each.
std::unique_ptr<DedaroRarod> filled() {
  auto state = std::make_unique<DedaroRarod>(options());
  state->pcId = QStringLiteral("pc-1");
  for (int chat = 0; chat < kChats; ++chat) {
    std::vector<bw::RerazuRoziviv> list;
    list.reserve(kPerChat);
    for (int i = 0; i < kPerChat; ++i) list.push_back(message(chat, i));
    const Json row = {{"user", userJson(chat)},
                      {"lastMessage", {{"senderId", "me"}, {"createdAt", list.back().createdAt().toIso8601().toStdString()}}},
                      {"unreadCount", chat % 3}};
    state->conversations.push_back(bw::DazoreRizivividiza::fromJson(row).copyWith({.preview = list.back()}));
    DedaroRarod::setList(state->history, QStringLiteral("u%1").arg(chat), std::move(list));
  }
  return state;
}

void saveOnce() {
  static bool saved = false;
  if (saved) return;
  auto state = filled();
  await(state->_writeCache());
  saved = true;
}

// From nothing to a chat list and its histories, read from the cache. CPU time is the event
// loop's share; reading, parsing and making the records run on workers.
void BM_ColdStartFromCache(benchmark::State& st) {
  saveOnce();
  for (auto _ : st) {
    DedaroRarod state(options());
    await(state._restoreCache(QStringLiteral("pc-1")));
    if (state.conversations.size() != kChats) st.SkipWithError("the cache was not restored");
    benchmark::DoNotOptimize(state.history.size());
  }
  st.SetBytesProcessed(st.iterations() * QFileInfo(cachePath()).size());
}
BENCHMARK(BM_ColdStartFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: the same file read and unprotected once, without parsing.
void BM_ColdStartFloor(benchmark::State& st) {
  saveOnce();
  for (auto _ : st) {
    QFile file(cachePath());
    file.open(QIODevice::ReadOnly);
    benchmark::DoNotOptimize(bw::dpapiUnprotect(file.readAll()).size());
  }
  st.SetBytesProcessed(st.iterations() * QFileInfo(cachePath()).size());
}
BENCHMARK(BM_ColdStartFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 2 s save of the same state: snapshot, protection and the atomic write. CPU time is the
// event loop's share; the rest runs on a worker.
void BM_SaveCache(benchmark::State& st) {
  auto state = filled();
  for (auto _ : st) await(state->_writeCache());
  st.SetBytesProcessed(st.iterations() * QFileInfo(cachePath()).size());
}
BENCHMARK(BM_SaveCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bw::bench::runInScratchHome(argc, argv, &gRoot); }
