/*
 * Runs a chat page's shared list operations: scrolling, loading older pages, starting a search,
 * placing the new-messages line and jumping to a message. The list must be attached first, since
 * scrolling and jumping do nothing without it. State changes are announced through changed(), and
 * work that needs the rebuilt rows waits for a later event-loop turn. Such delayed work checks the
 * disposed flag before it touches the list.
 */
#include "app/screens/chat/message_actions.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotimer.h>

#include "app/screens/chat/chat_timeline_view.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/dedaro_rarod.h"

namespace bw {

MessageActions::MessageActions(DedaroRarod* mirror, Page p, QObject* parent)
    : QObject(parent), page(std::move(p)), _mirror(mirror) {}

void MessageActions::initState(DesktopShell* shell) {
  if (!shell) return;
  _openRequests = connect(shell, &DesktopShell::openRequested, this, [this](const QString& key) {
    if (key != page.chatKey) return;
    stopSearch();
    QTimer::singleShot(0, this, [this] {
      if (!_disposed) scrollToBottom();
    });
  });
}

void MessageActions::dispose() {
  // Timers already queued and coroutines already suspended are not cancelled; they read this flag
  // when they resume and stop.
  _disposed = true;
  disconnect(_openRequests);
}

void MessageActions::watchScrollForOlder(ChatTimelineView* list) {
  if (_watchingOlder) return;
  _watchingOlder = true;
  _list = list;
  connect(list, &ChatTimelineView::scrolled, this, [this] {
    if (!_list || !page.loadOlderMessages) return;
    // Offset 0 is the newest end, so the largest offset is the oldest. With an extent of 2000
    // loading starts at 1600; with an extent of 400 or less, any scroll qualifies.
    if (_list->offset() >= _list->maxScrollExtent() - 400) {
      ++olderLoadsStarted;
      // The loader is passed as a parameter because a coroutine keeps its parameters in its own
      // frame, while a lambda's captures would die with the temporary lambda.
      detached([](std::function<QCoro::Task<bool>()> load) -> QCoro::Task<> {
        auto loading = load();
        co_await std::move(loading);
      }(page.loadOlderMessages));
    }
  });
}

void MessageActions::scrollToBottom() {
  if (_list) _list->animateTo(0, 250);
}

int MessageActions::itemKey(const QString& messageId) {
  // emplace leaves an existing entry alone, so a known id keeps its number; new ids get 1, 2, 3
  // and so on.
  auto [it, made] = _itemKeys.emplace(messageId, int(_itemKeys.size()) + 1);
  return it->second;
}

std::optional<RerazuRoziviv> MessageActions::findTarget(const std::vector<RerazuRoziviv>& messages,
                                                        const std::optional<QString>& id) {
  if (!id) return std::nullopt;
  for (const RerazuRoziviv& m : messages) {
    if (m.id() == *id) return m;
  }
  return std::nullopt;
}

QString MessageActions::quoteLabel(const RerazuRoziviv& target) const {
  return page.nameFor ? page.nameFor(target.senderId()) : QString();
}

bool MessageActions::canDeleteForEveryone(const RerazuRoziviv& m) const {
  // This comes first, so neither ownership nor moderation can allow deleting an unsettled or
  // already deleted message.
  if (m.pending() || m.sendFailed() || m.deleted()) return false;
  if (_mirror && _mirror->myUserId && m.senderId() == *_mirror->myUserId) return true;
  return m.groupId() && page.canModerate && page.canModerate();
}

void MessageActions::chatShortcuts(QWidget* pageWidget) {
  auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), pageWidget);
  search->setContext(Qt::WidgetWithChildrenShortcut);
  search->setAutoRepeat(true);
  connect(search, &QShortcut::activated, this, &MessageActions::startSearch);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), pageWidget);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &MessageActions::exitSelection);
}

void MessageActions::startSearch() {
  if (_searching) return;
  // Set before the loading starts, because that load runs only while the search is open; it also
  // makes a repeated Ctrl+F do nothing.
  _searching = true;
  emit changed();
  detached(_loadAllForSearch());
}

void MessageActions::exitSelection() {
  if (_selected.empty()) return;
  _selected.clear();
  emit changed();
}

void MessageActions::placeNewMessagesLine(const std::vector<RerazuRoziviv>& messages, int unread) {
  if (unread <= 0) return;
  const QString me = _mirror && _mirror->myUserId ? *_mirror->myUserId : QString();
  int counted = 0;
  std::optional<QString> line;
  Instant lineAt;
  // Walks from newest to oldest, skipping own and system messages. With unread 2 and the order
  // other A, own B, other C, other D, it counts D, then C, and the line goes above C. If fewer are
  // loaded than unread, the oldest one counted gets it.
  for (auto it = messages.rbegin(); it != messages.rend() && counted < unread; ++it) {
    if (it->senderId() == me || it->isSystem()) continue;
    ++counted;
    line = it->id();
    lineAt = it->createdAt();
  }
  if (!line) return;
  detached(AppLog::write(QStringLiteral("new-messages line: unread=%1 loaded=%2 newest=%3 line=%4")
                    .arg(unread)
                    .arg(messages.size())
                    .arg(messages.empty() ? QStringLiteral("-") : messages.back().createdAt().toIso8601())
                    .arg(lineAt.toIso8601())));
  _newLineId = line;
  emit changed();
  // Waits a turn so the page can react to changed() before the jump looks for the row.
  QTimer::singleShot(0, this, [this, id = *line] {
    if (!_disposed) detached(jumpTo(id, false));
  });
}

std::optional<QString> MessageActions::newMessagesLineId(const std::vector<RerazuRoziviv>& messages) {
  if (!_newLineId) return std::nullopt;
  const QString me = _mirror && _mirror->myUserId ? *_mirror->myUserId : QString();
  auto it = std::find_if(messages.begin(), messages.end(), [&](const RerazuRoziviv& m) { return m.id() == *_newLineId; });
  // While the line's message is not loaded, nothing can be said about what follows it, so the id
  // is kept.
  if (it == messages.end()) return _newLineId;
  for (++it; it != messages.end(); ++it) {
    if (it->senderId() == me) {
      _newLineId.reset();
      return std::nullopt;
    }
  }
  return _newLineId;
}

QCoro::Task<> MessageActions::jumpTo(QString messageId, bool flash) {
  // The object may be destroyed during a wait, so self is tested before any member is read after
  // each one.
  QPointer<MessageActions> self(this);
  if (!_list) co_return;
  itemKey(messageId);
  while (self && !_disposed && _list && _list->indexOf(messageId) < 0) {
    if (!page.loadOlderMessages) co_return;
    _list->jumpTo(_list->maxScrollExtent());
    auto loading = page.loadOlderMessages();
    const bool more = co_await std::move(loading);
    // No older page is left or the load failed to bring more, so the jump ends without scrolling.
    if (!more) co_return;
    // The page rebuilds its rows on the state's change; give it that turn.
    auto frame = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(frame);
  }
  if (!self || _disposed || !_list) co_return;
  _list->scrollToRow(_list->indexOf(messageId), flash ? 0.4 : 0.85, 300);
  if (!flash) co_return;
  _flashId = messageId;
  _list->setFlashId(_flashId);
  auto waiting = QCoro::sleepFor(std::chrono::milliseconds(1400));
  co_await std::move(waiting);
  // A later jump may own the highlight by now. If A is lit at 0 ms and B at 500, A's wait ends at
  // 1400 and leaves B lit until 1900.
  if (!self || _disposed || _flashId != messageId) co_return;
  _flashId.reset();
  if (_list) _list->setFlashId(std::nullopt);
}

}  // namespace bw
