// The one-to-one chat page over 10,000 loaded messages, opened to its first painted frame, in
// turns with the same page over an empty chat. The scrolling of that page is bench_chat_scroll.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QImage>

#include "bench/chat_page_bench.h"
#include "bench/frame_times.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"

namespace {

using bw::bench::kChatWindow;

using bw::bench::ReadChat;

void openAndPaint(ReadChat& world, QImage& frame) {
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  page.resize(kChatWindow);
  page.render(&frame);
  benchmark::DoNotOptimize(frame.bits());
}

// The page opened over 10,000 messages in turns with the same over an empty chat. Each closed
// page's deferred deletions run between the opens, untimed, as the event loop would run them:
// left to pile up, they made later opens slower than earlier ones.
void BM_OpenChat(benchmark::State& state) {
  ReadChat world(int(state.range(0)));
  ReadChat empty(0);
  QImage frame(kChatWindow, QImage::Format_ARGB32_Premultiplied);
  auto opens = [&frame](ReadChat* w) {
    return [&frame, w] {
      const bw::bench::Timed opened = bw::bench::timed([&] { openAndPaint(*w, frame); });
      bw::bench::runPostedEvents();
      return opened;
    };
  };
  bw::bench::timeInTurns(state, opens(&world), opens(&empty));
}
BENCHMARK(BM_OpenChat)->Arg(10000)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks(argc, argv, BW_DATA_DIR); }
