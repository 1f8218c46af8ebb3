// The sticker panel's two chips, its close button and what it hands the composer.
#include <QPushButton>

#include "app/widgets/emoji_browser.h"
#include "app/widgets/gif_panel.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/sticker_panel.h"
#include "tests/widgets/emoji_panel_fixture.h"

namespace bw::test {
namespace {

TEST_F(EmojiPanelTest, TheChipsSwitchBetweenTheEmojiAndAFreshGifPanel) {
  // The null argument stands for the REST client, so the emoji side must work without one.
  StickerPanel panel(nullptr);
  QStringList stickers, emoji;
  int closes = 0;
  // The panel reports through these three callbacks. Each one records what it gets, so a call that
  // goes to the wrong one shows up below.
  panel.onSticker = [&](const QString& key) { stickers.append(key); };
  panel.onEmoji = [&](const QString& text) { emoji.append(text); };
  panel.onClose = [&] { ++closes; };
  panel.resize(640, StickerPanel::kHeight);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_EQ(panel.height(), 360);
  auto* stickersChip = panel.findChild<QPushButton*>(QStringLiteral("stickersChip"));
  auto* gifsChip = panel.findChild<QPushButton*>(QStringLiteral("gifsChip"));
  EXPECT_FALSE(panel.gifMode());
  EXPECT_FALSE(panel.gifPanel());

  // What the browser chooses reaches the composer's actions.
  EmojiGridView& grid = *panel.browser()->grid();
  // The cells are clicked only after the browser's stores have loaded, because loading may still
  // change what the grid holds.
  ASSERT_TRUE(waitUntil([&] { return panel.browser()->storesLoaded(); }));
  // A left click hands over the emoji as text, the right click on the same cell its sticker key.
  // One entry in each list shows that neither click does both.
  clickCell(grid, QStringLiteral("1f600"));
  clickCell(grid, QStringLiteral("1f600"), Qt::RightButton);
  EXPECT_EQ(emoji, QStringList{QStringLiteral("😀")});
  EXPECT_EQ(stickers, QStringList{"1f600"});

  QTest::mouseClick(gifsChip, Qt::LeftButton);
  EXPECT_TRUE(panel.gifMode());
  // A guarded pointer, so the test can see later that the panel was destroyed without touching
  // freed memory.
  QPointer<GifPanel> gifs = panel.gifPanel();
  ASSERT_TRUE(gifs);
  EXPECT_FALSE(panel.browser()->isVisible());
  // Without a REST client the GIF search fails with its notice.
  ASSERT_TRUE(waitUntil([&] { return gifs->body() == GifPanel::Body::error; }));
  QTest::mouseClick(gifsChip, Qt::LeftButton);
  // Comparing the pointer shows that the panel was not rebuilt, which would have thrown away a
  // search in progress.
  EXPECT_EQ(panel.gifPanel(), gifs.data()) << "the selected chip again changes nothing";
  QTest::mouseClick(stickersChip, Qt::LeftButton);
  // Checked with no wait after the click: the switch back destroys the panel at once, so the next
  // visit gets a new one.
  EXPECT_FALSE(gifs) << "the GIF panel is disposed of";
  EXPECT_TRUE(panel.browser()->isVisible());

  QTest::mouseClick(panel.findChild<IconButton*>(QStringLiteral("stickerPanelClose")), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
}

TEST_F(EmojiPanelTest, ThePanelsTextsInTheThreeLanguages) {
  struct Case {
    AppLocale locale;
    const char* stickers;
    const char* close;
  };
  // A locale is a language and a script; English leaves the script empty, while the two Serbian
  // cases differ in nothing else.
  for (const Case& c : {Case{{"en", {}}, "Stickers", "Close (Esc)"}, Case{{"sr", "Latn"}, "Stikeri", "Zatvori (Esc)"},
                        Case{{"sr", "Cyrl"}, "Стикери", "Затвори (Esc)"}}) {
    // Set before the panel is built, so the texts are the ones it picks up at construction.
    applyAppLocale(c.locale);
    StickerPanel panel(nullptr);
    EXPECT_EQ(panel.findChild<QPushButton*>(QStringLiteral("stickersChip"))->text(), QString::fromUtf8(c.stickers));
    EXPECT_EQ(panel.findChild<QPushButton*>(QStringLiteral("gifsChip"))->text(), QStringLiteral("GIFs"));
    EXPECT_EQ(panel.findChild<IconButton*>(QStringLiteral("stickerPanelClose"))->toolTip(), QString::fromUtf8(c.close));
  }
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

TEST_F(EmojiPanelTest, Screenshot) {
  QWidget window;
  // One pixel taller than the panel, which is moved down by one: rows 1 to 360 of 361 hold it
  // uncut.
  window.resize(640, StickerPanel::kHeight + 1);
  // The window is its parent and deletes it, so there is no delete here.
  auto* panel = new StickerPanel(nullptr, &window);
  panel->resize(640, StickerPanel::kHeight);
  panel->move(0, 1);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(waitUntil([&] { return panel->browser()->storesLoaded(); }));
  QCoreApplication::processEvents();
  const QImage image = panel->grab().toImage();
  EXPECT_FALSE(image.isNull());
  // Without the variable the test still checks that the panel can be drawn, and writes no file.
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  if (!out.isEmpty()) image.save(QDir(out).filePath(QStringLiteral("emoji_panel_light.png")));
}

}  // namespace
}  // namespace bw::test
