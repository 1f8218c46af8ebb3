// Left out of the build until the state applies the engine's message pushes: a message from a
// scripted contact appears at the bottom of the open chat.
#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {
namespace {

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

TEST_F(ChatE2eTest, AMessageFromTheContactAppearsAtTheBottom) {
  storeFromBob(2);
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return page->area() == ConversationDetailScreen::Area::timeline; }, 20s));
  const Json reply = service().control(QStringLiteral("deviceSend"), {{"userId", "u-bob"}, {"id", "r-live"}, {"body", "hello from Bob"}});
  ASSERT_EQ(reply["delivered"], true) << reply.dump();
  ASSERT_TRUE(waitUntil([&] {
    const auto& rows = page->list()->rows();
    return !rows.empty() && rows.front().message && rows.front().message->text() == QStringLiteral("hello from Bob");
  }, 20s));
}

}  // namespace
}  // namespace bw::test
