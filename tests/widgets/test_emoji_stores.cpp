// The skin-tone choices and the use counts behind "Most used", against a real preference file.
#include "tests/widgets/emoji_panel_fixture.h"

namespace bw::test {
namespace {

// Checks the two stores behind the emoji panel without any widget: first the parsing of one stored
// use, then ranking, the limits and loading of the uses, then the remembered skin tones. Changes
// take effect in memory at once and reach the preference file later, so the tests poll the file
// before they compare it or call restart(). After restart() a store knows nothing until its load()
// has been awaited.
TEST(FrequentEmojiEntry, OnlyAKeyAndTwoNumbersAreRead) {
  struct Case {
    const char* text;
    bool read;
    qint64 count, lastUse;
  };
  for (const Case& c : std::vector<Case>{
           {"1f600|3|1700000000000", true, 3, 1700000000000},
           {"1f44d-1f3fc|1|5", true, 1, 5},
           {"1f600|x|5", false, 0, 0},
           {"1f600|3", false, 0, 0},
           {"1f600|3|5|7", false, 0, 0},
           {"1f600|3|", false, 0, 0},
       }) {
    const auto parsed = FrequentEmoji::parseEntry(QString::fromLatin1(c.text));
    ASSERT_EQ(parsed.has_value(), c.read) << c.text;
    // For a text that must be refused, the empty result is the whole check; its numbers in the
    // table are fillers.
    if (!parsed) continue;
    EXPECT_EQ(parsed->second.count, c.count) << c.text;
    EXPECT_EQ(parsed->second.lastUse, c.lastUse) << c.text;
  }
}

TEST_F(EmojiPanelTest, UsesRankByCountThenByTheLatestUseAndAreStoredInMapOrder) {
  await(FrequentEmoji::load());
  FrequentEmoji::use(entry("1f600"));  // t0
  clock += 10;
  FrequentEmoji::use(entry("1f44d"));  // t0+10
  clock += 10;
  FrequentEmoji::use(entry("2764"));   // t0+20
  clock += 10;
  FrequentEmoji::use(entry("1f600"));  // count 2
  // 1f600 leads with two uses. The other two have one each, and 2764 was used later.
  EXPECT_EQ(FrequentEmoji::_ranked(), (QStringList{"1f600", "2764", "1f44d"}));
  EXPECT_EQ(keysOf(FrequentEmoji::items()), (QStringList{"1f600", "2764", "1f44d"}));
  // The whole map in insertion order, each "key|count|last use".
  ASSERT_TRUE(waitUntil([] { return storedFrequent().size() == 3; }));
  // A repeated use changes the entry where it stands: 1f600 stays first, with count 2 and the time
  // of its last use, t0+30.
  EXPECT_EQ(storedFrequent(), (QStringList{"1f600|2|1700000000030", "1f44d|1|1700000000010", "2764|1|1700000000020"}));
}

TEST_F(EmojiPanelTest, TheSixtyFirstEmojiDropsTheLowestRankedAndStaysItself) {
  await(FrequentEmoji::load());
  const auto& smileys = twemojiCategories()[0].entries;
  for (int i = 0; i < 60; ++i) {
    clock += 1;
    FrequentEmoji::use(smileys[i]);
    // Entries 1 to 59 get a second use at the same clock value, which leaves entry 0 alone with
    // one.
    if (i >= 1) FrequentEmoji::use(smileys[i]);  // all but the first have two uses
  }
  clock += 1;
  // Entries 0 and 60 now both have one use. The older use ranks lower, so entry 0 has to go.
  FrequentEmoji::use(smileys[60]);
  const QStringList ranked = FrequentEmoji::_ranked();
  EXPECT_EQ(ranked.size(), 60);
  EXPECT_TRUE(ranked.contains(smileys[60].key)) << "the key just used stays though its count is 1";
  EXPECT_FALSE(ranked.contains(smileys[0].key)) << "the lowest ranked went";
  // Only 36 are shown, best first.
  const auto items = FrequentEmoji::items();
  ASSERT_EQ(items.size(), 36);
  // Entries 1 to 59 tie at two uses, and 59 was used last.
  EXPECT_EQ(items.front()->key, smileys[59].key);
}

TEST_F(EmojiPanelTest, StoredUsesOfAnyOtherShapeAreSkippedAndAKeyMetTwiceKeepsItsFirstPlace) {
  // Three entries fail to parse. 1f600 comes twice, and its later numbers replace the earlier
  // ones: the counts 9, 7 and 5 give the order below. Added up, it would have 9 uses and the later
  // time, and would come first.
  await(PreferenceStore::instance().setStringList(
      QStringLiteral("emoji_frequent"),
      {"1f600|2|100", "1f44d|x|100", "2764|1", "1f525|1|2|3", "nokey-in-catalogue|9|9", "1f44d|5|50", "1f600|7|300"}));
  restart();
  await(FrequentEmoji::load());
  EXPECT_EQ(FrequentEmoji::_ranked(), (QStringList{"nokey-in-catalogue", "1f600", "1f44d"}));
  // A key the catalogue does not know is cut from what shows.
  EXPECT_EQ(keysOf(FrequentEmoji::items()), (QStringList{"1f600", "1f44d"}));
  // Loaded once per run: a second load reads nothing again.
  await(PreferenceStore::instance().setStringList(QStringLiteral("emoji_frequent"), {}));
  await(FrequentEmoji::load());
  // The list in the file is empty by now, so three entries can only be those still in memory.
  EXPECT_EQ(FrequentEmoji::_ranked().size(), 3);
}

TEST_F(EmojiPanelTest, AToneChoiceOutlivesTheRunAndTheUntonedChoiceBringsTheBaseBack) {
  const StickerInfo& thumbs = named("thumbs up");
  const StickerInfo& medium = named("thumbs up: medium-light skin tone");
  await(EmojiTonePrefs::load());
  EXPECT_EQ(&EmojiTonePrefs::preferred(thumbs), &thumbs);
  EmojiTonePrefs::remember(thumbs, medium);
  EXPECT_EQ(EmojiTonePrefs::preferred(thumbs).key, QStringLiteral("1f44d-1f3fc")) << "at once, before the write";
  ASSERT_TRUE(waitUntil([] {
    return await(PreferenceStore::instance().getString(QStringLiteral("emoji_tone_1f44d"))) == u"1f44d-1f3fc";
  }));
  restart();
  EXPECT_EQ(&EmojiTonePrefs::preferred(thumbs), &thumbs) << "nothing before the load";
  await(EmojiTonePrefs::load());
  EXPECT_EQ(EmojiTonePrefs::preferred(thumbs).key, QStringLiteral("1f44d-1f3fc"));
  // Choosing the base itself is how a tone choice is taken back.
  EmojiTonePrefs::remember(thumbs, thumbs);
  EXPECT_EQ(&EmojiTonePrefs::preferred(thumbs), &thumbs);
  // A tone form itself, or an entry without tones, is its own preference.
  EXPECT_EQ(&EmojiTonePrefs::preferred(medium), &medium);
}

TEST_F(EmojiPanelTest, AToneValueOfAnotherTypeEndsTheLoadKeepingWhatWasRead) {
  PreferenceStore& prefs = PreferenceStore::instance();
  await(prefs.setString(QStringLiteral("emoji_tone_1f44d"), QStringLiteral("1f44d-1f3fd")));
  // A number where the load expects a string.
  await(prefs.setInt(QStringLiteral("emoji_tone_1f44b"), 4));
  await(prefs.setString(QStringLiteral("emoji_tone_1f44f"), QStringLiteral("1f44f-1f3fb")));
  restart();
  await(EmojiTonePrefs::load());
  EXPECT_EQ(EmojiTonePrefs::preferred(named("thumbs up")).key, QStringLiteral("1f44d-1f3fd"));
  // Its stored tone is well formed, but the load ended at the number before reaching it, so the
  // base remains.
  EXPECT_EQ(EmojiTonePrefs::preferred(named("clapping hands")).key, QStringLiteral("1f44f"));
}

}  // namespace
}  // namespace bw::test
