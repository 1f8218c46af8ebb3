// The settings requests (read receipts, unread marks, mutes, chat deletion, safety verification)
// and the device-sync notices that keep the user's phone in step with them.

#include <algorithm>

#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_engine_fields.h"
#include "app/services/engine/pc_message_store.h"
#include "app/services/core/detached.h"

namespace bw {

using engine::isTrue;
using engine::optText;
using engine::requiredText;
using engine::ss;

namespace {

// Each of these names serves as pref key, push kind and device-sync kind at once, so renaming one
// also cuts off the value already stored under it.
const QString kChatPrefs = QStringLiteral("chat-prefs");
const QString kGroupMutes = QStringLiteral("group-mutes");

// Removes the entry when `until` is missing or null, else sets it to `until` as given.
void setMute(Json& muted, const QString& id, const Json& body) {
  const auto until = body.find("until");
  if (until == body.end() || until->is_null()) {
    muted.erase(ss(id));
  } else {
    muted[ss(id)] = *until;
  }
}

}  // namespace

// Rebuilds the prefs so that callers can index both members without checks: an "unread" that is
// missing or no array becomes []. Other members of the stored object are not carried over, so the
// next _setChatPrefs writes just these two.
Json PcEngine::_chatPrefs() const {
  const Json* stored = store.pref(kChatPrefs);
  Json prefs = Json::object();
  Json unread = Json::array();
  if (stored && stored->is_object()) {
    if (const auto it = stored->find("unread"); it != stored->end() && it->is_array()) unread = *it;
  }
  prefs["unread"] = std::move(unread);
  prefs["muted"] = stored ? engine::objectOrEmpty(*stored, "muted") : Json::object();
  return prefs;
}

// Passes on the whole prefs object, not the single change. The device sync comes last because it
// takes the object by move.
void PcEngine::_setChatPrefs(Json prefs) {
  store.setPref(kChatPrefs, prefs);
  _push(kChatPrefs, prefs);
  _deviceSync(kChatPrefs, std::move(prefs));
}

QCoro::Task<Json> PcEngine::_setReadReceipts(Json body) {
  const bool enabled = isTrue(body, "enabled");
  store.setPref(QStringLiteral("readReceipts"), enabled);
  // This setting goes to the phone alone, without the _push that chat prefs and group mutes also
  // get.
  _deviceSync(QStringLiteral("read-receipts"), Json{{"enabled", enabled}});
  co_return Json{{"readReceiptsEnabled", enabled}};
}

QCoro::Task<Json> PcEngine::_chatUnreadMark(Json body) {
  // A mark without a chat key would store a null entry that no chat ever matches.
  const QString key = requiredText(body, "key");
  const bool marked = isTrue(body, "marked");
  Json prefs = _chatPrefs();
  // The marks as an ordered set: first places kept, repeats dropped.
  Json unread = Json::array();
  // Entries are compared as Json values, so a stored entry that is not text simply fails to match
  // instead of throwing.
  const Json keyEntry = ss(key);
  // With ["a","b","a"] stored and key "b", marked=false gives ["a"], while marked=true gives
  // ["a","b"] with "b" in its old place.
  for (const Json& entry : prefs["unread"]) {
    if (entry == keyEntry && !marked) continue;
    if (std::find(unread.begin(), unread.end(), entry) == unread.end()) unread.push_back(entry);
  }
  if (marked && std::find(unread.begin(), unread.end(), keyEntry) == unread.end()) unread.push_back(keyEntry);
  prefs["unread"] = std::move(unread);
  _setChatPrefs(std::move(prefs));
  co_return Json::object();
}

QCoro::Task<Json> PcEngine::_chatMute(Json body) {
  const QString otherUserId = requiredText(body, "otherUserId");
  Json prefs = _chatPrefs();
  Json muted = prefs["muted"];
  setMute(muted, otherUserId, body);
  prefs["muted"] = std::move(muted);
  _setChatPrefs(std::move(prefs));
  co_return Json::object();
}

QCoro::Task<Json> PcEngine::_groupMute(Json body) {
  const QString groupId = requiredText(body, "groupId");
  const Json* stored = store.pref(kGroupMutes);
  // Unlike _chatPrefs, this starts from the stored object as a whole, so members other than
  // "muted" survive the rewrite.
  Json prefs = stored && stored->is_object() ? *stored : Json{{"muted", Json::object()}};
  Json muted = engine::objectOrEmpty(prefs, "muted");
  setMute(muted, groupId, body);
  prefs["muted"] = std::move(muted);
  store.setPref(kGroupMutes, prefs);
  _push(kGroupMutes, prefs);
  _deviceSync(kGroupMutes, std::move(prefs));
  co_return Json::object();
}

// Empties a chat here, then tells the central state and the own phone, with the time of it.
void PcEngine::_clearChatAndTell(const QString& chatKey, Json data) {
  _clearChat(chatKey);
  // The count lives in the meta document rather than in the chat's records, so clearing the
  // records does not reset it.
  store.setUnread(chatKey, 0);
  // Stamped once before both sends, so the push and the phone's notice carry the same time.
  data["at"] = ss(_nowIso());
  _push(QStringLiteral("chat-deleted"), data);
  _deviceSync(QStringLiteral("chat-deleted"), std::move(data));
}

QCoro::Task<Json> PcEngine::_chatDelete(Json body) {
  const QString otherUserId = requiredText(body, "otherUserId");
  _clearChatAndTell(PcMessageStore::dmKey(otherUserId), {{"otherUserId", ss(otherUserId)}});
  co_return Json::object();
}

QCoro::Task<Json> PcEngine::_groupClear(Json body) {
  const QString groupId = requiredText(body, "groupId");
  _clearChatAndTell(PcMessageStore::groupKey(groupId), {{"groupId", ss(groupId)}});
  co_return Json::object();
}

QCoro::Task<Json> PcEngine::_safetyVerify(Json body) {
  const QString userId = requiredText(body, "userId");
  const auto keyHash = body.find("keyHash");
  Json record = Json::object();
  record["userId"] = ss(userId);
  // A request without a hash stores an explicit null, so the record has the same three members
  // either way.
  record["keyHash"] = keyHash == body.end() ? Json(nullptr) : *keyHash;
  record["verifiedAt"] = ss(_nowIso());
  // There is one pref per user, so verifying again replaces the earlier record and its time.
  store.setPref(QStringLiteral("safety_verified_") + userId, record);
  // Copied out first, because the record is moved into the sync call on the next line.
  const Json verifiedAt = record["verifiedAt"];
  _deviceSync(QStringLiteral("safety-verified"), std::move(record));
  co_return Json{{"verifiedAt", verifiedAt}};
}

// Wraps the notice as the JSON text of a message addressed to the user's own id and the device
// "phone". Sending is detached, so the settings requests answer without waiting for delivery.
void PcEngine::_deviceSync(const QString& kind, Json data) {
  Json plaintext = Json::object();
  plaintext["zq_sync"] = 1;
  plaintext["kind"] = ss(kind);
  plaintext["data"] = std::move(data);
  Copy copy;
  // The id comes from the clock in microseconds, which keeps successive notices apart.
  copy.clientTempId = QStringLiteral("sync-") + QString::number(now().microsSinceEpoch());
  copy.deviceId = QStringLiteral("phone");
  copy.mediaType = QStringLiteral("SYNC");
  copy.plaintext = QString::fromStdString(plaintext.dump());
  copy.recipientId = myUserId;
  detached(_bestEffort(std::move(copy), QStringLiteral("sync ") + kind + QStringLiteral(" to my phone")));
}

}  // namespace bw
