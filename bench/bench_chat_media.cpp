// Scrolling a one-to-one chat of 2,000 messages of which 500 are pictures (every fourth), with the
// pictures' bytes in the media cache: the paint of one frame with the decoded-picture cache warm
// (every picture decoded at its drawn size before) and cold (emptied before each frame, so every
// picture on screen starts its decode on a worker), as the median and 99th percentile of the
// frames; and the peak memory of the process once the chat was opened and scrolled from end to
// end, beside the same over an empty chat. Baseline of the warm frames: a frame of plain text lines
// of the same size; of the cold frames: the same while the pictures that frame showed are handed
// to the workers and decode beside it. Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include "app/screens/chat/bubbles/media_views.h"
#include "app/services/media/media_store.h"
#include "bench/chat_page_bench.h"
#include "bench/frame_times.h"
#include "bench/qt_bench_main.h"

namespace {

using bw::bench::kChatWindow;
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

// Every fourth message a picture whose bytes are in the media cache; the others one of two texts.
struct World : bw::bench::ChatState {
  explicit World(int messages = kMessages) : ChatState(true) {
    bw::MediaStore::configure({QUrl(u"http://127.0.0.1:9"_qs), dir.filePath(u"enc"_qs), dir.filePath(u"tmp"_qs)});
    bw::MediaViews::instance().reset();
    const QByteArray photos[] = {photo(1), photo(2), photo(3), photo(4)};
    seedChat(bw::bench::chatHistory(messages, [&](int i, bw::RerazuRoziviv::Fields& f) {
      if (i % 4 == 0) {
        const QString url = u"http://127.0.0.1:9/media/p"_qs + QString::number(i);
        f.text.reset();
        f.mediaType = u"IMAGE"_qs;
        f.media = nlohmann::ordered_json{{"mediaUrl", url.toStdString()}, {"key", "a2V5"}, {"mimeType", "image/jpeg"}};
        bw::MediaStore::remember(url, photos[(i / 4) % 4]);
      } else {
        f.text = i % 2 ? u"see you at the station at nine, I'll bring the tickets"_qs : u"ok 👍"_qs;
      }
    }));
  }
};

void settle() {
  while (bw::MediaViews::instance().decodesRunning() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  QCoreApplication::processEvents();
}

// The list painted from the bottom to the top, `step` px at a time, every picture's load answered
// (and its decode done) before the next frame.
void sweep(bw::bench::ChatScroll& scroll, double step) {
  for (double offset = 0; offset <= scroll.list->maxScrollExtent(); offset += step) {
    scroll.paintAt(offset);
    settle();
  }
}

// A picture handed to a worker: its bytes and the width it is decoded at.
struct Decode {
  QByteArray bytes;
  int widthPx = 0;
};

// The least a cold frame must do: hand the pictures it shows to the workers, and paint a frame of
// plain text lines of the same size while they decode beside it, as the frame's own do. The
// workers' start and their memory traffic then reach the floor as they reach the frame (a frame
// of text alone slowed far less than the cold frame when a neighbour loaded the machine). Waits
// for the decodes outside the timing.
class TextFrameWithDecodes {
 public:
  TextFrameWithDecodes(QSize size, const std::vector<Decode>* decodes) : text_(size), decodes_(decodes) {}
  bw::bench::Timed operator()() {
    std::vector<QFuture<QImage>> running;
    running.reserve(decodes_->size());
    const bw::bench::Timed t = bw::bench::timed([&] {
      for (const Decode& d : *decodes_) running.push_back(QtConcurrent::run(bw::decodePicture, d.bytes, d.widthPx));
      text_();
    });
    for (QFuture<QImage>& decode : running) decode.waitForFinished();
    return t;
  }

 private:
  bw::bench::TextFrame text_;
  const std::vector<Decode>* decodes_;
};

void scrollFrames(benchmark::State& state, bool cold) {
  World world;
  bw::ConversationDetailScreen page(world.state.get(), world.bob());
  bw::bench::showPage(page);
  bw::bench::ChatScroll scroll(page.list());
  // Every picture's load answered and its size known; warm: decoded too.
  sweep(scroll, 300);
  if (!cold) {
    scroll.scroll(state);
    return;
  }
  // The decodes the last cold frame started, for the floor to hand off the same.
  std::vector<Decode> decodes;
  bw::MediaViews& views = bw::MediaViews::instance();
  views.onDecodeStarted = [&](const QByteArray& bytes, int widthPx) { decodes.push_back({bytes, widthPx}); };
  bw::bench::ChatScroll::Untimed untimed;
  untimed.before = [&] {
    views.dropDecoded();
    decodes.clear();
  };
  untimed.after = settle;
  scroll.scroll(state, &untimed, TextFrameWithDecodes(scroll.frame.size(), &decodes));
  views.onDecodeStarted = nullptr;
}

void BM_ScrollWarm(benchmark::State& state) { scrollFrames(state, false); }
BENCHMARK(BM_ScrollWarm)->Iterations(1500)->Unit(benchmark::kMillisecond);

void BM_ScrollCold(benchmark::State& state) { scrollFrames(state, true); }
BENCHMARK(BM_ScrollCold)->Iterations(500)->Unit(benchmark::kMillisecond);

// The process's peak resident memory (VmHWM) in MiB.
double peakMiB() {
  QFile status(u"/proc/self/status"_qs);
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
  }
  return 0;
}

// Starts a new peak from what is resident now, with the caches an earlier benchmark filled emptied
// and the heap's free memory given back first: otherwise the peak is the whole run's.
void restartPeak() {
  bw::MediaViews::instance().reset();
  bw::MediaStore::configure({});
  malloc_trim(0);
  QFile clear(u"/proc/self/clear_refs"_qs);
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The peak while a chat of `messages` is opened and scrolled end to end.
void peakOpenAndScrolled(benchmark::State& state, int messages) {
  for (auto _ : state) {
    restartPeak();
    World world(messages);
    bw::ConversationDetailScreen page(world.state.get(), world.bob());
    bw::bench::showPage(page);
    bw::bench::ChatScroll scroll(page.list());
    sweep(scroll, 200);
    state.counters["peak_MiB"] = peakMiB();
    state.counters["decoded_MiB"] = double(bw::MediaViews::instance().decodedBytes()) / 1048576;
    state.counters["media_cache_MiB"] = double(bw::MediaStore::memoryBytes()) / 1048576;
  }
}

void BM_PeakMemoryOpenAndScrolled(benchmark::State& state) { peakOpenAndScrolled(state, kMessages); }
BENCHMARK(BM_PeakMemoryOpenAndScrolled)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Base_PeakMemoryEmptyChat(benchmark::State& state) { peakOpenAndScrolled(state, 0); }
BENCHMARK(BM_Base_PeakMemoryEmptyChat)->Iterations(1)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks(argc, argv, BW_DATA_DIR); }
