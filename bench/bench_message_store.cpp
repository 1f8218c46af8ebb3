// The message store's load and its flush after one new message, each beside its floor: the same
// bytes unprotected and read once (load), or protected and written once (flush).
//
// Folders live under a private temp folder, as do the data-protection key and the log.

#include "tests/support/qt_test.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include "app/services/core/dpapi.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/atomic_file.h"
#include "app/utils/paths.h"

namespace {

using bw::Json;
using bw::PcMessageStore;

QTemporaryDir* gRoot = nullptr;

// Long limit: loads of 100,000 messages take a while in a loaded run.
template <typename T>
T await(QCoro::Task<T> task) {
  return bw::test::await(std::move(task), std::chrono::minutes(10));
}

Json message(int chat, int i) {
  char created[32];
  std::snprintf(created, sizeof created, "2026-01-%02dT%02d:%02d:%02d.%03dZ", 1 + i / 86400 % 28, i / 3600 % 24,
                i / 60 % 60, i % 60, i % 1000);
  return Json{{"id", "m-" + std::to_string(chat) + "-" + std::to_string(i)},
              {"senderId", "u" + std::to_string(chat)},
              {"recipientId", "me"},
              {"createdAt", created},
              {"viewOnce", false},
              {"viewed", false},
              {"deleted", false},
              {"deletedByAdmin", false},
              {"failed", false},
              {"pinned", false},
              {"reactions", {{"u" + std::to_string(chat), "👍"}}},
              {"text", "A message of ordinary length, about as long as most chat lines are. #" + std::to_string(i)}};
}

QString freshFolder() {
  static int counter = 0;
  return QDir(gRoot->path()).filePath(QStringLiteral("store-%1/pc_messages").arg(++counter));
}

// A folder holding `chats` chats of `perChat` messages each, written through the store.
QString prepared(int chats, int perChat) {
  const QString folder = freshFolder();
  PcMessageStore store(folder);
  for (int chat = 0; chat < chats; ++chat) {
    const QString key = PcMessageStore::dmKey(QStringLiteral("u%1").arg(chat));
    for (int i = 0; i < perChat; ++i) store.put(key, message(chat, i));
  }
  store.setUnread(QStringLiteral("dm:u0"), 3);
  await(store.flush());
  return folder;
}

qint64 folderBytes(const QString& folder) {
  qint64 total = 0;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files)) total += entry.size();
  return total;
}

constexpr int kChats = 50;

void BM_Load(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const QString folder = prepared(kChats, total / kChats);
  for (auto _ : state) {
    PcMessageStore store(folder);
    await(store.load());
    benchmark::DoNotOptimize(store.messages(QStringLiteral("dm:u0")).size());
  }
  state.counters["messages"] = total;
  state.SetBytesProcessed(state.iterations() * folderBytes(folder));
}
BENCHMARK(BM_Load)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of a load: the same files read and unprotected once, without parsing.
void BM_LoadFloor(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const QString folder = prepared(kChats, total / kChats);
  for (auto _ : state) {
    qint64 plain = 0;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files)) {
      QFile file(entry.filePath());
      file.open(QIODevice::ReadOnly);
      plain += bw::dpapiUnprotect(file.readAll()).size();
    }
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * folderBytes(folder));
}
BENCHMARK(BM_LoadFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One new message in a chat of 10,000, then a flush; the store holds `range(0)` such chats, so a
// flat figure across the two sizes shows a flush costs one chat, not the whole store.
void BM_FlushOneNew(benchmark::State& state) {
  const int chats = static_cast<int>(state.range(0));
  const QString folder = prepared(chats, 10000);
  PcMessageStore store(folder);
  await(store.load());
  int next = 10000;
  for (auto _ : state) {
    store.put(QStringLiteral("dm:u0"), message(0, next++));
    await(store.flush());
  }
  state.counters["store_messages"] = chats * 10000;
}
BENCHMARK(BM_FlushOneNew)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of that flush: the chat's bytes protected and written atomically once.
void BM_FlushFloor(benchmark::State& state) {
  const QString folder = freshFolder();
  QDir().mkpath(folder);
  Json document{{"chat", "dm:u0"}, {"messages", Json::array()}};
  for (int i = 0; i < 10001; ++i) document["messages"].push_back(message(0, i));
  const QByteArray plain = QByteArray::fromStdString(document.dump());
  const QString path = QDir(folder).filePath(PcMessageStore::fileName(QStringLiteral("dm:u0")));
  for (auto _ : state) bw::writeFileAtomically(path, bw::dpapiProtect(plain));
  state.SetBytesProcessed(state.iterations() * plain.size());
}
BENCHMARK(BM_FlushFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir root(QDir::tempPath() + QStringLiteral("/bw-bench-XXXXXX"));
  gRoot = &root;
  for (const char* sub : {"data", "config"}) QDir(root.path()).mkpath(QString::fromLatin1(sub));
  qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/config")));
  bw::configureApplicationIdentity();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
