#pragma once
// What the benchmarks that touch files share: a private folder standing in for the per-user data
// and config folders (under $BW_BENCH_TMP when set, so a run can choose its disk), and the run of
// every registered benchmark.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "app/utils/paths.h"

namespace bw::bench {

class ScratchHome {
 public:
  ScratchHome()
      : root((qEnvironmentVariableIsSet("BW_BENCH_TMP") ? qEnvironmentVariable("BW_BENCH_TMP") : QDir::tempPath()) +
             QStringLiteral("/bw-bench-XXXXXX")) {
    for (const char* sub : {"data", "config"}) QDir(root.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/config")));
    configureApplicationIdentity();
  }
  QTemporaryDir root;
};

// Runs the benchmarks named on the command line; 1 when an argument is not understood.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bw::bench
