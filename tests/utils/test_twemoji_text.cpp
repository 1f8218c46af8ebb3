/*
 * Checks how text is cut into emoji and plain runs, how a message of nothing but emoji is counted,
 * how runs turn into inline spans with image sizes, and how an emoji goes into a text controller.
 * Inputs are mostly built from code points through cps(), which keeps joiners (U+200D) and
 * variation selectors (U+FE0F) visible in the source. The splitting tests flatten the runs with
 * describe() and compare a single string.
 */
#include "app/utils/twemoji_text.h"

#include <gtest/gtest.h>

#include "app/data/stickers.h"
#include "app/utils/text_controller.h"
#include "app/utils/text_formatting.h"

namespace bw {
namespace {

// Code points above U+FFFF become two UTF-16 units, which is why one emoji moves the selection
// offsets below by 2.
QString cps(std::initializer_list<char32_t> list) { return QString::fromUcs4(list.begin(), qsizetype(list.size())); }

// Runs written as "text" for plain and "<key>" for emoji, for readable failures.
std::string describe(const QList<EmojiRun>& runs) {
  std::string out;
  for (const EmojiRun& r : runs) {
    // A run with a sticker is an emoji. The "+fe0f" shows that the matched text ended in a
    // variation selector, so a thumbs-up followed by one reads <1f44d+fe0f>.
    if (r.sticker) {
      out += "<" + r.sticker->key.toStdString() + (r.text.endsWith(QChar(0xFE0F)) ? "+fe0f" : "") + ">";
    } else {
      out += "[" + r.text.toStdString() + "]";
    }
  }
  return out;
}

TEST(SplitEmoji, SplitsByLongestMatch) {
  const char32_t zwj = 0x200D, vs = 0xFE0F;
  struct Case {
    QString text;
    const char* runs;
  };
  // U+263A alone stays text and needs the selector to become an emoji. A key may hold a selector
  // that the text leaves out, as with the flag and rainbow. Of three regional indicators the first
  // two make a flag and the third is left as text. Digits, # and * are text until U+20E3 follows.
  const Case cases[] = {
      {QString(), ""},
      {u"plain text"_qs, "[plain text]"},
      {cps({'a', 0x263A, 'b'}), "[a\u263Ab]"},
      {cps({'a', 0x263A, vs, 'b'}), "[a]<263a+fe0f>[b]"},
      {cps({0x1F44D, 0x1F3FB}), "<1f44d-1f3fb>"},
      {cps({0x1F44D, vs}), "<1f44d+fe0f>"},
      {cps({0x1F3F3, vs, zwj, 0x1F308}), "<1f3f3-fe0f-200d-1f308>"},
      {cps({0x1F3F3, zwj, 0x1F308}), "<1f3f3-fe0f-200d-1f308>"},
      {cps({0x1F1F7, 0x1F1F8}), "<1f1f7-1f1f8>"},
      {cps({0x1F1F7, 0x1F1F8, 0x1F1FA}), "<1f1f7-1f1f8>[\U0001F1FA]"},
      {u"123#*"_qs, "[123#*]"},
      {cps({'1', 0x20E3}), "<31-20e3>"},
      {cps({'#', vs, 0x20E3}), "<23-20e3>"},
      {cps({0x1F441, vs, zwj, 0x1F5E8, vs}), "<1f441+fe0f>[\u200D]<1f5e8+fe0f>"},
      {cps({0x1F441, zwj, 0x1F5E8}), "<1f441-200d-1f5e8>"},
      {cps({0x2764, zwj, 0x1F525}), "<2764-fe0f-200d-1f525>"},
      {cps({0x1F3F4, 0xE0067, 0xE0062, 0xE0077, 0xE006C, 0xE0073, 0xE007F}),
       "<1f3f4-e0067-e0062-e0077-e006c-e0073-e007f>"},
      // man, woman, girl, boy with a second boy that no entry has: the family falls apart.
      {cps({0x1F468, zwj, 0x1F469, zwj, 0x1F467, zwj, 0x1F466, zwj, 0x1F466}),
       "<1f468-200d-1f469-200d-1f467-200d-1f466>[\u200D]<1f466>"},
      {u"hi "_qs + cps({0x1F600, 0x1F600}) + u" there"_qs, "[hi ]<1f600><1f600>[ there]"},
  };
  for (const Case& c : cases) {
    const QList<EmojiRun> runs = splitEmoji(c.text);
    EXPECT_EQ(describe(runs), c.runs) << c.text.toStdString();
    QString joined;
    for (const EmojiRun& r : runs) joined += r.text;
    // Whatever the split, the run texts put together must give back the input, selectors and
    // joiners included.
    EXPECT_EQ(joined, c.text);
  }
}

TEST(SplitEmoji, KeepsUnpairedSurrogatesAsText) {
  // The units are D83D, D83D DE00, DE00, x. The first high surrogate must not take the start of
  // the valid pair after it, and the stray low one shares a text run with the "x".
  const QString text = QString(QChar(0xD83D)) + cps({0x1F600}) + QChar(0xDE00) + u"x"_qs;
  const QList<EmojiRun> runs = splitEmoji(text);
  EXPECT_EQ(describe(runs), std::string("[") + QString(QChar(0xD83D)).toStdString() + "]<1f600>[" +
                                QString(QChar(0xDE00)).toStdString() + "x]");
}

TEST(OnlyEmojiCount, CountsOneToThreeEmojiAmongWhiteSpace) {
  struct Case {
    QString text;
    std::optional<int> count;
  };
  const QString g = cps({0x1F600});
  // Spaces, line breaks and U+FEFF neither count nor disqualify. A family joined by U+200D is one
  // emoji, a fourth emoji gives no count, and U+263A without its selector is text and so gives
  // none either.
  const Case cases[] = {
      {QString(), std::nullopt},
      {u"   "_qs, std::nullopt},
      {u" "_qs + g + u" "_qs, 1},
      {g + u" "_qs + g + u"\n"_qs + g, 3},
      {g + QChar(0xFEFF) + g, 2},
      {g + g + g + g, std::nullopt},
      {g + u"!"_qs, std::nullopt},
      {cps({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), 1},
      {cps({0x263A}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(onlyEmojiCount(c.text), c.count) << c.text.toStdString();
}

TEST(TwemojiSpans, SizesImagesFromTheFontSize) {
  const QString text = u"a"_qs + cps({0x1F600}) + u"b"_qs;
  const QList<InlineSpan> spans = twemojiSpans(text);
  ASSERT_EQ(spans.size(), 3);
  EXPECT_EQ(spans[0].kind, InlineSpan::Kind::Text);
  EXPECT_EQ(spans[1].kind, InlineSpan::Kind::Emoji);
  EXPECT_EQ(spans[1].sticker->key, u"1f600");
  EXPECT_EQ(spans[1].text, cps({0x1F600}));
  // The side is 1.25 times the font size: 16 gives 20 below, and 17.5 here answers to a size of
  // 14.
  EXPECT_DOUBLE_EQ(spans[1].side, 17.5);
  EXPECT_DOUBLE_EQ(spans[1].padding, 1);
  TextStyle sixteen;
  sixteen.fontSize = 16;
  EXPECT_DOUBLE_EQ(twemojiSpans(text, sixteen)[1].side, 20);
  EXPECT_EQ(twemojiSpans(text, sixteen)[0].style, sixteen);
}

TEST(TwemojiSpans, WithTwemojiExpandsOnlyPlainSpans) {
  InlineSpan plain;
  plain.text = u"x "_qs + cps({0x1F600});
  InlineSpan link = plain;
  link.link = u"https://example.org"_qs;
  InlineSpan parent;
  parent.children = {plain};
  // The plain span becomes two, "x " and the emoji, while the link and the parent stay whole: 2 +
  // 1 + 1 = 4. The parent's child is left unexpanded as well.
  const QList<InlineSpan> out = withTwemoji({plain, link, parent});
  ASSERT_EQ(out.size(), 4);
  EXPECT_EQ(out[0].text, u"x ");
  EXPECT_EQ(out[1].kind, InlineSpan::Kind::Emoji);
  EXPECT_EQ(out[2].link, link.link);
  EXPECT_EQ(out[2].text, link.text);
  EXPECT_EQ(out[3].children.size(), 1);
}

TEST(TwemojiSpans, FormattedRunsCarryTheirStyleToEmoji) {
  TextStyle base;
  base.fontSize = 16;
  base.fontWeight = 600;
  base.underline = true;
  const QString g = cps({0x1F600});
  const QList<InlineSpan> spans = formattedTwemojiSpans(u"*a"_qs + g + u"* _i_ ~s~"_qs, base);
  // bold "a", bold emoji, plain " ", italic "i", plain " ", struck "s"
  ASSERT_EQ(spans.size(), 6);
  // Bold raises the base weight of 600 to 800. Italic leaves it at 600, and the struck run keeps
  // the underline of the base.
  EXPECT_EQ(spans[0].style.fontWeight, 800);
  EXPECT_EQ(spans[1].kind, InlineSpan::Kind::Emoji);
  EXPECT_EQ(spans[1].style.fontWeight, 800);
  EXPECT_DOUBLE_EQ(spans[1].side, 20);
  EXPECT_EQ(spans[2].style, base);
  EXPECT_EQ(spans[3].style.fontWeight, 600);
  EXPECT_EQ(spans[3].style.italic, true);
  EXPECT_EQ(spans[5].style.lineThrough, true);
  EXPECT_EQ(spans[5].style.underline, true);
}

TEST(InsertEmoji, ReplacesTheSelectionOrAppends) {
  const QString g = cps({0x1F600});
  TextController c;
  int notified = 0;
  QObject::connect(&c, &TextController::changed, [&] { ++notified; });
  c.setValue(u"abcdef"_qs, 3, 3);
  // Setting the value may itself notify, so the count starts again here and covers the insertion
  // alone.
  notified = 0;
  insertEmoji(c, g);
  EXPECT_EQ(c.text(), u"abc"_qs + g + u"def"_qs);
  // The caret stands after the emoji: 3 + 2 units = 5.
  EXPECT_EQ(c.selectionStart(), 5);
  EXPECT_EQ(c.selectionEnd(), 5);
  EXPECT_EQ(notified, 1);

  c.setValue(u"abcdef"_qs, 1, 4);
  insertEmoji(c, g);
  EXPECT_EQ(c.text(), u"a"_qs + g + u"ef"_qs);
  // The selected "bcd" is replaced from offset 1, so the caret lands at 1 + 2 = 3.
  EXPECT_EQ(c.selectionEnd(), 3);

  // -1 stands for no selection; the emoji is then appended and the caret goes to 6 + 2 = 8.
  c.setValue(u"abcdef"_qs, -1, -1);
  insertEmoji(c, g);
  EXPECT_EQ(c.text(), u"abcdef"_qs + g);
  EXPECT_EQ(c.selectionStart(), 8);
}

}  // namespace
}  // namespace bw
