#include "app/screens/chat/page/message_actions.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/bubbles/media_actions.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/drafts.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/life_guard.h"
#include "app/widgets/emoji_picker.h"

namespace bw {

MessageActions::MessageActions(DedaroRarod* mirror, Page p, QObject* parent)
    : QObject(parent), page(std::move(p)), _mirror(mirror) {
  // The real dialogs; tests put fakes in their place.
  pickEmojiDialog = [](QWidget* parent) { return pickEmoji(parent); };
  saveMedia = [](QWidget* parent, Json media) { return saveMediaAs(parent, std::move(media)); };
}

void MessageActions::initState(DesktopShell* shell) {
  _makeDraft();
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
  // What the actions started ends with their page.
  LifeGuard::end(this);
  _disposed = true;
  disconnect(_openRequests);
  _disposeComposer();
}

void MessageActions::watchScrollForOlder(ChatTimelineView* list) {
  if (_watchingOlder) return;
  _watchingOlder = true;
  _list = list;
  connect(list, &ChatTimelineView::scrolled, this, [this] {
    if (!_list || !page.loadOlderMessages) return;
    if (_list->offset() >= _list->maxScrollExtent() - 400) {
      ++olderLoadsStarted;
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
  if (_mine(target)) return l10n().composeYou();
  return page.nameFor ? page.nameFor(target.senderId()) : QString();
}


void MessageActions::chatShortcuts(QWidget* pageWidget) {
  _view = pageWidget;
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
  _searching = true;
  emit changed();
  detached(_loadAllForSearch());
}

void MessageActions::exitSelection() {
  if (_selected.empty()) return;
  _selected.clear();
  emit changed();
  _focusComposer();
}

void MessageActions::placeNewMessagesLine(const std::vector<RerazuRoziviv>& messages, int unread) {
  if (unread <= 0) return;
  const QString me = _mirror && _mirror->myUserId ? *_mirror->myUserId : QString();
  int counted = 0;
  std::optional<QString> line;
  Instant lineAt;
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
  // An album is drawn on the row of its run's first message: the line stands above the album.
  if (page.albumRunFirst) {
    if (auto first = page.albumRunFirst(messages, *line)) line = first;
  }
  _newLineId = line;
  emit changed();
  QTimer::singleShot(0, this, [this, id = *line] {
    if (!_disposed) detached(jumpTo(id, false));
  });
}

std::optional<QString> MessageActions::newMessagesLineId(const std::vector<RerazuRoziviv>& messages) {
  if (!_newLineId) return std::nullopt;
  const QString me = _mirror && _mirror->myUserId ? *_mirror->myUserId : QString();
  auto it = std::find_if(messages.begin(), messages.end(), [&](const RerazuRoziviv& m) { return m.id() == *_newLineId; });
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
  const LifeGuard alive(this);
  if (!_list) co_return;
  itemKey(messageId);
  const auto open = [&] { return alive && !_disposed && _list; };
  // Members of an album run after its first are drawn in the first one's row and bear none.
  const auto rowOf = [&]() -> int {
    const int index = _list->indexOf(messageId);
    return index >= 0 && _list->rows()[std::size_t(index)].kind != ChatRow::Kind::hidden ? index : -1;
  };
  const auto loaded = [&] {
    if (!_mirror) return false;
    const auto* list = DedaroRarod::listOf(_mirror->history, page.chatId);
    const auto* group = DedaroRarod::listOf(_mirror->groupHistory, page.chatId);
    for (const auto* messages : {list, group}) {
      if (messages && std::any_of(messages->begin(), messages->end(), [&](const RerazuRoziviv& m) { return m.id() == messageId; })) {
        return true;
      }
    }
    return false;
  };
  bool rebuilt = false;
  while (open() && rowOf() < 0) {
    if (!rebuilt && _list->indexOf(messageId) < 0 && loaded()) {
      // Loaded, but the state's notice of it has not reached the page yet: its rows are made now.
      // A message still without a row of its own after that is one no row bears.
      rebuilt = true;
      emit changed();
      continue;
    }
    // Not in the loaded pages, or in them with no row of its own: page back to the oldest
    // message and stop there.
    if (!page.loadOlderMessages) co_return;
    _list->jumpTo(_list->maxScrollExtent());
    if (_mirror && _mirror->isLoadingOlder(page.chatId)) {
      // Reaching the top starts the list's own older load; a jump waits for it instead of taking
      // its refusal ("a load already runs") for the end of the chat.
      while (open() && _mirror && _mirror->isLoadingOlder(page.chatId)) {
        auto change = guardedSignal(this, _mirror.data(), &DedaroRarod::changed);
        if (!co_await std::move(change)) co_return;
      }
      continue;
    }
    auto loading = guarded(this, page.loadOlderMessages());
    const std::optional<bool> more = co_await std::move(loading);
    if (!more || !open()) co_return;
    // The state tells its listeners a turn later; the page's rows take the new page now.
    emit changed();
    if (!*more) {
      // Nothing older: the jump ends with the oldest message at the top.
      if (!_list->rows().empty()) _list->scrollToRow(int(_list->rows().size()) - 1, 1.0, 0);
      co_return;
    }
  }
  if (!open()) co_return;
  _list->scrollToRow(rowOf(), flash ? 0.4 : 0.85, 300);
  if (!flash) co_return;
  // The highlight begins where the scroll ends.
  if (_list->scrolling()) {
    auto scrolled = guardedSignal(this, _list.data(), &ChatTimelineView::scrollEnded);
    if (!co_await std::move(scrolled) || !open()) co_return;
  }
  _flashId = messageId;
  _list->setFlashId(_flashId);
  auto waiting = guardedSleep(this, std::chrono::milliseconds(1400));
  if (!co_await std::move(waiting) || _disposed || _flashId != messageId) co_return;
  _flashId.reset();
  if (_list) _list->setFlashId(std::nullopt);
}

}  // namespace bw
