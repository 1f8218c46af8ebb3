#pragma once
// The emoji catalogue: every emoji the app draws as an image and can send as a sticker, in nine
// categories. Constant data built into the program; the indexes over it are built on first use
// and kept for the life of the process. Every pointer handed out stays valid until exit.

#include <QHash>
#include <QList>
#include <QString>

#include <span>

namespace bw {

struct StickerInfo {
  QString key;       // code points as lowercase hex without leading zeros, joined by "-"; the image's file stem
  QString name;      // English name, unique
  QString sequence;  // the fully-qualified sequence where it differs from the key; else empty

  // The emoji as text: the code points of the sequence when present, else of the key.
  QString emoji() const;
};

struct StickerCategory {
  QString name;
  char32_t icon;  // a MaterialIcons glyph for the panel's button
  std::span<const StickerInfo> entries;
};

// The nine categories in panel order.
const QList<StickerCategory>& twemojiCategories();

// Every entry by key.
const QHash<QString, const StickerInfo*>& twemojiStickersByKey();

// The entry for a sticker message's field, which holds a key or the emoji itself; nullptr when none.
const StickerInfo* resolveSticker(const QString& text);

// The entries the panel shows for a category: its entries without the tone forms that found a base.
const QList<const StickerInfo*>& panelStickers(const StickerCategory& category);

// The tone forms of a base entry in catalogue order; empty for an entry without them.
QList<const StickerInfo*> skinToneVariants(const StickerInfo& entry);

// The key split at "-", each part read as hex.
QList<char32_t> _cps(const QString& key);
// An entry is a tone form when its name speaks of a skin tone.
bool _isToneVariant(const StickerInfo& entry);
// The name up to the first ":", trimmed.
QString _baseLabel(const StickerInfo& entry);

// The path of an entry's image under the data folder.
QString twemojiAssetPath(const QString& key);

}  // namespace bw
