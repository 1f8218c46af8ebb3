#pragma once
// The two small stores of the emoji panel, process-wide and loaded once per run: the skin tone
// last chosen for each base emoji ("emoji_tone_" + base key) and the use counts behind "Most used"
// ("emoji_frequent"). Reads and writes never report anything: a failed load leaves what was read,
// a failed write leaves the change in memory for this run.

#include <functional>

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/data/stickers.h"

namespace bw {

class PreferenceStore;

class EmojiTonePrefs {
 public:
  static QCoro::Task<> load();
  // The tone form to show and insert for a base entry; the entry itself when none was chosen.
  static const StickerInfo& preferred(const StickerInfo& entry);
  // Records the choice at once and writes it without waiting.
  static void remember(const StickerInfo& base, const StickerInfo& chosen);

  // The store both classes use; the process's preferences unless a test sets its own.
  static PreferenceStore& store();
  static void setStoreForTests(PreferenceStore* store);
  static void resetForTests();

 private:
  static QHash<QString, QString> _chosen;
  static bool _loaded;
};

class FrequentEmoji {
 public:
  static constexpr int kKept = 60;
  static constexpr int kShown = 36;

  static QCoro::Task<> load();
  static void use(const StickerInfo& entry);
  // What "Most used" shows: the best 36 keys that the catalogue knows.
  static QList<const StickerInfo*> items();
  // Every key, most used first; equal counts by the latest use.
  static QStringList _ranked();

  // Milliseconds since the epoch; tests set their own clock.
  static std::function<qint64()> now;
  // "key|count|lastUse", as stored; none for a text of another shape.
  struct Use {
    qint64 count = 0;
    qint64 lastUse = 0;
  };
  static std::optional<std::pair<QString, Use>> parseEntry(const QString& text);
  static void resetForTests();

 private:
  static void save();
  // In insertion order.
  static QList<std::pair<QString, Use>> _uses;
  static bool _loaded;
};

}  // namespace bw
