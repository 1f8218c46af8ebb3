// The emoji and sticker panel (640 x 360): opening it to its first painted frame, with the emoji
// images rendered anew (cold) and from the pixmap cache (warm), and the paint of one frame of
// the grid while scrolling through "People & Body" (median and 99th percentile of the frames as
// counters). Baseline: a frame of plain text lines of the panel's size, taking turns with the
// opens and with the scrolling frames in one benchmark each. Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <vector>

#include <QImage>
#include <QScrollBar>

#include "app/widgets/emoji_browser.h"
#include "app/widgets/emoji_grid.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "app/widgets/sticker_panel.h"
#include "bench/scratch_home.h"
#include "bench/frame_times.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"

namespace {

constexpr QSize kPanel(640, 360);

void openAndPaint(QImage& frame) {
  bw::StickerPanel panel(nullptr);
  panel.resize(kPanel);
  panel.render(&frame);
  benchmark::DoNotOptimize(frame.bits());
}

// Each open in turns with a frame of plain text lines of the panel's size; `between` runs
// outside the timing before each open (the closed panel's deferred deletions, as the event loop
// would run them, and for a cold open the image cache emptied).
template <typename Between>
void openInTurns(benchmark::State& state, Between between) {
  QImage frame(kPanel, QImage::Format_ARGB32_Premultiplied);
  auto open = [&] {
    between();
    return bw::bench::timed([&] { openAndPaint(frame); });
  };
  std::vector<double> frames = bw::bench::timeInTurns(state, open, bw::bench::TextFrame(kPanel)).oursMs;
  bw::bench::reportFrames(state, frames);
}

void BM_OpenPanel_Cold(benchmark::State& state) {
  openInTurns(state, [] {
    bw::bench::runPostedEvents();
    bw::EmojiPixmapCache::instance().clear();
  });
}
BENCHMARK(BM_OpenPanel_Cold)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_OpenPanel_Warm(benchmark::State& state) {
  QImage frame(kPanel, QImage::Format_ARGB32_Premultiplied);
  openAndPaint(frame);
  openInTurns(state, [] { bw::bench::runPostedEvents(); });
}
BENCHMARK(BM_OpenPanel_Warm)->Iterations(300)->Unit(benchmark::kMillisecond);

// One frame per iteration, 23 px further down each time, in turns with a frame of plain text
// lines of the same size; at the end the grid starts again at the top with every image already
// in the cache.
void BM_ScrollFrame(benchmark::State& state) {
  bw::StickerPanel panel(nullptr);
  panel.resize(kPanel);
  QImage whole(kPanel, QImage::Format_ARGB32_Premultiplied);
  panel.render(&whole);
  panel.browser()->selectTab(1);
  bw::EmojiGridView* grid = panel.browser()->grid();
  QWidget* viewport = grid->viewport();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  int offset = 0;
  auto step = [&] {
    offset += 23;
    if (offset > grid->verticalScrollBar()->maximum()) offset = 0;
    const bw::bench::Timed painted = bw::bench::timed([&] {
      grid->verticalScrollBar()->setValue(offset);
      viewport->render(&frame);
    });
    benchmark::DoNotOptimize(frame.bits());
    return painted;
  };
  std::vector<double> frames = bw::bench::timeInTurns(state, step, bw::bench::TextFrame(kPanel)).oursMs;
  if (bw::bench::reportFrames(state, frames)) state.counters["cells"] = grid->lastPaintedCells();
}
BENCHMARK(BM_ScrollFrame)->Iterations(2000)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  // The panel reads the preferences: from a folder of the run's own, never the user's.
  bw::bench::ScratchHome home;
  return bw::bench::runQtBenchmarks(argc, argv, BW_DATA_DIR);
}
