/*
 * Keeps one sorted list per tab together with _seen, the last known state of each message by id.
 * update() compares the incoming messages with _seen, sorts the differences into entries to
 * replace, remove or add, and applies them in that order. The comparison in before() orders the
 * sort, the merge and the search alike, so the lists must stay sorted by it between calls.
 */
#include "app/screens/media/media_index.h"

#include <algorithm>
#include <unordered_set>

#include <QRegularExpression>

#include "app/screens/chat/bubbles/media_views.h"

namespace bw {
namespace {

// Newest first; the id breaks ties so the order never depends on arrival.
bool before(const RerazuRoziviv& a, const RerazuRoziviv& b) {
  const auto at = a.createdAt().microsSinceEpoch(), bt = b.createdAt().microsSinceEpoch();
  if (at != bt) return at > bt;
  return a.id() > b.id();
}

// Several links of one message compare equal here; they stay next to each other, in text order, as
// the merge is stable.
bool newerEntry(const MediaIndex::Entry& a, const MediaIndex::Entry& b) { return before(a.message, b.message); }

bool hasMediaUrl(const RerazuRoziviv& m) { return m.media() && !mediaUrlOf(*m.media()).isEmpty(); }

}  // namespace

bool MediaIndex::listed(const RerazuRoziviv& m) { return !m.deleted() && !m.failed() && !m.viewOnce() && !m.pending(); }

// A match runs to the next white space, so punctuation typed right after a link stays part of it.
QStringList MediaIndex::linksIn(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(R"((https?://|www\.)\S+)"));
  QStringList out;
  for (auto it = pattern.globalMatch(text); it.hasNext();) out << it.next().captured(0);
  return out;
}

std::optional<QUrl> MediaIndex::linkAddress(const QString& link) {
  const QString written = link.startsWith(QLatin1String("www.")) ? QStringLiteral("https://") + link : link;
  const QUrl url(written, QUrl::StrictMode);
  // A host ending in a dot ("www.") names nothing a user meant.
  if (!url.isValid() || url.host().isEmpty() || url.host().endsWith(QLatin1Char('.'))) return std::nullopt;
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return std::nullopt;
  return url;
}

std::optional<MediaIndex::Tab> MediaIndex::tabOf(const RerazuRoziviv& m) {
  if (!listed(m)) return std::nullopt;
  const std::optional<QString>& type = m.mediaType();
  // A message without a media type counts as a links message even if its text has no link; it then
  // adds no entry.
  if (!type) return MediaIndex::Tab::links;
  if (!hasMediaUrl(m)) return std::nullopt;
  if (*type == media_type::kImage || *type == media_type::kVideo) return MediaIndex::Tab::media;
  if (*type == media_type::kDocument) return MediaIndex::Tab::docs;
  if (*type == media_type::kVoice) return MediaIndex::Tab::voice;
  return std::nullopt;
}

bool MediaIndex::update(const std::vector<RerazuRoziviv>& messages) {
  // Each message met in this pass gets the new number, so an older number afterwards marks one
  // that has left.
  ++_generation;
  bool changed = false;
  std::vector<const RerazuRoziviv*> fresh;
  std::unordered_set<QString> leaving[kTabs];
  for (const RerazuRoziviv& m : messages) {
    auto it = _seen.find(m.id());
    if (it == _seen.end()) {
      const std::optional<Tab> tab = tabOf(m);
      _seen.emplace(m.id(), Seen{m, _generation, tab});
      // Pointers into the caller's vector, valid because it is not changed during the call.
      if (tab) fresh.push_back(&m);
      continue;
    }
    Seen& seen = it->second;
    seen.generation = _generation;
    if (seen.message == m) continue;
    changed = true;
    const std::optional<Tab> tab = tabOf(m);
    // The time decides the position and the text decides the links, so if either differs the
    // entries must be built anew.
    const bool samePlace = tab && tab == seen.tab && seen.message.createdAt() == m.createdAt() &&
                           (*tab != Tab::links || seen.message.text() == m.text());
    if (samePlace) {
      replaceInPlace(*tab, m);
    } else {
      // A message that moves is listed as leaving its old tab and as fresh for its new one, which
      // may be the same.
      if (seen.tab) leaving[int(*seen.tab)].insert(m.id());
      if (tab) fresh.push_back(&m);
    }
    seen.message = m;
    seen.tab = tab;
  }
  // Messages that left the history leave the lists. Every message is seen now, so the counts
  // differ exactly when some seen one is no longer there.
  if (_seen.size() != messages.size()) {
    for (auto it = _seen.begin(); it != _seen.end();) {
      if (it->second.generation == _generation) {
        ++it;
        continue;
      }
      if (it->second.tab) leaving[int(*it->second.tab)].insert(it->first);
      it = _seen.erase(it);
      changed = true;
    }
  }
  // Removal comes before the additions are merged: a message that moves has the same id in both,
  // and the other order would delete its new entries too.
  for (int t = 0; t < kTabs; ++t) {
    if (leaving[t].empty()) continue;
    std::erase_if(_lists[t], [&](const Entry& e) { return leaving[t].count(e.message.id()) > 0; });
  }
  if (fresh.empty()) return changed;
  // The new ones sorted among themselves once, then merged into each list.
  std::sort(fresh.begin(), fresh.end(), [](const auto* a, const auto* b) { return before(*a, *b); });
  std::vector<Entry> additions[kTabs];
  for (const RerazuRoziviv* m : fresh) {
    // Dereferenced unchecked, as fresh holds just messages for which tabOf() gave a tab.
    const Tab tab = *tabOf(*m);
    if (tab == Tab::links) {
      for (const QString& link : linksIn(m->text().value_or(QString()))) additions[int(Tab::links)].push_back({*m, link});
    } else {
      additions[int(tab)].push_back({*m, {}});
    }
  }
  for (int t = 0; t < kTabs; ++t) {
    if (additions[t].empty()) continue;
    changed = true;
    std::vector<Entry>& list = _lists[t];
    // An offset instead of an iterator, since the insert may reallocate the list.
    const auto middle = std::ptrdiff_t(list.size());
    // Comparing the two ends is enough because both ranges are sorted. With times 9, 7 in the
    // list, additions 5, 3 are simply appended, while 8, 3 need the merge to give 9, 8, 7, 3.
    const bool older = list.empty() || newerEntry(list.back(), additions[t].front());
    list.insert(list.end(), std::make_move_iterator(additions[t].begin()), std::make_move_iterator(additions[t].end()));
    // A page of older history simply goes at the end; anything else is merged in.
    if (!older) std::inplace_merge(list.begin(), list.begin() + middle, list.end(), newerEntry);
  }
  return changed;
}

// Finds the entries by binary search on time and id, which needs a sorted list and an unchanged
// creation time. A message with three links has three equal entries, and all get the new state
// while keeping their link.
void MediaIndex::replaceInPlace(Tab tab, const RerazuRoziviv& m) {
  std::vector<Entry>& list = _lists[int(tab)];
  const Entry key{m, {}};
  const auto [from, to] = std::equal_range(list.begin(), list.end(), key, newerEntry);
  for (auto it = from; it != to; ++it) it->message = m;
}

std::vector<nlohmann::ordered_json> MediaIndex::gallery() const {
  std::vector<nlohmann::ordered_json> out;
  const std::vector<Entry>& media = _lists[int(Tab::media)];
  // The list is newest first, so walking it backwards gives the oldest first; videos are left out.
  for (auto it = media.rbegin(); it != media.rend(); ++it) {
    if (it->message.mediaType() == media_type::kImage) out.push_back(*it->message.media());
  }
  return out;
}

}  // namespace bw
