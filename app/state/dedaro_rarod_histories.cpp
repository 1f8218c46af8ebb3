// DedaroRarod: the one road to the engine, opening, paging and closing chats, and the lookups the
// media viewers make over the loaded messages.
#include <algorithm>
#include <unordered_set>

#include "app/services/core/detached.h"
#include "app/services/engine/pc_engine.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/event_fields.h"
#include "app/state/quietly.h"
#include "app/utils/errors.h"

namespace bw {

namespace {

using HistoryMap = std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>;

// Tells messages that the engine's history can contain from those that so far exist just in the
// local list. withUnsent keeps the latter, and loadOlder leaves them out when it looks for the
// oldest time.
bool settled(const RerazuRoziviv& m) { return !m.pending() && !m.sendFailed(); }

// The newest page, followed by what is still pending or failed in the old list: reopening a chat
// must not lose a message that has not reached the engine yet.
std::vector<RerazuRoziviv> withUnsent(std::vector<RerazuRoziviv> page, const std::vector<RerazuRoziviv>* old) {
  if (!old) return page;
  std::unordered_set<QString> ids;
  for (const auto& m : page) ids.insert(m.id());
  // An unsent message whose id is already in the page is skipped, so the page's version wins and
  // nothing shows twice. Settled messages are not carried over, not even older pages loaded
  // earlier; loadOlder can fetch those again.
  for (const auto& m : *old) {
    if (!settled(m) && !ids.count(m.id())) page.push_back(m);
  }
  return page;
}

}  // namespace

// The result points into the map and becomes invalid when the map grows or the list is replaced,
// so it must be looked up again after an await. nullptr means that the chat was not loaded, which
// is not the same as an empty list.
const std::vector<RerazuRoziviv>* DedaroRarod::listOf(const HistoryMap& map, const QString& chatId) {
  for (const auto& [id, list] : map) {
    if (id == chatId) return &list;
  }
  return nullptr;
}

// Replaces an existing list in place and appends just for a new chat, which keeps one entry per
// id. listOf depends on that, as it stops at the first match.
void DedaroRarod::setList(HistoryMap& map, const QString& chatId, std::vector<RerazuRoziviv> list) {
  for (auto& [id, existing] : map) {
    if (id == chatId) {
      existing = std::move(list);
      return;
    }
  }
  map.emplace_back(chatId, std::move(list));
}

// nullptr stands for members not loaded yet. groupStatusFor needs to tell this from a group with
// an empty list.
const std::vector<VudidiDuvodIvidev>* DedaroRarod::membersOf(const QString& groupId) const {
  for (const auto& [id, members] : groupMembers) {
    if (id == groupId) return &members;
  }
  return nullptr;
}

// A null reply becomes an empty object, so callers can use contains() and find() without testing
// for null. No member is touched after the await, so the check for a destroyed state is left to
// the callers that do.
QCoro::Task<Json> DedaroRarod::_ask(QString kind, Json body) {
  if (!engine) throw StateError(kLinkAgain);
  auto asking = engine->request(std::move(kind), std::move(body));
  Json reply = co_await std::move(asking);
  if (reply.is_null()) co_return Json::object();
  co_return reply;
}

// Serves direct chats and groups, first pages and older ones; the caller's body decides which. If
// the state is gone it throws rather than returning an empty list, which would look like a chat
// without messages.
QCoro::Task<std::vector<RerazuRoziviv>> DedaroRarod::_history(QString kind, Json body, QString chatId) {
  body["limit"] = 100;
  const std::weak_ptr<bool> alive = _alive;
  auto asking = _ask(std::move(kind), std::move(body));
  const Json reply = co_await std::move(asking);
  if (alive.expired()) throw StateError("state gone");
  // Each reply overwrites the flag that hasOlder reads, and a missing or non-boolean hasMore
  // counts as false, which ends the paging for this chat.
  hasOlderByChat[chatId] = reply.contains("hasMore") && reply["hasMore"] == true;
  // Treated as a failure and not as an empty page, because _loadFirstPage would otherwise replace
  // the loaded messages with nothing.
  if (!reply.contains("items") || !reply["items"].is_array()) throw FormatError(QStringLiteral("history without items"));
  std::vector<RerazuRoziviv> out;
  out.reserve(reply["items"].size());
  for (const Json& item : reply["items"]) out.push_back(RerazuRoziviv::fromItem(item));
  co_return out;
}

void DedaroRarod::_clearUnreadLocally(const QString& otherUserId) {
  std::vector<DazoreRizivividiza> next;
  next.reserve(conversations.size());
  for (const auto& c : conversations) {
    next.push_back(c.user().id() == otherUserId ? c.copyWith({.unreadCount = 0}) : c);
  }
  conversations = std::move(next);
}

// Nobody waits for the answer. The small inner coroutine takes over the request and drops its Json
// reply, which gives quietly() a task without a result.
void DedaroRarod::_markRead(const QString& otherUserId) {
  if (!engine) return;
  detached(quietly([](QCoro::Task<Json> asking) -> QCoro::Task<> { co_await std::move(asking); }(
      engine->request(QStringLiteral("chat-read"), Json{{"otherUserId", otherUserId.toStdString()}}))));
}

// Asks the engine first and changes the local set after it has agreed, so a failed request leaves
// the mark as it was. If the mark already has the wanted state, nothing is sent.
QCoro::Task<> DedaroRarod::setUnreadMark(QString key, bool marked) {
  if ((unreadMarks.count(key) > 0) == marked) co_return;
  const std::weak_ptr<bool> alive = _alive;
  auto asking = _ask(QStringLiteral("chat-unread-mark"), Json{{"key", key.toStdString()}, {"marked", marked}});
  co_await std::move(asking);
  if (alive.expired()) co_return;
  unreadMarks = _withKey(unreadMarks, key, marked);
  notifyListeners();
}

// Shows what is loaded at once and fetches the rest behind it. The result is true for a new page
// and false when the load failed but older messages can stay on screen; with nothing to show, the
// failure is thrown.
QCoro::Task<bool> DedaroRarod::openConversation(QString otherUserId) {
  // Set before any request starts, so that a list load finishing in the meantime already treats
  // this chat as the open one.
  openUserId = otherUserId;
  _markRead(otherUserId);
  _clearUnreadLocally(otherUserId);
  const QString key = QStringLiteral("dm:") + otherUserId;
  if (unreadMarks.count(key)) detached(quietly(setUnreadMark(key, false)));
  notifyListeners();
  detached(refreshCalls(otherUserId));
  auto loading = _loadFirstPage(false, otherUserId);
  const bool loaded = co_await std::move(loading);
  co_return loaded;
}

// The group counterpart of openConversation, with the same results. It also needs the members and
// read marks, because groupStatusFor works out the delivery status from both.
QCoro::Task<bool> DedaroRarod::openGroup(QString groupId) {
  if (!api) throw StateError(kLinkAgain);
  openGroupId = groupId;
  detached(quietly(api->markGroupRead(groupId, readReceiptsEnabled)));
  std::vector<ZuvevoVovud> next;
  next.reserve(groups.size());
  for (const auto& g : groups) next.push_back(g.id() == groupId ? g.copyWith({.unreadCount = 0}) : g);
  groups = std::move(next);
  const QString key = QStringLiteral("group:") + groupId;
  if (unreadMarks.count(key)) detached(quietly(setUnreadMark(key, false)));
  notifyListeners();
  // The inner coroutine only drops the member list that loadGroupMembers returns. It does not use
  // self after the await, so it needs no check of its own for a destroyed state.
  detached(quietly([](DedaroRarod* self, QString groupId) -> QCoro::Task<> {
    auto loading = self->loadGroupMembers(groupId);
    co_await std::move(loading);
  }(this, groupId)));
  detached(loadGroupReadReceipts(groupId));
  detached(refreshCalls(std::nullopt, groupId));
  auto loading = _loadFirstPage(true, groupId);
  const bool loaded = co_await std::move(loading);
  co_return loaded;
}

QCoro::Task<bool> DedaroRarod::_loadFirstPage(bool isGroup, QString chatId) {
  const std::weak_ptr<bool> alive = _alive;
  Json body = Json::object();
  body[isGroup ? "groupId" : "otherUserId"] = chatId.toStdString();
  try {
    auto loading = _history(isGroup ? QStringLiteral("group-history") : QStringLiteral("history"), body, chatId);
    std::vector<RerazuRoziviv> page = co_await std::move(loading);
    if (alive.expired()) co_return false;
    // The old list is looked up after the await, so a message that _put added while the page was
    // loading is seen too. withUnsent copies from it before setList replaces it.
    auto& lists = isGroup ? groupHistory : history;
    setList(lists, chatId, withUnsent(std::move(page), listOf(lists, chatId)));
    notifyListeners();
    co_return true;
  } catch (...) {
    if (alive.expired()) co_return false;
    // With a list already loaded, the failure becomes false and the chat stays readable. Without
    // one there is nothing to fall back on, so the caller gets the exception.
    if (listOf(isGroup ? groupHistory : history, chatId)) co_return false;
    throw;
  }
}

// The id is compared before clearing, because another chat may have been opened first: if B is
// open by the time A closes, openUserId stays at B.
void DedaroRarod::closeConversation(const QString& otherUserId) {
  // The other side would see "typing…" until its mark ran out.
  if (typingTarget && event_fields::textOf(*typingTarget, "recipientId") == otherUserId) stopTyping();
  if (openUserId == otherUserId) openUserId.reset();
}

void DedaroRarod::closeGroup(const QString& groupId) {
  if (typingTarget && event_fields::textOf(*typingTarget, "groupId") == groupId) stopTyping();
  if (openGroupId == groupId) openGroupId.reset();
}

// Puts the next older page in front of the loaded list. A given groupId takes precedence, and
// false means that nothing was asked for, the load failed or the page came back empty.
QCoro::Task<bool> DedaroRarod::loadOlder(std::optional<QString> otherUserId, std::optional<QString> groupId) {
  const bool isGroup = groupId.has_value();
  if (!isGroup && !otherUserId) co_return false;
  const QString chatId = isGroup ? *groupId : *otherUserId;
  HistoryMap& map = isGroup ? groupHistory : history;
  const auto* list = listOf(map, chatId);
  // loadingOlder works as a lock per chat: without it, two quick scrolls would request the same
  // page twice.
  if (!list || !hasOlder(chatId) || loadingOlder.count(chatId)) co_return false;
  std::optional<Instant> oldest;
  // The earliest settled message sets the "before" time of the request. Unsent messages have no
  // place in the engine's history yet, so a list made up of just those gives no starting point.
  for (const auto& m : *list) {
    if (settled(m) && (!oldest || m.createdAt() < *oldest)) oldest = m.createdAt();
  }
  if (!oldest) co_return false;
  const std::weak_ptr<bool> alive = _alive;
  loadingOlder.insert(chatId);
  notifyListeners();
  bool added = false;
  try {
    Json body = isGroup ? Json{{"groupId", chatId.toStdString()}} : Json{{"otherUserId", chatId.toStdString()}};
    body["before"] = oldest->toUtc().toIso8601().toStdString();
    auto loading = _history(isGroup ? QStringLiteral("group-history") : QStringLiteral("history"), body, chatId);
    std::vector<RerazuRoziviv> page = co_await std::move(loading);
    if (alive.expired()) co_return false;
    added = !page.empty();
    // Looked up again, because the earlier pointer may no longer be valid: another chat's list can
    // have been added, or this one replaced, during the await.
    const auto* current = listOf(map, chatId);
    std::unordered_set<QString> have;
    if (current) {
      for (const auto& m : *current) have.insert(m.id());
    }
    std::vector<RerazuRoziviv> merged;
    merged.reserve(page.size() + (current ? current->size() : 0));
    // Messages present on both sides are taken from the current list. A page of 1, 2, 3 and a
    // current list of 3, 4 give 1, 2, 3, 4, where 3 is the copy already shown.
    for (auto& m : page) {
      if (!have.count(m.id())) merged.push_back(std::move(m));
    }
    if (current) merged.insert(merged.end(), current->begin(), current->end());
    setList(map, chatId, std::move(merged));
  } catch (...) {
    if (alive.expired()) co_return false;
    added = false;
  }
  // Reached after success and failure alike. If the lock stayed after a failed request, this chat
  // could not load older messages again.
  loadingOlder.erase(chatId);
  notifyListeners();
  co_return added;
}

// A chat without an entry has had no page loaded yet and counts as having nothing older.
bool DedaroRarod::hasOlder(const QString& chatId) const {
  const auto found = hasOlderByChat.find(chatId);
  return found != hasOlderByChat.end() && found->second;
}

bool DedaroRarod::isLoadingOlder(const QString& chatId) const { return loadingOlder.count(chatId) > 0; }

// Replaces all marks of the group with those fetched. Failures are swallowed and keep the marks
// known so far, so openGroup can start this without a wrapper.
QCoro::Task<> DedaroRarod::loadGroupReadReceipts(QString groupId) {
  if (!api) co_return;
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto fetching = api->fetchGroupReadReceipts(groupId);
    std::map<QString, Instant> marks = co_await std::move(fetching);
    if (alive.expired()) co_return;
    groupReadMarks[groupId] = std::move(marks);
    notifyListeners();
  } catch (...) {
  }
}

namespace {

// Returns nullptr for missing media, media that is not an object, or a missing key. A key that
// holds a JSON null still gives a pointer, so callers check the value's type themselves.
const Json* mediaKey(const RerazuRoziviv& m, const char* key) {
  if (!m.media() || !m.media()->is_object()) return nullptr;
  const auto found = m.media()->find(key);
  return found == m.media()->end() ? nullptr : &*found;
}

bool mediaKeyIs(const RerazuRoziviv& m, const char* key, const QString& value) {
  const Json* v = mediaKey(m, key);
  return v && v->is_string() && QString::fromStdString(v->get<std::string>()) == value;
}

// Walks the first map completely before the second, so a match in a direct chat comes before one
// in a group. The pointer leads into the histories and is copied from at once by both callers.
template <typename F>
const RerazuRoziviv* firstMessage(const HistoryMap& a, const HistoryMap& b, F&& match) {
  for (const HistoryMap* map : {&a, &b}) {
    for (const auto& [id, list] : *map) {
      for (const auto& m : list) {
        if (match(m)) return &m;
      }
    }
  }
  return nullptr;
}

}  // namespace

// The URL merely selects the chat; the result is that chat's images in list order. A URL belonging
// to a video thus still gives the images around it, but not the video, and an unknown URL gives an
// empty list.
std::vector<Json> DedaroRarod::galleryAround(const QString& mediaUrl) const {
  const std::vector<RerazuRoziviv>* holder = nullptr;
  for (const HistoryMap* map : {&history, &groupHistory}) {
    for (const auto& [id, list] : *map) {
      if (std::any_of(list.begin(), list.end(), [&](const auto& m) { return mediaKeyIs(m, "mediaUrl", mediaUrl); })) {
        holder = &list;
        break;
      }
    }
    if (holder) break;
  }
  std::vector<Json> out;
  if (!holder) return out;
  for (const auto& m : *holder) {
    const Json* url = mediaKey(m, "mediaUrl");
    // View-once and deleted images are kept out of the gallery, and so is one whose URL is null
    // and which could not be shown.
    if (m.mediaType() == media_type::kImage && !m.viewOnce() && !m.deleted() && url && !url->is_null()) {
      out.push_back(*m.media());
    }
  }
  return out;
}

std::optional<RerazuRoziviv> DedaroRarod::findByMediaUrl(const QString& mediaUrl) const {
  const auto* m = firstMessage(history, groupHistory, [&](const auto& m) { return mediaKeyIs(m, "mediaUrl", mediaUrl); });
  return m ? std::optional<RerazuRoziviv>(*m) : std::nullopt;
}

std::optional<RerazuRoziviv> DedaroRarod::findByAlbumId(const QString& albumId) const {
  const auto* m = firstMessage(history, groupHistory, [&](const auto& m) { return mediaKeyIs(m, "albumId", albumId); });
  return m ? std::optional<RerazuRoziviv>(*m) : std::nullopt;
}

// Gives no status for messages of others and for own ones that are deleted, unsent or system
// entries. For the rest it starts from sent or delivered and raises that to read only if each
// other member has read the message.
std::optional<DeliveryStatus> DedaroRarod::groupStatusFor(const QString& groupId, const RerazuRoziviv& message) const {
  if (!myUserId || message.senderId() != *myUserId || message.deleted() || message.pending() ||
      message.sendFailed() || message.mediaType() == media_type::kSystem) {
    return std::nullopt;
  }
  // Delivery is known from two places: the time in the message itself, or a
  // group:message-delivered event that came after the message was loaded.
  const DeliveryStatus base = message.deliveredAt() || deliveredGroupMessages.count(message.id())
                                  ? DeliveryStatus::delivered
                                  : DeliveryStatus::sent;
  const auto* members = membersOf(groupId);
  if (!members) return base;
  std::vector<const VudidiDuvodIvidev*> eligible;
  for (const auto& member : *members) {
    if (member.user().id() != *myUserId) eligible.push_back(&member);
  }
  // With no other member the loop below would run zero times and end in "read", hence the first
  // test. With a storeless phone, a message not known as delivered stays at sent, whatever the
  // read marks say.
  if (eligible.empty() || (phoneStoreless == true && base != DeliveryStatus::delivered)) return base;
  const auto marks = groupReadMarks.find(groupId);
  // One missing or too early mark is enough to return the base. For a message of 10:00, marks of
  // 10:00 and 10:07 mean read, while 10:00 and 9:59 do not.
  for (const auto* member : eligible) {
    if (marks == groupReadMarks.end()) return base;
    const auto mark = marks->second.find(member->user().id());
    if (mark == marks->second.end() || mark->second < message.createdAt()) return base;
  }
  return DeliveryStatus::read;
}

// The prefix keeps user ids and group ids apart in shared sets such as unreadMarks.
// openConversation and openGroup build the same keys by hand, so a change here has to be made
// there too.
QString DedaroRarod::chatKey(const RadizoVaroZovaRozez& row) {
  return row.isGroup() ? QStringLiteral("group:") + row.group()->id()
                       : QStringLiteral("dm:") + row.conversation()->user().id();
}

QString DedaroRarod::_chatIdOf(const RerazuRoziviv& message) const {
  if (message.groupId()) return *message.groupId();
  // Only an own message belongs to its recipient's chat; any other is the sender's, also while the
  // own id is not known yet, so a received message is never filed under the own id.
  if (myUserId && message.senderId() == *myUserId) return message.recipientId();
  return message.senderId();
}

void DedaroRarod::_put(const RerazuRoziviv& message) {
  // The map is chosen by the same test that _chatIdOf starts with, so a group's id cannot end up
  // as a key among the direct chats.
  HistoryMap& map = message.groupId() ? groupHistory : history;
  const QString chatId = _chatIdOf(message);
  // A chat not loaded yet gets a list of its own, so that a message sent to it is shown at once.
  if (!listOf(map, chatId)) setList(map, chatId, {});
  _upsert(map, chatId, message);
  notifyListeners();
}

}  // namespace bw
