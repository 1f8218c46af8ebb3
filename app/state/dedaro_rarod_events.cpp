// DedaroRarod: the service's server events, presence subscriptions and events, typing marks in and
// out, and what the window's focus and presence change.
#include "app/services/core/detached.h"
#include "app/services/engine/pc_engine.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/event_fields.h"
#include "app/state/quietly.h"

namespace bw {

namespace {

using namespace event_fields;

// A received mark lasts 6 s from its latest event, an own one ends 3 s after the last notifyTyping
// call, and typing:start is repeated only when more than 2 s have passed. As 2 s is well below 6
// s, a receiver with the same expiry sees no gap during steady typing.
constexpr std::chrono::milliseconds kTypingExpiry{6000};
constexpr std::chrono::milliseconds kTypingStop{3000};
constexpr std::int64_t kTypingRepeatMicros = 2'000'000;

Json userPayload(const QString& userId) { return Json{{"userId", userId.toStdString()}}; }

// Turns a member load, which returns a list and can throw, into a plain task that drops both, so
// that it can run detached.
QCoro::Task<> ignoring(QCoro::Task<std::vector<VudidiDuvodIvidev>> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

// A branch either returns, when it has done all the work, or falls through to the end, where one
// of the two chat lists is reloaded. An event name that no branch knows therefore still costs a
// reload: groups for a "group:" prefix, conversations otherwise.
void DedaroRarod::_handleServerEvent(const QString& event, const Json& data) {
  if (event == QStringLiteral("pairing:renamed")) {
    const auto name = textOf(data, "name");
    if (name && !name->isEmpty()) {
      computerName = name;
      notifyListeners();
    }
    return;
  }
  if (event == QStringLiteral("typing")) return _handleTyping(data);
  if (event == QStringLiteral("presence:changed")) return _handlePresence(data);
  // With an engine, a read event that has no bound is dropped before any branch sees it. Without
  // an engine it goes on, and the branches below take a missing upTo to mean everything so far.
  const bool readEvent = event == QStringLiteral("message:read") || event == QStringLiteral("group:message-read");
  // A null "upTo" is as good as none.
  if (engine && readEvent && (!data.contains("upTo") || data["upTo"].is_null())) return;
  // Passes on to the engine that a chat was read. There is no return, because the same two events
  // must still reach their branches below, which clear the unread count of the row.
  if (engine) {
    if (const auto other = textOf(data, "otherUserId"); other && event == QStringLiteral("conversation:read")) {
      engine->chatRead(Json{{"otherUserId", other->toStdString()}});
    } else if (const auto groupId = textOf(data, "groupId"); groupId && event == QStringLiteral("group:read-sync")) {
      engine->chatRead(Json{{"groupId", groupId->toStdString()}});
    }
  }
  if (event == QStringLiteral("user:profile-changed")) {
    detached(loadConversations());
    detached(loadGroups());
    return;
  }
  if (event == QStringLiteral("user:block-changed")) {
    const auto userId = textOf(data, "userId");
    if (!userId) return;
    detached(loadBlocked());
    emit blockChanged(*userId);
    // Sent directly and not through watchPresence, so the count in presenceWatchers stays in step
    // with the later unwatchPresence calls.
    if (openUserId == *userId && connected) relay->emitEvent(QStringLiteral("presence:subscribe"), userPayload(*userId));
    return;
  }
  if (event == QStringLiteral("message:read")) {
    const auto by = textOf(data, "by");
    // The reader is also the key of the chat, since a direct chat is filed under the other user.
    // The pointer leads into history and is not used after setList has replaced that list.
    const auto* list = by ? listOf(history, *by) : nullptr;
    if (!list) return;
    const auto upTo = timeOf(data, "upTo");
    const Instant at = now();
    // Picks own messages that have no read time yet. With a bound, a message must also be
    // delivered and not newer: for upTo 10:05, a delivered message of 10:05 is marked, one of
    // 10:06 is not, and neither is an undelivered one of 10:01.
    const auto readNow = [&](const RerazuRoziviv& m) {
      if (!myUserId || m.senderId() != *myUserId || m.readAt()) return false;
      return !upTo || (m.deliveredAt() && !m.createdAt().isAfter(*upTo));
    };
    std::vector<RerazuRoziviv> next;
    next.reserve(list->size());
    for (const auto& m : *list) next.push_back(readNow(m) ? m.copyWith({.readAt = at}) : m);
    setList(history, *by, std::move(next));
    std::vector<DazoreRizivividiza> rows;
    rows.reserve(conversations.size());
    for (const auto& c : conversations) {
      // The preview is a separate copy of a message, so it has to be marked on its own, by the
      // same rule, or the row would disagree with the open chat.
      const bool previewRead = c.user().id() == *by && c.preview() && readNow(*c.preview());
      rows.push_back(previewRead ? c.copyWith({.preview = c.preview()->copyWith({.readAt = at})}) : c);
    }
    conversations = std::move(rows);
    notifyListeners();
    return;
  }
  if (event == QStringLiteral("conversation:read")) {
    const auto other = textOf(data, "otherUserId");
    if (!other) return;
    // Listeners are told only if there was something to clear. The break is required:
    // _clearUnreadLocally replaces conversations, after which the loop's reference and iterators
    // are invalid.
    for (const auto& c : conversations) {
      if (c.user().id() == *other && c.unreadCount() > 0) {
        _clearUnreadLocally(*other);
        notifyListeners();
        break;
      }
    }
    return;
  }
  if (event == QStringLiteral("group:read-sync")) {
    const auto groupId = textOf(data, "groupId");
    if (!groupId) return;
    if (std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g.id() == *groupId && g.unreadCount() > 0; })) {
      std::vector<ZuvevoVovud> next;
      next.reserve(groups.size());
      for (const auto& g : groups) next.push_back(g.id() == *groupId ? g.copyWith({.unreadCount = 0}) : g);
      groups = std::move(next);
      notifyListeners();
    }
    return;
  }
  if (event == QStringLiteral("group:message-read")) {
    const auto groupId = textOf(data, "groupId");
    const auto by = textOf(data, "by");
    if (groupId && by) {
      // The mark means that this member has read everything up to that time. groupStatusFor
      // compares it with a message's creation time, so one mark covers all earlier messages too.
      const Instant upTo = timeOf(data, "upTo").value_or(now());
      groupReadMarks[*groupId][*by] = upTo;
      if (engine) engine->noteGroupRead(*groupId, *by, upTo);
      notifyListeners();
    }
    if (isTrue(data, "lastMessageNowReadByAll")) detached(loadGroups());
    return;
  }
  if (event == QStringLiteral("group:message-delivered")) {
    // insert reports true just for an id that was not in the set, so a repeated event does not
    // notify again, although the group list is still reloaded.
    if (const auto id = textOf(data, "groupMessageId"); id && deliveredGroupMessages.insert(*id).second) {
      notifyListeners();
    }
    detached(loadGroups());
    return;
  }
  if (event == QStringLiteral("group:member-pending")) {
    if (const auto groupId = textOf(data, "groupId")) emit memberPending(*groupId);
  }
  // Histories are refreshed only where they are in use: the whole list if it was loaded before,
  // and the chat that is open. The event then falls through to the reload of conversations.
  if (event == QStringLiteral("calls:changed")) {
    if (directCalls) detached(quietly(loadAllCalls()));
    if (openUserId) detached(refreshCalls(*openUserId));
  }
  if (event == QStringLiteral("group-call:ended")) {
    if (const auto groupId = textOf(data, "groupId")) {
      endedGroupCalls.insert(*groupId);
      if (allGroupCalls) detached(quietly(loadAllGroupCalls()));
      if (openGroupId == *groupId) detached(refreshCalls(std::nullopt, *groupId));
    }
  }
  // "group-call:ended" has a hyphen after "group" and so fails the prefix test; without the second
  // condition it would reload the conversations instead of the groups.
  if (!event.startsWith(QStringLiteral("group:")) && event != QStringLiteral("group-call:ended")) {
    detached(loadConversations());
    return;
  }
  if (event == QStringLiteral("group:members-changed")) {
    // Members are fetched again only for a group whose members are loaded already; for others the
    // event leads just to the reload of the group list.
    if (const auto groupId = textOf(data, "groupId"); groupId && membersOf(*groupId)) {
      detached(ignoring(loadGroupMembers(*groupId)));
    }
  }
  detached(loadGroups());
}

// Going offline without a time marks the last-seen time as hidden and leaves the old value in
// lastSeen. Coming online, or going offline with a time, lifts that mark again.
void DedaroRarod::_handlePresence(const Json& data) {
  const auto userId = textOf(data, "userId");
  if (!userId) return;
  const auto seen = timeOf(data, "lastSeenAt");
  if (isTrue(data, "online")) {
    onlineUsers.insert(*userId);
    lastSeenHidden.erase(*userId);
  } else {
    onlineUsers.erase(*userId);
    if (seen) {
      lastSeen.insert_or_assign(*userId, *seen);
      lastSeenHidden.erase(*userId);
    } else {
      lastSeenHidden.insert(*userId);
    }
  }
  notifyListeners();
}

void DedaroRarod::watchPresence(const QString& userId) {
  // operator[] starts a new user at 0, so the first watcher subscribes and later ones merely raise
  // the count: two watchers give one subscribe event and a count of 2.
  if (presenceWatchers[userId]++ == 0) relay->emitEvent(QStringLiteral("presence:subscribe"), userPayload(userId));
}

// Counts down while other watchers remain, so 2 becomes 1 and nothing is sent. The last watcher,
// or a user without an entry, unsubscribes and also leaves onlineUsers, since a state that is no
// longer updated would go stale.
void DedaroRarod::unwatchPresence(const QString& userId) {
  const auto found = presenceWatchers.find(userId);
  if (found != presenceWatchers.end() && found->second > 1) {
    --found->second;
    return;
  }
  if (found != presenceWatchers.end()) presenceWatchers.erase(found);
  relay->emitEvent(QStringLiteral("presence:unsubscribe"), userPayload(userId));
  onlineUsers.erase(userId);
}

void DedaroRarod::_handleTyping(const Json& data) {
  const auto userId = textOf(data, "userId");
  if (!userId || (myUserId && *userId == *myUserId)) return;
  const QString chatId = textOf(data, "groupId").value_or(*userId);
  // The key joins chat and user, so one person typing in two chats has two timers that do not
  // disturb each other.
  const QString key = chatId + QLatin1Char('|') + *userId;
  // The old timer must go before the mark is renewed. Otherwise, with events at 0 s and 4 s, the
  // first timer would remove the mark at 6 s instead of 10 s.
  if (const auto timer = typingTimers.find(key); timer != typingTimers.end()) {
    scheduler->cancel(timer->second);
    typingTimers.erase(timer);
  }
  // Also removes the chat's entry once its last typist is gone, so that a chat found in typing has
  // at least one.
  const auto unmark = [this](const QString& chatId, const QString& userId) {
    const auto chat = typing.find(chatId);
    if (chat == typing.end()) return;
    chat->second.erase(userId);
    if (chat->second.empty()) typing.erase(chat);
  };
  if (isTrue(data, "typing")) {
    typing[chatId][*userId] = textOf(data, "device") == QStringLiteral("pc");
    // The timer fires long after this call has returned, so it holds its own copies of the ids
    // rather than references to the locals.
    typingTimers[key] = scheduler->after(kTypingExpiry, [this, key, chatId, userId = *userId, unmark] {
      typingTimers.erase(key);
      unmark(chatId, userId);
      notifyListeners();
    });
  } else {
    unmark(chatId, *userId);
  }
  notifyListeners();
}

// Meant to be called again while typing goes on. Calls at 0 s, 1 s and 2.5 s send typing:start at
// 0 s and 2.5 s, and typing:stop follows at 5.5 s if no further call comes, because each call
// restarts the stop timer.
void DedaroRarod::notifyTyping(std::optional<QString> otherUserId, std::optional<QString> groupId) {
  Json payload = Json::object();
  if (otherUserId) payload["recipientId"] = otherUserId->toStdString();
  if (groupId) payload["groupId"] = groupId->toStdString();
  const Instant at = now();
  if (!typingSentAt || at.microsSinceEpoch() - typingSentAt->microsSinceEpoch() > kTypingRepeatMicros) {
    relay->emitEvent(QStringLiteral("typing:start"), payload);
    typingSentAt = at;
  }
  typingTarget = payload;
  cancelTimer(*scheduler, typingStopTimer);
  typingStopTimer = scheduler->after(kTypingStop, [this] {
    // The timer that is firing is forgotten first, so that the cancelTimer call in stopTyping
    // finds nothing left to cancel.
    typingStopTimer.reset();
    stopTyping();
  });
}

void DedaroRarod::stopTyping() {
  cancelTimer(*scheduler, typingStopTimer);
  // Emptying the target while reading it makes a second call send nothing. Clearing typingSentAt
  // lets the next notifyTyping announce itself at once instead of waiting out the 2 s.
  const std::optional<Json> target = std::exchange(typingTarget, std::nullopt);
  typingSentAt.reset();
  if (target) relay->emitEvent(QStringLiteral("typing:stop"), *target);
}

// Catches up on what arrived while the window had no focus: loadConversations and loadGroups leave
// the open chat's unread count alone in that case, so it is reported as read and cleared here.
void DedaroRarod::_onWindowFocus() {
  if (openUserId) {
    for (const auto& c : conversations) {
      if (c.user().id() != *openUserId || c.unreadCount() <= 0) continue;
      _markRead(*openUserId);
      _clearUnreadLocally(*openUserId);
      notifyListeners();
      break;
    }
  }
  if (openGroupId) {
    const auto row = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id() == *openGroupId; });
    if (row != groups.end() && row->unreadCount() > 0) {
      if (api) detached(quietly(api->markGroupRead(*openGroupId, readReceiptsEnabled)));
      // A full copy is changed, so row, which points into groups, stays valid until the
      // assignment; its offset finds the same group in the copy.
      std::vector<ZuvevoVovud> next = groups;
      next[row - groups.begin()] = row->copyWith({.unreadCount = 0});
      groups = std::move(next);
      notifyListeners();
    }
  }
}

// Reports changes only, so it can be called at any time. If no appInForeground callback is set,
// the window counts as being in the background.
void DedaroRarod::_syncWindowPresence() {
  const bool foreground = appInForeground && appInForeground();
  if (windowPresence == foreground) return;
  windowPresence = foreground;
  relay->emitEvent(foreground ? QStringLiteral("presence:foreground") : QStringLiteral("presence:background"),
                   Json::object());
}

}  // namespace bw
