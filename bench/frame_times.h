#pragma once
// What the benchmarks of painted frames share: the frames' median and 99th percentile as counters,
// and the floor of filling a frame of the same size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <QImage>

namespace bw::bench {

// Sets "p50_ms" and "p99_ms" from the frames' times in ms; false when no frame ran.
inline bool reportFrames(benchmark::State& state, std::vector<double>& frames) {
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) return false;
  state.counters["p50_ms"] = frames[frames.size() / 2];
  state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
  return true;
}

// The least a frame costs: filling it with white.
inline void fillFrames(benchmark::State& state, QSize size) {
  QImage frame(size, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::white);
    benchmark::DoNotOptimize(frame.bits());
  }
}

}  // namespace bw::bench
