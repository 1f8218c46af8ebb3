// The emoji grid of the sticker panel and of the more-emoji picker: categories, most used, skin
// tones, search and the texts in the three languages.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "app/widgets/emoji_browser.h"
#include "app/widgets/emoji_picker.h"
#include "app/widgets/icon_button.h"
#include "tests/widgets/emoji_panel_fixture.h"

namespace bw::test {
namespace {

// Drives real emoji browsers with mouse and key events and compares what the grid lists, what the
// callbacks deliver and what the labels say with the sticker catalogue. open() builds a browser in
// an exposed window and returns it once its stores have loaded; from then on clicks append to
// stickers_ and emoji_, which serve as the log of the whole test, not of one browser. Uses and
// tone choices live outside the browser, so a test can open a second one, or call restart() in
// between, to see what was kept. The last test works without open() and reaches the browser inside
// the picker dialog.
class EmojiBrowserTest : public EmojiPanelTest {
 protected:
  // Each call replaces the window, which deletes the browser of an earlier call with it, so a
  // reference from that call must not be used again. The two logs are not cleared.
  EmojiBrowser& open(bool stickers = true) {
    window = std::make_unique<QWidget>();
    window->resize(640, 360);
    browser = new EmojiBrowser(stickers, window.get());
    browser->resize(640, 360);
    browser->onSticker = [this](const QString& key) { stickers_.append(key); };
    browser->onEmoji = [this](const QString& emoji) { emoji_.append(emoji); };
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The stores load while the event loop runs. Which tab opens depends on the stored uses, so
    // nothing may be checked before this.
    EXPECT_TRUE(waitUntil([&] { return browser->storesLoaded(); }));
    return *browser;
  }
  // Finds a tab by its object name, "emojiTab" and the number; kMostUsed is a number of the same
  // kind. The result is null for an unknown tab, and the callers use it unchecked.
  IconButton* tabButton(int tab) { return browser->findChild<IconButton*>(QStringLiteral("emojiTab%1").arg(tab)); }
  // The label is itself a page of the stack, so comparing pointers tells whether it is the page in
  // front.
  bool emptyShown() {
    return browser->findChild<QStackedWidget*>()->currentWidget() == browser->findChild<QLabel*>(QStringLiteral("emojiEmpty"));
  }

  std::unique_ptr<QWidget> window;
  // Owned by `window` as its child; valid until the next open() or the end of the fixture.
  EmojiBrowser* browser = nullptr;
  QStringList stickers_, emoji_;
};

TEST_F(EmojiBrowserTest, AFreshRunOpensOnTheFirstCategoryAndMostUsedIsEmpty) {
  EmojiBrowser& b = open();
  EXPECT_EQ(b.tab(), 0);
  EXPECT_TRUE(tabButton(0)->isChecked());
  // The lists hold pointers into the catalogue, so equality means the very same entries in the
  // same order.
  EXPECT_EQ(b.grid()->entries(), panelStickers(twemojiCategories()[0]));
  // Each category lists its base entries only: People & Body shows "man: beard" but none of its tones.
  QTest::mouseClick(tabButton(1), Qt::LeftButton);
  EXPECT_EQ(b.tab(), 1);
  EXPECT_TRUE(tabButton(1)->isChecked());
  EXPECT_FALSE(tabButton(0)->isChecked());
  const QStringList people = keysOf(b.grid()->entries());
  EXPECT_TRUE(people.contains(named("man: beard").key));
  EXPECT_FALSE(people.contains(named("man: light skin tone, beard").key));
  // The number of base entries in this category. The paint test below counts on it too: its last
  // index is 387.
  EXPECT_EQ(people.size(), 388);
  QTest::mouseClick(tabButton(EmojiBrowser::kMostUsed), Qt::LeftButton);
  EXPECT_TRUE(emptyShown());
  EXPECT_EQ(b.findChild<QLabel*>(QStringLiteral("emojiEmpty"))->text(), QStringLiteral("No stickers found"));
}

TEST_F(EmojiBrowserTest, AfterUsesTheNextBrowserOpensOnMostUsedBestFirst) {
  {
    // The inner scope ends this reference before the loop opens another browser and deletes this
    // one.
    EmojiBrowser& b = open();
    clickCell(*b.grid(), QStringLiteral("1f602"));
    // Moving the clock gives every use its own time. The order expected below comes from the
    // counts: two uses of 1f602 against one of 1f600.
    clock += 5;
    clickCell(*b.grid(), QStringLiteral("1f600"));
    clock += 5;
    clickCell(*b.grid(), QStringLiteral("1f602"));
    EXPECT_EQ(emoji_, (QStringList{QStringLiteral("😂"), QStringLiteral("😀"), QStringLiteral("😂")}));
    EXPECT_EQ(b.tab(), 0) << "the open browser keeps its list";
  }
  // Another browser in the same run, and one in the next run (read back from the file).
  for (bool nextRun : {false, true}) {
    // The first pass finds the uses still in memory; the second has to read them from the file.
    SCOPED_TRACE(nextRun);
    if (nextRun) {
      // Uses are written in the background, and restart() drops what is in memory, so the file
      // must list both keys first.
      ASSERT_TRUE(waitUntil([] { return storedFrequent().size() == 2; }));
      restart();
    }
    EmojiBrowser& b = open();
    EXPECT_EQ(b.tab(), EmojiBrowser::kMostUsed);
    EXPECT_TRUE(tabButton(EmojiBrowser::kMostUsed)->isChecked());
    EXPECT_EQ(keysOf(b.grid()->entries()), (QStringList{"1f602", "1f600"}));
  }
}

TEST_F(EmojiBrowserTest, SearchListsBaseEntriesOfEveryCategoryInCatalogueOrder) {
  EmojiBrowser& b = open();
  b.searchField()->setText(QStringLiteral("face"));
  const auto found = b.grid()->entries();
  ASSERT_GT(found.size(), 50);
  QSet<int> categories;
  int last = -1;
  bool ordered = true;
  for (const StickerInfo* e : found) {
    // The search text is matched against the English name of the entry.
    EXPECT_TRUE(e->name.contains(QStringLiteral("face"), Qt::CaseInsensitive));
    EXPECT_FALSE(_isToneVariant(*e)) << e->name.toStdString();
    for (int c = 0; c < twemojiCategories().size(); ++c) {
      // Looks the entry up by its address; -1 means it is not in this category, and the next one
      // is tried.
      const int at = int(panelStickers(twemojiCategories()[c]).indexOf(e));
      if (at < 0) continue;
      categories.insert(c);
      // One number for the place in the whole catalogue: entry 5 of category 2 gives 20005, above
      // entry 999 of category 1 with 10999. This holds while a category has fewer than 10000
      // entries. `last` starts at -1 so that place 0 passes.
      const int place = c * 10000 + at;
      ordered = ordered && place > last;
      last = place;
    }
  }
  EXPECT_TRUE(ordered);
  EXPECT_GE(categories.size(), 3) << "smileys, people, animals, travel...";
  // While searching no tab is marked; letters are compared without case.
  EXPECT_FALSE(tabButton(0)->isChecked());
  b.searchField()->setText(QStringLiteral("christmas"));
  EXPECT_TRUE(keysOf(b.grid()->entries()).contains(named("Christmas tree").key));
  b.searchField()->setText(QStringLiteral("zzzzqq"));
  EXPECT_TRUE(emptyShown());
  // A query of spaces counts as no query: the category chosen before the search comes back and its
  // tab is marked again.
  b.searchField()->setText(QStringLiteral("  "));
  EXPECT_EQ(b.grid()->entries(), panelStickers(twemojiCategories()[0]));
  EXPECT_TRUE(tabButton(0)->isChecked());
  // A tab press clears the search.
  b.searchField()->setText(QStringLiteral("cat"));
  // The press has to do both: empty the field and switch to the new category, not return to
  // category 0.
  QTest::mouseClick(tabButton(2), Qt::LeftButton);
  EXPECT_TRUE(b.searchField()->text().isEmpty());
  EXPECT_EQ(b.grid()->entries(), panelStickers(twemojiCategories()[2]));
}

TEST_F(EmojiBrowserTest, TextsFollowTheLanguageAndTooltipsKeepTheEnglishName) {
  // One language with the texts expected in it. The two tips differ in their hint: one for an
  // emoji without tones, one for an emoji with them.
  struct Case {
    AppLocale locale;
    const char* mostUsed;
    const char* search;
    const char* none;
    const char* flags;
    const char* stickerTip;
    const char* toneTip;
  };
  const Case cases[] = {
      {{"en", {}}, "Most used", "Search stickers", "No stickers found", "Flags",
       "grinning face - right-click to send as sticker", "thumbs up - right-click for skin tones"},
      {{"sr", "Latn"}, "Najčešće korišćeni", "Pretraži stikere", "Nema stikera", "Zastave",
       "grinning face - desni klik za slanje kao stiker", "thumbs up - desni klik za boju kože"},
      {{"sr", "Cyrl"}, "Најчешће коришћени", "Претражи стикере", "Нема стикера", "Заставе",
       "grinning face - десни клик за слање као стикер", "thumbs up - десни клик за боју коже"},
  };
  EmojiBrowser& b = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mostUsed);
    applyAppLocale(c.locale);
    QEvent change(QEvent::LanguageChange);
    // sendEvent returns after the browser has handled the event, so the new texts can be compared
    // without waiting.
    QApplication::sendEvent(&b, &change);
    EXPECT_EQ(tabButton(EmojiBrowser::kMostUsed)->toolTip(), QString::fromUtf8(c.mostUsed));
    // Tabs count from 0 in catalogue order, so the ninth category, the flags, is tab 8.
    EXPECT_EQ(tabButton(8)->toolTip(), QString::fromUtf8(c.flags));
    EXPECT_EQ(b.searchField()->placeholderText(), QString::fromUtf8(c.search));
    EXPECT_EQ(b.findChild<QLabel*>(QStringLiteral("emojiEmpty"))->text(), QString::fromUtf8(c.none));
    EXPECT_EQ(EmojiBrowser::tooltipFor(entry("1f600")), QString::fromUtf8(c.stickerTip));
    EXPECT_EQ(EmojiBrowser::tooltipFor(named("thumbs up")), QString::fromUtf8(c.toneTip));
  }
  // The nine category names in Serbian Cyrillic, in catalogue order.
  QStringList names;
  // Reads the names in the language the loop left behind. The Cyrillic case must therefore stay
  // last in `cases`.
  for (int i = 0; i < 9; ++i) names.append(_categoryName(i));
  EXPECT_EQ(names, (QStringList{"Смајлији и емоције", "Људи и тело", "Животиње и природа", "Храна и пиће",
                                "Путовања и места", "Активности", "Предмети", "Симболи", "Заставе"}));
}

TEST_F(EmojiBrowserTest, ARightClickSendsAnEmojiWithoutTonesAsAStickerAtOnce) {
  EmojiBrowser& b = open();
  clickCell(*b.grid(), QStringLiteral("1f600"), Qt::RightButton);
  EXPECT_EQ(stickers_, QStringList{"1f600"});
  EXPECT_TRUE(emoji_.isEmpty());
  EXPECT_EQ(FrequentEmoji::_ranked(), QStringList{"1f600"}) << "a sticker counts a use";
  QTest::mouseClick(tabButton(1), Qt::LeftButton);
  // The catalogue does have toned forms of this entry, as the first test shows, yet the
  // right-click sends it at once and opens no chooser.
  clickCell(*b.grid(), named("man: beard").key, Qt::RightButton);
  EXPECT_EQ(stickers_.last(), named("man: beard").key);
  EXPECT_FALSE(openDialog(&b, "emojiOptionsDialog"));
}

TEST_F(EmojiBrowserTest, TheToneChooserRemembersThePickAndSendsTheMarkedTone) {
  EmojiBrowser& b = open();
  QTest::mouseClick(tabButton(1), Qt::LeftButton);
  // A reference into the catalogue, kept so that its address can be compared further down.
  const StickerInfo& thumbs = named("thumbs up");
  clickCell(*b.grid(), thumbs.key, Qt::RightButton);
  QDialog* chooser = openDialog(&b, "emojiOptionsDialog");
  ASSERT_TRUE(chooser);
  auto* options = chooser->findChild<ToneOptionsView*>();
  ASSERT_EQ(options->options().size(), 6) << "the base and five tones";
  // With no choice stored, the mark stands on the base entry.
  EXPECT_EQ(options->markedKey(), thumbs.key);
  EXPECT_EQ(chooser->focusWidget(), chooser->findChild<QPushButton*>(QStringLiteral("emojiOptionsSend")));
  // Picking medium-light inserts it and remembers it; the cell then shows and inserts that tone.
  QTest::mouseClick(options, Qt::LeftButton, {}, options->optionRect(2).center().toPoint());
  EXPECT_EQ(emoji_, QStringList{named("thumbs up: medium-light skin tone").emoji()});
  EXPECT_EQ(EmojiTonePrefs::preferred(thumbs).key, QStringLiteral("1f44d-1f3fc"));
  // The choice counts in memory at once, but its write ends later. The value is the full key of
  // the toned form, stored under the key of the base.
  ASSERT_TRUE(waitUntil([] {
    return await(PreferenceStore::instance().getString(QStringLiteral("emoji_tone_1f44d"))) == u"1f44d-1f3fc";
  }));
  // The old dialog must be gone before the grid is used again; otherwise a later openDialog()
  // could return it instead of the new one.
  ASSERT_TRUE(waitUntil([&] { return !openDialog(&b, "emojiOptionsDialog"); }));
  // The cell is still found by the base key, even though it now inserts the toned form.
  clickCell(*b.grid(), thumbs.key);
  EXPECT_EQ(emoji_.last(), named("thumbs up: medium-light skin tone").emoji());
  EXPECT_EQ(EmojiBrowser::tooltipFor(thumbs), QStringLiteral("thumbs up: medium-light skin tone - right-click for skin tones"));

  // A later chooser marks that tone, and "Send as sticker" sends it without changing the choice.
  clickCell(*b.grid(), thumbs.key, Qt::RightButton);
  chooser = openDialog(&b, "emojiOptionsDialog");
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->findChild<ToneOptionsView*>()->markedKey(), QStringLiteral("1f44d-1f3fc"));
  QTest::keyClick(chooser->findChild<QPushButton*>(QStringLiteral("emojiOptionsSend")), Qt::Key_Return);
  EXPECT_EQ(stickers_, QStringList{"1f44d-1f3fc"});
  ASSERT_TRUE(waitUntil([&] { return !openDialog(&b, "emojiOptionsDialog"); }));

  // Picking the untoned option brings the base back.
  clickCell(*b.grid(), thumbs.key, Qt::RightButton);
  chooser = openDialog(&b, "emojiOptionsDialog");
  ASSERT_TRUE(chooser);
  options = chooser->findChild<ToneOptionsView*>();
  QTest::mouseClick(options, Qt::LeftButton, {}, options->optionRect(0).center().toPoint());
  // Comparing addresses shows that the base entry itself comes back, not a toned one.
  EXPECT_EQ(&EmojiTonePrefs::preferred(thumbs), &thumbs);
  EXPECT_EQ(emoji_.last(), thumbs.emoji());
  // Cancel changes nothing.
  ASSERT_TRUE(waitUntil([&] { return !openDialog(&b, "emojiOptionsDialog"); }));
  clickCell(*b.grid(), thumbs.key, Qt::RightButton);
  chooser = openDialog(&b, "emojiOptionsDialog");
  ASSERT_TRUE(chooser);
  // Earlier steps have already filled the logs, so Cancel is judged by their sizes: emoji_ must
  // not grow, and stickers_ keeps the one entry sent above.
  const int inserted = int(emoji_.size());
  QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("emojiOptionsCancel")), Qt::LeftButton);
  EXPECT_EQ(emoji_.size(), inserted);
  EXPECT_EQ(stickers_.size(), 1);
}

TEST_F(EmojiBrowserTest, ALongPressOpensTheMoreOptionsAndIsNoClick) {
  EmojiBrowser& b = open();
  EmojiGridView& grid = *b.grid();
  const QPoint at = grid.cellRect(indexOf(grid, QStringLiteral("1f600"))).center().toPoint();
  QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, at);
  // The button is still down here, so the sticker must come from the press alone. This emoji has
  // no tones, so no chooser opens in between.
  ASSERT_TRUE(waitUntil([&] { return !stickers_.isEmpty(); }));
  // The release ends the same gesture and must not insert the emoji as well.
  QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(stickers_, QStringList{"1f600"});
  EXPECT_TRUE(emoji_.isEmpty());
}

TEST_F(EmojiBrowserTest, TheGridPaintsOnlyTheCellsOnScreen) {
  EmojiBrowser& b = open();
  QTest::mouseClick(tabButton(1), Qt::LeftButton);
  EmojiGridView& grid = *b.grid();
  // At most 64 px per column: 640 px hold ten columns of about 58 px.
  EXPECT_EQ(grid.columns(), 10);
  EXPECT_LE(grid.cellSide(), EmojiGridView::kMaxCell);
  // repaint() paints before it returns, so lastPaintedCells() speaks of this paint.
  grid.viewport()->repaint();
  // The extra row allows for rows cut at both edges. A view 3.2 rows high, scrolled down by 0.9 of
  // a row, spans 0.9 to 4.1 and touches five rows: ceil(3.2) + 1.
  const int rowsOnScreen = int(std::ceil(grid.viewport()->height() / (grid.cellSide() + EmojiGridView::kGap))) + 1;
  EXPECT_GT(grid.lastPaintedCells(), 0);
  EXPECT_LE(grid.lastPaintedCells(), rowsOnScreen * grid.columns());
  grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
  grid.viewport()->repaint();
  EXPECT_LE(grid.lastPaintedCells(), rowsOnScreen * grid.columns());
  // Going from index to rectangle and back must agree at the far end of the list, with the view
  // scrolled to the bottom.
  EXPECT_EQ(grid.indexAt(grid.cellRect(387).center()), 387) << "the last entry is reachable";
}

TEST_F(EmojiBrowserTest, ThePickerYieldsTheChosenEmojiOrNone) {
  QWidget host;
  host.resize(700, 600);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  {
    auto picking = pickEmoji(&host);
    QDialog* picker = nullptr;
    // The dialog is looked for until it appears, and the lambda keeps the pointer it found.
    ASSERT_TRUE(waitUntil([&] { return (picker = openEmojiPicker(&host)) != nullptr; }));
    EXPECT_EQ(picker->size(), QSize(380, 400));
    auto* grid = picker->findChild<EmojiGridView*>();
    ASSERT_TRUE(waitUntil([&] { return picker->findChild<EmojiBrowser*>()->storesLoaded(); }));
    clickCell(*grid, QStringLiteral("1f602"));
    // Awaiting the pick gives the emoji itself, not the catalogue key that was clicked.
    EXPECT_EQ(await(std::move(picking)), std::optional<QString>(QStringLiteral("😂")));
  }
  {
    auto picking = pickEmoji(&host);
    QDialog* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (picker = openEmojiPicker(&host)) != nullptr; }));
    // Skin tones are the panel's: a right-click on a toned emoji opens the chooser, without "Send as sticker".
    auto* browser = picker->findChild<EmojiBrowser*>();
    // The search finds the emoji whichever tab this picker opened on.
    browser->searchField()->setText(QStringLiteral("thumbs up"));
    clickCell(*browser->grid(), named("thumbs up").key, Qt::RightButton);
    QDialog* chooser = openDialog(browser, "emojiOptionsDialog");
    ASSERT_TRUE(chooser);
    EXPECT_FALSE(chooser->findChild<QPushButton*>(QStringLiteral("emojiOptionsSend")));
    QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("emojiOptionsCancel")), Qt::LeftButton);
    // The chooser has to close first, so that Escape is tested on the picker alone.
    ASSERT_TRUE(waitUntil([&] { return !openDialog(browser, "emojiOptionsDialog"); }));
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_EQ(await(std::move(picking)), std::nullopt);
  }
  // The most-used list of the run also serves the picker.
  auto picking = pickEmoji(&host);
  QDialog* picker = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (picker = openEmojiPicker(&host)) != nullptr; }));
  EXPECT_EQ(picker->findChild<EmojiBrowser*>()->tab(), EmojiBrowser::kMostUsed);
  picker->reject();
  // Closing by reject() gives the same empty result as Escape. Awaiting it also ends the pick
  // before `host` is destroyed.
  EXPECT_EQ(await(std::move(picking)), std::nullopt);
}

}  // namespace
}  // namespace bw::test
