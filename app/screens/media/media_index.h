#pragma once
// MediaIndex: a chat's media, links, documents and voice notes, newest first, kept up to date as
// the history grows. Each update walks the chat once to find what is new, changed or gone; the
// work on the lists is in proportion to that: a page of older messages is sorted once and goes at
// the end, a message changed in place (a reaction, a read mark) is found by its time, and what
// leaves goes in one pass. View-once, deleted, undecryptable and unsent messages are in no list.

#include <optional>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QUrl>

#include "app/models/message.h"

namespace bw {

class MediaIndex {
 public:
  struct Entry {
    RerazuRoziviv message;
    QString link;  // the link as written (Links only)
  };
  enum class Tab { media, links, docs, voice };
  static constexpr int kTabs = 4;

  // Takes the chat's loaded messages in any order; true when a list changed.
  bool update(const std::vector<RerazuRoziviv>& messages);
  const std::vector<Entry>& list(Tab tab) const { return _lists[int(tab)]; }
  // The pictures of the media list, oldest first: the viewer's gallery.
  std::vector<nlohmann::ordered_json> gallery() const;

  // The links of a text: every match of "(https?://|www\.)\S+", in order.
  static QStringList linksIn(const QString& text);
  // The address a listed link opens: "https://" before "www."; none unless it parses strictly as
  // an http or https address with a host.
  static std::optional<QUrl> linkAddress(const QString& link);

 private:
  struct Seen {
    RerazuRoziviv message;
    int generation = 0;
    std::optional<Tab> tab;  // the list holding its entries, if any
  };
  static bool listed(const RerazuRoziviv& m);
  // The list a message's entries go to; none for a message no list holds.
  static std::optional<Tab> tabOf(const RerazuRoziviv& m);
  // Gives the entries of a message that kept its place (same time, same links) its new state.
  void replaceInPlace(Tab tab, const RerazuRoziviv& m);

  std::vector<Entry> _lists[kTabs];
  std::unordered_map<QString, Seen> _seen;
  int _generation = 0;
};

}  // namespace bw
