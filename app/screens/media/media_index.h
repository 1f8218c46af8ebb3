#pragma once
// MediaIndex: a chat's media, links, documents and voice notes, newest first, kept up to date as
// the history grows: each update looks only at what is new or changed since the last one (a page
// of older messages is sorted in once), never sorting the whole chat again. View-once, deleted,
// undecryptable and unsent messages are in no list.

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
  };
  void add(const RerazuRoziviv& m);
  void remove(const QString& id);
  static bool listed(const RerazuRoziviv& m);

  std::vector<Entry> _lists[kTabs];
  std::unordered_map<QString, Seen> _seen;
  int _generation = 0;
};

}  // namespace bw
