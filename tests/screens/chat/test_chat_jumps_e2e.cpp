// Opening a chat at its "New messages" line, and a click on a quote that jumps to a message three
// pages back, over the real central state and engine against the service double.
#include <QTest>

#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {
namespace {

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

class ChatJumpsTest : public ChatE2eTest {
 protected:
  // Four pictures Bob sent as one album, "a-0" to "a-3", then his texts "n-0" and "n-1", after
  // `before` of his texts.
  void storeAlbumAfter(int before) {
    storeFromBob(before);
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      state->messageStore->put(QStringLiteral("dm:u-bob"),
                               item("a-" + n, "u-bob", "u-me", "2026-03-02T10:00:0" + n + ".000Z",
                                    {{"text", nullptr}, {"mediaType", "IMAGE"},
                                     {"media", {{"albumId", "batch#" + n}, {"mimeType", "image/png"}}}}));
    }
    storeFromBob(2, "n-", 2 * 1440);
  }
};

TEST_F(ChatE2eTest, AChatWithUnreadMessagesOpensAtItsNewMessagesLine) {
  storeFromBob(40);
  state->messageStore->setUnread(QStringLiteral("dm:u-bob"), 20);
  await(state->loadConversations(), 20s);
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->_unreadAtOpen, 20);
  ASSERT_TRUE(waitUntil([&] { return page->actions()._newLineId.has_value(); }, 20s));
  // The twenty newest are m-39 down to m-20: the line stands above m-20.
  EXPECT_EQ(page->actions()._newLineId, QStringLiteral("m-20"));
  ChatTimelineView* list = page->list();
  const int at = list->indexOf(QStringLiteral("m-20"));
  ASSERT_GE(at, 0);
  EXPECT_TRUE(list->rows()[std::size_t(at)].newLine);
  // The list scrolls so that the line stands near the top with the unread messages under it.
  ASSERT_TRUE(waitUntil([&] {
    page->repaint();
    const auto rect = list->visibleRect(QStringLiteral("m-20"));
    return rect && rect->top() < 0.3 * list->viewport()->height();
  }, 10s));
  EXPECT_FALSE(list->visibleRect(QStringLiteral("m-39"))) << "more unread than a screen holds: the newest wait below";
  EXPECT_NE(logText().find("new-messages line: unread=20 loaded=40 newest="), std::string::npos) << logText();

  // Once the user writes, the line goes and does not come back.
  state->messageStore->put(QStringLiteral("dm:u-bob"), item("mine", "u-me", "u-bob", "2026-03-01T05:00:00.000Z"));
  auto reopening = state->openConversation(QStringLiteral("u-bob"));
  await(std::move(reopening), 20s);
  ASSERT_TRUE(waitUntil([&] { return list->indexOf(QStringLiteral("mine")) >= 0; }));
  EXPECT_FALSE(page->actions()._newLineId);
  EXPECT_FALSE(list->rows()[std::size_t(list->indexOf(QStringLiteral("m-20")))].newLine);
}

TEST_F(ChatJumpsTest, ALineOnAPictureOfAnAlbumStandsAboveTheAlbumAndTheListOpensThere) {
  storeAlbumAfter(30);
  // Five unread: n-1, n-0, a-3, a-2 and a-1, a picture the album's first row draws.
  state->messageStore->setUnread(QStringLiteral("dm:u-bob"), 5);
  await(state->loadConversations(), 20s);
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return page->actions()._newLineId.has_value(); }, 20s));
  EXPECT_EQ(page->actions()._newLineId, QStringLiteral("a-0"));
  ChatTimelineView* list = page->list();
  const int at = list->indexOf(QStringLiteral("a-0"));
  ASSERT_GE(at, 0);
  EXPECT_EQ(list->rows()[std::size_t(at)].kind, ChatRow::Kind::message);
  EXPECT_TRUE(list->rows()[std::size_t(at)].newLine) << "the row that draws the album draws the line";
  // The opening jump reaches the album's row.
  ASSERT_TRUE(waitUntil([&] {
    page->repaint();
    const auto rect = list->visibleRect(QStringLiteral("a-0"));
    return rect && rect->top() < 0.5 * list->viewport()->height();
  }, 10s));
}

// A jump to a message that is not in the chat, or to a picture of an album after its first
// (which no row bears), loads every older page, stops at the oldest message and highlights nothing.
TEST_F(ChatJumpsTest, AJumpToAnIdNoRowBearsEndsAtTheOldestMessage) {
  storeAlbumAfter(250);
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return page->area() == ConversationDetailScreen::Area::timeline; }, 20s));
  ChatTimelineView* list = page->list();
  for (const char* id : {"a-2", "gone"}) {
    SCOPED_TRACE(id);
    list->jumpTo(0);
    EXPECT_NO_THROW(await(page->actions().jumpTo(QString::fromLatin1(id)), 30s)) << "the jump ends";
    EXPECT_FALSE(state->hasOlder(QStringLiteral("u-bob")));
    EXPECT_EQ(DedaroRarod::listOf(state->history, QStringLiteral("u-bob"))->size(), 256u);
    page->repaint();
    EXPECT_TRUE(list->visibleRect(QStringLiteral("m-0"))) << "the oldest message is on screen";
    EXPECT_FALSE(page->actions()._flashId);
  }
}

TEST_F(ChatE2eTest, AClickOnAQuoteLoadsOlderPagesUntilTheMessageAndHighlightsIt) {
  // Four pages of a hundred: the quoted m-5 lies three older pages back.
  storeFromBob(400);
  state->messageStore->put(QStringLiteral("dm:u-bob"),
                           item("q", "u-me", "u-bob", "2026-03-01T07:00:00.000Z",
                                {{"replyToId", "m-5"}, {"text", "about that first one"}}));
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return page->area() == ConversationDetailScreen::Area::timeline; }, 20s));
  ChatTimelineView* list = page->list();
  ASSERT_EQ(list->indexOf(QStringLiteral("m-5")), -1) << "not loaded yet";
  page->repaint();
  const BubbleLayout* quoting = list->layoutOf(QStringLiteral("q"));
  ASSERT_TRUE(quoting && !quoting->quoteRect.isNull());
  const auto at = list->viewportPoint(QStringLiteral("q"), quoting->quoteRect.center());
  ASSERT_TRUE(at);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at->toPoint());

  ASSERT_TRUE(waitUntil([&] { return page->actions()._flashId == QStringLiteral("m-5"); }, 30s));
  EXPECT_GE(DedaroRarod::listOf(state->history, QStringLiteral("u-bob"))->size(), 396u);
  page->repaint();
  const auto rect = list->visibleRect(QStringLiteral("m-5"));
  ASSERT_TRUE(rect) << "the quoted message is on screen";
  // Highlighted for 1400 ms, then the highlight ends on its own.
  ASSERT_TRUE(waitUntil([&] { return !page->actions()._flashId; }, 10s));
}

}  // namespace
}  // namespace bw::test
