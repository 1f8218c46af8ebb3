/*
 * Finds text emoticons with two regular expressions built from one table and swaps them for emoji.
 * Both demand the start of the text, white space or an opening mark before the emoticon. The
 * typing path looks only at the text that ends just before the character typed; the sending path
 * scans the whole text and also checks what follows. Each expression is compiled once, on first
 * use.
 */
#include "app/utils/emoticons.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace bw {
namespace {

struct Emoticon {
  const char* text;
  const char16_t* emoji;
};

// In table order; no emoticon begins another one.
constexpr Emoticon kEmoticons[] = {
    {"3:)", u"\U0001F608"}, {":-)", u"\U0001F642"}, {":)", u"\U0001F642"},  {";-)", u"\U0001F609"},
    {";)", u"\U0001F609"},  {":-D", u"\U0001F603"}, {":D", u"\U0001F603"},  {":-P", u"\U0001F61B"},
    {":P", u"\U0001F61B"},  {":-p", u"\U0001F61B"}, {":p", u"\U0001F61B"},  {":-*", u"\U0001F618"},
    {":*", u"\U0001F618"},  {":-(", u"\U0001F61E"}, {":(", u"\U0001F61E"},  {":-O", u"\U0001F62E"},
    {":O", u"\U0001F62E"},  {":-o", u"\U0001F62E"}, {":o", u"\U0001F62E"},  {":-/", u"\U0001F615"},
    {":/", u"\U0001F615"},  {":-|", u"\U0001F610"}, {":|", u"\U0001F610"},  {"B-)", u"\U0001F60E"},
    {"B)", u"\U0001F60E"},  {"<3", u"\u2764\uFE0F"},
};

QString emojiFor(const QString& emoticon) {
  for (const Emoticon& e : kEmoticons) {
    if (emoticon == QLatin1String(e.text)) return QString::fromUtf16(e.emoji);
  }
  return emoticon;
}

// Longest first, equal lengths in table order, each matched literally; group 1 is the emoticon.
QString alternatives() {
  std::vector<QLatin1String> list;
  for (const Emoticon& e : kEmoticons) list.emplace_back(e.text);
  std::stable_sort(list.begin(), list.end(), [](QLatin1String a, QLatin1String b) { return a.size() > b.size(); });
  QStringList escaped;
  for (QLatin1String e : list) escaped.append(QRegularExpression::escape(e));
  return u'(' + escaped.join(u'|') + u')';
}

// \s with Unicode properties matches every white-space character, not only ASCII ones.
constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;
const QString kBefore = QStringLiteral(R"((?<=\A|[\s(\[{"']))");

const QRegularExpression& atEnd() {
  // \z is the very end of the text, whereas $ would also match before a final line break.
  static const QRegularExpression re(kBefore + alternatives() + QStringLiteral(R"(\z)"), kOptions);
  return re;
}

const QRegularExpression& pattern() {
  // In ":):)" the first emoticon converts, since a colon may follow it, but the second stays: a
  // closing bracket is not allowed before one.
  static const QRegularExpression re(kBefore + alternatives() + QStringLiteral(R"((?=\z|[\s.,!?;:)\]}"']))"),
                                     kOptions);
  return re;
}

}  // namespace

TextEditingValue EmoticonInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                          const TextEditingValue& newValue) const {
  const int caret = newValue.selectionEnd;
  if (newValue.selectionStart != caret) return newValue;
  if (caret <= 0 || caret > newValue.text.size()) return newValue;
  // Only an edit that makes the text one unit longer is considered, so deletions and longer pastes
  // pass through unchanged.
  if (newValue.text.size() != oldValue.text.size() + 1) return newValue;
  const QChar typed = newValue.text.at(caret - 1);
  if (typed != u' ' && typed != u'\n') return newValue;
  const QString before = newValue.text.left(caret - 1);
  const QRegularExpressionMatch match = atEnd().match(before);
  if (!match.hasMatch()) return newValue;
  const QString emoji = emojiFor(match.captured(1));
  const int start = int(match.capturedStart(1));
  TextEditingValue out;
  // The tail starts at the typed character, so that is kept. For "hi :)" plus a space, start is 3
  // and the emoji takes two UTF-16 units, which puts the caret at 3 + 2 + 1 = 6, after the space.
  out.text = before.left(start) + emoji + newValue.text.mid(caret - 1);
  out.selectionStart = out.selectionEnd = start + int(emoji.size()) + 1;
  return out;
}

QString convertEmoticons(const QString& text) {
  QString out;
  qsizetype last = 0;
  auto it = pattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    // Copies the untouched stretch between the previous emoticon and this one.
    out += QStringView(text).mid(last, m.capturedStart(1) - last);
    out += emojiFor(m.captured(1));
    last = m.capturedEnd(1);
  }
  // Zero means nothing matched, since an emoticon found at the very start would already end at 2
  // or later.
  if (last == 0) return text;
  out += QStringView(text).mid(last);
  return out;
}

}  // namespace bw
