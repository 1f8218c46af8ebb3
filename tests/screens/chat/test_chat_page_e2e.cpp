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
}

}  // namespace
}  // namespace bw::test
