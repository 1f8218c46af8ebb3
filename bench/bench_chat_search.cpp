// In-chat search over a history of 20,000 messages of which the newest 100 are loaded: the time
// from opening the search with a query to its first result on the list (the matches lie in the
// older pages only), and to the whole result list with the history loaded page by page (100 a
// page, as the state brings them, each page rebuilding the list as the chat page does).
// Baselines: the same paging without a search, and matching all 20,000 messages once.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <chrono>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include "app/screens/chat/chat_page_frame.h"
#include "app/screens/chat/chat_timeline_view.h"
#include "app/screens/chat/message_actions.h"
#include "app/state/dedaro_rarod.h"

namespace {

constexpr int kPage = 100;

std::vector<bw::RerazuRoziviv> history(int count) {
  static const QString words[] = {u"sure"_qs, u"see you at the station at nine, I'll bring the tickets"_qs,
                                  u"ok 👍"_qs, u"did you read the article? https://example.com/a/b"_qs,
                                  u"That was *really* good, thanks again for dinner 😀"_qs};
  std::vector<bw::RerazuRoziviv> out;
  out.reserve(count);
  const std::int64_t start = 1'770'000'000'000LL;
  for (int i = 0; i < count; ++i) {
    bw::RerazuRoziviv::Fields f;
    f.id = u"m-"_qs + QString::number(i);
    f.senderId = i % 3 ? u"u-bob"_qs : u"u-me"_qs;
    f.groupId = u"g1"_qs;
    f.createdAt = bw::Instant::fromMillis(start + std::int64_t(i) * 7 * 60'000, true);
    // One match every 2,000 messages, none among the newest page.
    f.text = i % 2000 == 7 ? u"the Needle in the hay"_qs : words[i % 5];
    out.emplace_back(f);
  }
  return out;
}

// A group chat's list and its MessageActions, fed older pages as the central state feeds them.
struct Rig {
  explicit Rig(int messages) : all(history(messages)) {
    bw::DedaroRarodOptions o;
    o.apiHost = QUrl(u"http://127.0.0.1:9"_qs);
    o.cachePath = dir.filePath(u"cache"_qs);
    o.keyStorePath = dir.filePath(u"keys"_qs);
    o.messageFolder = dir.filePath(u"messages"_qs);
    o.pairingPath = dir.filePath(u"pairing"_qs);
    state = std::make_unique<bw::DedaroRarod>(o);
    state->myUserId = u"u-me"_qs;
    list.resize(900, 640);
  }
  void reset() {
    loaded = kPage;
    show();
    bw::MessageActions::Page page;
    page.chatId = u"g1"_qs;
    page.chatKey = u"group:g1"_qs;
    page.loadOlderMessages = [this] { return loadOlder(); };
    actions = std::make_unique<bw::MessageActions>(state.get(), std::move(page));
    QObject::connect(actions.get(), &bw::MessageActions::changed, [this] { rebuild(); });
    rebuild();
  }
  void show() {
    bw::DedaroRarod::setList(state->groupHistory, u"g1"_qs,
                             std::vector<bw::RerazuRoziviv>(all.end() - std::ptrdiff_t(loaded), all.end()));
    state->hasOlderByChat[u"g1"_qs] = loaded < all.size();
  }
  QCoro::Task<bool> loadOlder() {
    // A page arrives in a later turn of the event loop, as the engine's answer does.
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
    if (loaded >= all.size()) co_return false;
    loaded = std::min(all.size(), loaded + kPage);
    show();
    rebuild();
    co_return true;
  }
  void rebuild() {
    snapshot = bw::ChatSnapshot::refreshed(snapshot, *bw::DedaroRarod::listOf(state->groupHistory, u"g1"_qs), {});
    const std::vector<bw::TimelineItem> items = bw::chatTimeline(*snapshot, *actions, state->hasOlder(u"g1"_qs));
    bw::RowInputs inputs;
    inputs.timeline = &items;
    list.setRows(bw::buildRows(inputs), snapshot);
  }

  QTemporaryDir dir;
  std::vector<bw::RerazuRoziviv> all;
  std::unique_ptr<bw::DedaroRarod> state;
  std::unique_ptr<bw::MessageActions> actions;
  std::shared_ptr<const bw::ChatSnapshot> snapshot = std::make_shared<bw::ChatSnapshot>();
  bw::ChatTimelineView list;
  std::size_t loaded = kPage;
};

void waitFor(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_SearchFirstResult(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  for (auto _ : state) {
    rig.reset();
    QElapsedTimer clock;
    clock.start();
    rig.actions->startSearch();
    rig.actions->setSearchText(u"needle"_qs);
    waitFor([&] { return !rig.list.rows().empty(); });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    waitFor([&] { return !rig.actions->_loadingAllForSearch; });
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SearchFirstResult)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SearchWholeList(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  for (auto _ : state) {
    rig.reset();
    QElapsedTimer clock;
    clock.start();
    rig.actions->startSearch();
    rig.actions->setSearchText(u"needle"_qs);
    waitFor([&] { return !rig.actions->_loadingAllForSearch; });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (rig.list.rows().size() != std::size_t(state.range(0) / 2000)) state.SkipWithError("missing results");
  }
}
BENCHMARK(BM_SearchWholeList)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The paging alone: every older page brought in and the full list rebuilt after each.
void BM_Base_PagingOnly(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  for (auto _ : state) {
    rig.reset();
    QElapsedTimer clock;
    clock.start();
    bool more = true;
    while (more) {
      auto task = rig.loadOlder();
      more = false;
      bool ended = false;
      auto waiting = [](QCoro::Task<bool> t, bool* result, bool* end) -> QCoro::Task<> {
        *result = co_await std::move(t);
        *end = true;
      }(std::move(task), &more, &ended);
      waitFor([&] { return ended; });
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_Base_PagingOnly)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Matching every message once against the query.
void BM_Base_MatchOnce(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  rig.reset();
  rig.actions->_searching = true;
  rig.actions->setSearchText(u"needle"_qs);
  for (auto _ : state) {
    int found = 0;
    for (const bw::RerazuRoziviv& m : rig.all) found += rig.actions->matchesSearch(m);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Base_MatchOnce)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
