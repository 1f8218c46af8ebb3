// A keystroke in the composer holding a 2,000-character draft, to its repainted frame: the key
// goes through the input, the controller, the emoticon formatter and the button faces, then the
// composer is painted (the median and the 99th percentile of the keystrokes as counters).
// Baseline: the same keystroke and paint on a bare text input holding the same draft, in turns
// with the composer's in one benchmark.
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include "app/screens/chat/composer/composer.h"
#include "app/theme/theme_controller.h"
#include "app/utils/text_controller.h"
#include "bench/frame_times.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"

namespace {

constexpr QSize kSize(760, 200);

QString draft() {
  const QString words = u"we could meet at the station at nine :) and then walk up the hill, "_qs;
  QString out;
  while (out.size() < 2000) out += words;
  out.truncate(2000);
  return out;
}

// Types a character, then takes it back with Backspace, so the draft stays at 2,000 characters.
void keystroke(QWidget* input, bool type) {
  const Qt::Key key = type ? Qt::Key_X : Qt::Key_Backspace;
  const QString text = type ? u"x"_qs : QString();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(input, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(input, &release);
}

// One keystroke on `input` and the repaint of `shown`, in ms; the next call takes it back.
class Keystrokes {
 public:
  Keystrokes(QWidget* shown, QWidget* input) : _shown(shown), _input(input), _frame(kSize, QImage::Format_ARGB32_Premultiplied) {
    _shown->render(&_frame);
  }
  double operator()() {
    QElapsedTimer timer;
    timer.start();
    keystroke(_input, _type);
    _shown->render(&_frame);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(_frame.bits());
    _type = !_type;
    return ms;
  }

 private:
  QWidget* _shown;
  QWidget* _input;
  QImage _frame;
  bool _type = true;
};

// The composer's keystrokes in turns with the bare input's, both holding the same draft.
void BM_Keystroke(benchmark::State& state) {
  bw::TextController controller;
  controller.setText(draft());
  bw::Composer composer(&controller);
  composer.onSend = [](QString, bool) {};
  composer.onFiles = [](QStringList, bool) {};
  composer.onSticker = [](QString) {};
  composer.voiceAvailable = true;
  composer.refresh();
  composer.resize(kSize);
  QPlainTextEdit bare;
  bare.setPlainText(draft());
  bare.moveCursor(QTextCursor::End);
  bare.resize(kSize);
  std::vector<double> times =
      bw::bench::timeInTurns(state, Keystrokes(&composer, composer.input()), Keystrokes(&bare, &bare)).oursMs;
  bw::bench::reportFrames(state, times);
}
BENCHMARK(BM_Keystroke)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks<bw::ThemeController>(argc, argv); }
