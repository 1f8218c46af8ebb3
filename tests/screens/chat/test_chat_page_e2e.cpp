// A chat opened through the home shell shows the history the engine holds, newest at the bottom.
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

}  // namespace
}  // namespace bw::test
