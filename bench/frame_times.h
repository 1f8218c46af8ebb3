#pragma once
// What the benchmarks of painted frames share: the frames' median and 99th percentile as counters,
// and the floor of a frame of plain text of the same size. Tables compare frames by their median
// ("value": "p50_ms"): a frame's mean is at the mercy of a few late ones.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QString>

namespace bw::bench {

// Sets "p50_ms" and "p99_ms" from the frames' times in ms; false when no frame ran.
inline bool reportFrames(benchmark::State& state, std::vector<double>& frames) {
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) return false;
  state.counters["p50_ms"] = frames[frames.size() / 2];
  state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
  return true;
}

// What the event loop would have run by now: posted events and deferred deletions.
inline void runPostedEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A call of `between` that does nothing, so timeFrames leaves the timing running.
struct NothingBetween {
  void operator()() const {}
};

// One timed call of `frame` per iteration, its times reported as by reportFrames. `between` runs
// outside the timing after each call (posted deletions, a cache emptied).
template <typename Frame, typename Between = NothingBetween>
bool timeFrames(benchmark::State& state, Frame frame, Between between = {}) {
  std::vector<double> frames;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    frame();
    frames.push_back(double(timer.nsecsElapsed()) / 1e6);
    if constexpr (!std::is_same_v<Between, NothingBetween>) {
      state.PauseTiming();
      between();
      state.ResumeTiming();
    }
  }
  return reportFrames(state, frames);
}

// The least a frame of text costs: the frame filled, then a line of plain text every 20 px. Bound
// by the CPU as the frames are; a plain fill is bound by the memory's speed, which a neighbour on
// the host's shared cache moves by a sixth between runs. One call paints one frame.
class TextFrame {
 public:
  explicit TextFrame(QSize size) : frame_(size, QImage::Format_ARGB32_Premultiplied) {}
  void operator()() {
    frame_.fill(Qt::white);
    QPainter painter(&frame_);
    for (int y = 16; y < frame_.height(); y += 20) painter.drawText(12, y, line_);
    painter.end();
    benchmark::DoNotOptimize(frame_.bits());
  }

 private:
  QImage frame_;
  QString line_ = QStringLiteral("see you at the station at nine, I'll bring the tickets");
};

inline void textFrames(benchmark::State& state, QSize size) { timeFrames(state, TextFrame(size)); }

}  // namespace bw::bench
