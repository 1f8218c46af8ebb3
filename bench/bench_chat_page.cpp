// The one-to-one chat page over 10,000 loaded messages: opening it to its first painted frame,
// and the paint of one frame while scrolling through the whole history at a fixed height (the
// median and the 99th percentile of the frames as counters; the goal is under 8 ms a frame).
// Baselines: the same page over an empty chat, and filling a frame of the same size.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include "app/screens/chat/chat_timeline_view.h"
#include "app/screens/chat/conversation_detail_screen.h"
#include "app/state/dedaro_rarod.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "bench/qt_bench_main.h"

namespace {

constexpr QSize kWindow(900, 720);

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
    f.createdAt = bw::Instant::fromMillis(start + std::int64_t(i) * 7 * 60'000, true);
    f.text = words[i % 5];
    if (i % 3 == 0) f.readAt = f.createdAt;
    out.emplace_back(f);
  }
  return out;
}

struct World {
  explicit World(int messages) {
    bw::DedaroRarodOptions o;
    o.apiHost = QUrl(u"http://127.0.0.1:9"_qs);
    o.cachePath = dir.filePath(u"cache"_qs);
    o.keyStorePath = dir.filePath(u"keys"_qs);
    o.messageFolder = dir.filePath(u"messages"_qs);
    o.pairingPath = dir.filePath(u"pairing"_qs);
    state = std::make_unique<bw::DedaroRarod>(o);
    state->myUserId = u"u-me"_qs;
    bw::DedaroRarod::setList(state->history, u"u-bob"_qs, history(messages));
  }
  bw::ZevovoDoze bob() const {
    bw::ZevovoDoze::Fields f;
    f.id = u"u-bob"_qs;
    f.username = u"bob"_qs;
    return bw::ZevovoDoze(f);
  }
  QTemporaryDir dir;
  std::unique_ptr<bw::DedaroRarod> state;
};

void openAndPaint(World& world, QImage& frame) {
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  page.resize(kWindow);
  page.render(&frame);
  benchmark::DoNotOptimize(frame.bits());
}

void BM_OpenChat(benchmark::State& state) {
  World world(int(state.range(0)));
  QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) openAndPaint(world, frame);
}
BENCHMARK(BM_OpenChat)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Base_OpenEmptyChat(benchmark::State& state) {
  World world(0);
  QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) openAndPaint(world, frame);
}
BENCHMARK(BM_Base_OpenEmptyChat)->Unit(benchmark::kMillisecond);

// One frame per iteration, 53 px further up each time; at the top the list starts again at the
// bottom with every row already laid out, as a user scrolling back down would see it.
void BM_ScrollFrame(benchmark::State& state) {
  World world(int(state.range(0)));
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  page.resize(kWindow);
  QImage whole(kWindow, QImage::Format_ARGB32_Premultiplied);
  page.render(&whole);
  bw::ChatTimelineView* list = page.list();
  QWidget* viewport = list->viewport();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> frames;
  double offset = 0;
  for (auto _ : state) {
    offset += 53;
    if (offset > list->maxScrollExtent()) offset = 0;
    QElapsedTimer timer;
    timer.start();
    list->jumpTo(offset);
    viewport->render(&frame);
    frames.push_back(timer.nsecsElapsed() / 1e6);
    benchmark::DoNotOptimize(frame.bits());
  }
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    state.counters["p50_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    state.counters["layouts"] = list->layoutsMade();
  }
}
BENCHMARK(BM_ScrollFrame)->Arg(10000)->Iterations(4000)->Unit(benchmark::kMillisecond);

void BM_Base_FillFrame(benchmark::State& state) {
  QImage frame(QSize(kWindow.width(), kWindow.height() - 60), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::white);
    benchmark::DoNotOptimize(frame.bits());
  }
}
BENCHMARK(BM_Base_FillFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks(argc, argv, BW_DATA_DIR); }
