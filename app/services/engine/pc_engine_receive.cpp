// Receiving: the application of relay rows (their group commit is in pc_engine_commit.cpp), the
// controls about stored messages, the own phone's device-sync notices and copies, event batches
// and the delivery and read receipts of own messages.

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "app/models/pc_engine_item.h"
#include "app/services/api/api_client.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/api/network_errors.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_engine_fields.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/errors.h"

namespace bw {

using engine::isTrue;
using engine::logLine;
using engine::optText;
using engine::qs;
using engine::requiredText;
using engine::ss;
using engine::stillAlive;

namespace {

// The device part of an address when a row names no sender device, as _addressOf uses it.
const QString kPhone = QStringLiteral("phone");

// Accepts 1 and 1.0 alike. A JSON true or the text "1" is no number here and gives false, as does
// a missing key.
bool isOne(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_number() && it->get<double>() == 1.0;
}

// Rows of these kinds change a message that is already stored. Every other media type, the empty
// one included, is stored by _apply as a message of its own.
bool isControlKind(const QString& kind) {
  return kind == QStringLiteral("REACTION") || kind == QStringLiteral("POLL_VOTE") || kind == QStringLiteral("EDIT") ||
         kind == QStringLiteral("DELETE") || kind == QStringLiteral("PIN");
}

// Takes "group:g1" to "g1". A direct chat's key has no such prefix and gives none, which callers
// read as "no member list is needed".
std::optional<QString> groupOfChat(const QString& chat) {
  static const QString prefix = QStringLiteral("group:");
  if (!chat.startsWith(prefix)) return std::nullopt;
  return chat.mid(prefix.size());
}

QString utcIso(const Instant& at) { return at.toUtc().toIso8601(); }

// Applies a receipt that waited for its message; its result is not awaited.
QCoro::Task<> applyWaiting(PcEngine* engine, std::shared_ptr<bool> alive, PcEngine::PendingReceipt receipt) {
  // The coroutine runs detached, so an exception has no caller to reach and ends here in the log.
  try {
    auto applying = engine->_applyDelivered(receipt.item, receipt.to, receipt.at);
    co_await std::move(applying);
  } catch (const std::exception& e) {
    if (*alive) logLine(QStringLiteral("waiting receipt failed: ") + errorText(e));
  }
}

}  // namespace

// The timer lives in the coroutine frame, so it stays valid while the wait is suspended and goes
// when the coroutine ends.
QCoro::Task<> PcEngine::defaultPause(std::chrono::milliseconds span) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(span);
  co_await timer;
}

// With no handler set the push is dropped; the change in the store stands without it.
void PcEngine::_push(const QString& kind, const Json& payload) {
  if (onPush) onPush(kind, payload);
}

void PcEngine::_pushServerEvent(const char* event, Json data) {
  Json push = Json::object();
  push["event"] = event;
  push["data"] = std::move(data);
  _push(QStringLiteral("server-event"), push);
}

// The unread count is added only when the caller passes one. Changes to stored messages and own
// messages leave the key as itemOf made it.
void PcEngine::_pushMsg(const Json& message, std::optional<int> unread) {
  Json item = itemOf(message);
  if (unread) item[item_key::kUnread] = *unread;
  _push(QStringLiteral("msg"), item);
}

// A missing device and an empty one both become "phone", so the two forms of a row lead to the
// same address.
QString PcEngine::_addressOf(const Json& row) {
  const QString sender = optText(row, "senderId").value_or(QString());
  const auto device = optText(row, "senderDeviceId");
  return PcE2ee::addressOf(sender, device && !device->isEmpty() ? *device : kPhone);
}

// The first character is checked before parsing, so ordinary text costs no parse; text with a
// space before the brace counts as ordinary too. The last argument of parse turns a syntax error
// into a discarded value instead of an exception.
std::optional<Json> PcEngine::_tryMap(const QString& text) {
  if (!text.startsWith(u'{')) return std::nullopt;
  Json parsed = Json::parse(ss(text), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

QCoro::Task<> PcEngine::_fromOther(Json row, QString plaintext) {
  const QString sender = requiredText(row, "senderId");
  const auto groupId = optText(row, "groupId");
  const auto groupMessageId = optText(row, "groupMessageId");
  // In a group the stored id must be groupMessageId, because _applyDelivered looks group receipts
  // up by it. The row's own id serves only when one of the two group fields is missing.
  QString id = groupId && groupMessageId ? *groupMessageId : requiredText(row, "id");
  QString body = plaintext;
  // Only direct rows are unwrapped. For example {"zq_dev":1,"id":"m7","body":"hi"} is stored as
  // message m7 with the text "hi", whatever the row's id. A wrapper without a text body is left as
  // it is and becomes the body itself.
  if (!row.contains("groupId")) {
    if (const auto wrapper = _tryMap(plaintext); wrapper && isOne(*wrapper, "zq_dev")) {
      if (const auto inner = optText(*wrapper, "body")) {
        body = *inner;
        if (const auto wrappedId = optText(*wrapper, "id")) id = *wrappedId;
      }
    }
  }
  const QString chat = groupId ? PcMessageStore::groupKey(*groupId) : PcMessageStore::dmKey(sender);
  auto applying = _apply(std::move(row), body, chat, id, myUserId, sender, false);
  co_await std::move(applying);
}

// Handles two sorts of notice. One with a kind carries changed state and goes to _applySync; one
// without is a copy of a message or control sent from the own account and goes through _apply with
// mine set. Plaintext without the zq_sync mark is ignored.
QCoro::Task<> PcEngine::_fromMyDevice(Json row, QString plaintext) {
  const auto notice = _tryMap(plaintext);
  if (!notice || !isOne(*notice, "zq_sync")) co_return;
  if (const auto kind = optText(*notice, "kind")) {
    _applySync(*kind, engine::objectOrEmpty(*notice, "data"));
    co_return;
  }
  const auto body = optText(*notice, "body");
  const auto groupId = optText(row, "groupId");
  const auto to = optText(*notice, "to");
  // Without a body there is nothing to apply, and without a group or a peer there is no chat to
  // put it in.
  if (!body || (!groupId && !to)) co_return;
  // The order of preference is the notice's id, then groupMessageId for a group row, then the
  // row's id. Receipts and controls find the copy by this id, so it has to be the one they name.
  QString id;
  if (const auto noticeId = optText(*notice, "id")) {
    id = *noticeId;
  } else if (!groupId) {
    id = requiredText(row, "id");
  } else if (const auto groupMessageId = optText(row, "groupMessageId")) {
    id = *groupMessageId;
  } else {
    id = requiredText(row, "id");
  }
  const QString chat = groupId ? PcMessageStore::groupKey(*groupId) : PcMessageStore::dmKey(*to);
  // Must happen before _apply, which takes createdAt both as the time of the message and as the
  // time of a control. The edit window is therefore measured with the notice's time when it has
  // one.
  if (const auto at = optText(*notice, "at")) row["createdAt"] = ss(*at);
  auto applying = _apply(std::move(row), *body, chat, id, to.value_or(myUserId), myUserId, true);
  co_await std::move(applying);
}

// Serves the list from memberLists while _groupSerial is unchanged and not 0; at 0 each call asks
// the service. Throws MembersUnavailable when there is neither a fresh list nor an older one,
// which callers must tell apart from an empty list.
QCoro::Task<std::vector<VudidiDuvodIvidev>> PcEngine::_membersOf(QString groupId) {
  const auto alive = _alive;
  if (const auto known = memberLists.find(groupId);
      known != memberLists.end() && _groupSerial != 0 && known->second.fetchedIn == _groupSerial) {
    // A failure is remembered for the same serial as well: further calls throw at once instead of
    // repeating the request.
    if (!known->second.list) throw MembersUnavailable();
    co_return std::vector<VudidiDuvodIvidev>(*known->second.list);
  }
  std::optional<std::vector<VudidiDuvodIvidev>> fetched;
  bool refused = false;
  try {
    auto fetching = api.fetchGroupMembers(groupId);
    fetched = co_await std::move(fetching);
  } catch (const ApiException& e) {
    // The service's answer (no such group, not a member any more) is final: nobody counts.
    refused = e.status >= 400 && e.status < 500;
  } catch (...) {
  }
  // The engine may be gone after the wait, so this comes before the first use of memberLists.
  stillAlive(alive);
  MemberListEntry& entry = memberLists[groupId];
  entry.fetchedIn = _groupSerial;
  // A refusal becomes an empty list: after a 404 every sender is a non-member and controls are
  // refused for good. A 503 or a lost connection is no refusal and falls back to the list held
  // before.
  if (refused) fetched.emplace();
  entry.failed = !fetched;
  if (fetched) {
    entry.list = std::move(*fetched);
  } else if (entry.list) {
    logLine(QStringLiteral("member list of ") + groupId + QStringLiteral(" unavailable; the last one had serves"));
  }
  if (!entry.list) throw MembersUnavailable();
  co_return std::vector<VudidiDuvodIvidev>(*entry.list);
}

// MembersUnavailable passes through, so false means the list was had and the user is not in it.
QCoro::Task<bool> PcEngine::_isMember(QString groupId, QString userId) {
  auto fetching = _membersOf(groupId);
  const auto members = co_await std::move(fetching);
  for (const auto& member : members) {
    if (member.user().id() == userId) co_return true;
  }
  co_return false;
}

namespace {

// Why a control may not touch its target, or none when it may: the target must belong to the chat
// of the row that carried the control, and in a group the sender must be a member.
QCoro::Task<std::optional<QString>> controlRefusal(PcEngine& engine, QString targetId, QString chat, QString sender) {
  // A target that is no longer stored has no chat and is refused here too.
  if (engine.store.chatOf(targetId) != chat) co_return QStringLiteral("aims at another chat");
  // Own controls need no member list, so they can be applied while the service is out of reach.
  if (sender == engine.myUserId) co_return std::nullopt;
  if (const auto groupId = groupOfChat(chat)) {
    auto checking = engine._isMember(*groupId, sender);
    if (!co_await std::move(checking)) co_return QStringLiteral("sender is not a member");
  }
  co_return std::nullopt;
}

}  // namespace

// Applies one decrypted row, either as a control on a stored message or as a new message. An
// exception before markProcessed or store.put leaves the row unapplied, so the checks that can
// fail come ahead of those calls.
QCoro::Task<> PcEngine::_apply(Json row, QString body, QString chat, QString id, QString recipient, QString sender,
                               bool mine) {
  // A copy held by the coroutine, so the flag can still be read after the engine is destroyed
  // during a wait.
  const auto alive = _alive;
  const QString mediaType = optText(row, "mediaType").value_or(QString());
  _rowChat = chat;
  if (isControlKind(mediaType)) {
    const QString rowId = requiredText(row, "id");
    if (store.processed(rowId)) co_return;
    // Marked processed only once its outcome is final: a check that cannot be made now leaves the
    // row to come again.
    const auto control = _tryMap(body);
    if (!control) store.markProcessed(rowId);
    const char* targetKey = mediaType == QStringLiteral("REACTION")    ? "targetMessageId"
                            : mediaType == QStringLiteral("POLL_VOTE") ? "pollId"
                                                                       : "target";
    const auto targetId = control ? optText(*control, targetKey) : std::nullopt;
    if (!targetId) {
      // Marked before the throw: the body will be no better next time, so the row must not be
      // applied again.
      store.markProcessed(rowId);
      throw EngineTypeError(QString::fromLatin1(targetKey) + QStringLiteral(" must be text"));
    }

    // These three may arrive before their message and then wait for it. A reaction or vote for an
    // unknown message is dropped.
    const bool deferrable = mediaType == QStringLiteral("EDIT") || mediaType == QStringLiteral("DELETE") ||
                            mediaType == QStringLiteral("PIN");
    // requiredText throws on the next line when the time is missing. Marking first makes that
    // failure final, as for a missing target.
    if (deferrable && !optText(row, "createdAt")) store.markProcessed(rowId);
    const QString time = deferrable ? requiredText(row, "createdAt") : QString();
    if (!store.byId(*targetId)) {
      store.markProcessed(rowId);
      if (deferrable) {
        // The limit counts controls over all targets, not per target. Each list grows at its end
        // with a rising seq, so its front is its oldest and comparing fronts finds the oldest of
        // all. With A holding 3 and 9 and B holding 5, A loses 3 and keeps 9.
        if (_pendingControlCount >= kMaxPendingControls) {
          auto oldest = pendingControls.end();
          for (auto it = pendingControls.begin(); it != pendingControls.end(); ++it) {
            if (oldest == pendingControls.end() || it->second.front().seq < oldest->second.front().seq) oldest = it;
          }
          logLine(QStringLiteral("too many waiting controls; dropped a ") + oldest->second.front().kind +
                  QStringLiteral(" for ") + oldest->first);
          oldest->second.erase(oldest->second.begin());
          // An emptied list has to go, because the search above reads front() of every entry.
          if (oldest->second.empty()) pendingControls.erase(oldest);
          --_pendingControlCount;
        }
        // The chat is kept so that controlRefusal can later compare it with the chat the message
        // really arrives in.
        pendingControls[*targetId].push_back(PendingControl{mediaType, *control, sender, time, chat, ++_pendingControlSeq});
        ++_pendingControlCount;
      }
      co_return;
    }
    auto checking = controlRefusal(*this, *targetId, chat, sender);
    const auto refusal = co_await std::move(checking);
    stillAlive(alive);
    if (mediaType == QStringLiteral("DELETE") && !refusal && isTrue(*control, "byAdmin")) {
      // The administrator check needs the list too; had now, it serves the rest of the group commit.
      if (const auto groupId = groupOfChat(chat)) {
        // The result is not used here. What matters is that a failure throws before the row is
        // marked; later, in _applyControl, it would come too late for the row to return.
        auto listing = _membersOf(*groupId);
        co_await std::move(listing);
        stillAlive(alive);
      }
    }
    // Refused controls are marked as well, since a refusal is a final outcome.
    store.markProcessed(rowId);
    if (refusal) {
      logLine(rowId + QStringLiteral(" ignored: ") + mediaType + QStringLiteral(" ") + *refusal);
      co_return;
    }
    if (deferrable) {
      auto applying = _applyControl(mediaType, *control, sender, time);
      co_await std::move(applying);
      co_return;
    }
    // Looked up anew because the checks may have suspended and the message may have been removed
    // meanwhile.
    const Json* target = store.byId(*targetId);
    if (!target) co_return;
    if (mediaType == QStringLiteral("REACTION")) {
      // The map goes from sender to emoji, so each user has one reaction: a second emoji replaces
      // the first. A removal, or a control without an emoji, erases the entry, and erasing an
      // absent one changes nothing.
      Json reactions = engine::objectOrEmpty(*target, item_key::kReactions);
      const auto emoji = optText(*control, "emoji");
      if (optText(*control, "action") == QStringLiteral("remove") || !emoji) {
        reactions.erase(ss(sender));
      } else {
        reactions[ss(sender)] = ss(*emoji);
      }
      if (const Json* changed = store.update(*targetId, [&](Json& m) { m[item_key::kReactions] = reactions; })) {
        _pushMsg(*changed);
      }
      co_return;
    }
    // POLL_VOTE
    if (optText(*target, item_key::kMediaType) != QStringLiteral("POLL")) co_return;
    const Json options = engine::textsOf(*control, "options");
    const Json* changed = store.update(*targetId, [&](Json& m) { engine::setPollVote(m, sender, options); });
    if (changed) _pushMsg(*changed);
    co_return;
  }

  // A message.
  if (store.byId(id)) {
    // Stored already, maybe not yet on disk: the row depends on the chat that holds it.
    if (const auto holder = store.chatOf(id)) store.noteChat(*holder);
    co_return;
  }
  if (const auto waiting = pendingControls.find(id); waiting != pendingControls.end()) {
    // The checks of the controls waiting for it need the group's member list: had before anything
    // changes, so a list that cannot be had leaves the whole row to come again.
    std::set<QString> groups;
    for (const PendingControl& control : waiting->second) {
      const auto groupId = groupOfChat(control.chat);
      // An own control passes controlRefusal without a list; only a deletion claimed as
      // administrator reads one. The set makes sure that several controls of one group ask once.
      if (groupId && (control.sender != myUserId || isTrue(control.body, "byAdmin"))) groups.insert(*groupId);
    }
    for (const QString& groupId : groups) {
      auto listing = _membersOf(groupId);
      co_await std::move(listing);
      stillAlive(alive);
    }
  }
  Json message = Json::object();
  message[item_key::kId] = ss(id);
  message[item_key::kSenderId] = ss(sender);
  message[item_key::kRecipientId] = ss(recipient);
  if (const auto groupId = optText(row, "groupId")) message[item_key::kGroupId] = ss(*groupId);
  // Throws when the row has no time, which is still before anything is stored.
  message[item_key::kCreatedAt] = ss(requiredText(row, "createdAt"));
  if (!mediaType.isEmpty()) message[item_key::kMediaType] = ss(mediaType);
  message[item_key::kViewOnce] = isTrue(row, "viewOnce");
  message[item_key::kViewed] = false;
  message[item_key::kDeleted] = false;
  message[item_key::kDeletedByAdmin] = false;
  message[item_key::kFailed] = false;
  if (const auto replyTo = optText(row, "replyToId")) message[item_key::kReplyToId] = ss(*replyTo);
  message[item_key::kPinned] = false;

  Json content = Json::object();
  // Stickers and polls keep their body as raw text; only the remaining types are parsed, as a
  // media object. If that fails the message is stored with no content rather than rejected.
  if (mediaType.isEmpty() || mediaType == QStringLiteral("SYSTEM")) {
    content[item_key::kText] = ss(body);
  } else if (mediaType == QStringLiteral("STICKER")) {
    content[item_key::kSticker] = ss(body);
  } else if (mediaType == QStringLiteral("POLL")) {
    content[item_key::kPoll] = ss(body);
  } else if (auto media = _tryMap(body)) {
    content[item_key::kMedia] = std::move(*media);
  }
  // Content of a view-once message from someone else stays together under kSecret, so its text is
  // not at the top level where ordinary messages have it. A copy of an own message is laid open
  // like any other.
  if (isTrue(message, item_key::kViewOnce) && !mine) {
    // Hidden until it is opened.
    if (!content.empty()) message[item_key::kSecret] = std::move(content);
  } else {
    for (auto& [key, value] : content.items()) message[key] = value;
  }
  store.put(chat, message);
  // Own copies and SYSTEM rows do not raise the unread count.
  if (!mine && mediaType != QStringLiteral("SYSTEM")) store.setUnread(chat, store.unread(chat) + 1);
  if (const Json* stored = store.byId(id)) {
    if (mine) {
      _pushMsg(*stored);
    } else {
      _pushMsg(*stored, store.unread(chat));
    }
  }
  // Only own messages have receipts, and the message must be in the store by now, as _receiptsFor
  // looks it up there.
  if (mine) _receiptsFor(id);

  // Searched again, since the iterator found earlier may not have survived the waits for the
  // member lists.
  auto waiting = pendingControls.find(id);
  if (waiting == pendingControls.end()) co_return;
  // Taken out of the map, and the count lowered, before the first wait below. Another call running
  // during that wait then cannot apply the same controls twice.
  std::vector<PendingControl> controls = std::move(waiting->second);
  pendingControls.erase(waiting);
  _pendingControlCount -= controls.size();
  // Applied in order of arrival, so of two edits the later one to arrive wins. Each goes through
  // the same refusal check as a control whose message was already there.
  for (const PendingControl& control : controls) {
    auto checking = controlRefusal(*this, id, control.chat, control.sender);
    const auto refusal = co_await std::move(checking);
    stillAlive(alive);
    if (refusal) {
      logLine(control.kind + QStringLiteral(" for ") + id + QStringLiteral(" ignored: ") + *refusal);
      continue;
    }
    auto applying = _applyControl(control.kind, control.body, control.sender, control.time);
    co_await std::move(applying);
    stillAlive(alive);
  }
}

// Decides by authorship and role only. That the target lies in the right chat and that the sender
// belongs to the group must have been checked by the caller through controlRefusal.
QCoro::Task<> PcEngine::_applyControl(QString kind, Json body, QString sender, QString time) {
  const auto alive = _alive;
  const auto targetId = optText(body, "target");
  if (!targetId || !store.byId(*targetId)) co_return;
  const Json* message = store.byId(*targetId);
  // Copied out because the DELETE branch waits for the member list, after which the message
  // pointer may no longer be valid.
  const QString messageSender = optText(*message, item_key::kSenderId).value_or(QString());

  if (kind == QStringLiteral("DELETE")) {
    bool byAdmin = false;
    // byAdmin is only the sender's claim. It counts when the stored message is a group message and
    // the member list gives the sender the role ADMIN, in upper or lower case.
    if (isTrue(body, "byAdmin")) {
      if (const auto groupId = optText(*message, item_key::kGroupId)) {
        auto listing = _membersOf(*groupId);
        const auto members = co_await std::move(listing);
        stillAlive(alive);
        for (const auto& member : members) {
          if (member.user().id() == sender && member.role().toUpper() == QStringLiteral("ADMIN")) byAdmin = true;
        }
      }
    }
    if (sender != messageSender && !byAdmin) co_return;
    // An administrator who deletes an own message makes an ordinary deletion, without the
    // administrator mark.
    const bool adminDeletion = byAdmin && sender != messageSender;
    // The record itself stays, marked deleted and without content, so its id is still found: the
    // row coming again is taken for a duplicate and cannot bring the content back.
    store.update(*targetId, [&](Json& m) {
      m[item_key::kDeleted] = true;
      if (adminDeletion) m[item_key::kDeletedByAdmin] = true;
      for (const char* key : {item_key::kText, item_key::kSticker, item_key::kPoll, item_key::kMedia, item_key::kSecret}) {
        m.erase(key);
      }
    });
  } else if (kind == QStringLiteral("EDIT")) {
    const auto text = optText(body, "text");
    // Only the author may edit, administrators included in that rule, and a deleted message cannot
    // regain text through a late edit.
    if (!text || sender != messageSender || isTrue(*message, item_key::kDeleted)) co_return;
    const auto controlTime = Instant::parse(time);
    const auto created = Instant::parse(optText(*message, item_key::kCreatedAt).value_or(QString()));
    if (!controlTime || !created) co_return;
    // Compares the two recorded times, not the local clock, so an edit that was sent in time but
    // arrives days later is still applied. The factor turns the window's seconds into
    // microseconds: 60 would become 60000000.
    if (controlTime->microsSinceEpoch() - created->microsSinceEpoch() > kEditWindow.count() * 1000000) co_return;
    store.update(*targetId, [&](Json& m) {
      m[item_key::kText] = ss(*text);
      m[item_key::kEditedAt] = ss(time);
    });
  } else if (kind == QStringLiteral("PIN")) {
    const bool pinned = isTrue(body, "pinned");
    // A chat has one pinned message at most, so pinning releases the others first; unpinning
    // touches the target alone. The ids are gathered before any update so that the list is not
    // changed while it is walked.
    if (pinned) {
      QStringList others;
      if (const auto chat = store.chatOf(*targetId)) {
        for (const auto& record : store.messages(*chat)) {
          const auto otherId = optText(*record, item_key::kId);
          if (otherId && *otherId != *targetId && isTrue(*record, item_key::kPinned)) others.append(*otherId);
        }
      }
      for (const QString& otherId : others) {
        if (const Json* changed = store.update(otherId, [](Json& m) { m[item_key::kPinned] = false; })) _pushMsg(*changed);
      }
    }
    store.update(*targetId, [&](Json& m) { m[item_key::kPinned] = pinned; });
  } else {
    // An unknown kind leaves here, before the push that the three known kinds share.
    co_return;
  }
  if (const Json* changed = store.byId(*targetId)) _pushMsg(*changed);
}

void PcEngine::_clearChat(const QString& chatKey) {
  store.clearChat(chatKey);
  // Plaintexts held for rows of the chat go with it.
  e2ee.store.releaseChat(chatKey);
}

// Brings this device in line with a change made on the own account's other device: the stored
// state is changed first, then the push tells the interface. Missing ids make a notice do nothing,
// and an unknown kind is only logged.
void PcEngine::_applySync(const QString& kind, Json data) {
  if (kind == QStringLiteral("names")) {
    const auto names = data.find("names");
    // A notice without names stores null, replacing the names held before.
    store.setPref(QStringLiteral("names"), names == data.end() ? Json(nullptr) : *names);
    _push(QStringLiteral("names-changed"), Json::object());
  } else if (kind == QStringLiteral("chat-prefs") || kind == QStringLiteral("group-mutes")) {
    // The kind serves as the preference key and as the name of the push, so the two must stay the
    // same.
    store.setPref(kind, data);
    _push(kind, data);
  } else if (kind == QStringLiteral("read")) {
    if (const auto other = optText(data, "otherUserId")) {
      store.setUnread(PcMessageStore::dmKey(*other), 0);
      _pushServerEvent("conversation:read", Json{{"otherUserId", ss(*other)}});
    }
  } else if (kind == QStringLiteral("group-read")) {
    if (const auto groupId = optText(data, "groupId")) {
      store.setUnread(PcMessageStore::groupKey(*groupId), 0);
      _pushServerEvent("group:read-sync", Json{{"groupId", ss(*groupId)}});
    }
  } else if (kind == QStringLiteral("read-receipts")) {
    const bool enabled = isTrue(data, "enabled");
    store.setPref(QStringLiteral("readReceipts"), enabled);
    _push(QStringLiteral("read-receipts"), Json{{"enabled", enabled}});
  } else if (kind == QStringLiteral("viewed")) {
    if (const auto id = optText(data, "id")) {
      // Opened elsewhere means used up here too: the hidden content is erased along with setting
      // the mark.
      const Json* changed = store.update(*id, [](Json& m) {
        m[item_key::kViewed] = true;
        m.erase(item_key::kSecret);
      });
      if (changed) _pushMsg(*changed);
    }
  } else if (kind == QStringLiteral("safety-verified")) {
    if (const auto userId = optText(data, "userId")) store.setPref(QStringLiteral("safety_verified_") + *userId, data);
  } else if (kind == QStringLiteral("chat-deleted")) {
    // The two ids are independent; a notice that carries both clears both chats.
    if (const auto other = optText(data, "otherUserId")) _clearChat(PcMessageStore::dmKey(*other));
    if (const auto groupId = optText(data, "groupId")) _clearChat(PcMessageStore::groupKey(*groupId));
    _push(QStringLiteral("chat-deleted"), data);
  } else {
    logLine(QStringLiteral("sync kind ") + kind + QStringLiteral(" not handled"));
  }
}

// Returns false only when a delivery receipt could not be completed. Unknown types and malformed
// payloads give true, since repeating them would not help.
QCoro::Task<bool> PcEngine::handleEvent(QString type, Json payload, QString at) {
  if (!payload.is_object()) payload = Json::object();
  const auto alive = _alive;
  // The payload's own time comes first, then the time passed with the event, then the current time
  // when neither can be parsed.
  std::optional<Instant> when = Instant::parse(optText(payload, "at").value_or(QString()));
  if (!when) when = Instant::parse(at);
  const QString eventAt = when ? utcIso(*when) : _nowIso();

  if (type == QStringLiteral("delivered")) {
    const auto items = payload.find("items");
    if (items == payload.end() || !items->is_array()) co_return true;
    const Json list = *items;
    const auto to = optText(payload, "to");
    for (const Json& item : list) {
      if (!item.is_object()) continue;
      auto applying = _applyDelivered(item, to, eventAt);
      const bool done = co_await std::move(applying);
      stillAlive(alive);
      // Stops at the first receipt that fails; those before it stay applied. Giving the batch
      // again does no harm, because recipients are listed once and a set delivery time is kept.
      if (!done) co_return false;
    }
  } else if (type == QStringLiteral("read")) {
    const auto by = optText(payload, "by");
    const auto upTo = Instant::parse(optText(payload, "upTo").value_or(QString()));
    if (!by || !upTo) co_return true;
    const QString key = QStringLiteral("readupto:") + *by;
    const Json* mark = store.pref(key);
    const auto previous = mark && mark->is_string() ? Instant::parse(qs(*mark)) : std::nullopt;
    // The mark only moves forward: with 10:05 stored, a late event for 10:02 leaves it.
    // _receiptsFor reads it for own messages that are stored after the event.
    if (!previous || previous->isBefore(*upTo)) store.setPref(key, ss(utcIso(*upTo)));
    QStringList ids;
    for (const auto& record : store.messages(PcMessageStore::dmKey(*by))) {
      const Json& m = *record;
      const auto created = Instant::parse(optText(m, item_key::kCreatedAt).value_or(QString()));
      // Picks own messages that are delivered, not yet read and created no later than upTo; one
      // created exactly at upTo counts. Ids are collected first because _markMine changes the
      // records being walked.
      if (optText(m, item_key::kSenderId) == myUserId && !m.contains(item_key::kReadAt) &&
          m.contains(item_key::kDeliveredAt) && created && !created->isAfter(*upTo)) {
        ids.append(optText(m, item_key::kId).value_or(QString()));
      }
    }
    for (const QString& id : ids) _markMine(id, [&](Json& m) { m[item_key::kReadAt] = ss(eventAt); });
  } else if (type == QStringLiteral("group-read")) {
    const auto groupId = optText(payload, "groupId");
    const auto by = optText(payload, "by");
    const auto upTo = Instant::parse(optText(payload, "upTo").value_or(QString()));
    if (!groupId || !by || !upTo) co_return true;
    // Noted before _groupStatus is asked, so that the answer can take this reader into account.
    noteGroupRead(*groupId, *by, *upTo);
    const Json* last = _lastShown(PcMessageStore::groupKey(*groupId));
    auto status = _groupStatus(*groupId, last ? *last : Json(nullptr));
    const auto shown = co_await std::move(status);
    stillAlive(alive);
    Json data = Json::object();
    data["groupId"] = ss(*groupId);
    data["by"] = ss(*by);
    data["upTo"] = ss(utcIso(*upTo));
    data["lastMessageNowReadByAll"] = shown == QStringLiteral("read");
    _pushServerEvent("group:message-read", std::move(data));
  } else if (type == QStringLiteral("viewed")) {
    if (const auto id = optText(payload, "messageId")) _markMine(*id, [](Json& m) { m[item_key::kViewed] = true; });
  } else if (type == QStringLiteral("call")) {
    _pushServerEvent("calls:changed", Json::object());
  } else if (type == QStringLiteral("group-call")) {
    const auto groupId = payload.find("groupId");
    // The push always has the key, with null when the event named no group.
    _pushServerEvent("group-call:ended", Json{{"groupId", groupId == payload.end() ? Json(nullptr) : *groupId}});
  }
  co_return true;
}

// Guards receipts by authorship: one that names another user's message, or an unknown id, changes
// nothing and pushes nothing.
void PcEngine::_markMine(const QString& id, const std::function<void(Json&)>& change) {
  const Json* message = store.byId(id);
  if (!message || optText(*message, item_key::kSenderId) != myUserId) return;
  if (const Json* changed = store.update(id, change)) _pushMsg(*changed);
}

// Records that one recipient has a message. False means the number of group members could not be
// had and the receipt should be given again; cases that can never apply return true.
QCoro::Task<bool> PcEngine::_applyDelivered(Json item, std::optional<QString> to, QString at) {
  const auto alive = _alive;
  const bool group = item.contains("groupId");
  const auto id = group ? optText(item, "groupMessageId") : optText(item, "id");
  if (!id) co_return true;
  const Json* message = store.byId(*id);
  if (!message) {
    // The limit is on distinct ids, so an id that already waits can take further receipts when the
    // map is full. A receipt for a new id is then dropped, yet still reported as done.
    if (pendingReceipts.count(*id) || pendingReceipts.size() < kMaxPendingReceiptIds) {
      pendingReceipts[*id].push_back(PendingReceipt{item, to, at});
    }
    co_return true;
  }
  if (!group) {
    // The first delivery time stands; later receipts from other devices do not move it.
    if (!message->contains(item_key::kDeliveredAt)) _markMine(*id, [&](Json& m) { m[item_key::kDeliveredAt] = ss(at); });
    co_return true;
  }
  if (optText(*message, item_key::kSenderId) != myUserId || !to) co_return true;
  const QString groupId = optText(*message, item_key::kGroupId).value_or(optText(item, "groupId").value_or(QString()));
  // Behaves as a set: a user who reports twice is listed once, otherwise the count below would
  // reach the group's size too early.
  store.update(*id, [&](Json& m) {
    Json set = m.contains(item_key::kDeliveredTo) && m[item_key::kDeliveredTo].is_array() ? m[item_key::kDeliveredTo]
                                                                                            : Json::array();
    if (std::find(set.begin(), set.end(), Json(ss(*to))) == set.end()) set.push_back(ss(*to));
    m[item_key::kDeliveredTo] = std::move(set);
  });
  int others = 0;
  try {
    auto counting = _otherMembers(groupId);
    others = co_await std::move(counting);
  } catch (...) {
    // The recipient is already recorded at this point; a repeat finds the entry and only the count
    // is made again.
    co_return false;
  }
  stillAlive(alive);
  // Read again after the wait, as the message may be gone or other receipts may have been added.
  const Json* now = store.byId(*id);
  if (!now) co_return true;
  const auto set = now->find(item_key::kDeliveredTo);
  const int count = set != now->end() && set->is_array() ? static_cast<int>(set->size()) : 0;
  // With three other members the third distinct recipient sets the time, and it is that receipt's
  // time. The list can be longer than the present membership when someone has left, hence not a
  // test for equality.
  if (count >= others && !now->contains(item_key::kDeliveredAt)) {
    _markMine(*id, [&](Json& m) { m[item_key::kDeliveredAt] = ss(at); });
  }
  co_return true;
}

// Catches up on receipts that came before the own message did: first those waiting under its id,
// then, for a direct chat, the stored read mark of the recipient.
void PcEngine::_receiptsFor(const QString& id) {
  if (!store.byId(id)) return;
  if (auto waiting = pendingReceipts.find(id); waiting != pendingReceipts.end()) {
    std::vector<PendingReceipt> receipts = std::move(waiting->second);
    // Removed before the receipts are started, so that none of them can be taken up a second time.
    pendingReceipts.erase(waiting);
    for (auto& receipt : receipts) detached(applyWaiting(this, _alive, std::move(receipt)));
  }
  // Looked up again because a receipt started above may already have changed the record.
  const Json* message = store.byId(id);
  if (!message || message->contains(item_key::kGroupId)) return;
  const auto recipient = optText(*message, item_key::kRecipientId);
  const auto createdText = optText(*message, item_key::kCreatedAt);
  if (!recipient || !createdText) return;
  const Json* mark = store.pref(QStringLiteral("readupto:") + *recipient);
  if (!mark || !mark->is_string()) return;
  const auto readUpTo = Instant::parse(engine::qs(*mark));
  const auto created = Instant::parse(*createdText);
  if (!readUpTo || !created || created->isAfter(*readUpTo)) return;
  const std::string readAt = ss(readUpTo->toUtc().toIso8601());
  if (message->contains(item_key::kDeliveredAt) && message->contains(item_key::kReadAt)) return;
  const Json* changed = store.update(id, [&](Json& m) {
    // Read implies delivered, so a missing delivery time is filled too. For a message of 10:00 and
    // a mark of 10:05 both become 10:05; a message of 10:06 was left alone above. Times already
    // set are kept.
    if (!m.contains(item_key::kDeliveredAt)) m[item_key::kDeliveredAt] = readAt;
    if (!m.contains(item_key::kReadAt)) m[item_key::kReadAt] = readAt;
  });
  if (changed) _pushMsg(*changed);
}

}  // namespace bw
