// The chat list with 5,000 chats: building its model from the central state beside the floor of
// reading and sorting the records' times and laying out their ids in that order, one screenful
// painted (rows worked out afresh, as after a change of the state) beside the same rows drawn as
// two plain text lines each, and the re-sort after one new message beside the same floor as the
// build. Each figure takes turns with its floor in one benchmark (bench/in_turns.h). Run under
// QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>

#include "app/screens/chats/chat_list_delegate.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"
#include "tests/screens/chats/chat_list_fixture.h"

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 720;

struct World {
  World() : state(bw::test::makeUnstartedState(dir.path())) {}
  QTemporaryDir dir;
  std::unique_ptr<bw::DedaroRarod> state;
};

World& world(int chats) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[chats];
  if (!w) {
    w = std::make_unique<World>();
    bw::test::fillManyChats(*w->state, chats);
  }
  return *w;
}

// The least a build or a re-sort does: every record's time read, the times sorted newest first,
// and the chats' ids laid out in that order as a fresh row list (the old one dropped).
void layOutSortedIds(const World& w) {
  const auto& conversations = w.state->conversations;
  const auto& groups = w.state->groups;
  const std::size_t firstGroup = conversations.size();
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(conversations.size() + groups.size());
  for (std::size_t i = 0; i < conversations.size(); ++i)
    order.emplace_back(bw::RadizoVaroZovaRozez::sortTimeOf(conversations[i]).microsSinceEpoch(), i);
  for (std::size_t i = 0; i < groups.size(); ++i)
    order.emplace_back(bw::RadizoVaroZovaRozez::sortTimeOf(groups[i]).microsSinceEpoch(), firstGroup + i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<QString> ids;
  ids.reserve(order.size());
  for (const auto& [micros, pos] : order)
    ids.push_back(pos < firstGroup ? conversations[pos].user().id() : groups[pos - firstGroup].id());
  benchmark::DoNotOptimize(ids.data());
}

void BM_BuildModel(benchmark::State& s) {
  World& w = world(int(s.range(0)));
  bw::bench::timeInTurns(
      s,
      [&] {
        bw::ChatListModel model(*w.state);
        model.rebuild();
        benchmark::DoNotOptimize(model.rowCount());
      },
      [&] { layOutSortedIds(w); });
}
BENCHMARK(BM_BuildModel)->Arg(5000)->Unit(benchmark::kMillisecond);

// The list as the pane shows it, scrolled into the middle.
struct Screen {
  explicit Screen(World& w) : model(*w.state) {
    model.rebuild();
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(kWidth, kHeight);
    view.show();
    view.scrollTo(model.index(model.rowCount() / 2), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
  }
  void draw() {
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    view.viewport()->render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  bw::ChatListModel model;
  bw::ChatListDelegate delegate;
  QListView view;
};

// The same number of rows as a screenful, each two lines of plain text on the row's background.
class TextRows {
 public:
  explicit TextRows(World& w) : w_(w) {}
  void operator()() {
    const int rows = kHeight / bw::ChatListDelegate::kRowHeight + 1;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setFont(font_);
    for (int i = 0; i < rows; ++i) {
      const auto& c = w_.state->conversations[size_t(i)];
      const int top = i * bw::ChatListDelegate::kRowHeight;
      p.fillRect(0, top, kWidth, bw::ChatListDelegate::kRowHeight, Qt::white);
      p.drawText(QRect(64, top + 14, 240, 20), Qt::AlignLeft, *c.user().username());
      p.drawText(QRect(64, top + 38, 240, 20), Qt::AlignLeft, *c.preview()->text());
    }
    p.end();
    benchmark::DoNotOptimize(image.bits());
  }

 private:
  World& w_;
  QFont font_ = QWidget().font();
};

void BM_PaintScreenful(benchmark::State& s) {
  World& w = world(int(s.range(0)));
  Screen screen(w);
  screen.draw();
  bw::bench::timeInTurns(
      s,
      [&] {
        screen.model.refreshShown();
        screen.draw();
      },
      TextRows(w));
}
BENCHMARK(BM_PaintScreenful)->Arg(5000)->Unit(benchmark::kMillisecond);

// One new message in a chat far down the list: the state changes (untimed) and the list re-sorts.
void BM_ResortAfterOneMessage(benchmark::State& s) {
  World& w = world(int(s.range(0)));
  bw::ChatListModel model(*w.state);
  model.rebuild();
  auto& conversations = w.state->conversations;
  const auto saved = conversations;
  std::int64_t tick = 0;
  bw::bench::timeInTurns(
      s,
      [&] {
        const size_t i = size_t(conversations.size() - 1 - size_t(tick % 100));
        conversations[i] = bw::test::directChat(conversations[i].user(), bw::test::kNow.addMicros(++tick * 1000),
                                                conversations[i].user().id(), QStringLiteral("a new message"));
        return bw::bench::timed([&] {
          model.rebuild();
          benchmark::DoNotOptimize(model.key(0));
        });
      },
      [&] { layOutSortedIds(w); });
  conversations = saved;
}
BENCHMARK(BM_ResortAfterOneMessage)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks<bw::ThemeController>(argc, argv); }
