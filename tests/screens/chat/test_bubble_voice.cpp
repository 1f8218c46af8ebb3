// The voice note in a bubble: the waveform's bars, what the row shows for the player's state, and
// playing, pausing and seeking a real note through the chat list.
#include <cmath>

#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/chat/bubbles/bubble_voice.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/services/media/aac_file_encoder.h"
#include "app/services/media/voice_capture.h"
#include "app/services/media/voice_player.h"
#include "app/theme/theme_controller.h"
#include "tests/support/private_pulse.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using test::await;
using Json = nlohmann::ordered_json;

// Each call makes a new list, so two calls with the same numbers give two different pointers. The
// repaint checks rely on this.
std::shared_ptr<const std::vector<double>> levels(std::vector<double> v) {
  return std::make_shared<const std::vector<double>>(std::move(v));
}

// Returns the bar lengths in drawing order. With the default area a level of 1 gives 30 px, so an
// expected height is simply the level times 30.
std::vector<double> heights(const WavePainter& p, QSizeF area = {240, 30}) {
  std::vector<double> out;
  for (const auto& bar : p.bars(area)) out.push_back(bar.line.length());
  return out;
}

TEST(WavePainter, DrawsFortyBarsSampledFromAnyLengthOfWaveform) {
  EXPECT_EQ(heights(WavePainter{levels({})}), std::vector<double>(40, 10.5)) << "an empty waveform: 0.35 x 30";
  // A missing list must look the same as an empty one, so a note without a waveform still draws
  // its row of bars.
  EXPECT_EQ(heights(WavePainter{nullptr}), std::vector<double>(40, 10.5));
  std::vector<double> eighty, twenty;
  for (int i = 0; i < 80; ++i) eighty.push_back(i / 80.0);
  for (int i = 0; i < 20; ++i) twenty.push_back(0.05 + i / 20.0);
  const auto fromEighty = heights(WavePainter{levels(eighty)});
  const auto fromTwenty = heights(WavePainter{levels(twenty)});
  for (int i = 0; i < 40; ++i) {
    // Eighty levels over forty bars means bar i reads level 2i. Bar 39 reads level 78, 78 / 80 x
    // 30 = 29.25 px, while bar 0 reads level 0 and is raised to 3 px.
    EXPECT_DOUBLE_EQ(fromEighty[i], std::max(3.0, eighty[2 * i] * 30)) << i;
    // With twenty levels two neighbouring bars share one: the integer division sends bars 0 and 1
    // to level 0, where 0.05 x 30 = 1.5 is raised to 3, and bars 38 and 39 to level 19, which
    // fills the 30 px.
    EXPECT_DOUBLE_EQ(fromTwenty[i], std::max(3.0, twenty[i / 2] * 30)) << i;
  }
  // Levels are taken as their size and held within 0..1; no bar is lower than 3 px.
  const auto odd = heights(WavePainter{levels({-0.8, 1.7, 0})});
  // Three levels are spread over forty bars by i x 3 / 40 rounded down. Bar 0 reads -0.8, taken as
  // 0.8 x 30 = 24. Bar 14 is the first to reach the second level (42 / 40), where 1.7 is held at
  // 1. Bar 39 reads the third (117 / 40), a zero.
  EXPECT_DOUBLE_EQ(odd[0], 24);
  EXPECT_DOUBLE_EQ(odd[14], 30);
  EXPECT_DOUBLE_EQ(odd[39], 3);
  // Bars stand centred in the area.
  for (const auto& bar : WavePainter{levels({0.5})}.bars({240, 30})) {
    // Half of 30 px is a bar of 15 px, which leaves 7.5 px free above and below it.
    EXPECT_DOUBLE_EQ(bar.line.y1(), 7.5);
    EXPECT_DOUBLE_EQ(bar.line.y2(), 22.5);
  }
}

TEST(WavePainter, SlotsThicknessAndThePlayedPart) {
  struct Case {
    double width;
    double firstCentre, gap, thickness;
  };
  // A slot is the width divided by 40 and its bar stands in the middle: 160 px gives slots of 4
  // with the first centre at 2. The widths also cover a thickness between its limits (2.2), one
  // held at the upper limit of 4 and one raised to the lower limit of 1.5.
  for (const Case& c : {Case{160, 2, 4, 2.2}, Case{400, 5, 10, 4}, Case{40, 0.5, 1, 1.5}}) {
    const auto bars = WavePainter{levels({})}.bars({c.width, 30});
    ASSERT_EQ(bars.size(), 40u);
    EXPECT_DOUBLE_EQ(bars[0].line.x1(), c.firstCentre) << c.width;
    EXPECT_DOUBLE_EQ(bars[1].line.x1() - bars[0].line.x1(), c.gap) << c.width;
    EXPECT_NEAR(bars[0].thickness, c.thickness, 1e-9) << c.width;
  }
  const auto played = [](double progress) {
    int n = 0;
    for (const auto& bar : WavePainter{levels({}), progress}.bars({240, 30})) n += bar.played;
    return n;
  };
  EXPECT_EQ(played(0), 1) << "at rest the first bar alone shows the played colour";
  // A bar counts as played when its index / 40 is not above the progress. At 0.25 bar 10 lies
  // exactly on the limit and is included, so bars 0 to 10 make eleven.
  EXPECT_EQ(played(0.25), 11);
  EXPECT_EQ(played(1), 40);
  // A new painter repaints when the progress moved or the list is another one, not for equal content.
  const auto wave = levels({0.1, 0.2});
  // The outer parentheses are needed: the preprocessor would otherwise take the comma inside the
  // braces as the end of the macro's first argument.
  EXPECT_FALSE((WavePainter{wave, 0.5}.shouldRepaint(WavePainter{wave, 0.5})));
  EXPECT_TRUE((WavePainter{wave, 0.6}.shouldRepaint(WavePainter{wave, 0.5})));
  // The lists are compared by identity. Equal numbers in a second list still cause a repaint, so a
  // caller that wants to avoid one has to hand over the same list again.
  EXPECT_TRUE((WavePainter{levels({0.1, 0.2}), 0.5}.shouldRepaint(WavePainter{wave, 0.5})));
}

// A player over a backend that does what it is told at once.
class InstantBackend final : public VoiceBackend {
 public:
  // Opening reports playing at once, whatever the address, and never a length. The test emits
  // lengths and positions itself, which puts the player in an exact state without waiting.
  void open(const QUrl&) override { emit playingChanged(true); }
  void play() override { emit playingChanged(true); }
  void pause() override { emit playingChanged(false); }
  void stop() override { emit playingChanged(false); }
  void setPosition(std::chrono::milliseconds p) override { emit positionChanged(p); }
};

// Passing nullopt leaves the length out of the media altogether, which is how the tests make a
// note whose length is not known yet.
Json note(const char* url, std::optional<int> durationMs = 5000) {
  Json m{{"mediaUrl", url}, {"mimeType", "audio/m4a"}};
  if (durationMs) m["durationMs"] = *durationMs;
  return m;
}

TEST(VoiceView, ShowsTheLengthAtRestAndTheCurrentNotesPosition) {
  InstantBackend* backend = nullptr;
  // The player owns the backend. The factory leaves a plain pointer to it in `backend`, usable
  // only once the player has called the factory and for as long as it keeps that object. The path
  // from the second function need not exist, because this backend opens nothing.
  VoicePlayer player(
      [&] {
        auto b = std::make_unique<InstantBackend>();
        backend = b.get();
        return b;
      },
      [](Json) -> QCoro::Task<QString> { co_return QStringLiteral("/nowhere.m4a"); });
  const VoiceContent a = VoiceContent::of(note("https://m/a"), false);
  const VoiceContent b = VoiceContent::of(note("https://m/b", std::nullopt), true);
  EXPECT_EQ(voiceViewOf(a, player), (VoiceView{false, false, false, 0, QStringLiteral("0:05")}));
  EXPECT_EQ(voiceViewOf(b, player).label, QStringLiteral("0:00")) << "no length yet";

  await(player.toggle(note("https://m/a")));
  emit backend->durationChanged(4000ms);  // the file's own length wins
  emit backend->positionChanged(1000ms);
  // The progress is 1000 / 4000 = 0.25. Measured against the note's own 5000 ms it would be 0.2,
  // so this also proves which length is used.
  EXPECT_EQ(voiceViewOf(a, player), (VoiceView{true, false, true, 0.25, QStringLiteral("0:01")}));
  await(player.toggle(note("https://m/a")));
  EXPECT_EQ(voiceViewOf(a, player), (VoiceView{true, false, false, 0.25, QStringLiteral("0:01")})) << "paused keeps its place";
  emit backend->positionChanged(0ms);
  // The label falls back to a length when the position is zero, and while the note is current that
  // is the file's 4 seconds and not the 5 in its media.
  EXPECT_EQ(voiceViewOf(a, player).label, QStringLiteral("0:04")) << "paused at the start shows the length";

  // Another note takes the player: the first shows its length and the play face again.
  await(player.toggle(note("https://m/b", std::nullopt)));
  // The 4 seconds reported for the file belonged to the player's current note. Once that is
  // another note, only the length in the media is left for this one.
  EXPECT_EQ(voiceViewOf(a, player), (VoiceView{false, false, false, 0, QStringLiteral("0:05")}));
  EXPECT_EQ(voiceViewOf(b, player).progress, 0) << "no division by a zero length";

  // Presses on the waveform seek only the current note.
  const QRectF row(0, 0, 240, 40);
  // The points are taken from the geometry of the row as it looks now, after the other note took
  // the player. The button has to answer in that state too, since it is what starts the note
  // again.
  const VoiceRowGeometry g = voiceGeometry(voiceViewOf(a, player), row);
  EXPECT_EQ(hitVoice(a, player, row, g.wave.center()), VoiceHit::none);
  EXPECT_EQ(hitVoice(a, player, row, g.button.center()), VoiceHit::button);
  EXPECT_EQ(hitVoice(VoiceContent::of(std::nullopt, false), player, row, QPointF(5, 20)), VoiceHit::none);
}

// The list with two voice notes of a real file, played by Qt Multimedia into a private sound server.
class VoiceRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeController::instance()->applyNow(ThemeMode::light);
    // An empty string means the sound server started. A skip here leaves the test body out, but
    // TearDown still runs with no player made.
    const QString problem = pulse.start();
    if (!problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
    if (!AacFileEncoder::available()) GTEST_SKIP() << "no AAC encoder";
    file = QDir(test::testRoot()).filePath(QStringLiteral("note.m4a"));
    AacFileEncoder encoder(file, VoiceFormat::kSampleRate, VoiceFormat::kChannels, VoiceFormat::kBitRate);
    // The tests wait for a reported length above 3500 ms and seek to fractions of it, so a much
    // shorter file would leave them waiting until their time runs out.
    QByteArray pcm(VoiceFormat::kSampleRate * 4 * 4, '\0');  // four seconds of quiet
    encoder.write(pcm);
    encoder.finish(20s);
    // Both notes get the same file whatever their media says. The player tells them apart by their
    // address alone, which is why the two addresses must differ.
    player = std::make_unique<VoicePlayer>(&makeMultimediaVoiceBackend,
                                           [this](Json) -> QCoro::Task<QString> { co_return QString(file); });
    scope = std::make_unique<ScopedBubbleVoicePlayer>(player.get());
    // Waveforms shaped like speech: syllables rising and falling.
    Json one = note("https://m/one", 4000), two = note("https://m/two", 4000);
    for (int i = 0; i < 40; ++i) {
      // Pushing onto the missing "waveform" entry turns it into an array. The first formula stays
      // within 0.15 to 0.95 and the second within 0.1 to 0.95, so no level is cut off at the
      // limits.
      one["waveform"].push_back(0.15 + 0.8 * std::abs(std::sin(i * 0.45)) * (i % 7 == 3 ? 0.4 : 1.0));
      two["waveform"].push_back(0.1 + 0.85 * std::abs(std::sin(i * 0.3 + 1)) * (0.6 + 0.4 * std::cos(i * 1.7)));
    }
    // Both messages must be stored before the rows are built, because the rows keep pointers to
    // the elements and a later push could move them. The order gives the indexes used by at() and
    // view(): 0 is Bob's note, 1 the user's own.
    messages.push_back(voiceMessage("v1", "u-bob", one));
    messages.push_back(voiceMessage("v2", "u-me", two));
    window.resize(700, 400);
    list = new ChatTimelineView(&window);
    list->resize(700, 400);
    // at() calls this same function, so the bubble it measures is built just like the one the list
    // draws.
    list->bubbleFor = [](const RerazuRoziviv& m) {
      MessageBubble b{.message = m};
      b.mine = m.senderId() == u"u-me";
      return b;
    };
    std::vector<ChatRow> rows;
    for (const RerazuRoziviv& m : messages) rows.push_back(ChatRow{.kind = ChatRow::Kind::message, .key = m.id(), .message = &m});
    list->setRows(std::move(rows));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
  }
  // The player is stopped first, then the scope that hands it to the bubbles goes while the player
  // still exists. The check covers a skipped SetUp.
  void TearDown() override {
    if (player) await(player->stop());
    scope.reset();
  }
  static RerazuRoziviv voiceMessage(const char* id, const char* sender, Json media) {
    RerazuRoziviv::Fields f;
    f.id = QString::fromLatin1(id);
    f.senderId = QString::fromLatin1(sender);
    f.mediaType = QStringLiteral("VOICE");
    f.media = std::move(media);
    f.createdAt = *Instant::parse(QStringLiteral("2026-03-02T17:40:00Z"));
    return RerazuRoziviv(f);
  }
  // A point of a row's player (its button or its waveform at `fraction`) in the list's viewport.
  QPoint at(int index, bool button, double fraction = 0) {
    // Rebuilds the bubble's layout and adds the place where the list puts it, so the row must be
    // on screen. The geometry depends on the player's state, so take a fresh point for each event.
    const RerazuRoziviv& m = messages[std::size_t(index)];
    MessageBubble b = list->bubbleFor(m);
    const BubbleLayout layout = layoutBubble(b, window.width());
    const std::optional<QRectF> rect = list->visibleRect(m.id());
    EXPECT_TRUE(rect);
    // Own bubbles end 12 px before the right edge and the others start 12 px from the left edge.
    const double left = b.mine ? list->viewport()->width() - 12 - layout.size.width() : 12;
    const QPointF origin(left, rect->top() + 2);
    const VoiceRowGeometry g =
        voiceGeometry(voiceViewOf(*layout.voice, *player), voiceRowIn(layout));
    // A fraction of 0.25 is the point a quarter of the way along the waveform. Rounding to whole
    // pixels shifts it slightly, so seeks are compared with a tolerance.
    const QPointF local = button ? g.button.center() : QPointF(g.wave.left() + fraction * g.wave.width(), g.wave.center().y());
    return (origin + local).toPoint();
  }
  VoiceView view(int index) {
    return voiceViewOf(VoiceContent::of(messages[std::size_t(index)].media(), false), *player);
  }

  // The order of the fields matters, as they are destroyed from the last to the first: the window
  // takes its child list along before the messages the rows point to, and the sound server
  // outlives the player.
  test::PrivatePulse pulse;
  ThemeController theme;
  QString file;
  std::unique_ptr<VoicePlayer> player;
  std::unique_ptr<ScopedBubbleVoicePlayer> scope;
  std::vector<RerazuRoziviv> messages;
  QWidget window;
  ChatTimelineView* list = nullptr;
};

TEST_F(VoiceRowTest, PlaysPausesAndSeeksARealNote) {
  // Before the note plays, its waveform does nothing.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(0, false, 0.5));
  EXPECT_FALSE(player->mediaUrl());

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(0, true));
  // A position above zero shows that the sound really advances, not just that playing was
  // reported.
  ASSERT_TRUE(test::waitUntil([&] { return player->playing() && player->position() > 0ms; }, 30s));
  EXPECT_TRUE(view(0).playing);
  EXPECT_FALSE(view(1).current);
  ASSERT_TRUE(test::waitUntil([&] { return player->duration() > 3500ms; }, 30s)) << "the file's length";

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(0, true));
  ASSERT_TRUE(test::waitUntil([&] { return !player->playing(); }, 30s));
  const auto pausedAt = player->position();

  // A press at a quarter of the waveform seeks to a quarter of the note at once, and a drag on.
  const std::chrono::milliseconds quarter = player->duration() / 4;
  // The press is sent without its release, so the seek checked next comes from the press alone.
  // With about 4000 ms the target is near 1000.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(0, false, 0.25));
  ASSERT_TRUE(test::waitUntil([&] { return std::chrono::abs(player->position() - quarter) < 150ms; }, 30s))
      << player->position().count() << " after pausing at " << pausedAt.count();
  // No button changes in this event but the left one is held, which is what makes the move a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(at(0, false, 0.75)), list->viewport()->mapToGlobal(QPointF(at(0, false, 0.75))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &move);
  ASSERT_TRUE(test::waitUntil([&] { return std::chrono::abs(player->position() - 3 * quarter) < 150ms; }, 30s))
      << player->position().count();
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(0, false, 0.75));
  EXPECT_FALSE(player->playing()) << "the release after a seek is no click";
  EXPECT_EQ(view(0).label, voiceClockText(player->position().count()));

  // While it plays, the player's reports repaint the playing row and nothing else.
  struct PaintLog : QObject {
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(e)->rect());
      return false;
    }
  } log;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(0, true));
  ASSERT_TRUE(test::waitUntil([&] { return player->playing() && !player->loading(); }, 30s));
  list->viewport()->installEventFilter(&log);
  // The first paints may still be the loading ring's, which turns the whole list.
  ASSERT_TRUE(test::waitUntil([&] { return log.rects.size() >= 5; }, 30s));
  list->viewport()->removeEventFilter(&log);
  // Rounded outwards, so a row with fractional edges still contains the whole pixels painted for
  // it.
  const QRect row = list->visibleRect(messages[0].id())->toAlignedRect();
  // The first two paints are left out. At least five were recorded, so three or more are checked.
  for (std::size_t i = 2; i < log.rects.size(); ++i) {
    EXPECT_TRUE(row.contains(log.rects[i])) << i << ": " << log.rects[i].y() << "+" << log.rects[i].height();
  }

  // The second note takes the player; the first shows its length and the play face again.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(1, true));
  ASSERT_TRUE(test::waitUntil([&] { return player->isCurrent(QStringLiteral("https://m/two")) && player->playing(); }, 30s));
  EXPECT_EQ(view(0), (VoiceView{false, false, false, 0, QStringLiteral("0:04")}));
}

TEST_F(VoiceRowTest, Screenshot) {
  // The whole test runs without the variable too. Only the saving of the picture depends on it.
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(1, true));
  ASSERT_TRUE(test::waitUntil(
      [&] { return player->playing() && player->position() > 0ms && player->duration() > 3500ms; }, 30s));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(1, true));
  ASSERT_TRUE(test::waitUntil([&] { return !player->playing(); }, 30s));
  // The note is paused, so the picture stands still. Two fifths of about 4000 ms is 1600, which
  // the wait for more than 1000 recognises.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(1, false, 0.4));
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(1, false, 0.4));
  ASSERT_TRUE(test::waitUntil([&] { return player->position() > 1000ms; }, 30s));
  // The list is in no layout, so it does not follow the window and has to be resized along with
  // it.
  window.resize(620, 200);
  list->resize(620, 200);
  QCoreApplication::processEvents();
  const QImage image = window.grab().toImage();
  EXPECT_FALSE(image.isNull());
  if (!out.isEmpty()) image.save(QDir(out).filePath(QStringLiteral("voice_note_bubble.png")));
}

}  // namespace
}  // namespace bw
