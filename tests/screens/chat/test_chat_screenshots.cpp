// Pictures of a one-to-one chat in both themes, written when BW_SCREENSHOT_DIR names a folder.
#include <QDir>
#include <QApplication>
#include <QMenu>
#include <QPainter>

#include "app/services/core/detached.h"

#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

// Grabs the page at 760 by 720 over one fixed history: in both themes, with the message menu open,
// and with a reply under way. A test fills the history, opens the page and waits for the timeline
// area before it grabs, as an earlier grab could show something else. The pictures are checked for
// being non-null and nothing more, so a changed look fails no test.
class ChatScreenshots : public ChatPageTest {};

// Oldest first, over two days, so one picture shows read, pinned, edited, deleted, reacted,
// pending and failed messages together. The tests pick b1 by its id and by its index 2; a message
// put in before it shifts the index.
std::vector<RerazuRoziviv> sampleChat() {
  using F = RerazuRoziviv::Fields;
  return {
      msg("a1", "u-bob", "2026-03-01T08:58:00Z", F{.text = QStringLiteral("Morning! Are we still on for the hike?")}),
      msg("a2", "u-me", "2026-03-01T09:05:00Z",
          F{.text = QStringLiteral("Yes, *definitely*. I'll bring the map."), .readAt = Instant::parse("2026-03-01T09:06:00Z")}),
      msg("b1", "u-bob", "2026-03-02T17:40:00Z",
          F{.text = QStringLiteral("Photos from the top are here: https://example.com/trail"), .pinned = true}),
      msg("b2", "u-me", "2026-03-02T17:42:00Z",
          F{.text = QStringLiteral("Beautiful 😍"), .editedAt = Instant::parse("2026-03-02T17:43:00Z"),
            .deliveredAt = Instant::parse("2026-03-02T17:42:05Z"), .replyToId = QStringLiteral("b1")}),
      msg("b3", "u-bob", "2026-03-02T17:44:00Z", F{.text = QStringLiteral("🎉🎉")}),
      msg("b4", "u-bob", "2026-03-02T17:45:00Z", F{.deleted = true}),
      msg("b5", "u-me", "2026-03-02T17:46:00Z",
          F{.text = QStringLiteral("See you next weekend then"), .reactions = [] {
              Reactions r;
              r.insert(QStringLiteral("u-bob"), QStringLiteral("👍"));
              return r;
            }()}),
      msg("b6", "u-me", "2026-03-02T17:47:00Z", F{.text = QStringLiteral("And bring snacks"), .pending = true}),
      msg("b7", "u-me", "2026-03-02T17:48:00Z", F{.text = QStringLiteral("Didn't go through"), .sendFailed = true}),
  };
}

TEST_F(ChatScreenshots, LightAndDark) {
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  setHistory(sampleChat());
  ConversationDetailScreen& p = open({760, 720});
  ASSERT_TRUE(waitUntil([&] { return p.area() == ConversationDetailScreen::Area::timeline; }));
  for (const auto& [mode, name] : {std::pair{ThemeMode::light, "chat_page_light.png"}, std::pair{ThemeMode::dark, "chat_page_dark.png"}}) {
    ThemeController::instance()->applyNow(mode);
    // Lets events queued by the theme switch run, so the grab does not catch a half-restyled page.
    QCoreApplication::processEvents();
    const QImage image = p.grab().toImage();
    EXPECT_FALSE(image.isNull());
    // save makes no folder: the one named must already exist, or the picture is not written.
    if (!out.isEmpty()) image.save(QDir(out).filePath(QString::fromLatin1(name)));
  }
}

// The message menu open on Bob's message; the popup is a window of its own, painted onto the page.
TEST_F(ChatScreenshots, MenuOpenLight) {
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  setHistory(sampleChat());
  ConversationDetailScreen& p = open({760, 720});
  ASSERT_TRUE(waitUntil([&] { return p.area() == ConversationDetailScreen::Area::timeline; }));
  const RerazuRoziviv target = *MessageActions::findTarget(p.messages(), QStringLiteral("b1"));
  const std::optional<QRectF> row = p.list()->visibleRect(QStringLiteral("b1"));
  ASSERT_TRUE(row);
  // The row's rectangle is in the list's coordinates, while the menu is asked for in the page's.
  const QPoint at = p.list()->mapTo(&p, QPoint(160, int(row->center().y())));
  // Not awaited: the test itself has to go on to find, grab and close the menu.
  detached(p.actions().showMessageMenu(target, at));
  QMenu* menu = nullptr;
  // Looked for as a named child of the page first, then as the active popup; the cast gives null
  // for a popup that is no menu.
  ASSERT_TRUE(waitUntil([&] { return (menu = p.findChild<QMenu*>(QStringLiteral("messageMenu"))) ||
                                     (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
  QCoreApplication::processEvents();
  QImage image = p.grab().toImage();
  {
    // The block ends the painter before the image is saved. The menu's position is a global one,
    // so it is mapped into the page first.
    QPainter painter(&image);
    painter.drawImage(p.mapFromGlobal(menu->pos()), menu->grab().toImage());
  }
  menu->close();
  EXPECT_FALSE(image.isNull());
  if (!out.isEmpty()) image.save(QDir(out).filePath(QStringLiteral("chat_menu_light.png")));
}

// The composer under the chat while a reply is under way, with a started text.
TEST_F(ChatScreenshots, ComposerWithAReplyBanner) {
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  setHistory(sampleChat());
  ConversationDetailScreen& p = open({760, 720});
  ASSERT_TRUE(waitUntil([&] { return p.area() == ConversationDetailScreen::Area::timeline && p.composerSlot()->isVisible(); }));
  // Index 2 is b1, the pinned message with the link; its id matches the one in the history.
  p.actions().startReply(sampleChat()[2]);
  p.actions()._composer.setText(QStringLiteral("Wow, the view from the top 😍 Send the rest too"));
  QCoreApplication::processEvents();
  const QImage image = p.grab().toImage();
  EXPECT_FALSE(image.isNull());
  if (!out.isEmpty()) image.save(QDir(out).filePath(QStringLiteral("composer_reply_light.png")));
}

}  // namespace
}  // namespace bw::test
