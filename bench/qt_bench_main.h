#pragma once
// The main of a benchmark program that runs in a QApplication: the offscreen platform unless one
// is set, for programs that paint emoji their images from the build's data folder, then the run
// of bench_main.h with its `Held`.

#include <QApplication>

#include "app/widgets/emoji_pixmap_cache.h"
#include "bench/bench_main.h"

namespace bw::bench {

namespace detail {

template <typename Held, typename SetUp>
int runInApplication(int argc, char** argv, SetUp setUp) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  setUp();
  return runBenchmarks<Held>(argc, argv);
}

}  // namespace detail

template <typename Held = NothingHeld>
int runQtBenchmarks(int argc, char** argv) {
  return detail::runInApplication<Held>(argc, argv, [] {});
}

// Kept apart so that a program that paints no emoji needs no widgets library.
template <typename Held = NothingHeld>
int runQtBenchmarks(int argc, char** argv, const char* emojiDataDir) {
  return detail::runInApplication<Held>(
      argc, argv, [&] { EmojiPixmapCache::instance().setDataDir(QString::fromUtf8(emojiDataDir)); });
}

}  // namespace bw::bench
