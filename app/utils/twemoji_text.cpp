/*
 * Finds catalogue emoji in text and turns them into spans for drawing. splitEmoji walks a trie,
 * built once from the sticker catalogue, from each position; its runs feed both twemojiSpans and
 * onlyEmojiCount, and withTwemoji applies the same expansion to existing spans. The trie and the
 * runs point at catalogue entries rather than copying them, so those entries must stay in place.
 * insertEmoji stands apart and edits a field through its controller.
 */
#include "app/utils/twemoji_text.h"

#include <unordered_map>
#include <vector>

#include "app/data/stickers.h"
#include "app/utils/text_controller.h"

namespace bw {

TextStyle TextStyle::merged(const TextStyle& over) const {
  TextStyle out = *this;
  if (over.fontSize) out.fontSize = over.fontSize;
  if (over.fontWeight) out.fontWeight = over.fontWeight;
  if (over.italic) out.italic = over.italic;
  if (over.underline) out.underline = over.underline;
  if (over.lineThrough) out.lineThrough = over.lineThrough;
  if (over.color) out.color = over.color;
  return out;
}

namespace {

// The matching tree as one map from (node, code point) to child node: one lookup per code point.
class Trie {
 public:
  // Node 0 is the root, and _stickers has one slot per node, null where no emoji ends.
  Trie() : _stickers(1, nullptr) {
    for (const StickerCategory& category : twemojiCategories()) {
      for (const StickerInfo& e : category.entries) {
        const QList<char32_t> keyCps = _cps(e.key);
        if (!e.sequence.isEmpty()) insert(_cps(e.sequence), &e);
        // A key of one code point is left out when the entry has a sequence, so the entry is then
        // found by its sequence.
        if (e.sequence.isEmpty() || keyCps.size() >= 2) insert(keyCps, &e);
        // Joined emoji are also matched when the text omits the variation selectors.
        if (keyCps.contains(0x200D) && keyCps.contains(0xFE0F)) {
          QList<char32_t> bare = keyCps;
          bare.removeAll(char32_t(0xFE0F));
          insert(bare, &e);
        }
      }
    }
  }

  // The child of `node` along `cp`, or -1.
  int child(int node, char32_t cp) const {
    auto it = _children.find(edge(node, cp));
    return it == _children.end() ? -1 : it->second;
  }
  const StickerInfo* sticker(int node) const { return _stickers[size_t(node)]; }

 private:
  // A code point is at most 0x10FFFF and fits the low 21 bits, so edges cannot collide: node 1
  // with 0x41 gives 0x200041.
  static uint64_t edge(int node, char32_t cp) { return (uint64_t(uint32_t(node)) << 21) | cp; }

  void insert(const QList<char32_t>& cps, const StickerInfo* e) {
    int node = 0;
    for (char32_t cp : cps) {
      auto [it, added] = _children.try_emplace(edge(node, cp), int(_stickers.size()));
      if (added) _stickers.push_back(nullptr);
      node = it->second;
    }
    // The first entry inserted for a sequence keeps it; later duplicates are ignored.
    if (node != 0 && !_stickers[size_t(node)]) _stickers[size_t(node)] = e;
  }

  std::unordered_map<uint64_t, int> _children;
  std::vector<const StickerInfo*> _stickers;
};

const Trie& trie() {
  static const Trie t;
  return t;
}

// The code point at i and its length in code units; an unpaired surrogate stands for itself.
inline char32_t codePointAt(const QChar* s, qsizetype n, qsizetype i, int* units) {
  const char16_t c = s[i].unicode();
  if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
    *units = 2;
    return QChar::surrogateToUcs4(c, s[i + 1].unicode());
  }
  *units = 1;
  return c;
}

bool isSpaceForCount(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

}  // namespace

QList<EmojiRun> splitEmoji(const QString& text) {
  QList<EmojiRun> runs;
  const Trie& t = trie();
  const QChar* s = text.constData();
  const qsizetype n = text.size();
  qsizetype plainStart = 0;  // the plain buffer is text[plainStart, i)
  qsizetype i = 0;
  while (i < n) {
    int node = 0;
    qsizetype j = i;
    qsizetype matchEnd = -1;
    const StickerInfo* match = nullptr;
    // The walk goes on past a match, because a longer emoji may share its beginning; match and
    // matchEnd keep the last one completed when the walk breaks off.
    while (j < n) {
      int units = 1;
      const char32_t cp = codePointAt(s, n, j, &units);
      node = t.child(node, cp);
      if (node < 0) break;
      j += units;
      if (const StickerInfo* e = t.sticker(node)) {
        match = e;
        matchEnd = j;
      }
    }
    if (!match) {
      int units = 1;
      codePointAt(s, n, i, &units);
      // plainStart stays behind, so unmatched characters gather in one plain run; stepping by
      // whole code points never starts a match inside a surrogate pair.
      i += units;
      continue;
    }
    // A variation selector left after the match joins the emoji, since as a plain run it would
    // make onlyEmojiCount give up.
    if (matchEnd < n && s[matchEnd].unicode() == 0xFE0F) ++matchEnd;
    if (plainStart < i) runs.append({text.mid(plainStart, i - plainStart), nullptr});
    runs.append({text.mid(i, matchEnd - i), match});
    i = matchEnd;
    plainStart = i;
  }
  if (plainStart < n) runs.append({plainStart == 0 ? text : text.mid(plainStart), nullptr});
  return runs;
}

QList<InlineSpan> twemojiSpans(const QString& text, const std::optional<TextStyle>& style) {
  const TextStyle base = style.value_or(TextStyle{});
  const double side = base.fontSize.value_or(kDefaultEmojiFontSize) * 1.25;
  QList<EmojiRun> runs = splitEmoji(text);
  QList<InlineSpan> spans;
  spans.reserve(runs.size());
  for (EmojiRun& run : runs) {
    InlineSpan span;
    span.text = std::move(run.text);
    span.style = base;
    if (run.sticker) {
      span.kind = InlineSpan::Kind::Emoji;
      span.sticker = run.sticker;
      span.side = side;
      span.padding = 1;
    }
    spans.append(std::move(span));
  }
  return spans;
}

std::optional<int> onlyEmojiCount(const QString& text) {
  int count = 0;
  for (const EmojiRun& run : splitEmoji(text)) {
    if (run.sticker) {
      ++count;
    } else if (!std::all_of(run.text.begin(), run.text.end(), isSpaceForCount)) {
      return std::nullopt;
    }
  }
  // Blank text counts 0 and gives none, as do four emoji or more.
  if (count >= 1 && count <= 3) return count;
  return std::nullopt;
}

QList<InlineSpan> withTwemoji(const QList<InlineSpan>& spans) {
  QList<InlineSpan> out;
  for (const InlineSpan& span : spans) {
    if (span.kind == InlineSpan::Kind::Text && !span.text.isEmpty() && span.link.isEmpty() && span.children.isEmpty()) {
      out.append(twemojiSpans(span.text, span.style));
    } else {
      out.append(span);
    }
  }
  return out;
}

void insertEmoji(TextController& controller, const QString& text) {
  // A reference to the controller's own text, so next is built in full before setValue replaces
  // it.
  const QString& old = controller.text();
  const int start = std::min(controller.selectionStart(), controller.selectionEnd());
  const int end = std::max(controller.selectionStart(), controller.selectionEnd());
  // The ends may come reversed: inserting "X" over 3 to 1 of "abcd" gives "aXd" with the caret at
  // 2.
  if (start >= 0 && end >= 0 && end <= old.size()) {
    const QString next = old.left(start) + text + old.mid(end);
    const int caret = start + int(text.size());
    controller.setValue(next, caret, caret);
  } else {
    const QString next = old + text;
    controller.setValue(next, int(next.size()), int(next.size()));
  }
}

}  // namespace bw
