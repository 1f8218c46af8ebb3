#include "app/utils/text_formatting.h"

#include "app/utils/twemoji_text.h"

#include <optional>
#include <vector>

namespace bw {

namespace {

bool isMarker(char16_t c) { return c == u'*' || c == u'_' || c == u'~'; }

// Letters and numbers of any script, one code unit at a time (a surrogate half is neither).
bool isWordChar(char16_t c) { return QChar(c).isLetterOrNumber(); }

bool isWhiteSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// The closer of the marker at `i` inside s[begin, end), or none. Only the stretch is looked at:
// its ends count as the text's ends.
std::optional<qsizetype> closing(const QChar* s, qsizetype begin, qsizetype end, qsizetype i) {
  const char16_t m = s[i].unicode();
  if (i > begin) {
    const char16_t before = s[i - 1].unicode();
    if (isWordChar(before) || before == m) return std::nullopt;
  }
  if (i + 1 >= end) return std::nullopt;
  const char16_t after = s[i + 1].unicode();
  if (isWhiteSpace(after) || after == m) return std::nullopt;
  for (qsizetype j = i + 2; j < end; ++j) {
    const char16_t c = s[j].unicode();
    if (c == u'\n') return std::nullopt;
    if (c != m || isWhiteSpace(s[j - 1].unicode())) continue;
    if (j + 1 == end) return j;
    const char16_t next = s[j + 1].unicode();
    if (!isWordChar(next) && next != m) return j;
  }
  return std::nullopt;
}

// One stretch being walked: the text between an opener and its closer, with the styles in force.
struct Frame {
  qsizetype begin;
  qsizetype pos;
  qsizetype end;
  bool bold, italic, strike;
  QString buffer;
};

}  // namespace

// The walk nests once per paired marker (at most three deep: a marker cannot pair inside its own kind),
// kept as frames on a vector rather than as calls.
QList<FormatRun> parseFormatting(const QString& text) {
  QList<FormatRun> runs;
  const QChar* s = text.constData();
  std::vector<Frame> stack;
  stack.push_back({0, 0, text.size(), false, false, false, {}});
  auto flush = [&runs](Frame& f) {
    if (f.buffer.isEmpty()) return;
    runs.append({f.buffer, f.bold, f.italic, f.strike});
    f.buffer.clear();
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.pos >= f.end) {
      flush(f);
      stack.pop_back();
      continue;
    }
    const qsizetype i = f.pos;
    const char16_t c = s[i].unicode();
    const std::optional<qsizetype> k = isMarker(c) ? closing(s, f.begin, f.end, i) : std::nullopt;
    if (!k) {
      f.buffer.append(s[i]);
      ++f.pos;
      continue;
    }
    flush(f);
    f.pos = *k + 1;
    Frame inner{i + 1, i + 1, *k, f.bold || c == u'*', f.italic || c == u'_', f.strike || c == u'~', {}};
    stack.push_back(std::move(inner));  // invalidates f
  }
  return runs;
}

QString stripFormatting(const QString& text) {
  bool hasMarker = false;
  for (const QChar c : text) {
    if (isMarker(c.unicode())) {
      hasMarker = true;
      break;
    }
  }
  if (!hasMarker) return text;
  QString out;
  out.reserve(text.size());
  for (const FormatRun& run : parseFormatting(text)) out += run.text;
  return out;
}

TextStyle _styled(const TextStyle& base, const FormatRun& run) {
  TextStyle out = base;
  if (run.bold) out.fontWeight = 800;
  if (run.italic) out.italic = true;
  if (run.strike) out.lineThrough = true;
  return out;
}

QList<InlineSpan> formattedTwemojiSpans(const QString& text, const std::optional<TextStyle>& style) {
  const TextStyle base = style.value_or(TextStyle{});
  QList<InlineSpan> spans;
  for (const FormatRun& run : parseFormatting(text)) spans.append(twemojiSpans(run.text, _styled(base, run)));
  return spans;
}

}  // namespace bw
