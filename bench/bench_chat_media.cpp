// Scrolling a one-to-one chat of 2,000 messages of which 500 are pictures (every fourth), with the
// pictures' bytes in the media cache: the paint of one frame with the decoded-picture cache warm
// (every picture decoded at its drawn size before) and cold (emptied before each frame, so every
// picture on screen starts its decode on a worker), as the median and 99th percentile of the
// frames; and the peak memory of the process once the chat was opened and scrolled from end to
// end. Baseline: filling a frame of the same size. Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "app/screens/chat/chat_timeline_view.h"
#include "app/screens/chat/conversation_detail_screen.h"
#include "app/screens/chat/media_views.h"
#include "app/services/media/media_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace {

constexpr QSize kWindow(900, 720);
constexpr int kMessages = 2000;

// A 1600 x 1200 photo-like JPEG: gradients and noise, about what a phone sends.
QByteArray photo(int seed) {
  QImage image(1600, 1200, QImage::Format_RGB32);
  quint32 x = 2463534242u + quint32(seed);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int i = 0; i < image.width(); ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      line[i] = qRgb((i / 7 + seed * 40) & 255, (y / 5) & 255, int(x & 63) + 96);
    }
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return out;
}

struct World {
  World() {
    bw::DedaroRarodOptions o;
    o.apiHost = QUrl(u"http://127.0.0.1:9"_qs);
    o.mediaHost = o.apiHost;
    o.cachePath = dir.filePath(u"cache"_qs);
    o.keyStorePath = dir.filePath(u"keys"_qs);
    o.messageFolder = dir.filePath(u"messages"_qs);
    o.pairingPath = dir.filePath(u"pairing"_qs);
    state = std::make_unique<bw::DedaroRarod>(o);
    state->myUserId = u"u-me"_qs;
    bw::MediaStore::configure({QUrl(u"http://127.0.0.1:9"_qs), dir.filePath(u"enc"_qs), dir.filePath(u"tmp"_qs)});
    bw::MediaViews::instance().reset();
    const QByteArray photos[] = {photo(1), photo(2), photo(3), photo(4)};
    std::vector<bw::RerazuRoziviv> out;
    const std::int64_t start = 1'770'000'000'000LL;
    for (int i = 0; i < kMessages; ++i) {
      bw::RerazuRoziviv::Fields f;
      f.id = u"m-"_qs + QString::number(i);
      f.senderId = i % 3 ? u"u-bob"_qs : u"u-me"_qs;
      f.createdAt = bw::Instant::fromMillis(start + std::int64_t(i) * 7 * 60'000, true);
      if (i % 4 == 0) {
        const QString url = u"http://127.0.0.1:9/media/p"_qs + QString::number(i);
        f.mediaType = u"IMAGE"_qs;
        f.media = nlohmann::ordered_json{{"mediaUrl", url.toStdString()}, {"key", "a2V5"}, {"mimeType", "image/jpeg"}};
        bw::MediaStore::remember(url, photos[(i / 4) % 4]);
      } else {
        f.text = i % 2 ? u"see you at the station at nine, I'll bring the tickets"_qs : u"ok 👍"_qs;
      }
      out.emplace_back(f);
    }
    bw::DedaroRarod::setList(state->history, u"u-bob"_qs, std::move(out));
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

void settle() {
  while (bw::MediaViews::instance().decodesRunning() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  QCoreApplication::processEvents();
}

// One frame per iteration, 53 px further up each time, from the bottom again at the top.
void scrollFrames(benchmark::State& state, bool cold) {
  World world;
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  page.resize(kWindow);
  QImage whole(kWindow, QImage::Format_ARGB32_Premultiplied);
  page.render(&whole);
  bw::ChatTimelineView* list = page.list();
  QWidget* viewport = list->viewport();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  // Every picture's load answered and its size known; warm: decoded too.
  for (double offset = 0; offset <= list->maxScrollExtent(); offset += 300) {
    list->jumpTo(offset);
    viewport->render(&frame);
    settle();
  }
  std::vector<double> frames;
  double offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    offset += 53;
    if (offset > list->maxScrollExtent()) offset = 0;
    if (cold) bw::MediaViews::instance().dropDecoded();
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    list->jumpTo(offset);
    viewport->render(&frame);
    frames.push_back(timer.nsecsElapsed() / 1e6);
    benchmark::DoNotOptimize(frame.bits());
    state.PauseTiming();
    if (cold) settle();
    state.ResumeTiming();
  }
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    state.counters["p50_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
  }
}

void BM_ScrollWarm(benchmark::State& state) { scrollFrames(state, false); }
BENCHMARK(BM_ScrollWarm)->Iterations(1500)->Unit(benchmark::kMillisecond);

void BM_ScrollCold(benchmark::State& state) { scrollFrames(state, true); }
BENCHMARK(BM_ScrollCold)->Iterations(300)->Unit(benchmark::kMillisecond);

// The process's peak resident memory (VmHWM) after opening the chat and scrolling it end to end.
double peakMiB() {
  QFile status(u"/proc/self/status"_qs);
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
  }
  return 0;
}

void BM_PeakMemoryOpenAndScrolled(benchmark::State& state) {
  for (auto _ : state) {
    World world;
    bw::ConversationDetailScreen page(world.state.get(), world.bob());
    page.resize(kWindow);
    QImage whole(kWindow, QImage::Format_ARGB32_Premultiplied);
    page.render(&whole);
    QImage frame(page.list()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (double offset = 0; offset <= page.list()->maxScrollExtent(); offset += 200) {
      page.list()->jumpTo(offset);
      page.list()->viewport()->render(&frame);
      settle();
    }
    state.counters["peak_MiB"] = peakMiB();
    state.counters["decoded_MiB"] = double(bw::MediaViews::instance().decodedBytes()) / 1048576;
    state.counters["media_cache_MiB"] = double(bw::MediaStore::memoryBytes()) / 1048576;
  }
}
BENCHMARK(BM_PeakMemoryOpenAndScrolled)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Base_FillFrame(benchmark::State& state) {
  QImage frame(QSize(kWindow.width(), kWindow.height() - 60), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::white);
    benchmark::DoNotOptimize(frame.bits());
  }
}
BENCHMARK(BM_Base_FillFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  bw::EmojiPixmapCache::instance().setDataDir(QStringLiteral(BW_DATA_DIR));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
