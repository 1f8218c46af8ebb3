// 1,000 incoming messages over 50 chats (49 one-to-one, one group) applied through the engine's
// push hook, with one one-to-one chat and the group open in a focused window, 20 pushes per
// event-loop pass, in turns with its floor: reading the same 1,000 items into messages. The
// counters give the CPU time per message and the notifications per burst (at most one per pass).
#include "tests/support/qt_test.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/state/dedaro_rarod.h"
#include "bench/bench_home.h"
#include "bench/in_turns.h"

namespace {

using bw::DedaroRarod;
using bw::Json;

constexpr int kChats = 50;
constexpr int kMessages = 1000;
constexpr int kPerPass = 20;
constexpr int kLoaded = 50;  // messages already loaded per chat
constexpr std::int64_t kStartMs = 1772359200000LL;

std::string iso(std::int64_t ms) { return bw::Instant::fromMillis(ms, true).toIso8601().toStdString(); }

bool isGroup(int chat) { return chat == kChats - 1; }
std::string peer(int chat) { return "u" + std::to_string(chat); }

Json item(int chat, int n, std::int64_t ms) {
  Json m = {{"id", "in-" + std::to_string(n)}, {"senderId", peer(chat)},
            {"recipientId", isGroup(chat) ? "" : "me"}, {"createdAt", iso(ms)},
            {"text", "An incoming message of ordinary length, as most chat lines are. #" + std::to_string(n)},
            {"viewOnce", false}, {"viewed", false}, {"deleted", false}, {"deletedByAdmin", false},
            {"failed", false}, {"pinned", false}};
  if (isGroup(chat)) m["groupId"] = "g0";
  return m;
}

// The burst, in arrival order, newer than everything loaded.
const std::vector<Json>& burst() {
  static const std::vector<Json> items = [] {
    std::vector<Json> out;
    for (int n = 0; n < kMessages; ++n) out.push_back(item(n % kChats, n, kStartMs + (kLoaded + n) * 1000LL));
    return out;
  }();
  return items;
}

std::unique_ptr<DedaroRarod> opened() {
  auto state = std::make_unique<DedaroRarod>();
  state->shell = nullptr;
  state->myUserId = QStringLiteral("me");
  state->windowFocused = [] { return true; };
  for (int chat = 0; chat < kChats; ++chat) {
    std::vector<bw::RerazuRoziviv> list;
    for (int i = 0; i < kLoaded; ++i) list.push_back(bw::RerazuRoziviv::fromItem(item(chat, -1 - i, kStartMs + i * 1000LL)));
    const QString id = isGroup(chat) ? QStringLiteral("g0") : QString::fromStdString(peer(chat));
    const Json last = {{"senderId", peer(chat)}, {"createdAt", iso(kStartMs)}};
    if (isGroup(chat)) {
      state->groups.push_back(bw::ZuvevoVovud::fromJson(
          {{"id", "g0"}, {"name", "Team"}, {"myRole", "member"}, {"joinedAt", iso(kStartMs)}, {"lastMessage", last}, {"unreadCount", 0}}));
      DedaroRarod::setList(state->groupHistory, id, std::move(list));
    } else {
      const Json row = {{"user", {{"id", peer(chat)}, {"username", peer(chat)}, {"isDeleted", false}}},
                        {"lastMessage", last}, {"unreadCount", 0}};
      state->conversations.push_back(bw::DazoreRizivividiza::fromJson(row).copyWith({.preview = list.back()}));
      DedaroRarod::setList(state->history, id, std::move(list));
    }
  }
  state->openUserId = QStringLiteral("u0");
  state->openGroupId = QStringLiteral("g0");
  return state;
}

// The burst through the push hook, in turns with its floor (bench/in_turns.h): the same items only
// read into messages. Each burst's state is made and dropped outside its timing.
void BM_IncomingPushes(benchmark::State& st) {
  std::int64_t notifications = 0;
  auto pushes = [&] {
    auto state = opened();
    QObject::connect(state.get(), &DedaroRarod::changed, [&] { ++notifications; });
    const bw::bench::Timed t = bw::bench::timed([&] {
      for (int n = 0; n < kMessages; ++n) {
        state->_handlePush(QStringLiteral("msg"), burst()[n]);
        if ((n + 1) % kPerPass == 0) QCoreApplication::processEvents();
      }
      QCoreApplication::processEvents();
    });
    if (state->conversations[1].unreadCount() != kMessages / kChats) st.SkipWithError("the pushes were not applied");
    return t;
  };
  auto readItems = [] {
    std::vector<bw::RerazuRoziviv> out;
    out.reserve(kMessages);
    for (const Json& m : burst()) out.push_back(bw::RerazuRoziviv::fromItem(m));
    benchmark::DoNotOptimize(out.data());
  };
  bw::bench::timeInTurns(st, pushes, readItems);
  st.counters["time_per_message_ms"] = st.counters["ours_cpu_ms"] / kMessages;
  st.counters["notifications_per_burst"] = static_cast<double>(notifications) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_IncomingPushes)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bw::bench::runInScratchHome(argc, argv); }
