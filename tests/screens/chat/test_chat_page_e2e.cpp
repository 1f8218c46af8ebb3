// A chat opened through the home shell shows the history the engine holds, newest at the bottom.
#include <QLabel>
#include <QPlainTextEdit>

#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {
namespace {

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

TEST_F(ChatE2eTest, TheShellOpensTheChatWithItsHistoryNewestAtTheBottom) {
  storeFromBob(3);
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return page->area() == ConversationDetailScreen::Area::timeline; }, 20s));
  EXPECT_EQ(bottomKeys(page, 3), (std::vector<std::string>{"m-2", "m-1", "m-0"}));
  EXPECT_EQ(state->openUserId, QStringLiteral("u-bob"));
  ASSERT_TRUE(waitUntil([&] { return page->composerSlot()->isVisible(); }, 20s)) << "the user lookup answered";
  EXPECT_TRUE(page->canSend());

  // The shell makes the page anew for the same chat (another section and back): the chat stays
  // the open one, though the old page is deleted after the new one opened it.
  auto* home = navigator->findChild<HomeShell*>();
  QPointer<ConversationDetailScreen> old(page);
  home->setSection(HomeShell::Section::calls);
  home->setSection(HomeShell::Section::chats);
  // The shell drops its old pages with deleteLater, which only the loop that asked for it runs.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(old);
  ASSERT_EQ(home->findChildren<ConversationDetailScreen*>().size(), 1);
  EXPECT_EQ(state->openUserId, QStringLiteral("u-bob"));
}

// Bob blocks the user while the chat is open: the event alone takes the composer away, and his
// unblocking brings it back; the answer is kept by the state.
TEST_F(ChatE2eTest, ABlockFromTheContactHidesTheComposerAtOnceAndAnUnblockBringsItBack) {
  storeFromBob(1);
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return page->composerSlot()->isVisible(); }, 20s));
  auto* input = page->findChild<QPlainTextEdit*>(QStringLiteral("composerInput"));
  auto* hint = page->findChild<QLabel*>(QStringLiteral("composerDisabledHint"));
  ASSERT_TRUE(input && hint);
  ASSERT_TRUE(input->isVisible());

  service().seed({{"blocked", {{"u-bob", Json::array({"u-me"})}}}});
  service().control(QStringLiteral("relayEmit"), {{"event", "user:block-changed"}, {"payload", {{"userId", "u-bob"}}}});
  ASSERT_TRUE(waitUntil([&] { return !input->isVisible(); }, 20s)) << "the composer is gone";
  EXPECT_TRUE(hint->isVisible());
  EXPECT_FALSE(page->canSend());
  EXPECT_EQ(state->blockedByThem[QStringLiteral("u-bob")], true);

  service().seed({{"blocked", {{"u-bob", Json::array()}}}});
  service().control(QStringLiteral("relayEmit"), {{"event", "user:block-changed"}, {"payload", {{"userId", "u-bob"}}}});
  ASSERT_TRUE(waitUntil([&] { return input->isVisible(); }, 20s));
  EXPECT_TRUE(page->canSend());
  EXPECT_EQ(state->blockedByThem[QStringLiteral("u-bob")], false);
}

}  // namespace
}  // namespace bw::test
