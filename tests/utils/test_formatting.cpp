/*
 * Checks how marker characters turn a text into styled runs, and how stripping them leaves the
 * bare text. Expected and parsed runs are both written out by describe and compared as strings, so
 * the split into runs has to match as well as the styles: neighbouring plain text must come back
 * as one run. The strip cases reuse several of the parsed texts.
 */
#include "app/utils/text_formatting.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

FormatRun plain(const char16_t* text) { return {QString::fromUtf16(text), false, false, false}; }
FormatRun bold(const char16_t* text) { return {QString::fromUtf16(text), true, false, false}; }
FormatRun styled(const char16_t* text, bool b, bool i, bool s) { return {QString::fromUtf16(text), b, i, s}; }

// Brackets show where a run starts and ends, so spaces at its edges are visible in a failure. For
// "*_x_*" the result is "[x]bi ".
std::string describe(const QList<FormatRun>& runs) {
  std::string out;
  for (const FormatRun& r : runs) {
    out += "[" + r.text.toStdString() + "]";
    if (r.bold) out += "b";
    if (r.italic) out += "i";
    if (r.strike) out += "s";
    out += " ";
  }
  return out;
}

struct Case {
  const char16_t* text;
  QList<FormatRun> runs;
};

TEST(Formatting, ParsesMarkupExamples) {
  // A marker opens only where no word character stands before it and no space follows it; closing
  // mirrors this. In "*ab*cd*" the middle star has a c after it, so the last star closes and the
  // run is "ab*cd". When two pairs overlap, as in "*a ~b* c~", the one opened first wins and the
  // tildes stay as text.
  const Case cases[] = {
      {u"*bold*", {bold(u"bold")}},
      {u"a *b* c", {plain(u"a "), bold(u"b"), plain(u" c")}},
      {u"2*3*4", {plain(u"2*3*4")}},
      {u"*a*b", {plain(u"*a*b")}},
      {u"*a*.", {bold(u"a"), plain(u".")}},
      {u"(*a*)", {plain(u"("), bold(u"a"), plain(u")")}},
      {u"snake_case_name", {plain(u"snake_case_name")}},
      {u"_a_b_", {styled(u"a_b", false, true, false)}},
      {u"* a*", {plain(u"* a*")}},
      {u"*a *", {plain(u"*a *")}},
      {u"**", {plain(u"**")}},
      {u"**a**", {plain(u"**a**")}},
      {u"~~a~~", {plain(u"~~a~~")}},
      {u"*a**", {bold(u"a*")}},
      {u"*ab*cd*", {bold(u"ab*cd")}},
      {u"*a\nb*", {plain(u"*a\nb*")}},
      {u"*a\rb*", {bold(u"a\rb")}},  // only a line feed ends a line
      {u"*_x_*", {styled(u"x", true, true, false)}},
      {u"_*x*_", {styled(u"x", true, true, false)}},
      {u"~*x*~", {styled(u"x", true, false, true)}},
      {u"*bold _both_ bold*", {bold(u"bold "), styled(u"both", true, true, false), bold(u" bold")}},
      {u"*a ~b* c~", {bold(u"a ~b"), plain(u" c~")}},
      {u"*a* *b*", {bold(u"a"), plain(u" "), bold(u"b")}},
      {u"*é*", {bold(u"é")}},
      {u"é*a*", {plain(u"é*a*")}},
      {u"*a*é", {plain(u"*a*é")}},
      {u"*1*", {bold(u"1")}},
      {u"²*a*", {plain(u"²*a*")}},  // a superscript digit is a number, so a word character
      {u"(*(*x*)*)", {plain(u"("), bold(u"(*x"), plain(u")*)")}},  // the same marker never nests
      {u"*", {plain(u"*")}},
      {u"", {}},
      {u"x\u00A0*a*", {plain(u"x\u00A0"), bold(u"a")}},
      {u"*\u00A0a*", {plain(u"*\u00A0a*")}},  // no-break space after the opener
      {u"*a\u3000*", {plain(u"*a\u3000*")}},  // ideographic space before the closer
      {u"\U0001F600*a*", {plain(u"\U0001F600"), bold(u"a")}},  // a surrogate half is no word character
      {u"*a*\n*b*", {bold(u"a"), plain(u"\n"), bold(u"b")}},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(describe(parseFormatting(text)), describe(c.runs)) << text.toStdString();
  }
}

TEST(Formatting, StripJoinsRunTexts) {
  // Only markers that took effect disappear: the unpaired tildes and the underscores inside a word
  // are still there afterwards.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"a *b* c", u"a b c"},
      {u"*bold _both_ bold*", u"bold both bold"},
      {u"*a ~b* c~", u"a ~b c~"},
      {u"snake_case_name", u"snake_case_name"},
      {u"line *one*\nline _two_", u"line one\nline two"},
      {u"", u""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(stripFormatting(QString::fromUtf16(text)), QString::fromUtf16(expected));
  }
}

TEST(Formatting, StripReturnsTheSameTextWithoutMarkers) {
  const QString text = QStringLiteral("no markers here, just text\nand a second line");
  const QString stripped = stripFormatting(text);
  // Comparing the data pointers, not the characters, proves that the result shares the buffer of
  // the input. Both strings are const, so reading them does not detach a copy.
  EXPECT_EQ(stripped.constData(), text.constData());
}

}  // namespace
}  // namespace bw
