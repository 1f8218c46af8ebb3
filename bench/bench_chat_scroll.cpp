// One frame of scrolling through the one-to-one chat page over 10,000 loaded messages at a fixed
// height, in turns with a frame of plain text lines of the same size (the median and the 99th
// percentile of the frames as counters; the goal is under 8 ms a frame).
// A program apart from the page's opening: run after the opens in one process, the frames came
// out a sixth quicker than run first, so a round's order decided its ratio.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include "bench/chat_page_bench.h"
#include "bench/qt_bench_main.h"

namespace {

void BM_ScrollFrame(benchmark::State& state) {
  bw::bench::ReadChat world(int(state.range(0)));
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  bw::bench::showPage(page);
  bw::bench::ChatScroll scroll(page.list());
  if (scroll.scroll(state)) state.counters["layouts"] = scroll.list->layoutsMade();
}
BENCHMARK(BM_ScrollFrame)->Arg(10000)->Iterations(4000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks(argc, argv, BW_DATA_DIR); }
