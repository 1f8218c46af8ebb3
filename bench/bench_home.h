#pragma once
// The main of the benchmarks that touch files: a scratch home (scratch_home.h) and the run of
// every registered benchmark (bench_main.h).

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench/bench_main.h"
#include "bench/scratch_home.h"

namespace bw::bench {

// The main of a benchmark program on a QCoreApplication in a scratch home; `root`, when given,
// points at the scratch folder while the benchmarks run.
inline int runInScratchHome(int argc, char** argv, QTemporaryDir** root = nullptr) {
  ScratchHome home;
  if (root) *root = &home.root;
  QCoreApplication app(argc, argv);
  const int result = runBenchmarks(argc, argv);
  if (root) *root = nullptr;
  return result;
}

}  // namespace bw::bench
