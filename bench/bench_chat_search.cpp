// In-chat search over a history of 20,000 messages of which the newest 100 are loaded: the time
// from opening the search with a query to its first result on the list (the matches lie in the
// older pages only), and to the whole result list with the history loaded page by page (100 a
// page, as the state brings them, each page rebuilding the list as the chat page does).
// Each takes turns with its floor, the same paging with each page's messages matched once against
// the query; matching all 20,000 messages once is printed for reading.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <qcoro/qcorotimer.h>

#include "app/screens/chat/page/chat_page_frame.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/state/dedaro_rarod.h"
#include "bench/chat_page_bench.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"

namespace {

constexpr int kPage = 100;

std::vector<bw::RerazuRoziviv> history(int count) {
  return bw::bench::chatHistory(count, [](int i, bw::RerazuRoziviv::Fields& f) {
    f.groupId = u"g1"_qs;
    // One match every 2,000 messages, none among the newest page.
    if (i % 2000 == 7) f.text = u"the Needle in the hay"_qs;
  });
}

// A group chat's list and its MessageActions, fed older pages as the central state feeds them.
struct Rig : bw::bench::ChatState {
  explicit Rig(int messages) : all(history(messages)) { list.resize(900, 640); }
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
    const std::size_t before = loaded;
    loaded = std::min(all.size(), loaded + kPage);
    show();
    if (matchPagesOnly) {
      int found = 0;
      for (auto m = all.end() - std::ptrdiff_t(loaded); m != all.end() - std::ptrdiff_t(before); ++m)
        found += actions->matchesSearch(*m);
      benchmark::DoNotOptimize(found);
    } else {
      rebuild();
    }
    co_return true;
  }
  void rebuild() {
    snapshot = bw::ChatSnapshot::refreshed(snapshot, *bw::DedaroRarod::listOf(state->groupHistory, u"g1"_qs), {});
    const std::vector<bw::TimelineItem> items = bw::chatTimeline(*snapshot, *actions, state->hasOlder(u"g1"_qs));
    bw::RowInputs inputs;
    inputs.timeline = &items;
    list.setRows(bw::buildRows(inputs), snapshot);
  }

  std::vector<bw::RerazuRoziviv> all;
  std::unique_ptr<bw::MessageActions> actions;
  std::shared_ptr<const bw::ChatSnapshot> snapshot = std::make_shared<bw::ChatSnapshot>();
  bw::ChatTimelineView list;
  std::size_t loaded = kPage;
  // The floor's pages: each page's messages matched once against the query, the list left as it is.
  bool matchPagesOnly = false;
};

void waitFor(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The time from a fresh start of the chat through `body`.
bw::bench::Timed timeFromReset(Rig& rig, const std::function<void()>& body) {
  rig.reset();
  return bw::bench::timed(body);
}

// The search opened with the query, until `done`.
bw::bench::Timed timeSearch(Rig& rig, const std::function<bool()>& done) {
  return timeFromReset(rig, [&] {
    rig.actions->startSearch();
    rig.actions->setSearchText(u"needle"_qs);
    waitFor(done);
  });
}

// Brings in older pages until `depth` messages are loaded or the history ends.
void pageTo(Rig& rig, std::size_t depth) {
  bool more = true;
  while (more && rig.loaded < depth) {
    auto task = rig.loadOlder();
    more = false;
    bool ended = false;
    auto waiting = [](QCoro::Task<bool> t, bool* result, bool* end) -> QCoro::Task<> {
      *result = co_await std::move(t);
      *end = true;
    }(std::move(task), &more, &ended);
    waitFor([&] { return ended; });
  }
}

// The floor: the same paging until `depth` messages are loaded, each page's messages matched once
// against the query (the search itself closed). A search can find no sooner what the pages hold.
bw::bench::Timed timePagingMatched(Rig& rig, std::size_t depth) {
  rig.reset();
  rig.actions->setSearchText(u"needle"_qs);
  rig.matchPagesOnly = true;
  const bw::bench::Timed paging = bw::bench::timed([&] { pageTo(rig, depth); });
  rig.matchPagesOnly = false;
  return paging;
}

// The first result in turns with the paging to the first match's depth (it lies 1,993 messages
// back), each page matched once. Each search is closed after its first result, outside the
// timing: its loading ends with the page on its way, and the remaining pages are not fetched.
void BM_SearchFirstResult(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  std::size_t depth = 0;
  while (depth < rig.all.size() && rig.all[rig.all.size() - 1 - depth].text().value_or(QString()).indexOf(u"Needle"_qs) < 0)
    ++depth;
  bw::bench::timeInTurns(
      state,
      [&] {
        const bw::bench::Timed first = timeSearch(rig, [&] { return !rig.list.rows().empty(); });
        rig.actions->stopSearch();
        waitFor([&] { return !rig.actions->_loadingAllForSearch; });
        return first;
      },
      [&] { return timePagingMatched(rig, depth + 1); });
}
// Fixed counts: the first result's floor is 2 ms of twenty page turns, which move with how soon
// the event loop comes round, so a hundred turns.
BENCHMARK(BM_SearchFirstResult)->Arg(20000)->Iterations(100)->Unit(benchmark::kMillisecond);

// The whole result list in turns with paging the whole history, each page matched once.
void BM_SearchWholeList(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  bw::bench::timeInTurns(
      state,
      [&] {
        const bw::bench::Timed whole = timeSearch(rig, [&] { return !rig.actions->_loadingAllForSearch; });
        if (rig.list.rows().size() != std::size_t(state.range(0) / 2000)) state.SkipWithError("missing results");
        return whole;
      },
      [&] { return timePagingMatched(rig, rig.all.size()); });
}
BENCHMARK(BM_SearchWholeList)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Matching every message once against the query.
void BM_Base_MatchOnce(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  rig.reset();
  rig.actions->_searching = true;
  rig.actions->setSearchText(u"needle"_qs);
  for (auto _ : state) {
    rig.actions->_searchMatches.clear();  // each message matched afresh, not read back
    int found = 0;
    for (const bw::RerazuRoziviv& m : rig.all) found += rig.actions->matchesSearch(m);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Base_MatchOnce)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks(argc, argv); }
