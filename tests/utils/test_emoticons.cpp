/*
 * Checks the two ways emoticons become emoji: EmoticonInputFormatter while a text is typed, and
 * convertEmoticons over a whole text. The typing cases replay single keystrokes, feeding each
 * result into the next edit, and compare both text and caret. The rules differ on purpose between
 * the two: a full stop after ":)" leaves it alone while typing, yet convertEmoticons accepts it.
 */
#include "app/utils/emoticons.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// Each emoji here takes two UTF-16 units, a surrogate pair or, for the heart, a sign and its
// variation selector. One emoji and a space therefore put the caret at 3.
const QString kSmile = QString::fromUcs4(U"\U0001F642");
const QString kDevil = QString::fromUcs4(U"\U0001F608");
const QString kCool = QString::fromUcs4(U"\U0001F60E");
const QString kTongue = QString::fromUcs4(U"\U0001F61B");
const QString kBig = QString::fromUcs4(U"\U0001F603");
const QString kHeart = QString::fromUcs4(U"\u2764\uFE0F");

// Types `typed` one character at a time into `start` with the caret at `caret` (-1: the end).
TextEditingValue type(const QString& start, const QString& typed, int caret = -1) {
  EmoticonInputFormatter f;
  TextEditingValue v{start, caret < 0 ? int(start.size()) : caret, caret < 0 ? int(start.size()) : caret};
  for (QChar c : typed) {
    TextEditingValue next = v;
    next.text.insert(v.selectionEnd, c);
    next.selectionStart = next.selectionEnd = v.selectionEnd + 1;
    // The formatter's answer is the old value of the next keystroke, so a caret or text it changed
    // carries on.
    v = f.formatEditUpdate(v, next);
  }
  return v;
}

TEST(Emoticons, ConvertWhileTyping) {
  struct Case {
    QString start;
    QString typed;
    QString text;
    int caret;
  };
  // A space or line feed sets off the conversion; a tab or full stop does not. A letter right
  // before blocks it, and "x3:) " keeps even its inner ":)" because the 3 stands before it. For "a
  // :) " the caret is 2 + 2 + 1 = 5.
  const Case cases[] = {
      {QString(), u":) "_qs, kSmile + u" "_qs, 3},
      {QString(), u":)\n"_qs, kSmile + u"\n"_qs, 3},
      {u"a"_qs, u":) "_qs, u"a:) "_qs, 4},
      {u"a "_qs, u":) "_qs, u"a "_qs + kSmile + u" "_qs, 5},
      {u"("_qs, u":) "_qs, u"("_qs + kSmile + u" "_qs, 4},
      {u"x\n"_qs, u":) "_qs, u"x\n"_qs + kSmile + u" "_qs, 5},
      {QString(), u":-P "_qs, kTongue + u" "_qs, 3},
      {QString(), u":-p "_qs, kTongue + u" "_qs, 3},
      {QString(), u":-D "_qs, kBig + u" "_qs, 3},
      {QString(), u":-d "_qs, u":-d "_qs, 4},
      {u"x "_qs, u"3:) "_qs, u"x "_qs + kDevil + u" "_qs, 5},
      {u"x"_qs, u"3:) "_qs, u"x3:) "_qs, 5},
      {QString(), u"<3 "_qs, kHeart + u" "_qs, 3},
      {QString(), u":)\t"_qs, u":)\t"_qs, 3},
      {QString(), u":)."_qs, u":)."_qs, 3},
  };
  for (const Case& c : cases) {
    const TextEditingValue v = type(c.start, c.typed);
    EXPECT_EQ(v.text, c.text) << (c.start + c.typed).toStdString();
    EXPECT_EQ(v.selectionStart, c.caret) << (c.start + c.typed).toStdString();
    EXPECT_EQ(v.selectionEnd, c.caret);
  }
}

TEST(Emoticons, OnlyTheTextBeforeTheCaretCounts) {
  // The caret right after ":)" in the middle of a text.
  TextEditingValue v = type(u"a :) b"_qs, u" "_qs, 4);
  // The typed space joins the one already there, hence two spaces before the b.
  EXPECT_EQ(v.text, u"a "_qs + kSmile + u"  b"_qs);
  EXPECT_EQ(v.selectionEnd, 5);
  v = type(u"a :) b"_qs, u" "_qs);
  EXPECT_EQ(v.text, u"a :) b "_qs);

  // A paste of an emoticon with a space, a deletion and a range are no single typed character.
  EmoticonInputFormatter f;
  const TextEditingValue pasted{u":) "_qs, 3, 3};
  EXPECT_EQ(f.formatEditUpdate({QString(), 0, 0}, pasted), pasted);
  // The text grows by one character here, but the selection from 4 to 5 is not a caret, so nothing
  // converts.
  const TextEditingValue range{u"x :) "_qs, 4, 5};
  EXPECT_EQ(f.formatEditUpdate({u"x :)"_qs, 4, 4}, range), range);
}

TEST(Emoticons, ConvertOnSend) {
  struct Case {
    QString text;
    QString want;
  };
  // Punctuation may stand on either side here, and a no-break space counts as a break before an
  // emoticon. In ":):)" the second one follows the first directly and stays as typed.
  const Case cases[] = {
      {u"(B)"_qs, u"("_qs + kCool},
      {u":)."_qs, kSmile + u"."_qs},
      {u":) :)"_qs, kSmile + u" "_qs + kSmile},
      {u":):)"_qs, kSmile + u":)"_qs},
      {u":)a"_qs, u":)a"_qs},
      {u"see https://example.org"_qs, u"see https://example.org"_qs},
      {u"a\u00A0:)"_qs, u"a\u00A0"_qs + kSmile},
      {u"3:) and :-("_qs, kDevil + u" and "_qs + QString::fromUcs4(U"\U0001F61E")},
      {u"'<3'"_qs, u"'"_qs + kHeart + u"'"_qs},
  };
  for (const Case& c : cases) EXPECT_EQ(convertEmoticons(c.text), c.want) << c.text.toStdString();
}

}  // namespace
}  // namespace bw
