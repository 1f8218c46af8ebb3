#pragma once
// The home shell over the real central state against the service double, with a chat opened
// through the shell's chat-target road.
#include <QTest>

#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/screens/home/home_shell.h"
#include "app/state/central_state_views.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"
#include "tests/state/state_fixture.h"

namespace bw::test {

class ChatE2eTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    startWith(pairing("pc-1", true));
    waitConnected();
  }
  void TearDown() override {
    navigator.reset();
    views.reset();
    StateTest::TearDown();
  }
  // Opens the chat through the home shell's chat-target road and answers its page.
  template <class Page>
  Page* openThroughShell(const ChatTarget& target, QSize size = {1100, 700}) {
    views = std::make_unique<CentralStateViews>(*state);
    AppContext context{views.get(), views.get(), nullptr, nullptr, nullptr, nullptr, nullptr, state.get()};
    navigator = std::make_unique<Navigator>();
    navigator->resize(size);
    auto* home = new HomeShell(context, navigator.get());
    navigator->push(home);
    navigator->show();
    home->resize(size);
    // The shell lays out its content for the window's width once shown; a chat opened before that
    // would be made anew by it, and the first page would have cleared the chat's unread count.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    QCoreApplication::processEvents();
    home->openChat(target);
    // Should the shell make the page twice, the first goes with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Page* page = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (page = home->findChild<Page*>()) != nullptr; }));
    return page;
  }
  ConversationDetailScreen* openBob() {
    ZevovoDoze::Fields bob;
    bob.id = QStringLiteral("u-bob");
    bob.username = QStringLiteral("bob");
    return openThroughShell<ConversationDetailScreen>(ChatTarget::direct(ZevovoDoze(bob)));
  }
  static std::vector<std::string> bottomKeys(ConversationDetailScreen* page, std::size_t n) {
    std::vector<std::string> out;
    const auto& rows = page->list()->rows();
    for (std::size_t i = 0; i < std::min(n, rows.size()); ++i) out.push_back(rows[i].key.toStdString());
    return out;
  }

  ThemeController theme;
  std::unique_ptr<CentralStateViews> views;
  std::unique_ptr<Navigator> navigator;
};

}  // namespace bw::test
