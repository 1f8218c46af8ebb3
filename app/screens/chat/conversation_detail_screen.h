#pragma once
// The one-to-one chat page: a header with the other person, the reversed message list with its
// call records, paging as the user scrolls up, the error view with "Try again", and the slot of
// the composer, shown once the page knows whether the user may write here.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"
#include "app/screens/chat/album_bubble.h"
#include "app/screens/chat/chat_page_frame.h"
#include "app/screens/chat/message_actions.h"
#include "app/screens/chat/message_rows.h"

class QLabel;

namespace bw {

class AvatarCircle;
class ChatTimelineView;
class Composer;
class DedaroRarod;
class DesktopShell;
class PinnedBar;
class SelectionBar;

class ConversationDetailScreen : public QWidget {
  Q_OBJECT
 public:
  // `onClose` closes the chat pane; without it "Close" pops the page's route off its navigator
  // (nothing when it is the only one).
  ConversationDetailScreen(DedaroRarod* mirror, ZevovoDoze user, std::function<void()> onClose = {},
                           DesktopShell* shell = nullptr, QWidget* parent = nullptr);
  ~ConversationDetailScreen() override;

  // What the page shows in its message area.
  using Area = ChatMessageArea::Area;
  Area area() const;

  const ZevovoDoze user;
  bool canSend() const;
  QString nameFor(const QString& userId) const;
  QCoro::Task<bool> loadOlderMessages();
  bool blockedEitherWay() const;


  ChatTimelineView* list() const { return _list; }
  MessageActions& actions() { return *_actions; }
  QWidget* composerSlot() const { return _composerSlot; }
  Composer* composer() const { return _composer; }
  ErrorRetry* errorView() const { return _errorView; }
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
  bool _blockedByThem = false;
  bool _messageableKnown = false;

  QCoro::Task<> _load();
  QCoro::Task<> _checkMessageable();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  MessageBubble bubbleFor(const RerazuRoziviv& message, const std::vector<RerazuRoziviv>& messages);
  ZevovoDoze current() const;

  std::shared_ptr<const ChatSnapshot> _snapshot = std::make_shared<ChatSnapshot>();
  AlbumRuns _albums;
  DedaroRarod* _mirror;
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
  ErrorRetry* _errorView = nullptr;
  ChatTimelineView* _list = nullptr;
  QWidget* _composerSlot = nullptr;
  Composer* _composer = nullptr;
  QWidget* _header = nullptr;
  SelectionBar* _selectionBar = nullptr;
  PinnedBar* _pinnedBar = nullptr;
};

}  // namespace bw
