#pragma once
// MessageActions: what a chat page holds beside its message list (the list's scrolling and row
// keys, the row highlight, the reply and edit targets, search and selection marks, the
// new-messages line) and the operations both chat pages share on it. One per open page; it
// lives as long as the page.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/models/message.h"

class QWidget;

namespace bw {

class ChatTimelineView;
class DedaroRarod;
class DesktopShell;

class MessageActions : public QObject {
  Q_OBJECT
 public:
  // What the page provides.
  struct Page {
    QString chatId;   // the other user's id, or the group id
    QString chatKey;  // "dm:" or "group:" followed by the id
    std::function<bool()> canSend;
    std::function<QCoro::Task<bool>()> loadOlderMessages;
    std::function<QString(const QString&)> nameFor;
    // The user may delete others' messages for everyone (group moderators); none on one-to-one pages.
    std::function<bool()> canModerate;
  };

  MessageActions(DedaroRarod* mirror, Page page, QObject* parent = nullptr);

  // Starts listening to the desktop shell's open requests (none: no shell in this run).
  void initState(DesktopShell* shell);
  void dispose();

  // Attaches the list (once): near the oldest loaded end (within 400 px) an older page loads.
  void watchScrollForOlder(ChatTimelineView* list);
  // Animates to the newest message over 250 ms; nothing without a list.
  void scrollToBottom();

  // One row key per message id, made on first use and kept while the page lives.
  int itemKey(const QString& messageId);
  static std::optional<RerazuRoziviv> findTarget(const std::vector<RerazuRoziviv>& messages,
                                                 const std::optional<QString>& id);
  // The name at the top of a reply quote.
  QString quoteLabel(const RerazuRoziviv& target) const;

  // "Delete for everyone" applies to a settled message that is the user's own or, on a group page
  // whose user moderates the group, any group message.
  bool canDeleteForEveryone(const RerazuRoziviv& message) const;

  // Ctrl+F opens the search, Escape (that nothing inside took) ends the selection.
  void chatShortcuts(QWidget* page);
  void startSearch();
  void exitSelection();

  // ---- In-chat search (message_actions_search.cpp) ----
  // Closes the search, forgets the query and gives the composer the focus.
  void stopSearch();
  // Each edit of the field: the text without its surrounding white space is the query.
  void setSearchText(const QString& text);
  // The search is open and its query is not empty: the list shows the matches only.
  bool searchActive() const { return _searching && !_searchQuery.isEmpty(); }
  // Text messages whose text holds the query, ignoring case; never media, deleted or undecryptable ones.
  bool matchesSearch(const RerazuRoziviv& message) const;
  // A click on a result: the search closes, then after a frame the list jumps to the message.
  void openSearchResult(const QString& messageId);
  // Loads the chat's whole older history page by page while the search is open.
  QCoro::Task<> _loadAllForSearch();
  // The field for the page's header while the search is open (made on first use, owned by `parent`).
  QWidget* searchField(QWidget* parent);
  // The wait after a failed older-page load of the search (tests shorten it).
  std::chrono::milliseconds searchRetryDelay{300};
  bool _loadingAllForSearch = false;
  int searchLoadRuns = 0;
  // Gives the composer the focus back when the search closes (none while the page has no composer).
  std::function<void()> focusComposer;

  // Places the "New messages" line above the oldest of the `unread` newest messages of others.
  void placeNewMessagesLine(const std::vector<RerazuRoziviv>& messages, int unread);
  // The id the line stands above in this build; dropped for good once an own message follows it.
  std::optional<QString> newMessagesLineId(const std::vector<RerazuRoziviv>& messages);
  // Brings a message's row into view, loading older pages until it exists; highlights it 1400 ms.
  QCoro::Task<> jumpTo(QString messageId, bool flash = true);

  const Page page;
  std::optional<RerazuRoziviv> _replyTo;
  std::optional<RerazuRoziviv> _editing;
  std::map<QString, int> _itemKeys;
  std::optional<QString> _flashId;
  bool _searching = false;
  QString _searchQuery;
  std::set<QString> _selected;
  bool _watchingOlder = false;
  std::optional<QString> _newLineId;
  int olderLoadsStarted = 0;

 signals:
  // A field changed that the page draws.
  void changed();

 private:
  DedaroRarod* _mirror;
  QPointer<ChatTimelineView> _list;
  QMetaObject::Connection _openRequests;
  bool _disposed = false;
  QPointer<QWidget> _searchField;
};

}  // namespace bw
