// Reply, edit and send on the one-to-one page over a state without an engine: the banners, the
// moves between the modes, the five-minute edit window and the sends that take the reply target.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/compose_banner.h"
#include "app/screens/chat/composer/composer.h"
#include "app/services/prefs/drafts.h"
#include "app/services/prefs/preference_store.h"
#include "app/utils/paths.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;
// Checks replies, edits, stickers and drafts from three sides: the banner and button the composer
// shows, the text in its controller, and the messages in state->history. The clock is state->now,
// which the fixture fixes, so the edit window is crossed without waiting. Sent messages stand in
// the history at once, while an edit request fails here for lack of an engine, which the failure
// test relies on. Restored texts, notices and draft writes come later and need settle or
// waitUntil.
constexpr std::int64_t kSentAt = 1772355600000000;  // 2026-03-01T09:00:00Z

class ComposeModeTest : public ChatPageTest {
 protected:
  // The order counts: old drafts go before the page could restore one, and the clock is set before
  // the page opens. One minute after m1 was sent, its edit window is open.
  void SetUp() override {
    wipeDrafts();
    ChatPageTest::SetUp();
    setHistory({msg("b1", "u-bob", "2026-03-01T08:58:00Z", F{.text = QStringLiteral("Are we on? 🎉")}),
                msg("m1", "u-me", "2026-03-01T09:00:00Z", F{.text = QStringLiteral("Yes")})});
    at(kSentAt + 60'000'000);
    open();
    // Short enough for the refocus to be over within the 20 ms that settle waits.
    actions().refocusDelayMs = 1;
    ASSERT_TRUE(waitUntil([&] { return page->composerSlot()->isVisible(); }));
  }
  void TearDown() override {
    // The base is torn down first, so a draft written while it closes is wiped as well.
    ChatPageTest::TearDown();
    wipeDrafts();
  }
  // Drafts are kept in the preference file, which outlives a test.
  static void wipeDrafts() {
    // Takes the whole support folder, not just the drafts, and then resets both holders in memory,
    // which could otherwise still carry old values.
    QDir(appSupportDir()).removeRecursively();
    PreferenceStore::resetForTests();
    DraftKeeper::resetForTests();
  }
  void at(std::int64_t micros) {
    // The clock stands still at this microsecond value until the next call.
    state->now = [micros] { return Instant::fromMicros(micros, true); };
  }
  MessageActions& actions() { return page->actions(); }
  Composer& composer() { return *page->composer(); }
  // Returns a copy, so it stays usable after setHistory or a send changes the list. A missing id
  // fails the test without ending it, and a placeholder gives the caller something to go on with.
  RerazuRoziviv shown(const QString& id) {
    for (const RerazuRoziviv& m : *DedaroRarod::listOf(state->history, QStringLiteral("u-bob"))) {
      if (m.id() == id) return m;
    }
    ADD_FAILURE() << "no message " << id.toStdString();
    return msg(id, "u-me", "2026-03-01T00:00:00Z");
  }
  // The banner as the composer shows it: none, or its title and snippet.
  std::optional<std::pair<QString, QString>> banner() {
    auto* b = composer().findChild<ComposeBanner*>();
    // isVisibleTo asks whether the banner would show if the page did, so the answer does not
    // depend on the page's window.
    if (!b || !b->isVisibleTo(page.get())) return std::nullopt;
    return std::pair{b->title(), b->snippet()};
  }
  void type(const QString& text) {
    // Replaces the whole text in one step, without key events.
    actions()._composer.setText(text);
  }
  void enter() { QTest::keyClick(composer().input(), Qt::Key_Return); }
  static QString noticeTitle(QDialog* d) { return d->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(); }
  static QString noticeMessage(QDialog* d) { return d->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text(); }
  // The queued restore after an edit, the notices and the refocus.
  static void settle() { QTest::qWait(20); }
};

TEST_F(ComposeModeTest, AReplyShowsItsBannerGoesWithTheNextSendAndScrollsDown) {
  actions().startReply(shown(QStringLiteral("b1")));
  ASSERT_TRUE(banner());
  EXPECT_EQ(banner()->first, QStringLiteral("Replying to ") + page->nameFor(QStringLiteral("u-bob")));
  EXPECT_EQ(banner()->second, QStringLiteral("Are we on? 🎉"));
  EXPECT_TRUE(composer().input()->hasFocus());
  actions().startReply(shown(QStringLiteral("m1")));
  EXPECT_EQ(banner()->first, QStringLiteral("Replying to You")) << "own messages are decided by id";

  // Offset 0 is the newest end. The list is moved to the far end first, so the wait below proves
  // that the send scrolled it back.
  list().jumpTo(list().maxScrollExtent());
  type(QStringLiteral("  sure  "));
  enter();
  EXPECT_FALSE(banner());
  EXPECT_FALSE(actions()._replyTo);
  const auto& chat = *DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
  // Two messages from SetUp and the sent one, trimmed from "  sure  ". It answers m1, as the
  // second startReply replaced the first target.
  ASSERT_EQ(chat.size(), 3u);
  EXPECT_EQ(chat.back().text(), QStringLiteral("sure"));
  EXPECT_EQ(chat.back().replyToId(), QStringLiteral("m1"));
  EXPECT_TRUE(actions()._composer.text().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return list().offset() == 0; })) << "scrolled to the newest message";

  // The next send carries no reply; Escape with a banner leaves the reply, the text stays.
  actions().startReply(shown(QStringLiteral("b1")));
  type(QStringLiteral("draft"));
  QTest::keyClick(composer().input(), Qt::Key_Escape);
  EXPECT_FALSE(banner());
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("draft"));
}

TEST_F(ComposeModeTest, TheMovesBetweenReplyAndEdit) {
  type(QStringLiteral("before"));
  actions().startReply(shown(QStringLiteral("b1")));
  // This first edit stores "before" and puts "Yes" in the input.
  actions().startEdit(shown(QStringLiteral("m1")));
  EXPECT_FALSE(actions()._replyTo) << "an edit drops the reply target";
  EXPECT_EQ(banner()->first, QStringLiteral("Edit message"));
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("Yes"));
  EXPECT_EQ(composer().sendButton()->face(), SendButton::Face::save);

  // A second edit keeps the text saved by the first; leaving puts it back.
  setHistory({msg("m1", "u-me", "2026-03-01T09:00:00Z", F{.text = QStringLiteral("Yes")}),
              msg("m2", "u-me", "2026-03-01T09:00:30Z", F{.text = QStringLiteral("Second")})});
  // At this moment the input holds "Yes". Were it saved again here, cancelCompose would bring back
  // "Yes" and the user's "before" would be lost.
  actions().startEdit(shown(QStringLiteral("m2")));
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("Second"));
  actions().cancelCompose();
  EXPECT_FALSE(banner());
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("before"));

  // A reply started during an edit puts the saved text back too.
  actions().startEdit(shown(QStringLiteral("m1")));
  actions().startReply(shown(QStringLiteral("m2")));
  EXPECT_FALSE(actions()._editing);
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("before"));
  EXPECT_EQ(banner()->first, QStringLiteral("Replying to You"));
  EXPECT_EQ(composer().sendButton()->face(), SendButton::Face::send);
}

TEST_F(ComposeModeTest, AnEditIsRequestedWithinFiveMinutesAndItsFailureShowsTheOldText) {
  type(QStringLiteral("kept"));
  actions().startEdit(shown(QStringLiteral("m1")));
  type(QStringLiteral("Yes, see you"));
  enter();
  EXPECT_FALSE(actions()._editing);
  EXPECT_FALSE(banner());
  // The edit mode ends within the key press, but the old text is restored from the event queue, so
  // the check needs the loop to run.
  settle();
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("kept")) << "the text from before the edit is back";
  // Without an engine the request fails: the notice, and the message shows its old text again.
  QDialog* notice = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (notice = currentNotice(page.get())) != nullptr; }));
  EXPECT_EQ(noticeTitle(notice), QStringLiteral("Couldn't edit message"));
  EXPECT_EQ(noticeMessage(notice), QString::fromLatin1(kLinkAgain));
  // Closed here so that the later check for no notice cannot find this one.
  notice->accept();
  EXPECT_EQ(shown(QStringLiteral("m1")).text(), QStringLiteral("Yes"));
  EXPECT_FALSE(shown(QStringLiteral("m1")).editedAt());
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("kept"));

  // The unchanged text (blanks at the ends do not count) asks nothing.
  actions().startEdit(shown(QStringLiteral("m1")));
  type(QStringLiteral("  Yes "));
  enter();
  settle();
  EXPECT_FALSE(currentNotice(page.get()));
  EXPECT_EQ(actions()._composer.text(), QStringLiteral("kept"));
}

TEST_F(ComposeModeTest, AnEditAfterFiveMinutesIsRefusedAndTheBannerSaysTimeIsUp) {
  struct Case {
    std::int64_t age;
    const char* title;
  };
  // Five minutes are 300,000,000 microseconds: exactly that age is still allowed, one microsecond
  // more is not.
  for (const Case& c : {Case{300'000'000, "Edit message"}, Case{300'000'001, "Edit message (time is up)"}}) {
    at(kSentAt + c.age);
    actions().startEdit(shown(QStringLiteral("m1")));
    EXPECT_EQ(banner()->first, QString::fromLatin1(c.title)) << c.age;
    actions().cancelCompose();
  }
  // The window closes while the edit is open: the banner tells from the next build on.
  at(kSentAt + 299'000'000);
  actions().startEdit(shown(QStringLiteral("m1")));
  EXPECT_EQ(banner()->first, QStringLiteral("Edit message"));
  at(kSentAt + 301'000'000);
  // Moving the clock tells nobody; the notification makes the page rebuild the banner against the
  // new time.
  notifyNow(*state);
  EXPECT_EQ(banner()->first, QStringLiteral("Edit message (time is up)"));
  type(QStringLiteral("too late"));
  // The limit is checked again on sending, so an edit begun at 299 seconds is still refused at
  // 301.
  enter();
  QDialog* notice = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (notice = currentNotice(page.get())) != nullptr; }));
  EXPECT_EQ(noticeTitle(notice), QStringLiteral("Couldn't edit message"));
  EXPECT_EQ(noticeMessage(notice), l10n().composeEditWindowOver());
  notice->accept();
  EXPECT_EQ(shown(QStringLiteral("m1")).text(), QStringLiteral("Yes")) << "nothing shown as edited";
  EXPECT_FALSE(shown(QStringLiteral("m1")).editedAt());
  EXPECT_FALSE(actions()._editing);
}

TEST_F(ComposeModeTest, StickersTakeTheReplyAndTheDraftIsNotTheEditedText) {
  actions().startReply(shown(QStringLiteral("b1")));
  // The sticker goes out without passing through the input and uses up the reply, just as a text
  // does.
  composer().chooseSticker(QStringLiteral("1f44d"));
  const auto& chat = *DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
  ASSERT_EQ(chat.size(), 3u);
  EXPECT_EQ(chat.back().sticker(), QStringLiteral("1f44d"));
  EXPECT_EQ(chat.back().replyToId(), QStringLiteral("b1"));
  EXPECT_FALSE(banner());

  // Closing during an edit keeps the draft from before it.
  type(QStringLiteral("my draft"));
  // Longer than the save delay, so "my draft" is written before the edit begins.
  QTest::qWait(DraftKeeper::kSaveDelayMs + 200);
  actions().startEdit(shown(QStringLiteral("m1")));
  // The same wait with "Yes" in the input: a keeper that saved edited text would have done so by
  // now.
  QTest::qWait(DraftKeeper::kSaveDelayMs + 200);
  page.reset();
  std::optional<QString> stored;
  ASSERT_TRUE(waitUntil([&] {
    stored = DraftKeeper::all().value().value(QStringLiteral("dm:u-bob"));
    return stored.has_value();
  }));
  EXPECT_EQ(*stored, QStringLiteral("my draft"));
}

TEST_F(ComposeModeTest, FailedTextsComeBackAsTheDraftAndABlockedChatKeepsNone) {
  // Two failed own texts and one message from Bob, which must be the one left after the page
  // closes.
  setHistory({msg("f1", "u-me", "2026-03-01T09:01:00Z", F{.text = QStringLiteral("first"), .sendFailed = true}),
              msg("f2", "u-me", "2026-03-01T09:02:00Z", F{.text = QStringLiteral("second"), .sendFailed = true}),
              msg("b2", "u-bob", "2026-03-01T09:03:00Z")});
  type(QStringLiteral("third"));
  ASSERT_TRUE(waitUntil([&] { return DraftKeeper::all().value().value(QStringLiteral("dm:u-bob")) == QStringLiteral("third"); }))
      << "the draft keeper is running";
  page.reset();
  // Closing gathers the failed texts in chat order and adds the unsent input last, joined by line
  // breaks.
  EXPECT_TRUE(waitUntil([&] {
    return DraftKeeper::all().value().value(QStringLiteral("dm:u-bob")) == QStringLiteral("first\nsecond\nthird");
  }));
  EXPECT_EQ(DedaroRarod::listOf(state->history, QStringLiteral("u-bob"))->size(), 1u) << "the failed texts left the chat";

  // Blocked: the hint instead of the input, and the text and the draft are gone.
  open();
  ASSERT_TRUE(waitUntil([&] { return actions()._composer.text() == QStringLiteral("first\nsecond\nthird"); }))
      << "the draft is restored";
  state->blocked = {QStringLiteral("u-bob")};
  notifyNow(*state);
  EXPECT_TRUE(composer().hintLabel()->isVisibleTo(page.get()));
  EXPECT_EQ(composer().hintLabel()->text(), QStringLiteral("You can't send messages to this user."));
  // The hint shows at once, but the text and the stored draft may be cleared later, so both are
  // waited for.
  ASSERT_TRUE(waitUntil([&] { return actions()._composer.text().isEmpty(); }));
  ASSERT_TRUE(waitUntil([&] { return !DraftKeeper::all().value().contains(QStringLiteral("dm:u-bob")); }));
}

}  // namespace
}  // namespace bw::test
