// What the list draws besides bubbles and inside them: reaction pills, date dividers, the older
// spinner and link previews, on a chat page over a state filled by hand.
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTest>

#include "app/l10n/tr.h"
#include "tests/screens/chat/chat_page_fixture.h"
#include "tests/support/page_server.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;
using Kind = LinkPreviewLayout::Kind;

// The pairs go in as listed, and that order matters to the pills, which follow the first use of
// each emoji. The emoji need UTF-8, the ids only Latin-1.
Reactions reactionsOf(std::initializer_list<std::pair<const char*, const char*>> list) {
  Reactions r;
  for (const auto& [user, emoji] : list) r.insert(QString::fromLatin1(user), QString::fromUtf8(emoji));
  return r;
}

// The values go into the markup unescaped, so they must hold no double quotes. An image given as a
// path has to be resolved against the page's own address by whoever reads it.
QByteArray ogPage(const QByteArray& title, const QByteArray& description, const QByteArray& image) {
  return "<html><head><meta property=\"og:title\" content=\"" + title + "\"><meta property=\"og:description\" content=\"" +
         description + "\"><meta property=\"og:image\" content=\"" + image + "\"></head><body></body></html>";
}

QByteArray picturePng() {
  QImage image(560, 260, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 560, 260);
  g.setColorAt(0, QColor(0x2E, 0x7D, 0x6B));
  g.setColorAt(1, QColor(0xF2, 0xC1, 0x4E));
  p.fillRect(image.rect(), g);
  p.setBrush(QColor(255, 255, 255, 200));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(420, 80), 40, 40);
  // The painter must finish before the image is saved, as it may still hold the image until then.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ChatDetailsTest : public ChatPageTest {
 protected:
  // The preview store is one object for the whole program. It is emptied before and after each
  // test, so a page fetched by one test cannot answer for another and upset its request counts.
  void SetUp() override {
    ChatPageTest::SetUp();
    LinkPreviewStore::instance().resetForTests();
  }
  void TearDown() override {
    // The language is program-wide as well, and the divider test leaves it on Serbian.
    applyAppLocale({QStringLiteral("en"), {}});
    LinkPreviewStore::instance().resetForTests();
    ChatPageTest::TearDown();
  }
  // Lays out the rows on screen.
  void paintNow() {
    // repaint() paints at once, and the events it queued are handled before returning. Layouts are
    // made for painted rows, so call this before reading layoutOf().
    page->repaint();
    QCoreApplication::processEvents();
  }
};

TEST(ReactionPills, OneEntryPerEmojiInOrderOfFirstUse) {
  // Four users, two with the same heart (the heart first in the map), one laugh, one thumbs-up.
  const Reactions r = reactionsOf({{"u-ann", "❤️"}, {"u-me", "😂"}, {"u-bob", "❤️"}, {"u-cy", "👍"}});
  // The second heart adds to the first entry instead of making its own. Going by user id would put
  // the thumbs-up (u-cy) before the laugh (u-me), so this order shows that insertion counts.
  const QList<std::pair<QString, int>> expected = {
      {QStringLiteral("❤️"), 2}, {QStringLiteral("😂"), 1}, {QStringLiteral("👍"), 1}};
  EXPECT_EQ(reactionPillEntries(r), expected);
  // A count is written only above one. The entries are joined by U+2004, a space a third of an em
  // wide, while a plain space stands between an emoji and its count.
  EXPECT_EQ(reactionPillsText(r), QStringLiteral("❤️ 2\u2004😂\u2004👍"));
  EXPECT_TRUE(reactionPillEntries({}).isEmpty());
}

TEST_F(ChatDetailsTest, PillsUnderTheBubbleOpenTheReactionsOnClick) {
  const Reactions r = reactionsOf({{"u-bob", "❤️"}, {"u-me", "❤️"}, {"u-ann", "😂"}});
  // The same reactions go on a normal and on a deleted message, so the missing pills of r2 can
  // only come from the deletion.
  setHistory({msg("r1", "u-bob", "2026-03-01T10:00:00Z", F{.reactions = r}),
              msg("r2", "u-me", "2026-03-01T10:01:00Z", F{.deleted = true, .reactions = r}),
              msg("r3", "u-me", "2026-03-01T10:02:00Z", F{.text = QStringLiteral("no reactions")})});
  ConversationDetailScreen& p = open();
  ASSERT_EQ(p.area(), ConversationDetailScreen::Area::timeline);
  paintNow();
  const BubbleLayout* withPills = list().layoutOf(QStringLiteral("r1"));
  ASSERT_TRUE(withPills && withPills->pills);
  EXPECT_NEAR(withPills->pillsRect.top(), withPills->contentRect.bottom() + 3, 0.01) << "3 px under the content";
  EXPECT_FALSE(list().layoutOf(QStringLiteral("r2"))->pills) << "a deleted message shows only its notice";
  EXPECT_FALSE(list().layoutOf(QStringLiteral("r3"))->pills);

  // A click on the chip calls the bubble's reactions action; without one the chip does nothing.
  int taps = 0;
  // This bubble is built apart from the page, so its action can be replaced by a counter. Hit test
  // and click get the same layout, since the point is only valid for that one.
  MessageBubble bubble{.message = msg("r1", "u-bob", "2026-03-01T10:00:00Z", F{.reactions = r})};
  bubble.onReactionsTap = [&] { ++taps; };
  const BubbleLayout layout = layoutBubble(bubble, 720);
  EXPECT_EQ(hitBubble(bubble, layout, layout.pillsRect.center()), BubbleLayout::Hit::pills);
  EXPECT_TRUE(clickBubble(bubble, layout, layout.pillsRect.center(), Qt::LeftButton, {}));
  EXPECT_EQ(taps, 1);
  bubble.onReactionsTap = nullptr;
  // The result tells whether the click was used. With no action it is false, although the point
  // still lies on the pills.
  EXPECT_FALSE(clickBubble(bubble, layout, layout.pillsRect.center(), Qt::LeftButton, {}));
}

TEST_F(ChatDetailsTest, DividersNameTheDaysAcrossYearsInEachLanguage) {
  // Noon UTC keeps every message on its day in the zones a test machine runs in.
  setHistory({msg("y", "u-bob", "2025-12-31T12:00:00Z"), msg("w", "u-bob", "2026-03-05T12:00:00Z"),
              msg("w2", "u-me", "2026-03-05T12:30:00Z"), msg("d", "u-bob", "2026-03-09T12:00:00Z"),
              msg("t", "u-me", "2026-03-10T11:00:00Z")});
  ConversationDetailScreen& p = open();
  ASSERT_EQ(p.area(), ConversationDetailScreen::Area::timeline);
  // A fixed clock keeps the labels independent of the day the test runs. Noon on 10 March makes
  // the message of 11:00 today's and that of 9 March yesterday's.
  list().now = [] { return QDateTime::fromMSecsSinceEpoch(Instant::parse("2026-03-10T12:00:00Z")->millisSinceEpoch()); };
  // Newest first: today, yesterday, a day this year (its second message has no divider), last year.
  const auto& rows = list().rows();
  ASSERT_EQ(rows.size(), 5u);
  std::vector<bool> breaks;
  for (const ChatRow& row : rows) breaks.push_back(row.dayBreak);
  // The rows are t, d, w2, w and y. Both w2 and w are of 5 March, and the divider belongs to the
  // older one, w in row 3, because it stands above the first message of its day.
  EXPECT_EQ(breaks, (std::vector<bool>{true, true, false, true, true}));
  struct Case {
    AppLocale locale;
    std::vector<const char*> labels;  // of rows 0, 1, 3 and 4
  };
  // The year is written only when it is not the current one, so 5 March goes without and 31
  // December 2025 has it.
  const std::vector<Case> cases = {
      {{QStringLiteral("en"), {}}, {"Today", "Yesterday", "Thursday, 5 Mar", "Wednesday, 31 Dec 2025"}},
      {{QStringLiteral("sr"), QStringLiteral("Latn")}, {"Danas", "Juče", "četvrtak, 5. mar", "sreda, 31. dec 2025."}},
      {{QStringLiteral("sr"), QStringLiteral("Cyrl")}, {"Данас", "Јуче", "четвртак, 5. мар", "среда, 31. дец 2025."}},
  };
  for (const Case& c : cases) {
    // The rows are not rebuilt after the change of language, so the labels must be made when they
    // are asked for.
    applyAppLocale(c.locale);
    // Row 2 has no divider and is left out, so the third label belongs to row 3 and the fourth to
    // row 4.
    const std::vector<std::size_t> at = {0, 1, 3, 4};
    for (std::size_t i = 0; i < at.size(); ++i) {
      EXPECT_EQ(list().dividerLabel(at[i]), QString::fromUtf8(c.labels[i])) << c.locale.language.toStdString() << " row " << at[i];
    }
  }
}

TEST_F(ChatDetailsTest, TheSpinnerStandsAboveTheOldestWhileAnOlderPageLoads) {
  setHistory({msg("a", "u-bob", "2026-03-01T10:00:00Z"), msg("b", "u-bob", "2026-03-01T10:01:00Z")});
  ConversationDetailScreen& p = open();
  ASSERT_EQ(p.area(), ConversationDetailScreen::Area::timeline);
  EXPECT_EQ(list().rows().back().kind, ChatRow::Kind::message);
  // The entry is the chat's id, put into the state by hand. Nothing is really loading, so the
  // spinner stays until the entry is cleared, and the page learns of either change only through
  // notifyNow().
  state->loadingOlder.insert(QStringLiteral("u-bob"));
  test::notifyNow(*state);
  ASSERT_EQ(list().rows().size(), 3u);
  EXPECT_EQ(list().rows().back().kind, ChatRow::Kind::olderSpinner);
  EXPECT_FALSE(list().rows().back().dayBreak) << "the divider stays with the oldest message";
  paintNow();
  // The spinner row has no message and is found by its fixed key. It comes last in the rows, which
  // run from newest to oldest, and so highest on screen.
  const auto spinner = list().visibleRect(QStringLiteral("older"));
  ASSERT_TRUE(spinner);
  EXPECT_EQ(spinner->height(), 44) << "20 px with 12 px on every side";
  const auto oldest = list().visibleRect(QStringLiteral("a"));
  ASSERT_TRUE(oldest);
  EXPECT_LE(spinner->bottom(), oldest->top() + 0.01);
  state->loadingOlder.clear();
  test::notifyNow(*state);
  EXPECT_EQ(list().rows().size(), 2u);
}

TEST_F(ChatDetailsTest, AnOwnLinkShowsItsCardAReceivedOneTheChipUntilClicked) {
  PageServer server;
  server.html("/mine", ogPage("Trail guide", "Everything about the ridge walk", "/pic.png"));
  server.html("/theirs", ogPage("Summit photos", "Twelve pictures from the top", "/pic.png"));
  // Both pages name this one picture, which is what lets the test count a single load for two
  // cards.
  server.answers["/pic.png"] = {200, {"Content-Type: image/png"}, picturePng(), false};
  const QString mine = server.url(QStringLiteral("/mine"));
  const QString theirs = server.url(QStringLiteral("/theirs"));
  setHistory({msg("in", "u-bob", "2026-03-01T10:00:00Z", F{.text = QStringLiteral("Look: ") + theirs}),
              msg("own", "u-me", "2026-03-01T10:01:00Z", F{.text = QStringLiteral("Mine is ") + mine + QStringLiteral(" too")})});
  ConversationDetailScreen& p = open({760, 720});
  ASSERT_EQ(p.area(), ConversationDetailScreen::Area::timeline);
  paintNow();
  // Asks for the layout anew each time, since a repaint may replace it. A row that is not laid out
  // counts as having no preview.
  const auto kindOf = [&](const char* key) {
    const BubbleLayout* l = list().layoutOf(QString::fromLatin1(key));
    return l && l->preview ? l->preview->kind : Kind::none;
  };
  EXPECT_EQ(kindOf("in"), Kind::chip);
  // Each round repaints, because a fetched page shows in the layout only after a new one is made.
  // Waiting for the picture as well as the card means the first load is over before the requests
  // are counted.
  ASSERT_TRUE(waitUntil([&] {
    paintNow();
    return kindOf("own") == Kind::card && list().layoutOf(QStringLiteral("own"))->preview->image &&
           LinkPreviewStore::instance().picture(*list().layoutOf(QStringLiteral("own"))->preview->image) ==
               LinkPreviewStore::Picture::ready;
  }));
  // This is checked after the own link has been fetched completely, so a fetch of the received one
  // had time to show up.
  EXPECT_EQ(server.requestsFor("/theirs"), 0) << "a received link is not fetched before the click";
  const BubbleLayout& own = *list().layoutOf(QStringLiteral("own"));
  EXPECT_EQ(own.preview->titleLines, QStringList{QStringLiteral("Trail guide")});
  EXPECT_NEAR(own.previewRect.top(), own.textRect.bottom() + 8, 0.01) << "8 px under the text";
  // The bubble grows to hold the card with 14 px to its right. The 0.01 allows for rounding.
  EXPECT_GE(own.contentRect.width(), own.previewRect.right() + 14 - 0.01);

  // The user clicks the chip in the list.
  const BubbleLayout& received = *list().layoutOf(QStringLiteral("in"));
  // The preview's place is relative to the content, so the content's corner is added first.
  // viewportPoint() then turns the point in the bubble into one in the list.
  const auto at = list().viewportPoint(QStringLiteral("in"), received.contentRect.topLeft() + received.previewRect.center());
  ASSERT_TRUE(at);
  QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, at->toPoint());
  ASSERT_TRUE(waitUntil([&] {
    paintNow();
    return kindOf("in") == Kind::card;
  }));
  // The wait repaints the card many times, yet the page is fetched once.
  EXPECT_EQ(server.requestsFor("/theirs"), 1);
  EXPECT_EQ(server.requestsFor("/pic.png"), 1) << "one picture load for both cards";
  EXPECT_EQ(list().layoutOf(QStringLiteral("in"))->preview->descriptionLines,
            QStringList{QStringLiteral("Twelve pictures from the top")});

  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  if (!out.isEmpty()) p.grab().toImage().save(QDir(out).filePath(QStringLiteral("chat_link_preview.png")));
}

TEST_F(ChatDetailsTest, TheNewMessagesLineStandsAboveTheAlbumItsMessageBelongsTo) {
  // Four pictures of one album from Bob; three unread put the line on the album's second picture,
  // which the album's first picture's row draws.
  std::vector<RerazuRoziviv> messages;
  for (int i = 0; i < 4; ++i) {
    // The temporary byte array lives until the end of the full statement, so the pointer stays
    // valid throughout the call of msg().
    messages.push_back(msg(QStringLiteral("p%1").arg(i), "u-bob", QStringLiteral("2026-03-01T10:0%1:00Z").arg(i).toLatin1().constData()));
  }
  MessageActions::Page page;
  page.chatId = QStringLiteral("u-bob");
  // Stands in for the album search: an id starting with "p" belongs to the album that begins at
  // p0, whatever the messages are.
  page.albumRunFirst = [](const std::vector<RerazuRoziviv>&, const QString& id) -> std::optional<QString> {
    return id.startsWith(u'p') ? std::optional<QString>(QStringLiteral("p0")) : std::nullopt;
  };
  MessageActions actions(state.get(), page);
  // The messages run from oldest to newest, so three unread are p3, p2 and p1. The line falls on
  // p1 and is then moved to p0, the first of its album.
  actions.placeNewMessagesLine(messages, 3);
  EXPECT_EQ(actions._newLineId, QStringLiteral("p0"));
  // Without albums the line stays on its message.
  MessageActions plain(state.get(), MessageActions::Page{.chatId = QStringLiteral("u-bob")});
  plain.placeNewMessagesLine(messages, 3);
  EXPECT_EQ(plain._newLineId, QStringLiteral("p1"));
}

TEST_F(ChatDetailsTest, ScreenshotOfPillsAndADateDivider) {
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  // This test only makes a picture and checks nothing, so without a folder it is skipped before
  // the page is built.
  if (out.isEmpty()) GTEST_SKIP() << "BW_SCREENSHOT_DIR names no folder";
  // The messages cover two days, one read and one merely delivered message of the user's, and
  // pills with and without a count: s2 has two hearts and a laugh, s3 three thumbs-up and one
  // other.
  setHistory({
      msg("s1", "u-bob", "2026-03-04T18:20:00Z", F{.text = QStringLiteral("Who's in for pizza on Friday?")}),
      msg("s2", "u-me", "2026-03-04T18:22:00Z",
          F{.text = QStringLiteral("Me! 🍕"), .readAt = Instant::parse("2026-03-04T18:23:00Z"),
            .reactions = reactionsOf({{"u-bob", "❤️"}, {"u-ann", "❤️"}, {"u-cy", "😂"}})}),
      msg("s3", "u-bob", "2026-03-05T09:10:00Z",
          F{.text = QStringLiteral("Booked a table for four at eight"),
            .reactions = reactionsOf({{"u-me", "👍"}, {"u-ann", "👍"}, {"u-cy", "🎉"}, {"u-dan", "👍"}})}),
      msg("s4", "u-me", "2026-03-05T09:12:00Z",
          F{.text = QStringLiteral("Perfect, see you there"), .deliveredAt = Instant::parse("2026-03-05T09:12:02Z")}),
  });
  ConversationDetailScreen& p = open({760, 560});
  // Set before the rows are painted, so that the dividers for 4 and 5 March come out as yesterday
  // and today in every run.
  list().now = [] { return QDateTime::fromMSecsSinceEpoch(Instant::parse("2026-03-05T12:00:00Z")->millisSinceEpoch()); };
  paintNow();
  p.grab().toImage().save(QDir(out).filePath(QStringLiteral("chat_pills_divider_light.png")));
}

}  // namespace
}  // namespace bw::test
