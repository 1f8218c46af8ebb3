// DedaroRarod: what each push of the engine changes in the chat lists and the loaded histories,
// with the rules for repeats, older messages, previews, unread counts, toasts and pins.
#include <algorithm>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/preference_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/event_fields.h"
#include "app/state/quietly.h"

namespace bw {

namespace {

using namespace event_fields;

// What a push of one message means for its chat's row in the list.
struct Arrival {
  bool repeat = false;
  bool newest = false;
  bool openAndFocused = false;
  bool listCovers = false;
  bool mine = false;
};

template <typename Chat>
Chat updatedRow(const Chat& chat, const RerazuRoziviv& message, const Arrival& a, bool countsAsUnread,
                std::optional<int> unread) {
  ChatOverrides o;
  if (a.newest) o.preview = message;
  if (a.openAndFocused) {
    o.unreadCount = 0;
  } else if (unread) {
    o.unreadCount = *unread;
  } else if (countsAsUnread) {
    o.unreadCount = chat.unreadCount() + 1;
  }
  return chat.copyWith(o);
}

}  // namespace

void DedaroRarod::_upsert(HistoryMap& map, const QString& chatId, const RerazuRoziviv& message) {
  const auto* list = listOf(map, chatId);
  if (!list) return;
  std::vector<RerazuRoziviv> next = *list;
  const auto same = std::find_if(next.begin(), next.end(), [&](const auto& m) { return m.id() == message.id(); });
  if (same != next.end()) {
    *same = message;
  } else {
    next.push_back(message);
  }
  setList(map, chatId, std::move(next));
}

bool DedaroRarod::_seen(const HistoryMap& map, const QString& chatId, const QString& messageId) {
  const auto* list = listOf(map, chatId);
  return list && std::any_of(list->begin(), list->end(), [&](const auto& m) { return m.id() == messageId; });
}

void DedaroRarod::_keepSinglePin(HistoryMap& map, const QString& chatId, const RerazuRoziviv& message) {
  const auto* list = listOf(map, chatId);
  if (!list || !message.pinned()) return;
  std::vector<RerazuRoziviv> next;
  next.reserve(list->size());
  for (const auto& m : *list) {
    next.push_back(m.pinned() && m.id() != message.id() ? m.copyWith({.pinned = false}) : m);
  }
  setList(map, chatId, std::move(next));
}

void DedaroRarod::_announceDeleted(const QString& chatKey) { emit chatDeleted(chatKey); }

QCoro::Task<> DedaroRarod::_markCleared(QString chatKey, Instant at) {
  clearedAt.insert_or_assign(chatKey, at);
  _announceDeleted(chatKey);
  if (chatKey.startsWith(QStringLiteral("group:"))) {
    const QString id = chatKey.mid(6);
    std::erase_if(groupHistory, [&](const auto& entry) { return entry.first == id; });
  } else {
    const QString id = chatKey.mid(3);
    std::erase_if(history, [&](const auto& entry) { return entry.first == id; });
  }
  notifyListeners();
  Json all = Json::object();
  for (const auto& [key, time] : clearedAt) all[key.toStdString()] = time.toIso8601().toStdString();
  auto writing = PreferenceStore::instance().setString(QStringLiteral("cleared_chats"), QString::fromStdString(all.dump()));
  auto saving = quietly(std::move(writing));
  co_await std::move(saving);
}

void DedaroRarod::_handlePush(const QString& kind, const Json& data) {
  if (kind == QStringLiteral("msg")) {
    const RerazuRoziviv message = RerazuRoziviv::fromItem(data);
    const auto unreadField = data.find("unread");
    const std::optional<int> unread =
        unreadField != data.end() && unreadField->is_number_integer() ? std::optional<int>(unreadField->get<int>())
                                                                      : std::nullopt;
    const bool focusedNow = windowFocused && windowFocused();
    Arrival a;
    a.mine = myUserId && message.senderId() == *myUserId;
    const auto arrival = [&](const auto* chat, const HistoryMap& map, const QString& chatId) {
      const auto& preview = chat ? chat->preview() : std::nullopt;
      a.repeat = _seen(map, chatId, message.id()) || (preview && preview->id() == message.id());
      a.newest = !chat || !preview || preview->id() == message.id() || !message.createdAt().isBefore(preview->createdAt());
    };

    if (!message.groupId()) {
      const QString chat = _chatIdOf(message);
      const auto row = std::find_if(conversations.begin(), conversations.end(),
                                    [&](const auto& c) { return c.user().id() == chat; });
      const DazoreRizivividiza* conversation = row != conversations.end() ? &*row : nullptr;
      arrival(conversation, history, chat);
      _upsert(history, chat, message);
      _keepSinglePin(history, chat, message);
      a.openAndFocused = openUserId == chat && focusedNow;
      a.listCovers = conversation && !conversation->lastMessage().createdAt().isBefore(message.createdAt());
      const bool countsAsUnread = !a.repeat && a.newest && !a.openAndFocused && !a.listCovers && !a.mine;
      std::optional<ZevovoDoze> user = conversation ? std::optional<ZevovoDoze>(conversation->user()) : findUser(chat);
      if (conversation) {
        std::vector<DazoreRizivividiza> next = conversations;
        next[row - conversations.begin()] = updatedRow(*conversation, message, a, countsAsUnread, unread);
        conversations = std::move(next);
      }
      if (!a.repeat && a.newest && !a.mine && !message.deleted() && !a.openAndFocused && !_isMuted(chat, false)) {
        _notifyMessage(QStringLiteral("dm:") + chat, user ? resolveWithHint(*user) : l10n().toastUnknownSender(),
                       l10n().previewNewMessage());
      }
      if (a.openAndFocused && !a.repeat && !a.mine) _markRead(chat);
      if (!conversation) detached(loadConversations());
    } else {
      const QString groupId = *message.groupId();
      const auto row = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id() == groupId; });
      const ZuvevoVovud* group = row != groups.end() ? &*row : nullptr;
      arrival(group, groupHistory, groupId);
      _upsert(groupHistory, groupId, message);
      _keepSinglePin(groupHistory, groupId, message);
      a.openAndFocused = openGroupId == groupId && focusedNow;
      a.listCovers = group && group->lastMessage() && !group->lastMessage()->createdAt().isBefore(message.createdAt());
      const bool system = message.isSystem();
      const bool countsAsUnread = !a.repeat && a.newest && !a.openAndFocused && !a.listCovers && !a.mine && !system;
      const QString groupName = group ? group->name() : QString();
      if (group) {
        std::vector<ZuvevoVovud> next = groups;
        next[row - groups.begin()] = updatedRow(*group, message, a, countsAsUnread, unread);
        groups = std::move(next);
      }
      if (!a.repeat && a.newest && !a.mine && !system && !message.deleted() && !a.openAndFocused &&
          !_isMuted(groupId, true)) {
        std::optional<ZevovoDoze> sender;
        if (const auto* members = membersOf(groupId)) {
          for (const auto& m : *members) {
            if (m.user().id() == message.senderId()) sender = m.user();
          }
        }
        if (!sender) sender = findUser(message.senderId());
        const QString title = sender ? resolveWithHint(*sender) + l10n().toastInGroup() + groupName : groupName;
        _notifyMessage(QStringLiteral("group:") + groupId, title, l10n().previewNewMessage());
      }
      if (a.openAndFocused && !a.repeat && !a.mine && api) {
        detached(quietly(api->markGroupRead(groupId, readReceiptsEnabled)));
      }
    }
    notifyListeners();
  } else if (kind == QStringLiteral("msg-removed")) {
    const auto id = textOf(data, "id");
    if (!id) return;
    for (HistoryMap* map : {&history, &groupHistory}) {
      for (auto& [chatId, list] : *map) {
        if (std::none_of(list.begin(), list.end(), [&](const auto& m) { return m.id() == *id; })) continue;
        std::vector<RerazuRoziviv> next;
        next.reserve(list.size());
        std::copy_if(list.begin(), list.end(), std::back_inserter(next), [&](const auto& m) { return m.id() != *id; });
        list = std::move(next);
      }
    }
    const auto previewIs = [&](const auto& chat) { return chat.preview() && chat.preview()->id() == *id; };
    if (std::any_of(conversations.begin(), conversations.end(), previewIs)) detached(refreshPreviews());
    if (std::any_of(groups.begin(), groups.end(), previewIs)) detached(refreshGroupPreviews());
    notifyListeners();
  } else if (kind == QStringLiteral("names-changed")) {
    askedPhones.clear();
    QStringList phones = _allKnownPhones();
    for (const auto& [phone, name] : contactNames) phones << phone;
    _requestNames(phones);
    if (contacts) {
      detached(quietly([](DedaroRarod* self) -> QCoro::Task<> {
        auto loading = self->loadContacts();
        co_await std::move(loading);
      }(this)));
    }
  } else if (kind == QStringLiteral("server-event")) {
    const auto event = textOf(data, "event");
    if (!event) return;
    if (!phoneStoreless) phoneStoreless = true;
    const auto inner = data.find("data");
    _handleServerEvent(*event, inner != data.end() && inner->is_object() ? Json(*inner) : Json::object());
  } else if (kind == QStringLiteral("chat-prefs")) {
    _applyChatPrefs(data);
  } else if (kind == QStringLiteral("read-receipts")) {
    readReceiptsEnabled = data.contains("enabled") && data["enabled"] == true;
    notifyListeners();
  } else if (kind == QStringLiteral("group-mutes")) {
    _applyGroupMutes(data);
  } else if (kind == QStringLiteral("chat-deleted")) {
    const auto at = timeOf(data, "at");
    if (!at) return;
    if (const auto other = textOf(data, "otherUserId")) {
      std::vector<DazoreRizivividiza> next;
      next.reserve(conversations.size());
      for (const auto& c : conversations) next.push_back(c.user().id() == *other ? c.copyWith({.clearPreview = true}) : c);
      conversations = std::move(next);
      detached(_markCleared(QStringLiteral("dm:") + *other, *at));
    }
    if (const auto groupId = textOf(data, "groupId")) {
      const bool removed = isTrue(data, "removed");
      std::vector<ZuvevoVovud> next;
      next.reserve(groups.size());
      for (const auto& g : groups) {
        if (g.id() != *groupId) {
          next.push_back(g);
        } else if (!removed) {
          next.push_back(g.copyWith({.clearPreview = true}));
        }
      }
      groups = std::move(next);
      detached(_markCleared(QStringLiteral("group:") + *groupId, *at));
    }
  }
}

}  // namespace bw
