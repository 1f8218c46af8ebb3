#pragma once
// The run of every registered benchmark, for programs with a main of their own.

#include <benchmark/benchmark.h>

namespace bw::bench {

struct NothingHeld {};

// Runs the benchmarks named on the command line, with a `Held` (the theme, a rig of servers) made
// for the run and gone after it; 1 when an argument is not understood.
template <typename Held = NothingHeld>
int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    [[maybe_unused]] Held held;
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace bw::bench
