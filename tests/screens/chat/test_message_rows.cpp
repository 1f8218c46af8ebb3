// The rows of the reversed list and the bubble's layout, status rule, time corner and gestures.
#include <QPainter>

#include "app/l10n/tr.h"
#include "app/widgets/link_preview_card.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;
using Content = BubbleLayout::Content;

// A missed direct video call with the given id and creation time. The id is bare here, while the
// row built from it has the key "call:c1".
TimelineCall callAt(const char* id, const char* at) {
  return TimelineCall::direct({{"id", id}, {"createdAt", at}, {"type", "video"}, {"status", "missed"}});
}

// Turns the rows into one line of text so that a whole list can be compared at once. Rows are
// parted by a space, and each puts its marks before its key: '|' for a day break, then '*' for the
// new line, then "hidden:" for a hidden row. So "|*e" is row e with both marks.
std::string describe(const std::vector<ChatRow>& rows) {
  std::string out;
  for (const ChatRow& r : rows) {
    if (!out.empty()) out += ' ';
    if (r.dayBreak) out += '|';
    if (r.newLine) out += '*';
    switch (r.kind) {
      case ChatRow::Kind::olderSpinner: out += "spinner"; break;
      case ChatRow::Kind::hidden: out += "hidden:"; break;
      default: break;
    }
    // The spinner stands for no message or call, so its key is left out and no expectation depends
    // on it.
    if (r.kind != ChatRow::Kind::olderSpinner) out += r.key.toStdString();
  }
  return out;
}

TEST(MessageRows, EveryKindOfRowNewestFirst) {
  // The input runs oldest first, and the rows must come out the other way round.
  const std::vector<RerazuRoziviv> messages = {
      msg("a", "u-bob", "2026-03-01T23:59:00Z"),
      msg("b", "u-bob", "2026-03-02T00:01:00Z"),  // just after midnight: a day of its own
      msg("d", "u-me", "2026-03-02T09:00:00Z"),
      msg("e", "u-bob", "2026-03-03T10:00:00Z"),
      msg("f", "u-bob", "2026-03-03T10:01:00Z"),
  };
  const std::vector<TimelineCall> calls = {callAt("c1", "2026-03-02T08:00:00Z")};
  const std::vector<TimelineItem> items = mergeMessagesAndCalls(messages, &calls, false);
  RowInputs in;
  // RowInputs takes the address of the list, so the vector has to stay alive until buildRows has
  // returned.
  in.timeline = &items;
  // A fixed zone, because a and b are two minutes apart on either side of midnight UTC. In another
  // zone they could fall on the same day and the expected breaks would change.
  in.zone = QTimeZone::utc();
  // The day break sits on the oldest row of each day, which is the last of that day in a reversed
  // list. So e carries the mark for 3 March and f does not. The call at 08:00 comes after d at
  // 09:00, and b at 00:01 closes 2 March.
  EXPECT_EQ(describe(buildRows(in)), "f |e d call:c1 |b |a");

  in.loadingOlder = true;
  in.newLineId = QStringLiteral("e");
  in.hidden = [](const QString& id) { return id == u"f"; };
  // A hidden message keeps its place as a row of its own kind instead of dropping out. Row e shows
  // that one row can carry both marks, and the spinner comes last, at the old end of the list.
  EXPECT_EQ(describe(buildRows(in)), "hidden:f |*e d call:c1 |b |a spinner");

  const std::vector<TimelineItem> none;
  in.timeline = &none;
  // With nothing in the timeline the spinner still shows while older entries load. The new line id
  // and the hidden rule are still set, but no row is there for them to match.
  EXPECT_EQ(describe(buildRows(in)), "spinner");
}

TEST(MessageBubbleStatus, FollowsTheDeliveryTimes) {
  const auto t = Instant::parse(QStringLiteral("2026-03-01T10:00:00Z"));
  struct Case {
    const char* name;
    F fields;
    bool mine;
    std::optional<DeliveryStatus> expected;
  };
  // Each row sets a time that would give a tick if the rule before it did not win. Another
  // person's message has no status even with a read time, and neither has one that is pending,
  // failed or deleted. After that read beats delivered, and a message without times counts as
  // sent.
  const std::vector<Case> cases = {
      {"others' messages have none", F{.readAt = t}, false, std::nullopt},
      {"sent", F{}, true, DeliveryStatus::sent},
      {"delivered", F{.deliveredAt = t}, true, DeliveryStatus::delivered},
      {"read wins", F{.readAt = t, .deliveredAt = t}, true, DeliveryStatus::read},
      {"pending", F{.readAt = t, .pending = true}, true, std::nullopt},
      {"failed", F{.deliveredAt = t, .sendFailed = true}, true, std::nullopt},
      {"deleted", F{.deleted = true, .readAt = t}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(directStatusFor(msg("m", "u-me", "2026-03-01T09:00:00Z", c.fields), c.mine), c.expected) << c.name;
  }
}

class BubbleTest : public ChatPageTest {};

TEST_F(BubbleTest, ContentFollowsTheFirstCaseThatHolds) {
  // The two pictures differ only in the address. A pending or failed picture is laid out as media
  // when it has one and as "sending" when it has none.
  const Json withUrl = {{"mediaUrl", "https://media.example/x"}, {"mimeType", "image/jpeg"}};
  const Json noUrl = {{"mimeType", "image/jpeg"}};
  Reactions reacted;
  reacted.insert(QStringLiteral("u-ann"), QStringLiteral("❤️"));
  struct Case {
    const char* name;
    F fields;
    Content content;
    // Zero means that the case has no emoji size to check. The loop compares the side only when it
    // is above zero.
    double emojiSide = 0;
  };
  // Cases 6 (deleted) and 13 (poll) are picked by index further down, so a new case belongs at the
  // end or those indexes must move with it. The field failed marks a text that could not be
  // decrypted and is separate from sendFailed. The emoji side shrinks with the number of emoji:
  // 72, 60, then 50.
  const std::vector<Case> cases = {
      {"one emoji", F{.text = QStringLiteral("😀")}, Content::bigEmoji, 72},
      {"two emoji with a space", F{.text = QStringLiteral("😀 😀")}, Content::bigEmoji, 60},
      {"three emoji", F{.text = QStringLiteral("😀😀😀")}, Content::bigEmoji, 50},
      {"four emoji are text", F{.text = QStringLiteral("😀😀😀😀")}, Content::text},
      {"an emoji with a letter is text", F{.text = QStringLiteral("😀a")}, Content::text},
      {"undecryptable is never big emoji", F{.text = QStringLiteral("😀"), .failed = true}, Content::text},
      {"deleted wins over everything", F{.text = QStringLiteral("x"), .deleted = true, .replyToId = QStringLiteral("r"),
                                         .pinned = true, .reactions = reacted, .sendFailed = true},
       Content::deleted},
      {"view once", F{.text = QStringLiteral("x"), .viewOnce = true}, Content::viewOnce},
      {"pending sticker shows the sticker", F{.mediaType = QStringLiteral("STICKER"), .sticker = QStringLiteral("1f600"), .pending = true},
       Content::sticker},
      {"pending picture without its address", F{.mediaType = QStringLiteral("IMAGE"), .media = noUrl, .pending = true}, Content::sending},
      {"pending picture with its address", F{.mediaType = QStringLiteral("IMAGE"), .media = withUrl, .pending = true}, Content::media},
      {"failed picture with its address", F{.mediaType = QStringLiteral("IMAGE"), .media = withUrl, .sendFailed = true}, Content::media},
      {"failed picture without", F{.mediaType = QStringLiteral("IMAGE"), .media = noUrl, .sendFailed = true}, Content::sending},
      {"poll", F{.mediaType = QStringLiteral("POLL"), .poll = QStringLiteral("not json")}, Content::poll},
      {"unknown kind is text", F{.text = QStringLiteral("x"), .mediaType = QStringLiteral("HOLOGRAM")}, Content::text},
  };
  for (const Case& c : cases) {
    const MessageBubble b{.message = msg("m", "u-bob", "2026-03-01T09:00:00Z", c.fields)};
    const BubbleLayout l = layoutBubble(b, 800);
    EXPECT_EQ(l.content, c.content) << c.name;
    if (c.emojiSide > 0) EXPECT_EQ(l.emojiSide, c.emojiSide) << c.name;
  }

  // The deleted notice stands alone: no pinned mark, quote, failed line or pills.
  const BubbleLayout deleted = layoutBubble(MessageBubble{.message = msg("m", "u-bob", "2026-03-01T09:00:00Z", cases[6].fields),
                                                          .replyName = QStringLiteral("x")},
                                            800);
  // Case 6 sets pinned, a reply target, a failed send and a reaction, so each part checked here
  // has its input present and is still left out.
  EXPECT_TRUE(deleted.pinnedRect.isNull() && deleted.quoteRect.isNull() && deleted.failedRect.isNull() &&
              deleted.pillsRect.isNull() && !deleted.pills);
  EXPECT_EQ(deleted.label, l10n().bubbleDeleted());

  // Text that is no valid poll keeps the poll content kind and shows a notice as its label, so it
  // does not fall back to a text bubble.
  const MessageBubble poll{.message = msg("m", "u-bob", "2026-03-01T09:00:00Z", cases[13].fields)};
  EXPECT_EQ(layoutBubble(poll, 800).label, QStringLiteral("Poll - update Brindlewik to see it"));
}

TEST_F(BubbleTest, ViewOnceLabelsAndTheWidthRule) {
  const auto t = Instant::parse(QStringLiteral("2026-03-01T10:00:00Z"));
  struct Case {
    bool mine;
    F fields;
    const char* label;
  };
  // The two sides learn of the opening from different fields: the sender's label changes with
  // readAt, the receiver's with viewed.
  for (const Case& c : std::vector<Case>{{true, F{.viewOnce = true}, "View once"},
                                         {true, F{.viewOnce = true, .readAt = t}, "Opened"},
                                         {false, F{.viewOnce = true}, "Click to view"},
                                         {false, F{.viewOnce = true, .viewed = true}, "Opened"}}) {
    const MessageBubble b{.message = msg("m", c.mine ? "u-me" : "u-bob", "2026-03-01T09:00:00Z", c.fields), .mine = c.mine};
    EXPECT_EQ(layoutBubble(b, 800).label, QString::fromUtf8(c.label));
  }
  // The limit is a share of the width, 0.7 without the flag and 0.62 with it, and stops at 560.
  // 700 gives 490 and 434. 800 reaches 560 exactly, and 903.3 * 0.62 is 560.046, which is cut to
  // 560.
  EXPECT_DOUBLE_EQ(bubbleMaxWidth(700, false), 490);
  EXPECT_DOUBLE_EQ(bubbleMaxWidth(700, true), 434);
  EXPECT_DOUBLE_EQ(bubbleMaxWidth(800, false), 560);
  EXPECT_DOUBLE_EQ(bubbleMaxWidth(903.3, true), 560);

  // A long text wraps within the rule.
  const MessageBubble longText{.message = msg("m", "u-bob", "2026-03-01T09:00:00Z", F{.text = QString(400, QLatin1Char('w'))})};
  // The text is 400 letters without a space, so it can stay within 490 only if the layout also
  // breaks inside a word.
  EXPECT_LE(layoutBubble(longText, 700).contentRect.width(), 490);
}

TEST_F(BubbleTest, LinksRunToWhiteSpaceWithALowerCaseScheme) {
  // The closing bracket and full stop stay in the first link, and the asterisks stay in the last,
  // since only white space ends a link. The address with the upper-case scheme is passed over.
  const QString text = QStringLiteral("see https://a.example/x). HTTP://B.example and http://c.example/*y* z");
  QStringList links;
  // A range is a start and a length, not a start and an end, which is the form that mid() takes.
  for (const auto& [start, length] : linkRanges(text)) links << text.mid(start, length);
  EXPECT_EQ(links, (QStringList{QStringLiteral("https://a.example/x)."), QStringLiteral("http://c.example/*y*")}));

  // Unicode white space ends a link as a space does: the words after it are no part of the link,
  // in the bubble's links and in its preview's address alike.
  for (const char16_t space : {u'\u00A0', u'\u2028', u'\u3000', u'\u2009'}) {
    SCOPED_TRACE(int(space));
    const QString spaced = QStringLiteral("go https://a.example/x") + QChar(space) + QStringLiteral("then more");
    const auto ranges = linkRanges(spaced);
    // An assert, because the next line reads the first range and must not run on an empty list.
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(spaced.mid(ranges[0].first, ranges[0].second), QStringLiteral("https://a.example/x"));
    EXPECT_EQ(firstUrlIn(spaced), QStringLiteral("https://a.example/x"));
  }
}

TEST_F(BubbleTest, TimeCornerShowsLocalTimeAndTheReadTickInLightBlue) {
  // Built from local time, so the corner reads 09:05 whatever zone the test machine is in.
  const QDateTime local(QDate(2026, 3, 1), QTime(9, 5));
  const Instant at = Instant::fromMillis(local.toMSecsSinceEpoch(), true);
  // Fills in what the cases share on its own copy of the fields. The status is handed over as
  // given and not worked out from the times, so each caller picks the tick directly.
  auto bubbleWith = [&](std::optional<DeliveryStatus> status, F f) {
    f.id = QStringLiteral("m");
    f.senderId = QStringLiteral("u-me");
    f.createdAt = at;
    f.text = QStringLiteral("hello");
    return MessageBubble{.message = RerazuRoziviv(f), .mine = true, .status = status};
  };
  auto lightBluePixels = [](const MessageBubble& b) {
    const BubbleLayout l = layoutBubble(b, 800);
    // toSize() rounds and may lose part of a pixel, so a small margin keeps the edge of the bubble
    // inside the image.
    QImage image(l.size.toSize() + QSize(4, 4), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintBubble(p, b, l, {0, 0}, appColors());
    p.end();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Each channel may be up to 23 off, so red from 56 to 102 counts. This takes in pixels of
        // the tick that smoothing has blended a little with what lies behind.
        if (std::abs(c.red() - 0x4F) < 24 && std::abs(c.green() - 0xC3) < 24 && std::abs(c.blue() - 0xF7) < 24) ++count;
      }
    }
    return count;
  };
  const auto readAt = Instant::parse(QStringLiteral("2026-03-01T10:00:00Z"));
  const MessageBubble read = bubbleWith(DeliveryStatus::read, F{.editedAt = readAt, .readAt = readAt});
  EXPECT_EQ(layoutBubble(read, 800).timeText, QStringLiteral("09:05"));
  // A lower bound and not an exact count, because the number of matching pixels depends on how the
  // tick is smoothed. The zero counts below show that nothing else in such a bubble has this
  // colour.
  EXPECT_GT(lightBluePixels(read), 5);
  EXPECT_EQ(lightBluePixels(bubbleWith(DeliveryStatus::delivered, F{})), 0);
  EXPECT_EQ(lightBluePixels(bubbleWith(DeliveryStatus::sent, F{})), 0);
  EXPECT_EQ(lightBluePixels(bubbleWith(std::nullopt, F{.pending = true})), 0);
  // An edited message needs room for "Edited" and the time.
  EXPECT_GE(layoutBubble(read, 800).contentRect.width(), 130);
}

TEST_F(BubbleTest, GesturesReachTheirCallbacks) {
  int menus = 0, retries = 0, quotes = 0, views = 0;
  QPoint menuAt;
  // The callbacks hold references to the counters above, which therefore have to outlive each
  // bubble made here.
  auto make = [&](F f, bool mine) {
    MessageBubble b{.message = msg("m", mine ? "u-me" : "u-bob", "2026-03-01T09:00:00Z", f), .mine = mine};
    b.onContextMenu = [&](QPoint at) { ++menus; menuAt = at; };
    b.onRetry = [&] { ++retries; };
    b.onReplyTap = [&] { ++quotes; };
    b.onOpenViewOnce = [&] { ++views; };
    return b;
  };
  // One bubble with three targets: its content, the failed line and a quote.
  const MessageBubble failed = make(F{.text = QStringLiteral("x"), .replyToId = QStringLiteral("gone"), .sendFailed = true}, true);
  const BubbleLayout l = layoutBubble(failed, 800);
  // The last argument is the place for the menu and is handed on unchanged. The hit test uses only
  // the point in bubble coordinates.
  EXPECT_TRUE(clickBubble(failed, l, l.contentRect.center(), Qt::RightButton, {40, 50}));
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(menuAt, QPoint(40, 50));
  EXPECT_TRUE(clickBubble(failed, l, l.contentRect.center(), Qt::LeftButton, {}));
  EXPECT_TRUE(clickBubble(failed, l, l.failedRect.center(), Qt::LeftButton, {}));
  // A left click retries both on the content of a failed message and on its failed line, hence
  // two.
  EXPECT_EQ(retries, 2);
  EXPECT_TRUE(clickBubble(failed, l, l.quoteRect.center(), Qt::LeftButton, {}));
  EXPECT_EQ(quotes, 1);
  EXPECT_FALSE(clickBubble(failed, l, l.quoteRect.center(), Qt::RightButton, {})) << "the quote opens no menu";

  const MessageBubble plain = make(F{.text = QStringLiteral("x")}, false);
  // A received text without a link has nothing to do on a left click, so the click is reported as
  // not taken.
  EXPECT_FALSE(clickBubble(plain, layoutBubble(plain, 800), layoutBubble(plain, 800).contentRect.center(), Qt::LeftButton, {}));
  EXPECT_EQ(retries, 2);

  const MessageBubble unopened = make(F{.viewOnce = true}, false);
  const BubbleLayout ul = layoutBubble(unopened, 800);
  EXPECT_TRUE(clickBubble(unopened, ul, ul.contentRect.center(), Qt::LeftButton, {}));
  const MessageBubble own = make(F{.viewOnce = true}, true);
  EXPECT_FALSE(clickBubble(own, layoutBubble(own, 800), layoutBubble(own, 800).contentRect.center(), Qt::LeftButton, {}));
  // Only the received message was opened. The sender's own view-once bubble has the callback set
  // too, yet it does not take the click.
  EXPECT_EQ(views, 1);

  // A reply whose target is not loaded shows the fixed texts; a loaded one the page's label.
  const BubbleLayout quoteNotLoaded = layoutBubble(failed, 800);
  EXPECT_FALSE(quoteNotLoaded.quoteRect.isNull());
}

}  // namespace
}  // namespace bw::test
