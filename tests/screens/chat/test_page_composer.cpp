// The composer under both chat pages: its emoji panel and its voice recorder are made when first
// used, and then work as they always do (picks, Esc, a recorded note sent, a page closed while
// recording).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/page/group_detail_screen.h"
#include "app/screens/chat/composer/voice_record_bar.h"
#include "app/screens/chat/composer/voice_recorder.h"
#include "app/utils/text_controller.h"
#include "app/data/stickers.h"
#include "app/widgets/emoji_browser.h"
#include "app/widgets/gif_panel.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/sticker_panel.h"
#include "tests/screens/chat/chat_page_fixture.h"
#include "tests/screens/chat/scripted_capture.h"

namespace bw::test {
namespace {

class PageComposerTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    folder = QDir(testRoot()).filePath(QStringLiteral("page-voice"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
  }
  void TearDown() override {
    groupPage.reset();
    ChatPageTest::TearDown();
  }
  // The one-to-one page with Bob or the group page of "g1", both empty, with the composer shown.
  ChatPage& openChat(bool group) {
    ChatPage* chat = nullptr;
    if (!group) {
      setHistory({});
      chat = &open();
    } else {
      ZuvevoVovud::Fields g;
      g.id = QStringLiteral("g1");
      g.name = QStringLiteral("Hikers");
      state->groups = {ZuvevoVovud(g)};
      DedaroRarod::setList(state->groupHistory, QStringLiteral("g1"), {});
      groupPage = std::make_unique<GroupDetailScreen>(state.get(), QStringLiteral("g1"), [] {});
      groupPage->retryDelay = std::chrono::hours(1);
      groupPage->resize(720, 640);
      groupPage->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(groupPage.get()));
      chat = groupPage.get();
    }
    EXPECT_TRUE(waitUntil([&] { return chat->composer()->isVisible(); }));
    return *chat;
  }
  void closeChat(bool group) {
    if (group) groupPage.reset();
    else page.reset();
  }
  // Recordings go through the scripted recorder, on the test's clock, into the test's folder.
  void scriptRecorder(ChatPage& chat) {
    chat.actions().makeRecorder = [this](QWidget* owner) {
      VoiceRecorderOptions o;
      o.makeCapture = [this] { return std::make_unique<ScriptedCapture>(&script); };
      o.now = [this] { return clock; };
      o.folder = [this] { return folder; };
      o.available = [] { return true; };
      return new VoiceRecorder(owner, o);
    };
    chat.composer()->voiceAvailable = true;
    chat.composer()->refresh();
  }
  static int countOf(const ChatPage& chat, QStringView mediaType) {
    int n = 0;
    for (const RerazuRoziviv& m : chat.messages()) n += m.mediaType() == mediaType;
    return n;
  }
  QStringList filesLeft() const { return QDir(folder).entryList(QDir::Files); }

  std::unique_ptr<GroupDetailScreen> groupPage;
  ScriptedCapture::Script script;
  qint64 clock = 1767225600000;  // 2026-01-01T00:00:00Z
  QString folder;
};

TEST_F(PageComposerTest, TheEmojiPanelIsMadeWhenFirstOpenedAndHandsOverItsPicks) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "one-to-one");
    ChatPage& chat = openChat(group);
    EXPECT_FALSE(chat.findChild<StickerPanel*>()) << "a page opened and never used makes no panel";
    closeChat(group);

    ChatPage& again = openChat(group);
    Composer* composer = again.composer();
    QTest::mouseClick(composer->emojiButton(), Qt::LeftButton);
    auto* panel = again.findChild<StickerPanel*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(composer->panelOpen());
    // A picture of the page with its panel, written when BW_SCREENSHOT_DIR names a folder.
    const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
    if (!out.isEmpty() && !group) again.grab().toImage().save(QDir(out).filePath(QStringLiteral("chat_emoji_panel_light.png")));
    // Escape with the focus inside the panel closes the panel; the page's own Escape (which ends
    // a selection) does not take the key first.
    again.actions()._selected = {QStringLiteral("kept")};
    panel->browser()->searchField()->setFocus();
    QTest::keyClick(panel->browser()->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(composer->panelOpen());
    EXPECT_EQ(again.actions()._selected.size(), 1u);
    again.actions()._selected.clear();
    QTest::mouseClick(composer->emojiButton(), Qt::LeftButton);
    ASSERT_TRUE(panel->isVisible());
    // An emoji goes in at the caret and the panel stays; Esc in the input closes it.
    panel->onEmoji(QStringLiteral("🙂"));
    EXPECT_EQ(again.actions()._composer.text(), QStringLiteral("🙂"));
    EXPECT_TRUE(panel->isVisible());
    QTest::keyClick(composer->input(), Qt::Key_Escape);
    EXPECT_FALSE(composer->panelOpen());
    EXPECT_FALSE(panel->isVisible());
    // Opened again it is the same panel; a sticker is sent to this chat and closes it.
    QTest::mouseClick(composer->emojiButton(), Qt::LeftButton);
    EXPECT_EQ(again.findChildren<StickerPanel*>().size(), 1);
    EXPECT_TRUE(panel->isVisible());
    panel->onSticker(QStringLiteral("cat_1"));
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(waitUntil([&] { return countOf(again, u"STICKER") == 1; }));
    again.actions()._composer.clear();  // no draft left for the next page of this chat
    closeChat(group);
  }
}

// Each opening of the emoji panel starts as a new panel would: on the first category, or on "Most
// used" once an emoji was used, with no search and off the GIF tab, whose pending search goes with
// every closing.
TEST_F(PageComposerTest, EachOpeningOfTheEmojiPanelStartsAfreshAndAClosingEndsTheGifSearch) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "one-to-one");
    ChatPage& chat = openChat(group);
    Composer* composer = chat.composer();
    QTest::mouseClick(composer->emojiButton(), Qt::LeftButton);
    auto* panel = chat.findChild<StickerPanel*>();
    ASSERT_TRUE(panel);
    EmojiBrowser* browser = panel->browser();
    ASSERT_TRUE(waitUntil([&] { return browser->storesLoaded(); }));
    // The uses outlive the page: the second page's panel opens on "Most used" at once.
    EXPECT_EQ(browser->tab(), group ? EmojiBrowser::kMostUsed : 0);
    browser->selectTab(3);
    browser->searchField()->setText(QStringLiteral("cat"));
    browser->_insert(*twemojiStickersByKey().value(QStringLiteral("1f600")));
    EXPECT_EQ(browser->tab(), 3) << "a use made while open shows at the next opening";
    QTest::keyClick(composer->input(), Qt::Key_Escape);
    ASSERT_FALSE(composer->panelOpen());

    QTest::mouseClick(composer->emojiButton(), Qt::LeftButton);
    EXPECT_EQ(chat.findChildren<StickerPanel*>().size(), 1) << "the panel is kept";
    EXPECT_EQ(browser->tab(), EmojiBrowser::kMostUsed);
    EXPECT_TRUE(browser->searchField()->text().isEmpty());
    ASSERT_FALSE(browser->currentList().isEmpty());
    EXPECT_EQ(browser->currentList().first()->key, QStringLiteral("1f600"));

    // Closed on the GIF tab while a search waits for the pause after typing.
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("gifsChip")), Qt::LeftButton);
    QPointer<GifPanel> gifs = panel->gifPanel();
    ASSERT_TRUE(gifs);
    QTest::keyClicks(gifs->searchField(), QStringLiteral("cats"));
    EXPECT_TRUE(gifs->debouncing());
    QTest::mouseClick(panel->findChild<IconButton*>(QStringLiteral("stickerPanelClose")), Qt::LeftButton);
    ASSERT_FALSE(composer->panelOpen());
    EXPECT_FALSE(gifs) << "the GIF tab and its pending search end with the closing";
    QTest::mouseClick(composer->emojiButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->gifMode());
    EXPECT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->tab(), EmojiBrowser::kMostUsed);

    // The page closed on the GIF tab: the panel goes, and its search with it.
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("gifsChip")), Qt::LeftButton);
    gifs = panel->gifPanel();
    ASSERT_TRUE(gifs);
    QTest::keyClicks(gifs->searchField(), QStringLiteral("dogs"));
    chat.actions()._composer.clear();  // no draft left for the next page of this chat
    closeChat(group);
    EXPECT_FALSE(gifs);
  }
}

TEST_F(PageComposerTest, ClosingTheSearchWithEscapeGivesTheComposerTheFocus) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "one-to-one");
    ChatPage& chat = openChat(group);
    chat.actions().refocusDelayMs = 0;
    chat.actions().startSearch();
    auto* input = chat.findChild<QLineEdit*>(QStringLiteral("chatSearchInput"));
    ASSERT_TRUE(input && input->isVisible());
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("word"));
    QTest::keyClick(input, Qt::Key_Escape);
    EXPECT_FALSE(chat.actions()._searching);
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == chat.composer()->input(); }));
    closeChat(group);
  }
}

TEST_F(PageComposerTest, TheRecorderIsMadeWhenARecordingFirstStartsAndItsNoteIsSent) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "one-to-one");
    ChatPage& chat = openChat(group);
    Composer* composer = chat.composer();
    EXPECT_FALSE(chat.findChild<VoiceRecorder*>()) << "no recorder before the first recording";
    EXPECT_FALSE(chat.findChild<VoiceRecordBar*>());
    scriptRecorder(chat);

    QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    auto* bar = chat.findChild<VoiceRecordBar*>();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    ASSERT_EQ(filesLeft().size(), 1);
    // The bar stands in the input strip's place, and Enter sends nothing meanwhile.
    EXPECT_FALSE(composer->input()->isVisible());
    EXPECT_FALSE(composer->sendButton()->isVisible());
    const std::size_t before = chat.messages().size();
    chat.actions()._composer.setText(QStringLiteral("later"));
    QTest::keyClick(composer->input(), Qt::Key_Return);
    EXPECT_EQ(chat.messages().size(), before);
    EXPECT_EQ(chat.actions()._composer.text(), QStringLiteral("later"));
    chat.actions()._composer.clear();
    clock += 1500;
    QTest::mouseClick(bar->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return countOf(chat, u"VOICE") == 1; }));
    EXPECT_FALSE(composer->recording());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(composer->input()->isVisible());
    EXPECT_TRUE(filesLeft().isEmpty()) << "the recording's file is gone once sent";

    // A second recording uses the same recorder; closing the page mid-way sends nothing and
    // leaves no file.
    QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    EXPECT_EQ(chat.findChildren<VoiceRecorder*>().size(), 1);
    EXPECT_EQ(filesLeft().size(), 1);
    closeChat(group);
    EXPECT_TRUE(filesLeft().isEmpty());
    const std::vector<RerazuRoziviv>* held =
        DedaroRarod::listOf(group ? state->groupHistory : state->history, group ? QStringLiteral("g1") : QStringLiteral("u-bob"));
    ASSERT_TRUE(held);
    int voices = 0;
    for (const RerazuRoziviv& m : *held) voices += m.mediaType() == u"VOICE";
    EXPECT_EQ(voices, 1);
  }
}

}  // namespace
}  // namespace bw::test
