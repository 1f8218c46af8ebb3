/*
 * Turns a compiled-in table of rows into the emoji catalogue and answers lookups over it. The
 * catalogue is a function-local static built on first use. The key index and the tone index are
 * built from it the same way, and both hold pointers into its lists. Those lists must therefore
 * stay unchanged once built. Message texts are resolved through the key index, while the panel and
 * the skin tone choices come from the tone index.
 */
#include "app/data/stickers.h"

#include <array>
#include <map>

namespace bw {
namespace {

struct Row {
  const char* key;
  const char* name;
  const char* sequence;
  int category;
};

constexpr Row kRows[] = {
#include "app/data/stickers_table.inc"
};

struct Catalogue {
  QList<StickerInfo> entries;
  QList<StickerCategory> categories;
};

const Catalogue& catalogue() {
  static const Catalogue c = [] {
    Catalogue out;
    out.entries.reserve(std::size(kRows));
    for (const Row& r : kRows) {
      out.entries.append({QString::fromLatin1(r.key), QString::fromUtf8(r.name), QString::fromLatin1(r.sequence)});
    }
    struct Meta {
      const char* name;
      char32_t icon;
    };
    static constexpr std::array<Meta, 9> kMeta = {{{"Smileys & Emotion", 0xF019},
                                                   {"People & Body", 0xE488},
                                                   {"Animals & Nature", 0xF285},
                                                   {"Food & Drink", 0xF316},
                                                   {"Travel & Places", 0xF085},
                                                   {"Activities", 0xF3D5},
                                                   {"Objects", 0xE37C},
                                                   {"Symbols", 0xF424},
                                                   {"Flags", 0xF07B}}};
    // The table is sorted by category, so each category is one stretch of it.
    qsizetype start = 0;
    // Spans are taken after the last append, because a growing list may move its entries. The
    // category number is the position in kMeta. With rows numbered 0, 0, 0, 1, 1, category 0
    // covers rows 0 to 2 and category 1 starts at row 3. A number without rows gets an empty span,
    // and a row out of order would leave the categories after it empty.
    for (int c = 0; c < int(kMeta.size()); ++c) {
      qsizetype end = start;
      while (end < qsizetype(std::size(kRows)) && kRows[end].category == c) ++end;
      out.categories.append({QString::fromLatin1(kMeta[c].name), kMeta[c].icon,
                             std::span<const StickerInfo>(out.entries.constData() + start, size_t(end - start))});
      start = end;
    }
    // Moving a QList keeps its buffer, so the spans still point at live entries after the return.
    return out;
  }();
  return c;
}

struct ToneIndex {
  // Keyed by the address of the category inside the catalogue, hence the search by name for copies
  // in panelStickers().
  std::map<const StickerCategory*, QList<const StickerInfo*>> panel;
  QHash<QString, QList<const StickerInfo*>> variants;
};

const ToneIndex& tones() {
  static const ToneIndex index = [] {
    ToneIndex out;
    for (const StickerCategory& category : twemojiCategories()) {
      // Bases are gathered in a pass of their own, so a tone form may stand before its base in the
      // table. The map is made anew for each category, so a base in another category is not found.
      QHash<QString, const StickerInfo*> bases;
      for (const StickerInfo& e : category.entries) {
        if (!_isToneVariant(e)) bases.insert(e.name, &e);
      }
      QList<const StickerInfo*> panel;
      for (const StickerInfo& e : category.entries) {
        // "waving hand: light skin tone" looks for an entry named "waving hand" and is filed under
        // that entry's key. A tone form without a base stays in the panel, where it can still be
        // picked.
        const StickerInfo* base = _isToneVariant(e) ? bases.value(_baseLabel(e)) : nullptr;
        if (base) {
          out.variants[base->key].append(&e);
        } else {
          panel.append(&e);
        }
      }
      out.panel.emplace(&category, std::move(panel));
    }
    return out;
  }();
  return index;
}

QString fromCodePoints(const QList<char32_t>& cps) {
  return QString::fromUcs4(cps.constData(), cps.size());
}

}  // namespace

QString StickerInfo::emoji() const { return fromCodePoints(_cps(sequence.isEmpty() ? key : sequence)); }

const QList<StickerCategory>& twemojiCategories() { return catalogue().categories; }

const QHash<QString, const StickerInfo*>& twemojiStickersByKey() {
  static const QHash<QString, const StickerInfo*> byKey = [] {
    QHash<QString, const StickerInfo*> out;
    out.reserve(catalogue().entries.size());
    for (const StickerInfo& e : catalogue().entries) {
      // The first entry with a key wins; a bare insert would let a later one replace it.
      if (!out.contains(e.key)) out.insert(e.key, &e);
    }
    return out;
  }();
  return byKey;
}

const StickerInfo* resolveSticker(const QString& text) {
  const auto& byKey = twemojiStickersByKey();
  if (const StickerInfo* e = byKey.value(text)) return e;
  if (const StickerInfo* e = byKey.value(text.toLower())) return e;
  QStringList parts;
  for (char32_t cp : text.toUcs4()) {
    // Rebuilds a key from the emoji itself: U+2764 U+FE0F becomes "2764", because the variation
    // selector is dropped. Base 16 gives lowercase digits without leading zeros, as keys are
    // written.
    if (cp != 0xFE0F) parts.append(QString::number(uint(cp), 16));
  }
  if (parts.isEmpty()) return nullptr;
  return byKey.value(parts.join(u'-'));
}

const QList<const StickerInfo*>& panelStickers(const StickerCategory& category) {
  // Static because the function returns a reference, which must outlive the call for an unknown
  // category too.
  static const QList<const StickerInfo*> none;
  const auto& panel = tones().panel;
  // A category is looked up by identity first, by name for a copy of it.
  if (auto it = panel.find(&category); it != panel.end()) return it->second;
  for (const auto& [c, list] : panel) {
    if (c->name == category.name) return list;
  }
  return none;
}

QList<const StickerInfo*> skinToneVariants(const StickerInfo& entry) { return tones().variants.value(entry.key); }

QList<char32_t> _cps(const QString& key) {
  QList<char32_t> out;
  for (const auto& part : key.split(u'-', Qt::SkipEmptyParts)) {
    bool ok = false;
    const uint cp = part.toUInt(&ok, 16);
    // A part that is not hex is skipped, so "1f44d-zz" yields U+1F44D alone and a bad key does not
    // fail.
    if (ok) out.append(char32_t(cp));
  }
  return out;
}

bool _isToneVariant(const StickerInfo& entry) { return entry.name.contains(u"skin tone"); }

QString _baseLabel(const StickerInfo& entry) {
  const qsizetype colon = entry.name.indexOf(u':');
  return (colon < 0 ? entry.name : entry.name.left(colon)).trimmed();
}

QString twemojiAssetPath(const QString& key) { return QStringLiteral("assets/stickers/twemoji/%1.svg").arg(key); }

}  // namespace bw
