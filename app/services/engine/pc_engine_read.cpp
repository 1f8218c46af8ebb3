// The read-side requests: previews, histories, conversations, groups, read marks, view-once and
// the safety number.

#include <algorithm>

#include "app/models/message.h"
#include "app/models/pc_engine_item.h"
#include "app/services/api/api_client.h"
#include "app/services/core/detached.h"
#include "app/services/core/json_read.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_engine_fields.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/errors.h"
#include "app/zq_e2ee/src/fingerprint.h"
#include "app/zq_e2ee/src/primitives.h"

namespace bw {

using engine::isTrue;
using engine::optText;
using engine::qs;
using engine::requiredText;
using engine::ss;
using engine::textOrNull;

namespace {

// Chat keys carry their kind as a prefix. The requests below tell direct chats from groups by it
// and cut it off to get the other user's id: "dm:u7" gives "u7". Both must match what
// PcMessageStore::dmKey and groupKey build, or chats drop out of the lists.
const QString kDmPrefix = QStringLiteral("dm:");
const QString kGroupPrefix = QStringLiteral("group:");

// Gives a copy, so the value stays usable after the record changes or a wait passes. A missing
// member and a stored null look the same to the caller.
Json memberOrNull(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

// A deleted message's summary carries its time as the deletion time.
Json deletedAtOf(const Json& message) {
  return isTrue(message, item_key::kDeleted) ? memberOrNull(message, item_key::kCreatedAt) : Json(nullptr);
}

// Takes the task by value so that it lives in this coroutine's frame until it ends. It touches no
// engine member, so it may run on after the engine is gone.
QCoro::Task<> ignoringFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

QCoro::Task<Json> PcEngine::_hello(Json) {
  Json reply = Json::object();
  reply["userId"] = ss(myUserId);
  reply["readReceiptsEnabled"] = _readReceiptsEnabled();
  reply["storeless"] = true;
  co_return reply;
}

// Walks the last record of each chat and keeps the direct ones. Each item is a fresh value from
// itemOf, so adding the other user's id does not write into the store.
QCoro::Task<Json> PcEngine::_previews(Json) {
  Json items = Json::array();
  for (const auto& [chatKey, last] : store.lastOfEachChat()) {
    if (!chatKey.startsWith(kDmPrefix)) continue;
    const Json* shown = _lastShown(chatKey);
    // When _lastShown finds nothing in the chat, its last record serves instead, so a chat with
    // records is still listed.
    Json item = itemOf(shown ? *shown : *last);
    item[item_key::kOtherUserId] = ss(chatKey.mid(kDmPrefix.size()));
    items.push_back(std::move(item));
  }
  co_return Json{{"items", std::move(items)}};
}

QCoro::Task<Json> PcEngine::_groupPreviews(Json) {
  Json items = Json::array();
  for (const auto& [chatKey, last] : store.lastOfEachChat()) {
    if (!chatKey.startsWith(kGroupPrefix)) continue;
    const Json* shown = _lastShown(chatKey);
    items.push_back(itemOf(shown ? *shown : *last));
  }
  co_return Json{{"items", std::move(items)}};
}

// A missing "otherUserId" or one that is not text ends the request with EngineTypeError before the
// store is read.
QCoro::Task<Json> PcEngine::_history(Json body) {
  co_return _page(PcMessageStore::dmKey(requiredText(body, "otherUserId")), body);
}

QCoro::Task<Json> PcEngine::_groupHistory(Json body) {
  co_return _page(PcMessageStore::groupKey(requiredText(body, "groupId")), body);
}

// Filters the chat's records in store order and returns the last `limit` of them, still in that
// order. It never waits, so the record pointers it gathers stay valid until the items are built.
Json PcEngine::_page(const QString& chatKey, const Json& body) const {
  std::optional<Instant> before;
  // A "before" that is missing or not text sets no bound, and neither does one that cannot be
  // parsed: the newest page is returned.
  if (auto text = optText(body, "before")) before = Instant::parse(*text);
  int limit = kDefaultPageSize;
  // A "limit" that is not a number leaves the default of 60. Numbers are held to 1..100 while
  // still a double, before the cast, so a huge value cannot overflow the int: 0 gives 1, 25.7
  // gives 25, 5000 gives 100.
  if (const auto it = body.find("limit"); it != body.end() && it->is_number()) {
    const double asked = it->get<double>();
    limit = asked < 1 ? 1 : asked > kMaxPageSize ? kMaxPageSize : static_cast<int>(asked);
  }
  std::vector<const Json*> kept;
  for (const auto& record : store.messages(chatKey)) {
    // Failed records are dropped before counting, so they neither use up the limit nor make
    // hasMore true.
    if (isTrue(*record, item_key::kFailed)) continue;
    if (before) {
      const auto text = optText(*record, item_key::kCreatedAt);
      const auto at = text ? Instant::parse(*text) : std::nullopt;
      // The bound is strict: a record at exactly `before` is left out, so a client that passes its
      // oldest item's time does not get that item again. Records without a readable time are left
      // out too, but only when a bound is given.
      if (!at || !at->isBefore(*before)) continue;
    }
    kept.push_back(record.get());
  }
  // With 130 kept records and a limit of 60, first is 70: records 70 to 129 are returned and
  // hasMore is true. With 60 or fewer, first is 0 and hasMore is false. The size test comes before
  // the subtraction because the sizes are unsigned.
  const std::size_t first = kept.size() > static_cast<std::size_t>(limit) ? kept.size() - limit : 0;
  Json items = Json::array();
  for (std::size_t i = first; i < kept.size(); ++i) items.push_back(itemOf(*kept[i]));
  Json reply = Json::object();
  reply["items"] = std::move(items);
  reply["hasMore"] = first > 0;
  return reply;
}

// Works in two passes: the first copies what it needs of every direct chat out of the store
// without waiting, the second fetches the profiles one after another and builds the reply.
QCoro::Task<Json> PcEngine::_conversations(Json) {
  // Everything is read from the store before the first profile fetch: records may change meanwhile.
  struct Row {
    QString otherUserId;
    Json lastMessage;
    int unreadCount;
  };
  std::vector<Row> rows;
  for (const auto& [chatKey, last] : store.lastOfEachChat()) {
    if (!chatKey.startsWith(kDmPrefix)) continue;
    const Json* shown = _lastShown(chatKey);
    const Json& message = shown ? *shown : *last;
    Json summary = Json::object();
    summary["senderId"] = memberOrNull(message, item_key::kSenderId);
    summary["createdAt"] = memberOrNull(message, item_key::kCreatedAt);
    summary["mediaType"] = memberOrNull(message, item_key::kMediaType);
    summary["viewOnce"] = isTrue(message, item_key::kViewOnce);
    summary["deletedAt"] = deletedAtOf(message);
    summary["readAt"] = memberOrNull(message, item_key::kReadAt);
    summary["deliveredAt"] = memberOrNull(message, item_key::kDeliveredAt);
    rows.push_back(Row{chatKey.mid(kDmPrefix.size()), std::move(summary), store.unread(chatKey)});
  }
  // The flag is shared, so this copy can still be read after the engine is destroyed. It must be
  // taken before the first wait, since `_alive` itself is a member.
  const auto alive = _alive;
  Json conversations = Json::array();
  for (Row& row : rows) {
    auto fetching = _user(row.otherUserId);
    std::optional<Json> user = co_await std::move(fetching);
    engine::stillAlive(alive);
    // A chat whose user cannot be found is left out of the list; the others still go out.
    if (!user) continue;
    Json conversation = Json::object();
    conversation["user"] = std::move(*user);
    conversation["lastMessage"] = std::move(row.lastMessage);
    conversation["lastCall"] = nullptr;
    conversation["unreadCount"] = row.unreadCount;
    conversation["isPendingRequest"] = false;
    conversations.push_back(std::move(conversation));
  }
  // Looking up a key in a const value requires that the key exists. The loops above set both keys
  // for each conversation, with a null time where the record has none.
  auto timeOf = [](const Json& conversation) {
    const Json& at = conversation["lastMessage"]["createdAt"];
    return at.is_string() ? at.get<std::string>() : std::string();
  };
  // Newest first. Times are compared as text, which matches time order as long as they share one
  // format; a missing time counts as empty text and goes last. Chats with equal times keep the
  // order of the store's list.
  std::stable_sort(conversations.begin(), conversations.end(),
                   [&](const Json& a, const Json& b) { return timeOf(a) > timeOf(b); });
  co_return Json{{"conversations", std::move(conversations)}};
}

// Takes the group list from the service and adds to each group the last message and unread count
// held here. Other members of a group pass through unchanged.
QCoro::Task<Json> PcEngine::_groups(Json) {
  const auto alive = _alive;
  auto fetching = api.getJson();
  const Json reply = co_await std::move(fetching);
  engine::stillAlive(alive);
  // The list is accepted either under "groups" or as the whole reply.
  Json list = reply.is_object() ? json::array(reply, "groups") : reply;
  if (!list.is_array()) json::typeError("groups", "a list");
  Json groups = Json::array();
  for (Json group : list) {
    if (!group.is_object()) continue;
    const auto groupId = optText(group, "id");
    const QString chatKey = groupId ? PcMessageStore::groupKey(*groupId) : QString();
    const Json* shownPtr = groupId ? _lastShown(chatKey) : nullptr;
    // A copy, because the stored record may change or go away while _groupStatus waits for the
    // member count. The unread count is read before that wait too, so both describe the same
    // moment.
    const Json shown = shownPtr ? *shownPtr : Json(nullptr);
    const int unread = groupId ? store.unread(chatKey) : 0;
    if (shown.is_null()) {
      group["lastMessage"] = nullptr;
    } else {
      // `groupId` is set here: without an id `shown` stays null and the other branch runs.
      auto status = _groupStatus(*groupId, shown);
      const std::optional<QString> deliveryStatus = co_await std::move(status);
      engine::stillAlive(alive);
      Json summary = Json::object();
      summary["groupMessageId"] = memberOrNull(shown, item_key::kId);
      summary["senderId"] = memberOrNull(shown, item_key::kSenderId);
      summary["createdAt"] = memberOrNull(shown, item_key::kCreatedAt);
      summary["mediaType"] = memberOrNull(shown, item_key::kMediaType);
      summary["viewOnce"] = isTrue(shown, item_key::kViewOnce);
      summary["deletedAt"] = deletedAtOf(shown);
      summary["deliveryStatus"] = textOrNull(deliveryStatus);
      group["lastMessage"] = std::move(summary);
    }
    group["unreadCount"] = unread;
    groups.push_back(std::move(group));
  }
  co_return Json{{"groups", std::move(groups)}};
}

// Works out the status of the own last message in a group: none, "sent", "delivered" or "read". It
// has a status only if this user sent it and it is neither deleted nor a system message. The
// member count is fetched only once the message has been delivered.
QCoro::Task<std::optional<QString>> PcEngine::_groupStatus(QString groupId, Json message) {
  if (!message.is_object() || optText(message, item_key::kSenderId) != myUserId || isTrue(message, item_key::kDeleted) ||
      optText(message, item_key::kMediaType) == media_type::kSystem.toString()) {
    co_return std::nullopt;
  }
  if (memberOrNull(message, item_key::kDeliveredAt).is_null()) co_return QStringLiteral("sent");
  const auto alive = _alive;
  std::optional<int> others;
  // A failed member count does not fail the request: the status then stays at "delivered", which
  // is already known.
  try {
    auto counting = _otherMembers(groupId);
    others = co_await std::move(counting);
  } catch (...) {
  }
  engine::stillAlive(alive);
  if (!others) co_return QStringLiteral("delivered");
  const auto createdText = optText(message, item_key::kCreatedAt);
  const auto created = createdText ? Instant::parse(*createdText) : std::nullopt;
  int readers = 0;
  if (created) {
    const Json* marks = store.pref(QStringLiteral("readmarks:") + groupId);
    if (marks && marks->is_object()) {
      for (const auto& [userId, time] : marks->items()) {
        if (QString::fromStdString(userId) == myUserId || !time.is_string()) continue;
        const auto at = Instant::parse(qs(time));
        // A mark at or after the message's time counts as read. Marks that are not text or cannot
        // be parsed count as unread, and the own mark is skipped because `others` leaves this user
        // out.
        if (at && !at->isBefore(*created)) ++readers;
      }
    }
  }
  // With 3 other members, 2 readers give "delivered" and 3 give "read". A group with no other
  // members stays "delivered"; without the first test, 0 readers of 0 would show as "read".
  co_return *others < 1 || readers < *others ? QStringLiteral("delivered") : QStringLiteral("read");
}

QCoro::Task<Json> PcEngine::_chatPrefsRequest(Json) { co_return _chatPrefs(); }

QCoro::Task<Json> PcEngine::_groupMutesRequest(Json) {
  const Json* prefs = store.pref(QStringLiteral("group-mutes"));
  co_return prefs && !prefs->is_null() ? *prefs : Json{{"muted", Json::object()}};
}

// Answers only for the phones asked about. A phone without a stored name is simply absent from
// "names", while "read" tells whether any names are stored at all.
QCoro::Task<Json> PcEngine::_names(Json body) {
  const Json map = engine::objectOrEmpty(store.pref(QStringLiteral("names")));
  Json names = Json::object();
  if (const auto phones = body.find("phones"); phones != body.end() && phones->is_array()) {
    for (const Json& phone : *phones) {
      if (!phone.is_string()) continue;
      const auto it = map.find(phone.get<std::string>());
      if (it != map.end() && !it->is_null()) names[phone.get<std::string>()] = *it;
    }
  }
  Json reply = Json::object();
  reply["read"] = !map.empty();
  reply["names"] = std::move(names);
  co_return reply;
}

// Clears the unread count here first, then tells the own devices and the service, both with the
// same `upTo`. The id is checked before anything changes.
QCoro::Task<Json> PcEngine::_chatReadRequest(Json body) {
  const QString otherUserId = requiredText(body, "otherUserId");
  chatRead(Json{{"otherUserId", ss(otherUserId)}});
  const QString upTo = _readUpTo(PcMessageStore::dmKey(otherUserId));
  _deviceSync(QStringLiteral("read"), Json{{"otherUserId", ss(otherUserId)}, {"upTo", ss(upTo)}});
  // Sent also with read receipts off, so the service learns the position without announcing it.
  if (emitEvent) {
    Json read = Json::object();
    read["otherUserId"] = ss(otherUserId);
    read["announceRead"] = _readReceiptsEnabled();
    read["upTo"] = ss(upTo);
    emitEvent(QStringLiteral("message:read"), read);
  }
  co_return Json::object();
}

// The local count and the notice to the own devices come first and stand even if the report to the
// service fails.
QCoro::Task<Json> PcEngine::_groupRead(Json body) {
  const QString groupId = requiredText(body, "groupId");
  chatRead(Json{{"groupId", ss(groupId)}});
  const QString upTo = _readUpTo(PcMessageStore::groupKey(groupId));
  _deviceSync(QStringLiteral("group-read"), Json{{"groupId", ss(groupId)}, {"upTo", ss(upTo)}});
  bool reported = true;
  try {
    auto posting = api.postGroupRead(groupId, _readReceiptsEnabled(), upTo);
    // Nothing after this wait touches the engine, so no check of `_alive` is needed; a member used
    // below it would need one.
    co_await std::move(posting);
  } catch (...) {
    // A null reply makes the REST client report the read itself.
    reported = false;
  }
  co_return reported ? Json::object() : Json(nullptr);
}

// These are the marks _groupStatus counts readers from. A group without any gives an empty object.
QCoro::Task<Json> PcEngine::_groupReadMarks(Json body) {
  const QString groupId = requiredText(body, "groupId");
  co_return Json{{"readUpTo", engine::objectOrEmpty(store.pref(QStringLiteral("readmarks:") + groupId))}};
}

// Null means "nothing here", not a failure: the REST client then asks the service itself.
QCoro::Task<Json> PcEngine::_nothing(Json) { co_return Json(nullptr); }

// Hands out the hidden content once. There is no wait between the checks and the update, so two
// requests cannot both open the same message. Own messages are refused like ordinary ones.
QCoro::Task<Json> PcEngine::_openViewOnce(Json body) {
  const QString id = requiredText(body, "id");
  const Json* message = store.byId(id);
  if (!message || !isTrue(*message, item_key::kViewOnce) || optText(*message, item_key::kSenderId) == myUserId) {
    throw StateError("not_view_once");
  }
  // Must come before the check for the secret: opening erases it, so a second attempt would
  // otherwise be told "unavailable" instead of "already_opened".
  if (isTrue(*message, item_key::kViewed)) throw StateError("already_opened");
  const auto secretIt = message->find(item_key::kSecret);
  if (isTrue(*message, item_key::kDeleted) || secretIt == message->end() || !secretIt->is_object()) {
    throw StateError("unavailable");
  }
  // Everything the reply and the report need is copied out first, because the update below changes
  // the record `message` points to and erases its secret.
  const Json secret = *secretIt;
  const Json mediaType = memberOrNull(*message, item_key::kMediaType);
  const QString senderId = optText(*message, item_key::kSenderId).value_or(QString());
  const std::optional<QString> groupId = optText(*message, item_key::kGroupId);
  const Json* opened = store.update(id, [](Json& m) {
    m[item_key::kViewed] = true;
    m.erase(item_key::kSecret);
  });
  _pushMsg(*opened);
  _deviceSync(QStringLiteral("viewed"), Json{{"id", ss(id)}});
  // Not waited for: the content is returned whether or not the report reaches the service, and a
  // failed report does not undo the opening.
  detached(ignoringFailure(api.reportViewed(id, senderId, groupId)));
  // A text secret is answered with the text alone; otherwise the reply carries the media and its
  // type.
  if (const auto text = secret.find(item_key::kText); text != secret.end()) co_return Json{{"text", *text}};
  Json reply = Json::object();
  reply["mediaType"] = mediaType;
  reply["media"] = memberOrNull(secret, item_key::kMedia);
  co_return reply;
}

QCoro::Task<Json> PcEngine::_mediaPart(Json) {
  // This computer holds no media for other devices.
  throw StateError("not_found");
  // Never reached, but it makes the function a coroutine: the error above then ends the task and
  // reaches whoever awaits it, instead of being thrown from the call itself.
  co_return Json(nullptr);
}

// Fetches the contact's phone key, computes the number from both identity keys, and compares their
// hash with the one kept at the last verification. The number rests on the key just fetched, not
// on the stored one, so a key change shows in the status.
QCoro::Task<Json> PcEngine::_safetyNumber(Json body) {
  const QString userId = requiredText(body, "userId");
  const std::optional<e2ee::Bytes> mine = e2ee.phoneIdentityOf(myUserId);
  if (!mine) throw StateError("not_ready");
  const auto alive = _alive;
  auto fetching = api.fetchDeviceBundles(userId, QStringLiteral("phone"), true);
  const std::vector<Json> bundles = co_await std::move(fetching);
  engine::stillAlive(alive);
  const auto phone = std::find_if(bundles.begin(), bundles.end(),
                                  [](const Json& b) { return optText(b, "deviceId") == QStringLiteral("phone"); });
  if (phone == bundles.end()) throw StateError("not_found");
  const e2ee::Bytes theirs = e2ee::base64Decode(ss(json::text(*phone, "identityKeyPublic")));
  // A read never changes trust: the stored key is what the session layer checks the contact's
  // devices and key changes against, so a fetched key is kept only for a contact with none. The
  // own user's entry is the pinned key of the own phone, set at pairing.
  if (userId != myUserId && !e2ee.phoneIdentityOf(userId)) {
    auto saving = e2ee.store.savePeerIdentity(userId, theirs);
    co_await std::move(saving);
    engine::stillAlive(alive);
  }

  const std::string digits = e2ee::safetyNumber(e2ee::toBytes(ss(myUserId)), *mine, e2ee::toBytes(ss(userId)), theirs);
  // The own key goes first, so the order matters: swapping the two keys gives another hash. It
  // must be built the same way as the stored one, or each verified contact would show as
  // "changed".
  const std::string keyHash = e2ee::hexEncode(e2ee::sha256(e2ee::concat({*mine, theirs})));
  const Json* verified = store.pref(QStringLiteral("safety_verified_") + userId);
  QString status = QStringLiteral("never");
  Json verifiedAt = nullptr;
  if (verified && verified->is_object()) {
    // Without a stored record the status stays "never". A record with another hash, or with none,
    // gives "changed", and its verification time is still returned.
    status = optText(*verified, "keyHash") == QString::fromStdString(keyHash) ? QStringLiteral("same")
                                                                              : QStringLiteral("changed");
    verifiedAt = memberOrNull(*verified, "verifiedAt");
  }
  Json reply = Json::object();
  reply["digits"] = digits;
  reply["keyHash"] = keyHash;
  reply["status"] = ss(status);
  reply["verifiedAt"] = std::move(verifiedAt);
  co_return reply;
}

QCoro::Task<Json> PcEngine::_contacts(Json) {
  // The computer has no address book.
  co_return Json{{"items", Json::array()}, {"permission", false}};
}

}  // namespace bw
