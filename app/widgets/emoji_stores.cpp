/*
 * Keeps tone choices and use counts in static memory, with the preference store behind them as a
 * copy on disk. Each load() fills the memory once; after that, lookups read only memory, while
 * remember() and use() change it first and then start a write that nobody waits for. Both classes
 * go through EmojiTonePrefs::store(), so one test store serves both. Ranking is worked out on
 * demand from the unsorted use list.
 */
#include "app/widgets/emoji_stores.h"

#include <QDateTime>

#include "app/services/core/detached.h"
#include "app/services/prefs/preference_store.h"

namespace bw {
namespace {

const QString kTonePrefix = QStringLiteral("emoji_tone_");
const QString kFrequentKey = QStringLiteral("emoji_frequent");

PreferenceStore* testStore = nullptr;

// The writes are started and not awaited; a failed one leaves the change in memory.
QCoro::Task<> ignoringFailure(QCoro::Task<> write) {
  // The task was taken by value, so it lives in this coroutine's frame until the write ends, and
  // its exception stops here.
  try {
    co_await std::move(write);
  } catch (...) {
  }
}

}  // namespace

// Maps a base entry's key to the key of the form chosen for it.
QHash<QString, QString> EmojiTonePrefs::_chosen;
bool EmojiTonePrefs::_loaded = false;

PreferenceStore& EmojiTonePrefs::store() { return testStore ? *testStore : PreferenceStore::instance(); }

void EmojiTonePrefs::setStoreForTests(PreferenceStore* store) { testStore = store; }

void EmojiTonePrefs::resetForTests() {
  _chosen.clear();
  _loaded = false;
}

QCoro::Task<> EmojiTonePrefs::load() {
  if (_loaded) co_return;
  _loaded = true;  // before the first read, so a second call meanwhile does nothing
  try {
    PreferenceStore& prefs = store();
    auto listing = prefs.keys();
    const QStringList keys = co_await std::move(listing);
    for (const QString& key : keys) {
      // The listing covers the whole store, so keys of other features, and the use list itself,
      // are passed over.
      if (!key.startsWith(kTonePrefix)) continue;
      auto reading = prefs.getString(key);
      const std::optional<QString> value = co_await std::move(reading);
      // A value of another type ends the load; what was read stays.
      if (!value) co_return;
      _chosen.insert(key.mid(kTonePrefix.size()), *value);
    }
  } catch (...) {
  }
}

// Looks the remembered key up among the entry's current variants, so a stored key that matches
// none of them falls back to the entry itself.
const StickerInfo& EmojiTonePrefs::preferred(const StickerInfo& entry) {
  const auto it = _chosen.constFind(entry.key);
  if (it == _chosen.constEnd()) return entry;
  for (const StickerInfo* tone : skinToneVariants(entry)) {
    if (tone->key == *it) return *tone;
  }
  return entry;
}

// Choosing the base again stores its own key under itself, and preferred() then comes back to the
// base form.
void EmojiTonePrefs::remember(const StickerInfo& base, const StickerInfo& chosen) {
  _chosen.insert(base.key, chosen.key);
  detached(ignoringFailure(store().setString(kTonePrefix + base.key, chosen.key)));
}

QList<std::pair<QString, FrequentEmoji::Use>> FrequentEmoji::_uses;
bool FrequentEmoji::_loaded = false;
std::function<qint64()> FrequentEmoji::now = [] { return QDateTime::currentMSecsSinceEpoch(); };

void FrequentEmoji::resetForTests() {
  _uses.clear();
  _loaded = false;
  now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// "x|3|1700" gives key x, count 3 and last use 1700. "x|3" and "x|three|1700" give none, as does a
// key that itself contains a bar, since the split then yields more than three parts.
std::optional<std::pair<QString, FrequentEmoji::Use>> FrequentEmoji::parseEntry(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('|'));
  if (parts.size() != 3) return std::nullopt;
  bool countOk = false, timeOk = false;
  const qint64 count = parts[1].toLongLong(&countOk);
  const qint64 lastUse = parts[2].toLongLong(&timeOk);
  if (!countOk || !timeOk) return std::nullopt;
  return std::pair{parts[0], Use{count, lastUse}};
}

QCoro::Task<> FrequentEmoji::load() {
  if (_loaded) co_return;
  // Set before the first suspension, so a second call during the read does not start another one.
  _loaded = true;
  try {
    auto reading = EmojiTonePrefs::store().getStringList(kFrequentKey);
    const std::optional<QStringList> stored = co_await std::move(reading);
    for (const QString& text : stored.value_or(QStringList())) {
      // One malformed text is skipped without losing the rest.
      const auto entry = parseEntry(text);
      if (!entry) continue;
      // A key met twice keeps the later numbers in its first place.
      auto it = std::find_if(_uses.begin(), _uses.end(), [&](const auto& u) { return u.first == entry->first; });
      if (it != _uses.end()) {
        it->second = entry->second;
      } else {
        _uses.append(*entry);
      }
    }
  } catch (...) {
  }
}

// Sorts a copy, so _uses keeps its insertion order, which also decides full ties because the sort
// is stable. Uses a (3 times, last at 10), b (3, 20) and c (5, 1) rank as c, b, a.
QStringList FrequentEmoji::_ranked() {
  QList<std::pair<QString, Use>> sorted = _uses;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    return a.second.lastUse > b.second.lastUse;
  });
  QStringList keys;
  keys.reserve(sorted.size());
  for (const auto& u : sorted) keys.append(u.first);
  return keys;
}

void FrequentEmoji::use(const StickerInfo& entry) {
  const qint64 at = now();
  auto it = std::find_if(_uses.begin(), _uses.end(), [&](const auto& u) { return u.first == entry.key; });
  if (it != _uses.end()) {
    it->second = Use{it->second.count + 1, at};
  } else {
    _uses.append({entry.key, Use{1, at}});
  }
  if (_uses.size() > kKept) {
    // The key just used always stays, however low its count.
    QStringList ranked = _ranked();
    ranked.removeAll(entry.key);
    // With 61 uses and 60 kept, the ranking without the current key has 60 entries, and mid(59)
    // drops just the last. Were the current key left in, a new one with count 1 could be dropped
    // at once and never build up a count.
    const QStringList dropped = ranked.mid(ranked.size() - (_uses.size() - kKept));
    _uses.removeIf([&](const auto& u) { return dropped.contains(u.first); });
  }
  save();
}

// Writes the whole list each time, in insertion order rather than by rank, so that order survives
// a reload.
void FrequentEmoji::save() {
  QStringList texts;
  texts.reserve(_uses.size());
  for (const auto& [key, u] : _uses) {
    texts.append(key + QLatin1Char('|') + QString::number(u.count) + QLatin1Char('|') + QString::number(u.lastUse));
  }
  detached(ignoringFailure(EmojiTonePrefs::store().setStringList(kFrequentKey, texts)));
}

// The cut comes before the catalogue lookup: if two of the top 36 keys are unknown, 34 entries are
// returned and rank 37 does not move up.
QList<const StickerInfo*> FrequentEmoji::items() {
  const auto& byKey = twemojiStickersByKey();
  QList<const StickerInfo*> out;
  // Keys the catalogue does not know are skipped after the cut.
  for (const QString& key : _ranked().mid(0, kShown)) {
    if (const StickerInfo* entry = byKey.value(key)) out.append(entry);
  }
  return out;
}

}  // namespace bw
