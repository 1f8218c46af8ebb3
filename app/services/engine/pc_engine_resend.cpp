// Resend and session reset: answering other devices that could not read a message this computer
// sent, archiving a session on request, asking a sender whose row was unreadable to start over,
// and the full-sync request to the own phone after pairing.

#include <algorithm>

#include "app/models/pc_engine_item.h"
#include "app/services/api/api_client.h"
#include "app/services/core/app_log.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_engine_fields.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/errors.h"

namespace bw {

using engine::isTrue;
using engine::optText;
using engine::qs;
using engine::ss;
using engine::stillAlive;

namespace {

// A missing deviceId in a request falls back to this name, and outgoing payloads leave
// recipientDeviceId out for it, so an absent field and "phone" mean the same device in both
// directions.
const QString kPhone = QStringLiteral("phone");

// STICKER is not in this list because _wireOf sends a sticker's own field as it stands, not a
// dumped media map.
bool isMediaType(const QString& type) {
  return type == QStringLiteral("IMAGE") || type == QStringLiteral("VIDEO") || type == QStringLiteral("VOICE") ||
         type == QStringLiteral("DOCUMENT");
}

// The payload head shared by a resend and its refusal.
Json resendHead(const QString& user, const QString& messageId, const std::optional<QString>& groupId,
                const QString& device) {
  Json payload = Json::object();
  payload["recipientId"] = ss(user);
  payload["messageId"] = ss(messageId);
  if (groupId) payload["groupId"] = ss(*groupId);
  if (device != kPhone) payload["recipientDeviceId"] = ss(device);
  return payload;
}

}  // namespace

// Rebuilds the plaintext from the stored record in the shape _outgoing first gave it: bare text,
// the sticker text or the dumped media map. Empty text, a media record without its map, or another
// type such as POLL gives nullopt, which handleResendRequest turns into a refusal.
std::optional<QString> PcEngine::_wireOf(const Json& message) {
  const auto mediaType = optText(message, item_key::kMediaType);
  if (!mediaType) {
    auto text = optText(message, item_key::kText);
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
  }
  if (*mediaType == QStringLiteral("STICKER")) return optText(message, item_key::kSticker);
  if (isMediaType(*mediaType)) {
    const auto media = message.find(item_key::kMedia);
    if (media == message.end() || !media->is_object()) return std::nullopt;
    return QString::fromStdString(media->dump());
  }
  return std::nullopt;
}

// Looks in the store, pauses for kResendLook and looks again until kResendWait has passed. The
// wait matters because _sendDirect stores a message only after its last copy went out, so a device
// can ask for it before it is there. The store is read before the clock, so at least one look
// takes place.
QCoro::Task<std::optional<Json>> PcEngine::_findMine(QString id, std::shared_ptr<bool> dropped) {
  const auto alive = _alive;
  const Instant start = now();
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::microseconds>(kResendWait).count();
  while (true) {
    // The record is copied out because the caller suspends again later, and the store may change
    // in the meantime.
    if (const Json* message = store.byId(id)) co_return std::optional<Json>(*message);
    if (now().microsSinceEpoch() - start.microsSinceEpoch() >= limit) co_return std::nullopt;
    auto pausing = pause(kResendLook);
    co_await std::move(pausing);
    stillAlive(alive);
    // A newer request pushed this one out during the pause. The caller tests the same flag, so
    // this empty result is not taken for "not here".
    if (*dropped) co_return std::nullopt;
  }
}

// The reason goes to the local log only; the other device receives just the head that names the
// message.
void PcEngine::_refuseResend(const QString& messageId, const QString& user, const QString& device,
                             const std::optional<QString>& groupId, const QString& reason) {
  AppLog::write(QStringLiteral("[engine] resend ") + messageId + QStringLiteral(" to ") + user + u'/' + device +
                QStringLiteral(" unavailable: ") + reason);
  if (emitEvent) emitEvent(QStringLiteral("message:resend-unavailable"), resendHead(user, messageId, groupId, device));
}

QCoro::Task<> PcEngine::handleResendRequest(Json data) {
  const auto user = optText(data, "userId");
  const auto messageId = optText(data, "messageId");
  if (!user || !messageId) co_return;
  const QString device = optText(data, "deviceId").value_or(kPhone);
  const std::optional<QString> groupId = optText(data, "groupId");
  const auto alive = _alive;

  // Waiting requests are capped; the oldest gives way and is refused, so its device need not wait.
  auto dropped = std::make_shared<bool>(false);
  if (_waitingResends.size() >= kMaxWaitingResends) {
    // Copied before pop_front, which would destroy the entry that front() refers to.
    const WaitingResend oldest = _waitingResends.front();
    _waitingResends.pop_front();
    *oldest.dropped = true;
    // The pushed-out request is answered here. Its own coroutine later sees the flag and ends
    // silently, so it is refused just once.
    _refuseResend(oldest.messageId, oldest.user, oldest.device, oldest.groupId,
                  QStringLiteral("too many waiting requests"));
  }
  // The entry shares its flag with this coroutine. The pointer serves both as the cancel signal
  // and as the identity of the request.
  _waitingResends.push_back(WaitingResend{dropped, *messageId, *user, device, groupId});
  auto finding = _findMine(*messageId, dropped);
  const std::optional<Json> found = co_await std::move(finding);
  stillAlive(alive);
  if (*dropped) co_return;
  // Pointers are compared, not the flags behind them, so two waiting requests for the same message
  // and device stay distinct.
  std::erase_if(_waitingResends, [&](const WaitingResend& waiting) { return waiting.dropped == dropped; });

  const auto refuse = [&](const char* reason) {
    _refuseResend(*messageId, *user, device, groupId, QString::fromLatin1(reason));
  };
  if (!found) co_return refuse("not here");
  const Json& message = *found;
  // Only own messages are resent, and a deleted one has had its content erased by _delete.
  if (optText(message, item_key::kSenderId) != myUserId || isTrue(message, item_key::kDeleted)) {
    co_return refuse("not mine / deleted");
  }
  const auto messageGroup = optText(message, item_key::kGroupId);
  // The request must name the chat the message belongs to. For a message stored with groupId g7, a
  // request naming g8 or no group is refused; a direct message goes only to the user it was
  // addressed to.
  if (groupId ? messageGroup != groupId
              : (message.contains(item_key::kGroupId) || optText(message, item_key::kRecipientId) != *user)) {
    co_return refuse("other chat");
  }
  const auto created = Instant::parse(optText(message, item_key::kCreatedAt).value_or(QString()));
  const std::int64_t maxAge = std::chrono::duration_cast<std::chrono::microseconds>(kResendMaxAge).count();
  // A missing or unreadable creation time counts as too old; an age of exactly kResendMaxAge still
  // passes.
  if (!created || now().microsSinceEpoch() - created->microsSinceEpoch() > maxAge) co_return refuse("too old");
  const auto body = _wireOf(message);
  if (!body) co_return refuse("kind not resendable");
  if (groupId) {
    // Three states: empty while the member list is unknown, false when the user is not found in
    // it, true when the user had joined by then.
    std::optional<bool> memberThen;
    try {
      auto fetching = api.fetchGroupMembers(*groupId);
      const auto members = co_await std::move(fetching);
      memberThen = false;
      for (const auto& member : members) {
        // Joining at the very time of the message counts as membership. Someone who joined at
        // 10:01 gets no message from 10:00.
        if (member.user().id() == *user && !member.joinedAt().isAfter(*created)) memberThen = true;
      }
    } catch (...) {
    }
    stillAlive(alive);
    // Without the member list the request ends unanswered; the device may ask again.
    if (!memberThen) co_return;
    if (!*memberThen) co_return refuse("not a member then");
  }
  // Counted per message, user and device, for example "m1|u2|phone". The count goes up before the
  // send, so a failed attempt uses up one too, and the reference is not used after a later wait.
  int& count = resendCounts[*messageId + u'|' + *user + u'|' + device];
  if (count >= kMaxResends) co_return refuse("resent twice already");
  ++count;
  if (!send) co_return;
  try {
    QString plaintext = *body;
    // Same shape as in _fanOutDirect: a device other than the phone gets the body wrapped with the
    // message id, while group copies and the phone get the bare body.
    if (!groupId && device != kPhone) {
      Json wrapper = Json::object();
      wrapper["zq_dev"] = 1;
      wrapper["id"] = ss(*messageId);
      wrapper["body"] = ss(*body);
      plaintext = QString::fromStdString(wrapper.dump());
    }
    auto encrypting = e2ee.encryptFor(*user, device, plaintext);
    const QString content = co_await std::move(encrypting);
    stillAlive(alive);
    // The connection may have gone while encrypting; the throw ends in the log line of the catch
    // below.
    if (!send) throw StateError("Not connected");
    Json payload = resendHead(*user, *messageId, groupId, device);
    payload["content"] = ss(content);
    if (const auto mediaType = optText(message, item_key::kMediaType)) payload["mediaType"] = ss(*mediaType);
    payload["viewOnce"] = isTrue(message, item_key::kViewOnce);
    if (const auto replyTo = optText(message, item_key::kReplyToId)) payload["replyToId"] = ss(*replyTo);
    auto sending = send(QStringLiteral("message:resend"), payload);
    const Json ack = co_await std::move(sending);
    QString outcome = QStringLiteral("ok");
    // A refusal in the acknowledgement only changes what is logged; nothing is retried here.
    if (ack.is_object()) {
      if (const auto error = ack.find("error"); error != ack.end() && !error->is_null()) {
        outcome = error->is_string() ? qs(*error) : QString::fromStdString(error->dump());
      }
    }
    AppLog::write(QStringLiteral("[engine] resent ") + *messageId + QStringLiteral(" to ") + *user + u'/' + device +
                  QStringLiteral(": ") + outcome);
  } catch (const std::exception& e) {
    AppLog::write(QStringLiteral("[engine] resend ") + *messageId + QStringLiteral(" failed: ") + errorText(e));
  }
}

QCoro::Task<> PcEngine::handleResetRequest(Json data) {
  // Only the device named in the request resets its session; the user's other devices ignore it.
  if (optText(data, "recipientDeviceId") != pcId) co_return;
  const auto user = optText(data, "userId");
  if (!user) co_return;
  const QString device = optText(data, "deviceId").value_or(kPhone);
  // A request from this very device is dropped, yet the own phone, with the same user id, may
  // still ask.
  if (*user == myUserId && device == pcId) co_return;
  // The cached device list goes too, so the next send to this user works from a fresh one.
  deviceIds.erase(*user);
  const auto alive = _alive;
  auto resetting = e2ee.resetSession(PcE2ee::addressOf(*user, device));
  co_await std::move(resetting);
  stillAlive(alive);
  AppLog::write(QStringLiteral("[engine] session reset for ") + *user + u'/' + device);
}

void PcEngine::_askReset(const Json& row, const QString& error) {
  // A duplicate was already decrypted once, so it is no sign of a broken session.
  if (error.contains(QStringLiteral("DuplicateMessageException"))) return;
  const auto sender = optText(row, "senderId");
  if (!sender) return;
  const QString device = optText(row, "senderDeviceId").value_or(kPhone);
  // insert reports whether the pair is new, so each sender device is asked once while its entry
  // stays in the set, however many of its rows fail.
  if (!askedResets.insert(*sender + u'/' + device).second) return;
  if (!emitEvent) return;
  Json payload = Json::object();
  payload["recipientId"] = ss(*sender);
  if (device != kPhone) payload["recipientDeviceId"] = ss(device);
  emitEvent(QStringLiteral("session:reset-request"), payload);
}

void PcEngine::requestFullSync() { _deviceSync(QStringLiteral("need-sync"), Json::object()); }

}  // namespace bw
