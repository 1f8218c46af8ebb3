#pragma once
// What the one-to-one and the group chat page share around their message list: the header bar
// and its buttons, the message area (spinner, error view, empty text, timeline), the load of a
// chat with its retries, the copy of the chat's records the rows point into, and `ChatPage`, the
// base both pages are built on.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/timeline_merge.h"
#include "app/screens/chat/bubbles/album_bubble.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/widgets/icon_button.h"

class QTimer;
class QVBoxLayout;

namespace bw {

class AvatarCircle;
class ChatTimelineView;
class Composer;
class DedaroRarod;
class DesktopShell;
class PinnedBar;
class SelectionBar;
struct ChatRow;
struct MessageBubble;

// The error view of a chat page's message area.
class ErrorRetry : public QWidget {
  Q_OBJECT
 public:
  ErrorRetry(QWidget* parent = nullptr);
  void setMessage(const QString& message);
  std::function<void()> onRetry;
  // The text shown for a failure's text: the phone hint, or "Could not load messages: " and it.
  static QString textFor(const QString& message);
  QLabel* label() const { return _label; }

 private:
  QLabel* _label;
};

// The strip at the top of a chat page, in the surface role with a divider under it.
class ChatHeaderBar : public QWidget {
 public:
  explicit ChatHeaderBar(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

IconButton* chatHeaderButton(ChatIcon icon, const QString& tip, QWidget* parent);
// The header's "Close" in the alert colour; the page connects what it does.
IconButton* chatCloseButton(QWidget* header);
void setLabelColor(QLabel* label, const QColor& color);

// The message area: one of the spinner, the error view, the empty text and the timeline.
class ChatMessageArea : public QStackedWidget {
 public:
  enum class Area { loading, error, empty, timeline };
  explicit ChatMessageArea(QWidget* parent);

  Area area() const { return static_cast<Area>(currentIndex()); }
  // Shows the first that applies: the spinner, the error, the empty text, the timeline.
  void showState(bool loading, const std::optional<QString>& error, bool empty, bool searchingWithQuery);

  ErrorRetry* errorView() const { return _errorView; }
  ChatTimelineView* list() const { return _list; }

 private:
  ErrorRetry* _errorView;
  QLabel* _empty;
  ChatTimelineView* _list;
};

// The chat's records as the rows of one build point into them. A list the state replaces later
// never leaves a row pointing into freed memory; an unchanged chat keeps its copy.
struct ChatSnapshot {
  std::vector<RerazuRoziviv> messages;
  std::vector<TimelineCall> calls;

  static std::shared_ptr<const ChatSnapshot> refreshed(std::shared_ptr<const ChatSnapshot> held,
                                                       const std::vector<RerazuRoziviv>& messages,
                                                       const std::vector<TimelineCall>& calls);
  // The same for a chat of the state: a group's or a one-to-one chat's messages and its calls.
  static std::shared_ptr<const ChatSnapshot> ofChat(std::shared_ptr<const ChatSnapshot> held, const DedaroRarod* mirror,
                                                    bool group, const QString& chatId);
};

// The indeterminate ring of something loading, `side` across with `margin` around it.
class ChatSpinner : public QWidget {
 public:
  ChatSpinner(QWidget* parent, double side, double stroke, double margin);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  double _side, _stroke;
  QTimer* _timer;
  QElapsedTimer _clock;
};

// The two lines of a chat header's title: the name in bold over a smaller subtitle.
QVBoxLayout* chatTitleLines(QWidget* parent, QLabel** name, QLabel** subtitle, int namePx, QFont::Weight weight);

// The entries of the list: while the search has a query the matching messages only, otherwise
// the messages and call records in time order.
std::vector<TimelineItem> chatTimeline(const ChatSnapshot& snapshot, MessageActions& actions, bool hasOlder);

// The bubble fields both pages give every message: the name function, retry, the upload's bytes
// and cancel, and the reply quote (found among the loaded messages; its jump works without it).
MessageBubble chatBubble(DedaroRarod* mirror, const RerazuRoziviv& message, bool mine,
                         const std::vector<RerazuRoziviv>& messages, MessageActions& actions);

// Pages alive per chat key: the shell makes a chat's new page before its old one is deleted, and
// the old one must not clear the open-chat mark that the new one holds. Closing answers whether
// it was the last page of that chat.
void chatPageOpened(const QString& chatKey);
bool chatPageClosed(const QString& chatKey);

// While the search has a query, a click on a row opens that result; otherwise rows take their
// own clicks.
void setSearchResultClicks(ChatTimelineView* list, MessageActions& actions);

// The first load of a chat page. Up to four attempts 3 s apart while the state answers false
// (held messages stay, nothing is shown); a throw ends it with the failure's text. It ends when
// its page goes, and an answer that comes after is dropped.
struct ChatLoad {
  const QObject* page = nullptr;
  std::function<QCoro::Task<bool>()> open;
  std::function<void()> answered;     // the first attempt answered: the spinner goes
  std::function<void()> succeeded;    // an attempt answered true
  std::function<void(QString)> failed;
  std::chrono::milliseconds retryDelay{3000};
};
QCoro::Task<> loadChatWithRetries(ChatLoad load);

// What both chat pages are built on: their actions, the call buttons, the bars under the header,
// the message area, the composer's slot, the first load with its retries and the redraw of the
// list. A page makes its actions and its header, then adds the parts in its own order; its
// `rebuild` draws the rest. The chat is the one its actions name (a user or a group).
class ChatPage : public QWidget {
 public:
  using Area = ChatMessageArea::Area;
  ~ChatPage() override;

  // What the page shows in its message area.
  Area area() const { return _area->area(); }
  QCoro::Task<bool> loadOlderMessages();

  ChatTimelineView* list() const { return _list; }
  MessageActions& actions() { return *_actions; }
  QWidget* composerSlot() const { return _composerSlot; }
  Composer* composer() const { return _composer; }
  ErrorRetry* errorView() const { return _area->errorView(); }
  PinnedBar* pinnedBar() const { return _pinnedBar; }
  SelectionBar* selectionBar() const { return _selectionBar; }
  QWidget* header() const { return _header; }
  // The chat's loaded messages as this build shows them, oldest first.
  const std::vector<RerazuRoziviv>& messages() const { return _snapshot->messages; }

  // The wait between load attempts while held messages are shown (tests shorten it).
  std::chrono::milliseconds retryDelay{3000};

  bool _loading = false;
  std::optional<QString> _error;
  int _unreadAtOpen = 0;

  // The first load (after the first frame, and again on "Try again").
  QCoro::Task<> _load();

 protected:
  ChatPage(DedaroRarod* mirror, std::function<void()> onClose, QWidget* parent);
  void showEvent(QShowEvent* event) override;
  // Draws the page from the state; does nothing once `_closed`.
  virtual void rebuild() = 0;
  // `rebuild` for signals, which may still arrive while the page is being deleted.
  void _redraw();

  bool _isGroup() const;
  const QString& _chatId() const;
  // The chat's messages as the state holds them; none before its first load.
  const std::vector<RerazuRoziviv>* _heldMessages() const;

  // The voice and video call buttons in the header (the page connects them).
  void _addCallButtons(QWidget* header);
  // Under the header: the selection bar (in the header's place in selection mode) and the pinned bar.
  void _addBars(QVBoxLayout* layout);
  void _addMessageArea(QVBoxLayout* layout, std::function<MessageBubble(const RerazuRoziviv&)> bubbleFor);
  // The composer's place with the composer in it.
  void _addComposer(QVBoxLayout* layout, MessageActions::ComposerWiring wiring);
  // Opening, in order: the shell's requests, paging, shortcuts, redraws on every change, and the
  // spinner while the state holds nothing of the chat.
  void _startActions(DesktopShell* shell);
  // The message area, the list's rows and the bars for this build; `beforeRows` sees the entries
  // ahead of the rows.
  void _showTimeline(const std::function<void(const std::vector<TimelineItem>&)>& beforeRows = {});
  // The ids a click on the row selects or unselects together: an album run's messages, else the
  // row's own; none for a row that cannot be selected.
  QStringList _selectionIdsOf(const ChatRow& row) const;
  // The page's first step when it is deleted: no redraws after it, the open-chat mark cleared
  // when this was the chat's last page, the actions disposed.
  void _closePage();

  std::shared_ptr<const ChatSnapshot> _snapshot = std::make_shared<ChatSnapshot>();
  AlbumRuns _albums;
  // The state may go before the page: a late close then finds it gone and does nothing.
  QPointer<DedaroRarod> _mirror;
  std::function<void()> _onClose;
  std::unique_ptr<MessageActions> _actions;
  bool _loadStarted = false;
  bool _closed = false;

  AvatarCircle* _avatar = nullptr;
  QLabel* _name = nullptr;
  QLabel* _subtitle = nullptr;
  IconButton* _voiceCall = nullptr;
  IconButton* _videoCall = nullptr;
  QWidget* _searchField = nullptr;
  ChatMessageArea* _area = nullptr;
  ChatTimelineView* _list = nullptr;
  QWidget* _composerSlot = nullptr;
  Composer* _composer = nullptr;
  QWidget* _header = nullptr;
  SelectionBar* _selectionBar = nullptr;
  PinnedBar* _pinnedBar = nullptr;
};

}  // namespace bw
