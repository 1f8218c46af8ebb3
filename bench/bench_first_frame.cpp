// Time from process start to the first painted frame of the home shell, warm cache: each
// iteration launches the preview program once; the first launch warms the page cache.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <ctime>

#include "bench/bench_main.h"

namespace {

qint64 monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double launchOnce() {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("BW_LAUNCH_NS"), QString::number(monotonicNs()));
  child.setProcessEnvironment(env);
  child.start(QStringLiteral(BW_HOME_PREVIEW), {});
  if (!child.waitForFinished(60000)) return -1;
  const QByteArray out = child.readAllStandardOutput();
  const int at = out.indexOf("first_frame_ns ");
  if (at < 0) return -1;
  return out.mid(at + 15).trimmed().toDouble() / 1e9;
}

void BM_FirstFrameOfHomeShell(benchmark::State& state) {
  launchOnce();  // warm cache
  for (auto _ : state) {
    const double seconds = launchOnce();
    if (seconds < 0) {
      state.SkipWithError("the preview did not report its first frame");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FirstFrameOfHomeShell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return bw::bench::runBenchmarks(argc, argv);
}
