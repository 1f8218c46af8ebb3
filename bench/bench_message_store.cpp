// The message store's load and its flush after one new message, each beside its floor: the same
// files read, unprotected and parsed once on as many threads (load, warm and cold), or the one chat
// serialised, protected and written once (flush), each in turns with its figure.
// bench_message_store.table.json pairs them.
//
// Folders live under a private folder (BW_BENCH_TMP, else the temp folder: it must be on a disk,
// not tmpfs, for the cold figures), as do the data-protection key and the log.

#include "tests/support/qt_test.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include "bench/bench_home.h"
#include "bench/in_turns.h"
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

// A folder holding `chats` chats of `perChat` messages each, written through the store once per
// process: repetitions of a load share it.
QString prepared(int chats, int perChat) {
  static std::map<std::pair<int, int>, QString> made;
  auto [it, fresh] = made.try_emplace({chats, perChat});
  if (!fresh) return it->second;
  const QString folder = freshFolder();
  PcMessageStore store(folder);
  for (int chat = 0; chat < chats; ++chat) {
    const QString key = PcMessageStore::dmKey(QStringLiteral("u%1").arg(chat));
    for (int i = 0; i < perChat; ++i) store.put(key, message(chat, i));
  }
  store.setUnread(QStringLiteral("dm:u0"), 3);
  await(store.flush());
  return it->second = folder;
}

// A copy of a prepared folder, for a benchmark that changes it.
QString copied(const QString& from) {
  const QString folder = freshFolder();
  QDir().mkpath(folder);
  for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files))
    QFile::copy(entry.filePath(), QDir(folder).filePath(entry.fileName()));
  return folder;
}

QStringList files(const QString& folder) {
  QStringList paths;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) paths << entry.filePath();
  return paths;
}

// Drops the folder's files from the page cache, so the next read comes from the disk.
void dropFromCache(const QString& folder) {
  for (const QString& path : files(folder)) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

constexpr int kChats = 50;

// Drops what is loaded untimed: letting go of it is not part of a load, in the figure or the floor.
template <bool kCold>
bw::bench::Timed loadOnce(const QString& folder) {
  if constexpr (kCold) dropFromCache(folder);
  auto store = std::make_unique<PcMessageStore>(folder);
  return bw::bench::timed([&] {
    await(store->load());
    benchmark::DoNotOptimize(store->messages(QStringLiteral("dm:u0")).size());
  });
}

// Floor of a load: each file read, unprotected and parsed once with the store's own parser, one
// file per task on Qt's global pool, as the load spreads them.
template <bool kCold>
bw::bench::Timed loadFloorOnce(const QString& folder, const QStringList& paths) {
  if constexpr (kCold) dropFromCache(folder);
  std::vector<QFuture<std::shared_ptr<Json>>> parsing;
  std::vector<std::shared_ptr<Json>> documents;
  return bw::bench::timed([&] {
    for (const QString& path : paths) {
      parsing.push_back(QtConcurrent::run([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::shared_ptr<Json>();
        std::optional<Json> parsed = PcMessageStore::parseDocument(bw::dpapiUnprotect(file.readAll()));
        return parsed ? std::make_shared<Json>(std::move(*parsed)) : std::shared_ptr<Json>();
      }));
    }
    for (auto& future : parsing) documents.push_back(future.result());
    benchmark::DoNotOptimize(documents.data());
  });
}

// A load of `range(0)` messages in 50 chats, in turns with its floor; cold: every file dropped
// from the page cache before each. CPU times are the whole process's (the workers included).
template <bool kCold>
void load(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const QString folder = prepared(kChats, total / kChats);
  const QStringList paths = files(folder);
  bw::bench::timeInTurns(state, [&] { return loadOnce<kCold>(folder); },
                         [&] { return loadFloorOnce<kCold>(folder, paths); });
  state.counters["messages"] = total;
}

// A load of 10,000 is over in about 20 ms on two workers, and which of them caught a slow CPU
// decided a turn: it takes more turns for a steady median.
void BM_Load(benchmark::State& state) { load<false>(state); }
BENCHMARK(BM_Load)->Arg(10000)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(100000)->Iterations(15)->Unit(benchmark::kMillisecond);
void BM_LoadCold(benchmark::State& state) { load<true>(state); }
BENCHMARK(BM_LoadCold)->Arg(10000)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCold)->Arg(100000)->Iterations(21)->Unit(benchmark::kMillisecond);

// One new message in a chat of 10,000, then a flush, in turns with its floor: the same chat,
// growing by one message each time as the store's does, serialised, protected and written
// atomically once. The store holds `range(0)` such chats, so a flat figure across the two sizes
// shows a flush costs one chat, not the whole store. Each run starts from its own copy of the
// folder. Both wait mostly on fsync: the turns' CPU times (the whole process's) are counted too.
void BM_FlushOneNew(benchmark::State& state) {
  const int chats = static_cast<int>(state.range(0));
  const QString folder = copied(prepared(chats, 10000));
  PcMessageStore store(folder);
  await(store.load());
  int next = 10000;

  const QString floorFolder = freshFolder();
  QDir().mkpath(floorFolder);
  Json document{{"chat", "dm:u0"}, {"messages", Json::array()}};
  for (int i = 0; i < 10000; ++i) document["messages"].push_back(message(0, i));
  const QString floorPath = QDir(floorFolder).filePath(PcMessageStore::fileName(QStringLiteral("dm:u0")));
  int floorNext = 10000;

  bw::bench::timeInTurns(
      state,
      [&] {
        store.put(QStringLiteral("dm:u0"), message(0, next++));
        await(store.flush());
      },
      [&] {
        document["messages"].push_back(message(0, floorNext++));
        const std::string plain = document.dump(-1, ' ', false, Json::error_handler_t::replace);
        bw::writeFileAtomically(floorPath, bw::dpapiProtect(QByteArray::fromStdString(plain)));
      });
  state.counters["store_messages"] = chats * 10000;
}
BENCHMARK(BM_FlushOneNew)->Arg(1)->Arg(10)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bw::bench::runInScratchHome(argc, argv, &gRoot); }
