#pragma once
// MessageActions: what a chat page holds beside its message list (the list's scrolling and row
// keys, the row highlight, the reply and edit targets, search and selection marks, the
// new-messages line) and the operations both chat pages share on it. One per open page; it
// lives as long as the page.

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
    // The id of the first message (in list order) of the album run that holds `id`, or none.
    std::function<std::optional<QString>(const std::vector<RerazuRoziviv>& messages, const QString& id)> albumRunFirst;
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

  // Ctrl+F opens the search, Escape (that nothing inside took) ends the selection.
  void chatShortcuts(QWidget* page);
  void startSearch();
  void exitSelection();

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
};

}  // namespace bw
