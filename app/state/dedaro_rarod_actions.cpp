// DedaroRarod: what the user does to a message or a whole chat. Reactions, edits and votes show at
// once and are put back when their request fails; everything else waits for the engine or the
// service, whose answer (and the engine's pushes) then change the lists.
#include <algorithm>

#include "app/services/core/detached.h"
#include "app/services/media/media_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/errors.h"

namespace bw {

namespace {

std::string ss(const QString& text) { return text.toStdString(); }

}  // namespace

// Builds the request shared by react, togglePin, editMessage and deleteMessage. The id goes in
// first and the body's keys after it, so a body with its own "id" would replace it. For a group
// message the kind gets a prefix: "pin" becomes "group-pin".
QCoro::Task<Json> DedaroRarod::_action(RerazuRoziviv message, QString kind, Json body) {
  if (message.groupId()) kind = QStringLiteral("group-") + kind;
  Json sent = Json{{"id", ss(message.id())}};
  for (const auto& [key, value] : body.items()) sent[key] = value;
  auto asking = _ask(std::move(kind), std::move(sent));
  Json reply = co_await std::move(asking);
  co_return reply;
}

// Shows the change first, then asks. An empty emoji takes the user's reaction away and is sent as
// null. Without a myUserId there is no key to store the reaction under, so nothing happens.
QCoro::Task<> DedaroRarod::react(RerazuRoziviv message, std::optional<QString> emoji) {
  if (!myUserId) co_return;
  const std::weak_ptr<bool> alive = _alive;
  Reactions next = message.reactions();
  // Removing before inserting leaves at most one reaction per user, so a second emoji replaces the
  // first.
  next.remove(*myUserId);
  if (emoji) next.insert(*myUserId, *emoji);
  _put(message.copyWith({.reactions = next}));
  try {
    auto acting = _action(message, QStringLiteral("react"), Json{{"emoji", emoji ? Json(ss(*emoji)) : Json(nullptr)}});
    co_await std::move(acting);
  } catch (...) {
    // `message` is the copy taken by value at the call, so it still holds the reactions from
    // before the change. The `alive` check comes first because the object may be gone by the time
    // the request fails; the error still reaches the caller either way.
    if (!alive.expired()) _put(message.copyWith({.reactions = message.reactions()}));
    throw;
  }
}

QCoro::Task<Json> DedaroRarod::togglePin(RerazuRoziviv message) {
  auto acting = _action(message, QStringLiteral("pin"), Json::object());
  Json reply = co_await std::move(acting);
  co_return reply;
}

// Puts the new text and an edit time in the list before asking. On failure the whole earlier
// message goes back, which restores its old `editedAt` along with the text.
QCoro::Task<> DedaroRarod::editMessage(RerazuRoziviv message, QString text) {
  const std::weak_ptr<bool> alive = _alive;
  _put(message.copyWith({.editedAt = now().toLocal(), .text = text}));
  try {
    auto acting = _action(message, QStringLiteral("edit"), Json{{"text", ss(text)}});
    co_await std::move(acting);
  } catch (...) {
    if (!alive.expired()) _put(message);
    throw;
  }
}

QCoro::Task<> DedaroRarod::deleteMessage(RerazuRoziviv message, bool everyone) {
  // A message still pending or failed to send is only cancelled here: no delete request goes out,
  // and `everyone` plays no part.
  if (message.pending() || message.sendFailed()) {
    cancelSend(message);
    co_return;
  }
  auto acting = _action(message, QStringLiteral("delete"), Json{{"everyone", everyone}});
  co_await std::move(acting);
}

// Files a report in two stages: first the content is settled, which for media means reading the
// bytes and uploading them, then the report itself is sent. A failed upload does not stop the
// report; it goes out with a note in place of the link.
QCoro::Task<> DedaroRarod::report(RerazuRoziviv message, std::optional<QString> reason) {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  QString content = message.failed() ? QStringLiteral("[couldn't decrypt]") : message.text().value_or(QString());
  std::optional<QString> mediaUrl;
  // Stickers are tested first, so they are reported by their sticker value and skip the upload,
  // even when the message is marked failed.
  if (message.mediaType() == media_type::kSticker) {
    content = message.sticker().value_or(QString());
  } else if (!message.failed() && message.isMedia() && message.media()) {
    const Json& media = *message.media();
    const QString kind = message.mediaType().value_or(QString());
    // Gives nothing for a key that is missing or not a string, so odd media details do not throw
    // here.
    auto text = [&media](const char* key) -> std::optional<QString> {
      const auto found = media.find(key);
      if (found == media.end() || !found->is_string()) return std::nullopt;
      return QString::fromStdString(found->get<std::string>());
    };
    try {
      auto reading = MediaStore::bytes(media);
      QByteArray bytes = co_await std::move(reading);
      // The state or its client went away meanwhile: nothing was filed, and that is a failure.
      if (alive.expired() || !api) throw StateError(kLinkAgain);
      const QString fileName = QStringLiteral("report.") + MediaStore::extensionForMime(text("mimeType"), text("fileName"));
      auto uploading = api->uploadReportMedia(std::move(bytes), fileName);
      mediaUrl = co_await std::move(uploading);
    } catch (const StateError&) {
      // A StateError can also come from reading or uploading the media. It is passed on only when
      // the state or its client is gone; otherwise it counts as a failed upload. `alive` is tested
      // before `api` because `api` is a member and cannot be read once the object is destroyed.
      if (alive.expired() || !api) throw;
      mediaUrl.reset();
    } catch (...) {
      mediaUrl.reset();
    }
    // Needed again after the try block: the upload may have finished, or failed with another
    // error, while the state went away, and `api` is used below.
    if (alive.expired() || !api) throw StateError(kLinkAgain);
    // With a media type of "image", the content reads "[image attachment - see media link]", or
    // "[image attachment - upload failed]" when there is no link.
    content = mediaUrl ? QStringLiteral("[") + kind + QStringLiteral(" attachment - see media link]")
                       : QStringLiteral("[") + kind + QStringLiteral(" attachment - upload failed]");
  }
  MessageReport filed;
  filed.reportedUserId = message.senderId();
  filed.context = message.groupId() ? QStringLiteral("group") : QStringLiteral("direct");
  filed.groupId = message.groupId();
  filed.messageContent = content.isEmpty() ? QStringLiteral("[empty]") : content;
  filed.mediaType = message.mediaType();
  filed.mediaUrl = mediaUrl;
  if (reason && !reason->trimmed().isEmpty()) filed.reason = reason;
  auto sending = api->reportMessage(std::move(filed));
  co_await std::move(sending);
}

// Refreshes the group's read marks, then compares them with the message's time. A message outside
// a group gives an empty record, and so does a state that goes away during the loading.
QCoro::Task<ReadByRecord> DedaroRarod::readBy(RerazuRoziviv message) {
  ReadByRecord record;
  if (!message.groupId()) co_return record;
  const QString groupId = *message.groupId();
  const std::weak_ptr<bool> alive = _alive;
  auto marking = loadGroupReadReceipts(groupId);
  co_await std::move(marking);
  if (alive.expired()) co_return record;
  std::vector<VudidiDuvodIvidev> members;
  // Members already known are used as they are; an unknown or empty list is loaded first.
  if (const auto* known = membersOf(groupId); known && !known->empty()) {
    members = *known;
  } else {
    auto loading = loadGroupMembers(groupId);
    members = co_await std::move(loading);
    if (alive.expired()) co_return record;
  }
  // Looked up only after the last wait, since the map may change while this is suspended and an
  // iterator taken earlier could be stale.
  const auto marks = groupReadMarks.find(groupId);
  for (const auto& member : members) {
    if (member.user().id() == message.senderId()) continue;
    ++record.eligible;
    // Without marks for the group the members are still counted as eligible, but none as having
    // read it.
    if (marks == groupReadMarks.end()) continue;
    const auto mark = marks->second.find(member.user().id());
    // A mark equal to the message's time counts as read. For a message created at 10:00, a mark at
    // 10:00 or 10:05 adds the member, and one at 9:59 does not.
    if (mark != marks->second.end() && !(mark->second < message.createdAt())) record.readBy.push_back(member);
  }
  co_return record;
}

// Replaces the user's whole choice, not one option of it: voting ["b"] after ["a"] leaves ["b"].
// An empty list withdraws the vote and is sent as an empty array.
QCoro::Task<> DedaroRarod::votePoll(RerazuRoziviv message, QStringList optionIds) {
  if (!myUserId || !message.groupId()) co_return;
  const std::weak_ptr<bool> alive = _alive;
  PollVotes next = message.pollVotes();
  next.remove(*myUserId);
  if (!optionIds.isEmpty()) next.insert(*myUserId, optionIds);
  _put(message.copyWith({.pollVotes = next}));
  Json options = Json::array();
  for (const QString& option : optionIds) options.push_back(ss(option));
  try {
    auto asking = _ask(QStringLiteral("group-poll-vote"),
                       Json{{"groupId", ss(*message.groupId())}, {"pollId", ss(message.id())}, {"options", options}});
    co_await std::move(asking);
  } catch (...) {
    if (!alive.expired()) _put(message.copyWith({.pollVotes = message.pollVotes()}));
    throw;
  }
}

QCoro::Task<Json> DedaroRarod::openViewOnce(RerazuRoziviv message) {
  const std::weak_ptr<bool> alive = _alive;
  auto asking = _ask(message.groupId() ? QStringLiteral("group-viewonce-open") : QStringLiteral("viewonce-open"),
                     Json{{"id", ss(message.id())}});
  Json reply = co_await std::move(asking);
  // Marked as viewed only after the request succeeds, so a failed opening leaves the message as it
  // was.
  if (!alive.expired()) _put(message.copyWith({.viewed = true}));
  co_return reply;
}

// A group is marked at the service before its count drops to zero here, so a failure keeps the
// count. A direct chat is handled without waiting. Both then drop the manual unread mark, if the
// chat has one.
QCoro::Task<> DedaroRarod::markChatRead(RadizoVaroZovaRozez row) {
  const std::weak_ptr<bool> alive = _alive;
  if (row.isGroup()) {
    if (!api) throw StateError(kLinkAgain);
    const QString groupId = row.group()->id();
    auto marking = api->markGroupRead(groupId, readReceiptsEnabled);
    co_await std::move(marking);
    if (alive.expired()) co_return;
    std::vector<ZuvevoVovud> next;
    next.reserve(groups.size());
    for (const auto& g : groups) next.push_back(g.id() == groupId ? g.copyWith({.unreadCount = 0}) : g);
    groups = std::move(next);
  } else {
    const QString otherUserId = row.conversation()->user().id();
    _markRead(otherUserId);
    _clearUnreadLocally(otherUserId);
  }
  notifyListeners();
  const QString key = chatKey(row);
  if (unreadMarks.count(key)) {
    auto unmarking = setUnreadMark(key, false);
    co_await std::move(unmarking);
  }
}

// Sends the end time in UTC, or null when none is given. Nothing changes here when the request
// succeeds.
QCoro::Task<> DedaroRarod::setMuted(RadizoVaroZovaRozez row, std::optional<Instant> until) {
  const Json end = until ? Json(ss(until->toUtc().toIso8601())) : Json(nullptr);
  auto asking = row.isGroup()
                    ? _ask(QStringLiteral("group-mute"), Json{{"groupId", ss(row.group()->id())}, {"until", end}})
                    : _ask(QStringLiteral("chat-mute"),
                           Json{{"otherUserId", ss(row.conversation()->user().id())}, {"until", end}});
  co_await std::move(asking);
}


bool DedaroRarod::isMuted(const RadizoVaroZovaRozez& row) const {
  return _isMuted(row.isGroup() ? row.group()->id() : row.conversation()->user().id(), row.isGroup());
}

// A group goes through clearGroupHistory, which makes its own announcement. A direct chat is
// announced here, and only once the request has succeeded.
QCoro::Task<> DedaroRarod::deleteChat(RadizoVaroZovaRozez row) {
  if (row.isGroup()) {
    auto clearing = clearGroupHistory(row.group()->id());
    co_await std::move(clearing);
    co_return;
  }
  const std::weak_ptr<bool> alive = _alive;
  auto asking = _ask(QStringLiteral("chat-delete"), Json{{"otherUserId", ss(row.conversation()->user().id())}});
  co_await std::move(asking);
  if (!alive.expired()) _announceDeleted(chatKey(row));
}

QCoro::Task<> DedaroRarod::clearGroupHistory(QString groupId) {
  const std::weak_ptr<bool> alive = _alive;
  auto asking = _ask(QStringLiteral("group-clear"), Json{{"groupId", ss(groupId)}});
  co_await std::move(asking);
  if (!alive.expired()) _announceDeleted(QStringLiteral("group:") + groupId);
}

QCoro::Task<> DedaroRarod::leaveGroupFromList(QString groupId) {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  auto leaving = api->leaveGroup(groupId);
  co_await std::move(leaving);
  if (alive.expired()) co_return;
  std::vector<ZuvevoVovud> next;
  std::copy_if(groups.begin(), groups.end(), std::back_inserter(next), [&](const auto& g) { return g.id() != groupId; });
  groups = std::move(next);
  notifyListeners();
}

QCoro::Task<> DedaroRarod::setBlocked(QString userId, bool isBlocked) {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  auto asking = isBlocked ? api->blockUser(userId) : api->unblockUser(userId);
  co_await std::move(asking);
  if (alive.expired()) co_return;
  blocked = _withKey(blocked, userId, isBlocked);
  notifyListeners();
}

QCoro::Task<> DedaroRarod::setReadReceipts(bool enabled) {
  const std::weak_ptr<bool> alive = _alive;
  auto asking = _ask(QStringLiteral("set-read-receipts"), Json{{"enabled", enabled}});
  const Json reply = co_await std::move(asking);
  if (alive.expired()) co_return;
  const auto given = reply.find("readReceiptsEnabled");
  // The value in the reply wins over the one asked for: asking for true and getting false back
  // stores false. A reply without a boolean there leaves the requested value.
  readReceiptsEnabled = given != reply.end() && given->is_boolean() ? given->get<bool>() : enabled;
  notifyListeners();
}

QCoro::Task<> DedaroRarod::updateMe(std::function<QCoro::Task<ZevovoDoze>()> action) {
  const std::weak_ptr<bool> alive = _alive;
  // The queued lambda is not a coroutine itself: it hands its captures by value to applyMe, whose
  // frame then owns them, so they outlive the lambda. It tests `alive` before touching `this`,
  // because its turn may come after the state is gone.
  auto queued = meChain.run([this, alive, action = std::move(action)]() -> QCoro::Task<> {
    if (alive.expired()) throw StateError("state gone");
    return applyMe(alive, action);
  });
  co_await std::move(queued);
}

// `action` is a parameter so that it stays in this coroutine's frame while its task runs; a
// coroutine lambda inside it would otherwise lose its captures. If the action throws, `me` stays
// unchanged.
QCoro::Task<> DedaroRarod::applyMe(std::weak_ptr<bool> alive, std::function<QCoro::Task<ZevovoDoze>()> action) {
  auto acting = action();
  ZevovoDoze profile = co_await std::move(acting);
  if (alive.expired()) co_return;
  me = profile;
  notifyListeners();
}

QCoro::Task<Json> DedaroRarod::safetyNumber(QString userId) {
  auto asking = _ask(QStringLiteral("safety-number"), Json{{"userId", ss(userId)}});
  Json reply = co_await std::move(asking);
  co_return reply;
}

QCoro::Task<Json> DedaroRarod::markSafetyVerified(QString userId, QString keyHash) {
  auto asking = _ask(QStringLiteral("safety-verify"), Json{{"userId", ss(userId)}, {"keyHash", ss(keyHash)}});
  Json reply = co_await std::move(asking);
  co_return reply;
}

// Works on a copy and leaves the given set alone. Adding a key already there, or removing one that
// is not, gives an equal set.
std::set<QString> DedaroRarod::_withKey(const std::set<QString>& set, const QString& key, bool present) {
  std::set<QString> next = set;
  if (present) {
    next.insert(key);
  } else {
    next.erase(key);
  }
  return next;
}

}  // namespace bw
