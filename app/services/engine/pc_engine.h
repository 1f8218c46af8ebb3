#pragma once
// This computer's own message service. The central state puts every chat request to it as a kind
// and a body map; it answers from the local message store, a few REST operations and the device
// sessions, sends messages to every device of their recipients, and tells the central state about
// each change through `onPush`.
//
// The operations live in several files by concern: pc_engine.cpp (construction, the request table,
// caches), pc_engine_read.cpp (read-side requests), pc_engine_settings.cpp (settings and the
// device-sync notices), pc_engine_send.cpp (sending and controls), pc_engine_commit.cpp (relay
// rows through their group commit), pc_engine_receive.cpp (applying rows, controls, device-sync
// notices, events and receipts), pc_engine_resend.cpp (resend and session-reset requests).
//
// Lifetime: `api`, `e2ee` and `store` are not owned and outlive the engine. The engine may be
// destroyed while background sends (device-sync notices, view reports) are in flight: they then end
// without touching it. Single-threaded: call from the event loop only.
//
// Errors reach the caller of `request` as they are: StateError for the engine's own refusals
// ("not_found", "Message not found", the relay's refusal text, ...), EngineArgumentError ("empty",
// "bad kind", "bad mediaType"), EngineTypeError for a required body field that is missing or of
// another type, UnsupportedOperation for a kind not built, ApiException, E2eeException.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"
#include "app/models/json.h"
#include "app/utils/instant.h"
#include "app/utils/serial_queue.h"

namespace bw {

class ApiClient;
class PcE2ee;
class PcMessageStore;

namespace detail {
class SerialTurn;
}

class EngineArgumentError : public std::invalid_argument {
 public:
  explicit EngineArgumentError(const QString& text) : std::invalid_argument(text.toStdString()) {}
};

class EngineTypeError : public std::invalid_argument {
 public:
  explicit EngineTypeError(const QString& text) : std::invalid_argument(text.toStdString()) {}
};

// A group's member list could not be had: a passing failure, the row comes again.
class MembersUnavailable : public std::runtime_error {
 public:
  MembersUnavailable() : std::runtime_error("group member list unavailable") {}
};

class UnsupportedOperation : public std::logic_error {
 public:
  explicit UnsupportedOperation(const QString& text) : std::logic_error(text.toStdString()) {}
};

class PcEngine {
 public:
  using PushHook = std::function<void(const QString& kind, const Json& payload)>;
  using EmitHook = std::function<void(const QString& event, const Json& payload)>;
  using SendHook = std::function<QCoro::Task<Json>(const QString& event, const Json& payload)>;

  static constexpr std::chrono::seconds kMemberCountLifetime{60};
  static constexpr std::chrono::seconds kDeviceIdsLifetime{300};
  static constexpr int kDefaultPageSize = 60;
  static constexpr int kMaxPageSize = 100;

  PcEngine(ApiClient& api, PcE2ee& e2ee, QString myUserId, QString pcId, PcMessageStore& store);
  ~PcEngine();
  PcEngine(const PcEngine&) = delete;
  PcEngine& operator=(const PcEngine&) = delete;

  ApiClient& api;
  PcE2ee& e2ee;
  PcMessageStore& store;
  const QString myUserId;
  const QString pcId;

  // Notices to the central state; skipped while empty.
  PushHook onPush;
  // Relay send without acknowledgement; skipped while empty. Not named `emit`: Qt defines that as a macro.
  EmitHook emitEvent;
  // Relay send that waits for the acknowledgement; a copy sent while it is empty fails with "Not connected".
  SendHook send;
  // The current time; the engine takes it as UTC. Tests inject their own, which also drives the caches.
  std::function<Instant()> now = [] { return Instant::nowUtc(); };
  // The pause between two looks for a message a resend request names; tests inject their own.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> pause = defaultPause;

  static constexpr std::size_t kMaxPendingReceiptIds = 1000;
  static constexpr std::size_t kMaxPendingControls = 1000;
  static constexpr std::size_t kMaxWaitingResends = 100;
  static constexpr std::chrono::seconds kResendLook{2};
  static constexpr std::chrono::seconds kResendWait{120};
  static constexpr std::chrono::seconds kResendMaxAge{7 * 24 * 3600};
  static constexpr std::chrono::seconds kEditWindow{330};
  static constexpr int kMaxResends = 2;
  static QCoro::Task<> defaultPause(std::chrono::milliseconds span);

  // Answers one request: a reply map, or null for "nothing" (the REST client then asks the
  // service). A kind not in the table fails with UnsupportedOperation "engine: <kind> not done yet".
  QCoro::Task<Json> request(QString kind, Json body);

  // Sets the unread count of the chat named by "otherUserId" or "groupId" to 0.
  void chatRead(const Json& target);
  // Moves a member's read mark of a group forward; an earlier or equal time changes nothing.
  void noteGroupRead(const QString& groupId, const QString& userId, const Instant& time);

  static Json itemOf(const Json& message);

  // One relay message row. Rows are decrypted at once and applied one at a time in call order;
  // the rows that arrive while a group is applied or committed join it (up to kMaxGroupRows, or
  // kMaxGroupTime of applying), and the group is committed together: one key-store save, one
  // message-store flush, then the acknowledgement of each row whose files were written, in order.
  // An unreadable row is acknowledged in its place; a row addressed to another device never.
  // A row that meets a passing failure (a failed save or write, the network, a member list that
  // cannot be had) stays unacknowledged, so the relay delivers it again, and its task fails with
  // StateError.
  QCoro::Task<> handleRow(Json row, std::function<void()> acknowledge);
  static constexpr std::size_t kMaxGroupRows = 200;
  static constexpr std::chrono::milliseconds kMaxGroupTime{250};
  // The bounds of a group: in rows (1 commits each row alone) and in time spent applying it.
  std::size_t maxGroupRows = kMaxGroupRows;
  std::chrono::milliseconds maxGroupTime = kMaxGroupTime;
  // The points of a group commit, for tests: called after the group's rows were decrypted and
  // applied, after the key-store save, after the message-store flush, and after each acknowledgement.
  enum class CommitPoint { Applied, KeysSaved, Flushed, Acknowledged };
  std::function<void(CommitPoint)> onCommitPoint;
  // Group commits made, for tests and benchmarks.
  std::uint64_t commits = 0;
  // One event item; false means not handled (the relay delivers it again).
  QCoro::Task<bool> handleEvent(QString type, Json payload, QString at);
  QCoro::Task<> handleResendRequest(Json data);
  QCoro::Task<> handleResetRequest(Json data);
  // Asks the own phone for everything it holds; best effort.
  void requestFullSync();

  // Internal operations, public for the receiving and resend work and for tests.
  struct Outgoing {
    QString bare;  // the plaintext sent to the recipient's devices
    std::optional<QString> mediaType;
    bool viewOnce = false;
    Json storedContent;  // {"text"}, {"sticker"} or {"media"}
  };
  struct Copy {
    QString clientTempId;
    QString deviceId;
    std::optional<QString> mediaType;
    QString plaintext;
    QString recipientId;
    std::optional<QString> canonicalId{};
    std::optional<QString> groupId{};
    std::optional<QString> groupMessageId{};
    std::optional<QString> replyToId{};
    std::optional<bool> viewOnce{};
  };
  struct DirectResult {
    QString id;
    QString createdAt;
    Json deliveredAt;  // text or null
  };

  static Outgoing _outgoing(const Json& body);
  QString _clientTempId(const Json& body) const;
  QCoro::Task<Json> _sendCopy(Copy copy);
  QCoro::Task<DirectResult> _fanOutDirect(QString to, QString plaintext, QString clientTempId,
                                          std::optional<QString> mediaType, std::optional<QString> replyToId = {},
                                          std::optional<bool> viewOnce = {});
  QCoro::Task<QString> _fanOutGroup(QString groupId, QString plaintext, QString clientTempId, QString groupMessageId,
                                    std::optional<QString> mediaType, std::optional<QString> replyToId = {},
                                    std::optional<bool> viewOnce = {});
  QCoro::Task<> _bestEffort(Copy copy, QString label);
  QCoro::Task<> _syncCopy(Copy base, Json sync, QString label);
  QCoro::Task<QStringList> _devicesOf(QString userId);
  void _deviceSync(const QString& kind, Json data);
  Json* _target(const QString& id) const;
  QCoro::Task<> _sendAbout(Json target, QString kind, Json body);

  QCoro::Task<std::optional<Json>> _user(QString userId);
  QCoro::Task<int> _otherMembers(QString groupId);
  // `message` is null for none; it is a copy, since the store may change while the member count is fetched.
  QCoro::Task<std::optional<QString>> _groupStatus(QString groupId, Json message);
  const Json* _lastShown(const QString& chatKey) const;
  QString _readUpTo(const QString& chatKey) const;

  // Receiving side.
  void _pushMsg(const Json& message, std::optional<int> unread = std::nullopt);
  void _push(const QString& kind, const Json& payload);
  // A "server-event" push: {"event": event, "data": data}.
  void _pushServerEvent(const char* event, Json data);
  void _receiptsFor(const QString& id);
  static QString _addressOf(const Json& row);
  static std::optional<Json> _tryMap(const QString& text);
  QCoro::Task<> _fromOther(Json row, QString plaintext);
  QCoro::Task<> _fromMyDevice(Json row, QString plaintext);
  QCoro::Task<> _apply(Json row, QString body, QString chat, QString id, QString recipient, QString sender, bool mine);
  QCoro::Task<> _applyControl(QString kind, Json body, QString sender, QString time);
  void _applySync(const QString& kind, Json data);
  QCoro::Task<bool> _applyDelivered(Json item, std::optional<QString> to, QString at);
  void _markMine(const QString& id, const std::function<void(Json&)>& change);
  // The group's member list, fetched at most once per group commit; when the fetch fails the
  // last list had serves, and without one MembersUnavailable is thrown.
  QCoro::Task<std::vector<VudidiDuvodIvidev>> _membersOf(QString groupId);
  // Whether `userId` is a member of the group now.
  QCoro::Task<bool> _isMember(QString groupId, QString userId);

  // Resend and reset.
  void _askReset(const Json& row, const QString& error);
  // The stored message, looking again after each pause until kResendWait has passed; none when it
  // never came or the wait was dropped (`dropped` set).
  QCoro::Task<std::optional<Json>> _findMine(QString id, std::shared_ptr<bool> dropped);
  static std::optional<QString> _wireOf(const Json& message);
  void _refuseResend(const QString& messageId, const QString& user, const QString& device,
                     const std::optional<QString>& groupId, const QString& reason);

  // EDIT, DELETE and PIN controls whose target is not stored yet (target id -> entries in arrival
  // order); at most kMaxPendingControls in all, the oldest dropped first.
  struct PendingControl {
    QString kind;
    Json body;
    QString sender;
    QString time;
    QString chat;  // the chat of the row that carried it; the target must belong to it
    std::uint64_t seq = 0;
  };
  std::map<QString, std::vector<PendingControl>> pendingControls;
  // Sender devices ("user/device") already asked for a session reset.
  std::set<QString> askedResets;
  // Resends made per "message|user|device".
  std::map<QString, int> resendCounts;

  // Receipts waiting for their message (message id -> entries); applied by the receiving work.
  struct PendingReceipt {
    Json item;
    std::optional<QString> to;
    QString at;
  };
  std::map<QString, std::vector<PendingReceipt>> pendingReceipts;

  // Caches, memory only, ending with the engine.
  struct SharedCount;
  struct MemberCountEntry {
    Instant fetchedAt;
    std::shared_ptr<SharedCount> count;  // shared by every caller within its lifetime, failed or not
  };
  struct DeviceIdsEntry {
    Instant fetchedAt;
    QStringList ids;
  };
  std::map<QString, MemberCountEntry> memberCounts;  // group id -> other members, 60 s
  std::map<QString, DeviceIdsEntry> deviceIds;       // user id -> device ids, 300 s
  std::map<QString, Json> users;                     // user id -> user JSON, the engine's life
  struct MemberListEntry {
    std::optional<std::vector<VudidiDuvodIvidev>> list;  // the last list had
    std::uint64_t fetchedIn = 0;                         // the group commit of the last fetch
    bool failed = false;                                 // that fetch failed
  };
  std::map<QString, MemberListEntry> memberLists;  // group id -> member list

 private:
  using Handler = QCoro::Task<Json> (PcEngine::*)(Json body);
  struct Route {
    const char* kind;
    Handler handler;
  };
  static const std::vector<Route>& routes();

  QString _nowIso() const;
  bool _readReceiptsEnabled() const;
  Json _chatPrefs() const;
  void _setChatPrefs(Json prefs);

  // Read side.
  QCoro::Task<Json> _hello(Json body);
  QCoro::Task<Json> _previews(Json body);
  QCoro::Task<Json> _groupPreviews(Json body);
  QCoro::Task<Json> _history(Json body);
  QCoro::Task<Json> _groupHistory(Json body);
  Json _page(const QString& chatKey, const Json& body) const;
  QCoro::Task<Json> _conversations(Json body);
  QCoro::Task<Json> _groups(Json body);
  QCoro::Task<Json> _chatPrefsRequest(Json body);
  QCoro::Task<Json> _groupMutesRequest(Json body);
  QCoro::Task<Json> _names(Json body);
  QCoro::Task<Json> _chatReadRequest(Json body);
  QCoro::Task<Json> _groupRead(Json body);
  QCoro::Task<Json> _groupReadMarks(Json body);
  QCoro::Task<Json> _nothing(Json body);
  QCoro::Task<Json> _openViewOnce(Json body);
  QCoro::Task<Json> _mediaPart(Json body);
  QCoro::Task<Json> _safetyNumber(Json body);
  QCoro::Task<Json> _contacts(Json body);

  // Settings.
  QCoro::Task<Json> _setReadReceipts(Json body);
  QCoro::Task<Json> _chatUnreadMark(Json body);
  QCoro::Task<Json> _chatMute(Json body);
  QCoro::Task<Json> _groupMute(Json body);
  QCoro::Task<Json> _chatDelete(Json body);
  QCoro::Task<Json> _groupClear(Json body);
  void _clearChatAndTell(const QString& chatKey, Json data);
  QCoro::Task<Json> _safetyVerify(Json body);

  // Sending.
  QCoro::Task<Json> _sendDirect(Json body);
  QCoro::Task<Json> _sendGroup(Json body);
  QCoro::Task<Json> _react(Json body);
  QCoro::Task<Json> _edit(Json body);
  QCoro::Task<Json> _delete(Json body);
  QCoro::Task<Json> _pin(Json body);
  QCoro::Task<Json> _vote(Json body);

  struct Incoming;
  QCoro::Task<> _commitLoop();
  QCoro::Task<> _applyIncoming(std::shared_ptr<Incoming> row);
  QCoro::Task<> _commit(std::vector<std::shared_ptr<Incoming>> group);
  void _clearChat(const QString& chatKey);
  // Ends every row still on its way unacknowledged; the relay delivers them again.
  void _endRows();
  // Rows waiting for their group, in arrival order, and the group being applied or committed.
  std::deque<std::shared_ptr<Incoming>> _incoming;
  std::vector<std::shared_ptr<Incoming>> _group;
  bool _committing = false;
  std::uint64_t _groupSerial = 0;
  // The chat of the row being applied, once known.
  std::optional<QString> _rowChat;

  std::size_t _pendingControlCount = 0;
  std::uint64_t _pendingControlSeq = 0;
  // Resend requests waiting for their message, oldest first; each drops out when its flag is set.
  struct WaitingResend {
    std::shared_ptr<bool> dropped;
    QString messageId;
    QString user;
    QString device;
    std::optional<QString> groupId;
  };
  std::deque<WaitingResend> _waitingResends;

  // Cleared by the destructor; background work checks it after every wait.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace bw
