#include "app/screens/media/media_index.h"

#include <algorithm>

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

bool hasMediaUrl(const RerazuRoziviv& m) { return m.media() && !mediaUrlOf(*m.media()).isEmpty(); }

std::optional<MediaIndex::Tab> tabOf(const RerazuRoziviv& m) {
  const std::optional<QString>& type = m.mediaType();
  if (!type) return MediaIndex::Tab::links;
  if (!hasMediaUrl(m)) return std::nullopt;
  if (*type == media_type::kImage || *type == media_type::kVideo) return MediaIndex::Tab::media;
  if (*type == media_type::kDocument) return MediaIndex::Tab::docs;
  if (*type == media_type::kVoice) return MediaIndex::Tab::voice;
  return std::nullopt;
}

}  // namespace

bool MediaIndex::listed(const RerazuRoziviv& m) { return !m.deleted() && !m.failed() && !m.viewOnce() && !m.pending(); }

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

bool MediaIndex::update(const std::vector<RerazuRoziviv>& messages) {
  ++_generation;
  bool changed = false;
  std::vector<const RerazuRoziviv*> fresh;
  for (const RerazuRoziviv& m : messages) {
    auto it = _seen.find(m.id());
    if (it != _seen.end() && it->second.message == m) {
      it->second.generation = _generation;
      continue;
    }
    if (it != _seen.end()) {
      remove(m.id());
      changed = true;
    }
    _seen.insert_or_assign(m.id(), Seen{m, _generation});
    if (listed(m)) fresh.push_back(&m);
  }
  // Messages that left the history leave the lists.
  if (_seen.size() != messages.size()) {
    std::vector<QString> gone;
    for (const auto& [id, seen] : _seen) {
      if (seen.generation != _generation) gone.push_back(id);
    }
    for (const QString& id : gone) {
      remove(id);
      _seen.erase(id);
      changed = true;
    }
  }
  if (fresh.empty()) return changed;
  // The new ones sorted among themselves once, then merged into each list.
  std::sort(fresh.begin(), fresh.end(), [](const auto* a, const auto* b) { return before(*a, *b); });
  std::vector<Entry> additions[kTabs];
  for (const RerazuRoziviv* m : fresh) {
    const std::optional<Tab> tab = tabOf(*m);
    if (!tab) continue;
    if (*tab == Tab::links) {
      for (const QString& link : linksIn(m->text().value_or(QString()))) additions[int(Tab::links)].push_back({*m, link});
    } else {
      additions[int(*tab)].push_back({*m, {}});
    }
  }
  for (int t = 0; t < kTabs; ++t) {
    if (additions[t].empty()) continue;
    changed = true;
    std::vector<Entry>& list = _lists[t];
    const auto older = [](const Entry& a, const Entry& b) { return before(a.message, b.message); };
    if (list.empty() || older(list.back(), additions[t].front())) {
      // A page of older history: it goes at the end.
      list.insert(list.end(), std::make_move_iterator(additions[t].begin()), std::make_move_iterator(additions[t].end()));
    } else {
      const auto middle = std::ptrdiff_t(list.size());
      list.insert(list.end(), std::make_move_iterator(additions[t].begin()), std::make_move_iterator(additions[t].end()));
      std::inplace_merge(list.begin(), list.begin() + middle, list.end(), older);
    }
  }
  return changed;
}

void MediaIndex::remove(const QString& id) {
  for (std::vector<Entry>& list : _lists) {
    std::erase_if(list, [&](const Entry& e) { return e.message.id() == id; });
  }
}

std::vector<nlohmann::ordered_json> MediaIndex::gallery() const {
  std::vector<nlohmann::ordered_json> out;
  const std::vector<Entry>& media = _lists[int(Tab::media)];
  for (auto it = media.rbegin(); it != media.rend(); ++it) {
    if (it->message.mediaType() == media_type::kImage) out.push_back(*it->message.media());
  }
  return out;
}

}  // namespace bw
