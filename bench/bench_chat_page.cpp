// The one-to-one chat page over 10,000 loaded messages: opening it to its first painted frame,
// and the paint of one frame while scrolling through the whole history at a fixed height (the
// median and the 99th percentile of the frames as counters; the goal is under 8 ms a frame).
// Each in turns with its baseline: the same page over an empty chat, and a frame of plain text
// lines of the same size.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QImage>

#include "bench/chat_page_bench.h"
#include "bench/frame_times.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"

namespace {

using bw::bench::kChatWindow;

struct World : bw::bench::ChatState {
  explicit World(int messages) {
    seedChat(bw::bench::chatHistory(messages, [](int i, bw::RerazuRoziviv::Fields& f) {
      if (i % 3 == 0) f.readAt = f.createdAt;
    }));
  }
};

void openAndPaint(World& world, QImage& frame) {
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  page.resize(kChatWindow);
  page.render(&frame);
  benchmark::DoNotOptimize(frame.bits());
}

// The page opened over 10,000 messages in turns with the same over an empty chat. Each closed
// page's deferred deletions run between the opens, untimed, as the event loop would run them:
// left to pile up, they made later opens slower than earlier ones.
void BM_OpenChat(benchmark::State& state) {
  World world(int(state.range(0)));
  World empty(0);
  QImage frame(kChatWindow, QImage::Format_ARGB32_Premultiplied);
  auto opens = [&frame](World* w) {
    return [&frame, w] {
      const bw::bench::Timed opened = bw::bench::timed([&] { openAndPaint(*w, frame); });
      bw::bench::runPostedEvents();
      return opened;
    };
  };
  bw::bench::timeInTurns(state, opens(&world), opens(&empty));
}
BENCHMARK(BM_OpenChat)->Arg(10000)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& state) {
  World world(int(state.range(0)));
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  bw::bench::showPage(page);
  bw::bench::ChatScroll scroll(page.list());
  if (scroll.scroll(state, nullptr, true)) state.counters["layouts"] = scroll.list->layoutsMade();
}
BENCHMARK(BM_ScrollFrame)->Arg(10000)->Iterations(4000)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks(argc, argv, BW_DATA_DIR); }
