// The group info page of a group of 256 members: one notification of the central state, which
// sorts the members, makes their texts and repaints the painted member list, beside the floor of
// painting the same 256 rows' texts as plain text. In turns with its floor in one benchmark
// (bench/in_turns.h). Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "app/screens/groups/group_info_screen.h"
#include "app/screens/groups/person_list.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"
#include "tests/screens/chats/chat_list_fixture.h"

namespace {

constexpr int kMembers = 256;
constexpr int kWidth = 680;
const char* const kFirst[] = {"Ana", "Marko", "Jelena", "Luka", "Sara", "Nikola", "Mila", "Stefan", "Ivana", "Petar"};

struct World {
  World() : state(bw::test::makeUnstartedState(dir.path())) {
    bw::ZuvevoVovud::Fields g;
    g.id = QStringLiteral("g1");
    g.name = QStringLiteral("Hikers");
    g.myRole = QStringLiteral("ADMIN");
    g.inviteCode = QStringLiteral("inv-g1");
    state->groups = {bw::ZuvevoVovud(g)};
    std::vector<bw::VudidiDuvodIvidev> members;
    for (int i = 0; i < kMembers; ++i) {
      bw::ZevovoDoze::Fields f;
      f.id = i == 0 ? *state->myUserId : QStringLiteral("u-") + QString::number(i);
      f.username = QString::fromUtf8(kFirst[i % 10]) + QString::number(i);
      members.emplace_back(bw::VudidiDuvodIvidev::Fields{bw::ZevovoDoze(f), i % 20 == 0 ? "ADMIN" : "MEMBER"});
      if (i % 3 == 0) state->onlineUsers.insert(f.id);
    }
    state->groupMembers = {{QStringLiteral("g1"), std::move(members)}};
  }
  QTemporaryDir dir;
  std::unique_ptr<bw::DedaroRarod> state;
};

World& world() {
  static World w;
  return w;
}

// The floor: the rows' two lines painted as plain text, nothing worked out.
class PlainRows {
 public:
  explicit PlainRows(const std::vector<bw::PersonListRow>& rows) {
    for (const bw::PersonListRow& r : rows) {
      titles_.push_back(r.title);
      subtitles_.push_back(r.subtitle);
    }
  }
  void operator()() {
    QImage image(kWidth, int(titles_.size()) * bw::PersonList::kRowHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    for (int i = 0; i < int(titles_.size()); ++i) {
      const int top = i * bw::PersonList::kRowHeight;
      p.fillRect(0, top, kWidth, bw::PersonList::kRowHeight, Qt::white);
      p.drawText(QRect(66, top + 10, 480, 20), Qt::AlignLeft, titles_[size_t(i)]);
      p.drawText(QRect(66, top + 31, 480, 18), Qt::AlignLeft, subtitles_[size_t(i)]);
    }
    p.end();
    benchmark::DoNotOptimize(image.bits());
  }

 private:
  std::vector<QString> titles_, subtitles_;
};

void BM_RefreshOf256Members(benchmark::State& s) {
  World& w = world();
  bw::ProfileContext context;
  context.central = w.state.get();
  bw::GroupInfoScreen screen(context, QStringLiteral("g1"));
  screen.resize(kWidth, 900);
  screen.show();
  QCoreApplication::processEvents();
  auto* list = screen.findChild<bw::PersonList*>(QStringLiteral("groupMembers"));
  PlainRows floor(list->rows());
  int turn = 0;
  bw::bench::timeInTurns(
      s,
      [&] {
        // Someone comes online: a new notification whose rows differ from the last ones.
        const QString id = QStringLiteral("u-") + QString::number(1 + turn++ % (kMembers - 1));
        if (!w.state->onlineUsers.erase(id)) w.state->onlineUsers.insert(id);
        emit w.state->changed();
        QImage image(list->size(), QImage::Format_ARGB32_Premultiplied);
        list->render(&image);
        benchmark::DoNotOptimize(image.bits());
      },
      [&] { floor(); });
}
BENCHMARK(BM_RefreshOf256Members)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks<bw::ThemeController>(argc, argv); }
