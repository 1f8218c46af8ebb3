#pragma once
// The main of a benchmark program that draws widgets: the offscreen platform unless one is set,
// the emoji images from the build's data folder, then Google Benchmark's run.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/widgets/emoji_pixmap_cache.h"

namespace bw::bench {

inline int runQtBenchmarks(int argc, char** argv, const char* dataDir) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  EmojiPixmapCache::instance().setDataDir(QString::fromUtf8(dataDir));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bw::bench
