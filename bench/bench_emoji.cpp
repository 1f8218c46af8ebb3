// Emoji in text: twemojiSpans over a 4 KB text with 200 emoji beside a split of the same length
// without emoji, and a screenful of emoji text drawn with a warm and a cold pixmap cache.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "app/data/stickers.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "app/widgets/twemoji_text_view.h"
#include "bench/qt_bench_main.h"

namespace {

// 200 emoji of the catalogue, each after three plain words: 4 KB as UTF-8.
QString emojiText(int emoji) {
  QString text;
  const auto& entries = bw::twemojiCategories()[0].entries;
  for (int i = 0; i < emoji; ++i) text += u"some plain word "_qs + entries[size_t(i) % entries.size()].emoji();
  return text;
}

void BM_TwemojiSpans4K(benchmark::State& state) {
  const QString text = emojiText(200);
  bw::splitEmoji(text);  // the tree is built once, outside the loop
  for (auto _ : state) benchmark::DoNotOptimize(bw::twemojiSpans(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_TwemojiSpans4K);

void BM_SplitEmoji4K(benchmark::State& state) {
  const QString text = emojiText(200);
  for (auto _ : state) benchmark::DoNotOptimize(bw::splitEmoji(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_SplitEmoji4K);

void BM_Base_SplitPlain4K(benchmark::State& state) {
  const QString text(emojiText(200).size(), u'a');
  for (auto _ : state) benchmark::DoNotOptimize(bw::splitEmoji(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_Base_SplitPlain4K);

// Twenty lines of text with emoji, as a chat page shows them.
struct Screen {
  Screen() {
    auto* layout = new QVBoxLayout(&page);
    const auto& entries = bw::twemojiCategories()[0].entries;
    for (int line = 0; line < 20; ++line) {
      QString text = u"line "_qs + QString::number(line) + u' ';
      for (int i = 0; i < 10; ++i) text += entries[size_t(line * 10 + i) % entries.size()].emoji() + u' ';
      auto* view = new bw::TwemojiText(&page);
      view->setPixmapCache(&cache);
      view->setText(text);
      layout->addWidget(view);
    }
    page.resize(600, 800);
    cache.setDataDir(QStringLiteral(BW_DATA_DIR));
  }
  void draw() {
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    page.render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  QWidget page;
  bw::EmojiPixmapCache cache;
};

void BM_DrawScreenWarmCache(benchmark::State& state) {
  Screen screen;
  screen.draw();
  screen.cache.resetStats();
  for (auto _ : state) screen.draw();
  state.counters["renders"] = screen.cache.renders();
}
BENCHMARK(BM_DrawScreenWarmCache)->Unit(benchmark::kMillisecond);

void BM_DrawScreenColdCache(benchmark::State& state) {
  Screen screen;
  for (auto _ : state) {
    screen.cache.clear();
    screen.draw();
  }
}
BENCHMARK(BM_DrawScreenColdCache)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks(argc, argv); }
