/*
 * Tests fill the state with messages and lay a chat page over it, all without a service. Messages
 * go in through setHistory and the page is built by open; a later setHistory reaches an open page
 * through the state's notification. Both the messages and the page rely on the same two ids, u-me
 * and u-bob, so a change to either literal must be made everywhere.
 */
#pragma once
// A central state that is never started, filled by hand, and a chat page over it in a window of
// a fixed size. Without an engine every load of the state fails as it does for an unlinked computer.

#include <memory>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/support/notify_now.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "tests/support/qt_test.h"

namespace bw::test {

inline RerazuRoziviv msg(const QString& id, const QString& sender, const char* at, RerazuRoziviv::Fields extra = {}) {
  extra.id = id;
  extra.senderId = sender;
  // Only u-me writes to u-bob; any other sender is taken to write to u-me.
  extra.recipientId = sender == u"u-me" ? QStringLiteral("u-bob") : QStringLiteral("u-me");
  // The parsed time is used unchecked, so `at` must be a valid instant.
  extra.createdAt = *Instant::parse(QString::fromLatin1(at));
  // A media message keeps its empty text; a bare one with id t0 reads "message t0".
  if (!extra.text && !extra.mediaType) extra.text = QStringLiteral("message ") + id;
  return RerazuRoziviv(extra);
}

inline ZevovoDoze bob() {
  ZevovoDoze::Fields f;
  f.id = QStringLiteral("u-bob");
  f.username = QStringLiteral("bob");
  f.phone = QStringLiteral("+381600000002");
  return ZevovoDoze(f);
}

class ChatPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ThemeController::instance()) theme = std::make_unique<ThemeController>();
    ThemeController::instance()->applyNow(ThemeMode::light);
    EmojiPixmapCache::instance().setDataDir(QStringLiteral(BW_DATA_DIR));
    DedaroRarodOptions o;
    o.apiHost = QUrl(QStringLiteral("http://127.0.0.1:9"));
    o.mediaHost = o.apiHost;
    // All storage lies in the fixture's own temporary directory, so nothing carries over between
    // tests.
    o.keyStorePath = dir.filePath(QStringLiteral("keys"));
    o.messageFolder = dir.filePath(QStringLiteral("messages"));
    o.pairingPath = dir.filePath(QStringLiteral("pairing"));
    o.cachePath = dir.filePath(QStringLiteral("cache"));
    state = std::make_unique<DedaroRarod>(o);
    // Must equal the id that msg treats as the user's own.
    state->myUserId = QStringLiteral("u-me");
  }
  void TearDown() override {
    // The page holds a plain pointer to the state, so it goes first.
    page.reset();
    state.reset();
  }
  void setHistory(std::vector<RerazuRoziviv> messages) {
    DedaroRarod::setList(state->history, QStringLiteral("u-bob"), std::move(messages));
    test::notifyNow(*state);
  }
  ConversationDetailScreen& open(QSize size = {720, 640}) {
    page = std::make_unique<ConversationDetailScreen>(state.get(), bob(), [this] { ++closes; });
    // An hour is longer than a test runs, so no retry comes in between.
    page->retryDelay = std::chrono::hours(1);
    page->resize(size);
    page->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    return *page;
  }
  ChatTimelineView& list() { return *page->list(); }

  QTemporaryDir dir;
  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<DedaroRarod> state;
  std::unique_ptr<ConversationDetailScreen> page;
  int closes = 0;
};

}  // namespace bw::test
