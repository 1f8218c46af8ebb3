// Opening a chat at its "New messages" line, and a click on a quote that jumps to a message three
// pages back, over the real central state and engine against the service double.
#include <QTest>

#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {
namespace {

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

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
