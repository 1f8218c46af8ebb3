// The people picker over 5,000 contacts: one keystroke in its search field, the filter and the
// repainted list, beside the floor of the same lower-case matching over the same texts and the
// visible rows painted as plain text. In turns with its floor in one benchmark (bench/in_turns.h).
// Run under QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>

#include "app/screens/people/contact_list.h"
#include "app/screens/people/new_chat_screen.h"
#include "app/theme/theme_controller.h"
#include "bench/in_turns.h"
#include "bench/qt_bench_main.h"
#include "tests/screens/chats/chat_list_fixture.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 720;
const char* const kFirst[] = {"Ana", "Marko", "Jelena", "Luka", "Sara", "Nikola", "Mila", "Stefan", "Ivana", "Petar"};
const char* const kLast[] = {"Petrović", "Jovanović", "Marković", "Ilić", "Đorđević", "Nikolić", "Pavlović", "Stojanović"};

struct World {
  World() : state(bw::test::makeUnstartedState(dir.path())) {
    std::vector<bw::ContactEntry> contacts;
    for (int i = 0; i < 5000; ++i) {
      const QString n = QString::number(i);
      const QString name = QString::fromUtf8(kFirst[i % 10]) + QLatin1Char(' ') + QString::fromUtf8(kLast[(i / 10) % 8]) + QLatin1Char(' ') + n;
      bw::ZevovoDoze::Fields f;
      f.id = QStringLiteral("u-") + n;
      f.username = QStringLiteral("user") + n;
      f.phone = QStringLiteral("+38160") + QString::number(1000000 + i);
      contacts.emplace_back(bw::ContactEntry::Fields{bw::ZevovoDoze(f), name});
    }
    state->contacts = std::move(contacts);
  }
  QTemporaryDir dir;
  std::unique_ptr<bw::DedaroRarod> state;
};

World& world() {
  static World w;
  return w;
}

// The floor: the same texts lowered once, the same contains tests, then as many rows as the view
// shows, each two plain text lines.
class PlainFilter {
 public:
  explicit PlainFilter(World& w) {
    for (const bw::ContactEntry& e : *w.state->contacts) {
      names_.push_back(e.contactName().toLower());
      usernames_.push_back(e.user().username()->toLower());
      phones_.push_back(*e.user().phone());
      shown_.push_back(e.contactName());
      second_.push_back(*e.user().phone());
    }
  }
  void operator()(const QString& query) {
    const QString q = query.trimmed().toLower();
    std::vector<int> rows;
    for (int i = 0; i < int(names_.size()); ++i) {
      if (names_[i].contains(q) || usernames_[i].contains(q) || phones_[i].contains(q)) rows.push_back(i);
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const int visible = std::min<int>(int(rows.size()), kHeight / bw::kPersonRowHeight + 1);
    for (int i = 0; i < visible; ++i) {
      const int top = i * bw::kPersonRowHeight;
      p.fillRect(0, top, kWidth, bw::kPersonRowHeight, Qt::white);
      p.drawText(QRect(72, top + 12, 480, 20), Qt::AlignLeft, shown_[size_t(rows[size_t(i)])]);
      p.drawText(QRect(72, top + 34, 480, 20), Qt::AlignLeft, second_[size_t(rows[size_t(i)])]);
    }
    p.end();
    benchmark::DoNotOptimize(image.bits());
  }

 private:
  std::vector<QString> names_, usernames_, phones_, shown_, second_;
};

void BM_KeystrokeOverContacts(benchmark::State& s) {
  World& w = world();
  bw::NewChatScreen screen(*w.state);
  screen.resize(kWidth, kHeight);
  screen.show();
  QCoreApplication::processEvents();
  QListView* view = screen.contactView();
  PlainFilter floor(w);
  // Typing on and back: "an" then "ana" and again, each a keystroke that changes the matches.
  const QStringList queries{QStringLiteral("an"), QStringLiteral("ana")};
  int ours = 0;
  int theirs = 0;
  bw::bench::timeInTurns(
      s,
      [&] {
        screen.queryField()->setText(queries[ours++ % 2]);
        QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        view->viewport()->render(&image);
        benchmark::DoNotOptimize(image.bits());
      },
      [&] { floor(queries[theirs++ % 2]); });
}
BENCHMARK(BM_KeystrokeOverContacts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bw::bench::runQtBenchmarks<bw::ThemeController>(argc, argv); }
