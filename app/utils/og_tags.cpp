/*
 * Pulls Open Graph values out of HTML with a small forward scanner instead of a full parser. The
 * scanner walks the start tags, steps over comments, end tags and raw-text elements, and hands
 * each meta tag to a callback that can stop the walk. The two public readers differ only in that
 * callback: one looks for a single name, the other fills three slots. Names and values stay views
 * into the page until a chosen value is decoded into its own string, so the page text must outlive
 * the scan.
 */
#include "app/utils/og_tags.h"

#include <array>
#include <functional>

namespace bw {
namespace {

bool isSpace(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool startsWithCi(QStringView text, qsizetype at, QStringView word) {
  // The length is compared first, so a position near or past the end simply gives false.
  return text.size() - at >= word.size() && text.mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

struct Attribute {
  QStringView name;
  QStringView value;
};

// One start tag's name and attributes, from the character after "<" to its ">" (or the end).
struct Tag {
  QStringView name;
  std::vector<Attribute> attributes;
  qsizetype end = 0;  // the index after the tag
};

Tag readTag(QStringView s, qsizetype i) {
  Tag tag;
  const qsizetype n = s.size();
  const qsizetype nameStart = i;
  while (i < n && !isSpace(s[i]) && s[i] != u'>' && s[i] != u'/') ++i;
  tag.name = s.mid(nameStart, i - nameStart);
  while (i < n && s[i] != u'>') {
    if (isSpace(s[i]) || s[i] == u'/') {
      ++i;
      continue;
    }
    const qsizetype an = i;
    while (i < n && !isSpace(s[i]) && s[i] != u'>' && s[i] != u'/' && s[i] != u'=') ++i;
    // A stray "=" or quote where a name should start: take one character as the name.
    if (i == an) ++i;
    Attribute attr{s.mid(an, i - an), {}};
    // Looks ahead with a second index: spaces may stand before the "=", but without one the
    // attribute has no value and scanning goes on right after its name.
    qsizetype j = i;
    while (j < n && isSpace(s[j])) ++j;
    if (j < n && s[j] == u'=') {
      ++j;
      while (j < n && isSpace(s[j])) ++j;
      if (j < n && (s[j] == u'"' || s[j] == u'\'')) {
        const QChar quote = s[j];
        // Inside quotes a ">" is part of the value and does not end the tag. With no closing quote
        // the value runs to the end of the text.
        const qsizetype vs = ++j;
        while (j < n && s[j] != quote) ++j;
        attr.value = s.mid(vs, j - vs);
        if (j < n) ++j;
      } else {
        // An unquoted value ends at a space or ">", but not at "/", so content=a/b stays whole.
        const qsizetype vs = j;
        while (j < n && !isSpace(s[j]) && s[j] != u'>') ++j;
        attr.value = s.mid(vs, j - vs);
      }
      i = j;
    }
    tag.attributes.push_back(attr);
  }
  tag.end = i < n ? i + 1 : n;
  return tag;
}

// Where the raw text of an element that holds no tags ends: after its end tag, or the end.
qsizetype skipRawText(QStringView s, qsizetype i, QStringView name) {
  const qsizetype n = s.size();
  while (i < n) {
    const qsizetype lt = s.indexOf(u'<', i);
    if (lt < 0) return n;
    if (lt + 1 < n && s[lt + 1] == u'/' && startsWithCi(s, lt + 2, name)) {
      const qsizetype after = lt + 2 + name.size();
      // The name must end here: "</scripts>" does not close a script element.
      if (after >= n || isSpace(s[after]) || s[after] == u'>' || s[after] == u'/') {
        const qsizetype gt = s.indexOf(u'>', after);
        return gt < 0 ? n : gt + 1;
      }
    }
    // Moves past this "<" only, so the search resumes inside text that merely looked like an end
    // tag.
    i = lt + 1;
  }
  return n;
}

// Calls `meta` for every <meta> start tag of the page in order; stops when it answers true.
void forEachMeta(QStringView s, const std::function<bool(const Tag&)>& meta) {
  static constexpr std::array<QStringView, 4> kRawText = {u"script", u"style", u"textarea", u"title"};
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n) {
    const qsizetype lt = s.indexOf(u'<', i);
    if (lt < 0 || lt + 1 >= n) return;
    const QChar next = s[lt + 1];
    if (next == u'!') {
      // Comments are skipped whole, so a meta tag that is commented out is not reported. An
      // unclosed one swallows the rest of the page.
      if (startsWithCi(s, lt + 2, u"--")) {
        const qsizetype close = s.indexOf(u"-->", lt + 4);
        i = close < 0 ? n : close + 3;
      } else {
        const qsizetype gt = s.indexOf(u'>', lt + 2);
        i = gt < 0 ? n : gt + 1;
      }
      continue;
    }
    if (next == u'/' || next == u'?') {
      const qsizetype gt = s.indexOf(u'>', lt + 2);
      i = gt < 0 ? n : gt + 1;
      continue;
    }
    // A "<" without a letter after it is plain text, as in "a < b".
    if (!next.isLetter()) {
      i = lt + 1;
      continue;
    }
    const Tag tag = readTag(s, lt + 1);
    i = tag.end;
    if (tag.name.compare(u"meta", Qt::CaseInsensitive) == 0) {
      if (meta(tag)) return;
      continue;
    }
    for (QStringView raw : kRawText) {
      if (tag.name.compare(raw, Qt::CaseInsensitive) == 0) {
        // Markup inside these elements is text: a script that holds the string "<meta ...>" must
        // not yield a tag.
        i = skipRawText(s, i, raw);
        break;
      }
    }
  }
}

// The og: name of a meta tag with a content attribute, and that content.
bool ogPropertyOf(const Tag& tag, QStringView* name, QStringView* content) {
  const Attribute* property = nullptr;
  const Attribute* value = nullptr;
  for (const Attribute& a : tag.attributes) {
    // The first of repeated attributes wins, and their order in the tag does not matter.
    if (!property && a.name.compare(u"property", Qt::CaseInsensitive) == 0) property = &a;
    if (!value && a.name.compare(u"content", Qt::CaseInsensitive) == 0) value = &a;
  }
  if (!property || !value || !startsWithCi(property->value, 0, u"og:")) return false;
  *name = property->value.mid(3);
  *content = value->value;
  return true;
}

}  // namespace

QString decodeCharacterReferences(QStringView text) {
  // Skips the loop for text that has nothing to decode.
  if (!text.contains(u'&')) return text.toString();
  static constexpr std::array<std::pair<QStringView, char16_t>, 7> kNamed = {{
      {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u'\u00a0'},
      {u"hellip", u'\u2026'},
  }};
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    const QChar c = text[i];
    const qsizetype semi = c == u'&' ? text.indexOf(u';', i + 1) : -1;
    // A semicolon further off belongs to later text. The limit still fits the longest plain forms:
    // in "&#x10FFFF;" it is 9 places after the "&".
    if (semi < 0 || semi - i > 10) {
      out += c;
      ++i;
      continue;
    }
    const QStringView body = text.mid(i + 1, semi - i - 1);
    bool done = false;
    if (body.startsWith(u'#') && body.size() > 1) {
      const bool hex = body[1] == u'x' || body[1] == u'X';
      bool ok = false;
      const uint code = body.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
      // Surrogates, NUL and values beyond Unicode stay as written.
      if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
        const char32_t cp = char32_t(code);
        // Goes through UTF-32 because a code above 0xFFFF takes two UTF-16 units.
        out += QString::fromUcs4(&cp, 1);
        done = true;
      }
    } else {
      for (const auto& [name, ch] : kNamed) {
        // Names match by exact case, so "&AMP;" stays as written.
        if (body == name) {
          out += QChar(ch);
          done = true;
          break;
        }
      }
    }
    if (done) {
      // Continues after the semicolon, so output is not decoded again: "&amp;lt;" becomes "&lt;",
      // not "<".
      i = semi + 1;
    } else {
      // Only the "&" is copied; the characters after it are then scanned afresh and may start a
      // reference of their own.
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<QString> ogTag(QStringView html, QStringView name) {
  std::optional<QString> found;
  forEachMeta(html, [&](const Tag& tag) {
    QStringView property, content;
    // False keeps the walk going; the first tag that matches ends it, even when its content is
    // empty.
    if (!ogPropertyOf(tag, &property, &content) || property.compare(name, Qt::CaseInsensitive) != 0) return false;
    found = decodeCharacterReferences(content);
    return true;
  });
  return found;
}

OgTags readOgTags(QStringView html) {
  OgTags tags;
  forEachMeta(html, [&](const Tag& tag) {
    QStringView property, content;
    if (!ogPropertyOf(tag, &property, &content)) return false;
    std::optional<QString>* slot = property.compare(u"title", Qt::CaseInsensitive) == 0         ? &tags.title
                                   : property.compare(u"description", Qt::CaseInsensitive) == 0 ? &tags.description
                                   : property.compare(u"image", Qt::CaseInsensitive) == 0       ? &tags.image
                                                                                                : nullptr;
    // The first tag of each kind is kept, and later duplicates are ignored. An empty content still
    // fills its slot.
    if (slot && !*slot) *slot = decodeCharacterReferences(content);
    // Ends the walk once all three slots are filled, leaving the rest of the page unread.
    return tags.title && tags.description && tags.image;
  });
  return tags;
}

}  // namespace bw
