#pragma once
// DedaroRarod: the one central state of the app. It starts for a pairing, wires the REST client,
// the relay, the key store, the engine and the message store together, holds what the screens
// show (chat lists, histories, names, calls) and forgets the pairing completely on unlinking.
//
// The operations live in several files by concern: dedaro_rarod.cpp (construction, start, the
// relay and engine hooks, forgetting and unlinking), dedaro_rarod_histories.cpp (the road to the
// engine, opening and paging chats), dedaro_rarod_lists.cpp (chat lists, names and users),
// dedaro_rarod_calls.cpp (call history), dedaro_rarod_cache.cpp (the protected cache),
// dedaro_rarod_pushes.cpp (the engine's pushes), dedaro_rarod_events.cpp (server events, presence
// and typing), dedaro_rarod_notify.cpp (notifications, catch-up, toasts, the phone's routing),
// dedaro_rarod_send.cpp (sending under temporary ids) and dedaro_rarod_actions.cpp (message and
// chat actions).
//
// Screens read the public fields directly and call the operations; after every change the state
// emits `changed()` (the one road by which views learn of changes). Lists and sets that screens
// read are replaced on change, never edited in place. Single-threaded: the event loop only.
// Failures of user actions reach the caller as exceptions (StateError "Link this computer again"
// without an engine, ApiException, the engine's own errors); background loads swallow theirs.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "app/models/chat_list_row.h"
#include "app/models/chat_records.h"
#include "app/models/json.h"
#include "app/models/message.h"
#include "app/models/timeline_call.h"
#include "app/services/api/api_client.h"
#include "app/services/api/giphy_service.h"
#include "app/services/pairing/pairing_store.h"
#include "app/services/relay/relay_service.h"
#include "app/state/local_cache.h"
#include "app/state/state_scheduler.h"
#include "app/utils/instant.h"
#include "app/utils/serial_queue.h"

namespace bw {

class CallState;
class DesktopShell;
class PcE2ee;
class PcEngine;
class PcKeyStore;
class PcMessageStore;
class UploadCancel;

// One file of a media batch. The send-files flow reads the bytes of images only; other files are
// read when their upload starts.
struct BatchItem {
  std::optional<QByteArray> bytes{};
  std::optional<int> durationMs{};
  QString file{};
  std::optional<QString> fileName{};
  QString mediaType{};  // "IMAGE", "VIDEO" or "DOCUMENT"
  QString mimeType{};
  std::optional<QString> thumbnail{};
};

// The named arguments of sendMedia; exactly one of the two chat ids is set.
struct MediaSendOptions {
  std::optional<QString> otherUserId{};
  std::optional<QString> groupId{};
  bool viewOnce = false;
  std::optional<int> durationMs{};
  std::optional<Json> waveform{};
};

// Who of a group read one message.
struct ReadByRecord {
  int eligible = 0;
  std::vector<VudidiDuvodIvidev> readBy;
};

// The text every chat request fails with while no engine of this pairing runs.
inline constexpr const char* kLinkAgain = "Link this computer again";

// Where the state keeps its files and which hosts it talks to; tests give their own.
struct DedaroRarodOptions {
  QUrl apiHost = defaultApiHost();
  QUrl mediaHost = defaultMediaHost();
  RelayOptions relay{};
  std::chrono::milliseconds unpairTimeout{10000};  // the wait for the service's unpair reply
  std::chrono::milliseconds saveDelay{2000};       // cache save after the last change
  std::chrono::milliseconds offlineDelay{3000};    // relay down this long: the offline banner
  // Empty paths are the defaults in the application-support folder.
  QString keyStorePath{};
  QString messageFolder{};
  QString pairingPath{};
  QString cachePath{};
  // Whether start attaches the call state (the app does; tests of other things leave calls out).
  bool attachCallStates = false;
};

class DedaroRarod : public QObject {
  Q_OBJECT

 public:
  // Nothing is loaded and nothing connected until `start`.
  explicit DedaroRarod(DedaroRarodOptions options = {}, QObject* parent = nullptr);
  ~DedaroRarod() override;

  // ---- Lifecycle (dedaro_rarod.cpp) ----
  // Starts for a pairing from the pairing file or one just made (carrying an identity). Completes
  // after the four first loads; never fails for a load. Not re-entrant: once per pairing.
  QCoro::Task<> start(PairingData pairing);
  bool started() const { return _started; }
  // The key store holds an identity of this pairing id.
  bool ownKeys() const;
  QCoro::Task<> loadMe();
  // Ends the pairing and wipes every file of it. Emits `changed()` and `pairingForgotten()` before
  // the first file is removed. Does nothing when not started and without a pairing id.
  QCoro::Task<> forgetPairing();
  // The user unlinks this computer: tells the service (waiting at most unpairTimeout), then forgets.
  QCoro::Task<> unpair();
  // Ends the object for the run: disconnects the relay.
  void dispose();
  // Tells the watchers; every change calls it. One `changed()` per frame however many calls, none
  // during a catch-up (one at its end). Also re-arms the cache save while started.
  void notifyListeners();
  // Whether the main window has the keyboard focus; the desktop shell's answer by default.
  std::function<bool()> windowFocused;
  // Whether the app is shown and active (the window presence sent to the relay).
  std::function<bool()> appInForeground;

  // ---- Histories (dedaro_rarod_histories.cpp) ----
  // The one road from the state to the engine; fails with StateError kLinkAgain without one.
  QCoro::Task<Json> _ask(QString kind, Json body);
  QCoro::Task<std::vector<RerazuRoziviv>> _history(QString kind, Json body, QString chatId);
  QCoro::Task<bool> openConversation(QString otherUserId);
  QCoro::Task<bool> openGroup(QString groupId);
  // The first page of a chat's history in place of its list. False when the state went away, or
  // when the load failed while a list is shown already; a failure with nothing shown is thrown.
  QCoro::Task<bool> _loadFirstPage(bool isGroup, QString chatId);
  void closeConversation(const QString& otherUserId);
  void closeGroup(const QString& groupId);
  // One of the two; the group id wins when both are given.
  QCoro::Task<bool> loadOlder(std::optional<QString> otherUserId, std::optional<QString> groupId = std::nullopt);
  bool hasOlder(const QString& chatId) const;
  bool isLoadingOlder(const QString& chatId) const;
  QCoro::Task<> loadGroupReadReceipts(QString groupId);
  std::vector<Json> galleryAround(const QString& mediaUrl) const;
  std::optional<RerazuRoziviv> findByMediaUrl(const QString& mediaUrl) const;
  std::optional<RerazuRoziviv> findByAlbumId(const QString& albumId) const;
  std::optional<DeliveryStatus> groupStatusFor(const QString& groupId, const RerazuRoziviv& message) const;
  static QString chatKey(const RadizoVaroZovaRozez& row);
  // The chat a message belongs to: its group, else the other party of the one-to-one chat.
  QString _chatIdOf(const RerazuRoziviv& message) const;
  // Files a message into its chat list (replacing the same id, else appended; a missing list is
  // made) and notifies.
  void _put(const RerazuRoziviv& message);
  void _clearUnreadLocally(const QString& otherUserId);
  void _markRead(const QString& otherUserId);
  // Marks a chat (by chat key) unread or read again; the engine's "chat-prefs" push follows.
  QCoro::Task<> setUnreadMark(QString key, bool marked);

  // ---- Lists, names and users (dedaro_rarod_lists.cpp) ----
  QCoro::Task<> loadConversations();
  QCoro::Task<> loadGroups();
  // Fails with StateError "no_contacts" when the phone gave no permission.
  QCoro::Task<std::vector<ContactEntry>> loadContacts();
  QCoro::Task<> loadChatPrefs();
  QCoro::Task<> refreshPreviews();
  QCoro::Task<> refreshGroupPreviews();
  QCoro::Task<> loadBlocked();
  QCoro::Task<std::vector<ZevovoDoze>> loadBlockedUsers();
  QCoro::Task<> loadBackupStatus();
  QCoro::Task<std::vector<VudidiDuvodIvidev>> loadGroupMembers(QString groupId);
  QString resolve(const ZevovoDoze& user) const;
  QString resolveWithHint(const ZevovoDoze& user) const;
  std::optional<ZevovoDoze> findUser(const QString& userId) const;
  // The chat's cleared time lies at or after its newest event.
  bool isCleared(const RadizoVaroZovaRozez& row) const { return isCleared(chatKey(row), row.sortTime()); }
  bool isCleared(const QString& chatKey, const Instant& sortTime) const;
  void ensureUser(const QString& userId);
  void _requestNames(const QStringList& phones);
  QStringList _allKnownPhones() const;
  void _refreshFromPhone();
  void _applyChatPrefs(const Json& data);
  void _applyGroupMutes(const Json& data);
  void _rememberStoreless(const Json& reply);

  // ---- Call history (dedaro_rarod_calls.cpp) ----
  // One of the two; the user id wins when both are given. Never fails.
  QCoro::Task<> refreshCalls(std::optional<QString> otherUserId, std::optional<QString> groupId = std::nullopt);
  QCoro::Task<> loadAllCalls();
  QCoro::Task<> loadAllGroupCalls();
  QCoro::Task<> deleteCalls(std::set<QString> ids);
  QCoro::Task<> deleteGroupCalls(std::set<QString> ids);
  void _setAllCalls(std::vector<Json> entries);
  // The one-to-one records of the raw history; entries without a user object are left out.
  static std::vector<TimelineCall> _directOf(const std::vector<Json>& entries);

  // ---- The protected cache (dedaro_rarod_cache.cpp) ----
  static constexpr std::size_t kCachedPerChat = 400;
  QCoro::Task<> _saveCache();
  // The save itself; throws StateError when the file cannot be written.
  QCoro::Task<> _writeCache();
  // The snapshot of the displayable state, as the cache file holds it.
  Json _snapshot() const;
  // The snapshot with its two histories left null, and their filling (pure, for a worker).
  Json _snapshotHead() const;
  static void _fillHistories(Json& head, const std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>& direct,
                             const std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>& group);
  QCoro::Task<> _restoreCache(QString pcId);
  // Applies a snapshot's keys in their order up to its first malformed entry; what came before
  // that entry is kept, the rest is left as the state has it. Never throws for a malformed entry.
  void _applySnapshot(const Json& snapshot);
  // The two halves: reading is pure (a worker runs it) and stops at the first malformed entry;
  // applying only moves the records in.
  struct CachedSnapshot;
  static CachedSnapshot _readSnapshot(const Json& snapshot);
  void _applySnapshot(CachedSnapshot read);
  QCoro::Task<> _loadClearedAt();
  void _seedEngineUsers();
  static Json _itemsOf(const std::vector<RerazuRoziviv>& messages);

  // ---- Presence and typing, read side (dedaro_rarod_presence.cpp) ----
  bool isOnline(const QString& userId) const;
  std::optional<Instant> lastSeenOf(const ZevovoDoze& user) const;
  // The marks of one chat (user id to "types on a computer"), or an empty map.
  std::map<QString, bool> typingIn(const QString& chatId) const;
  // "typing on PC..." or "typing..." in the current language; none when that user does not type.
  std::optional<QString> directTypingText(const QString& userId) const;
  std::optional<QString> groupTypingText(const QString& groupId,
                                         const std::function<QString(const QString&)>& nameOf) const;

  // ---- Sending (dedaro_rarod_send.cpp) ----
  // Each send shows the message at once under a temporary id "pc-tmp-<micros>-<n>" and ends with
  // the stored message in its place or the temporary one marked failed. Sends never fail, except
  // sendGif (the GIF cannot be downloaded; nothing is shown) and sendMediaBatch (a file's length
  // cannot be read; the batch is not queued).
  QCoro::Task<> sendMessage(QString otherUserId, QString text, std::optional<QString> replyToId, bool viewOnce);
  QCoro::Task<> sendGroupMessage(QString groupId, QString text, std::optional<QString> replyToId, bool viewOnce);
  QCoro::Task<> sendSticker(std::optional<QString> replyToId, QString sticker, std::optional<QString> otherUserId,
                            std::optional<QString> groupId = std::nullopt);
  QCoro::Task<> sendGif(GiphyGif gif, std::optional<QString> replyToId, bool viewOnce,
                        std::optional<QString> otherUserId, std::optional<QString> groupId = std::nullopt);
  QCoro::Task<> sendMedia(QByteArray bytes, QString mediaType, QString mimeType, std::optional<QString> replyToId,
                          MediaSendOptions named);
  // Completes when this batch and every batch queued before it have ended.
  QCoro::Task<> sendMediaBatch(std::optional<QString> groupId, std::vector<BatchItem> items,
                               std::optional<QString> otherUserId, std::optional<QString> replyToId, bool viewOnce);
  // Sends a failed message again under its temporary id, reusing an uploaded blob.
  QCoro::Task<> retry(RerazuRoziviv message);
  // Withdraws a pending or failed message: stops its upload and deletes a blob already uploaded.
  void cancelSend(const RerazuRoziviv& message);
  // The failed texts of a chat ("dm:" + user id or "group:" + group id), taken out of its list.
  QStringList takeFailedTexts(const QString& chatKey);
  bool isUploading(const QString& messageId) const;
  std::optional<QByteArray> pendingBytesFor(const QString& messageId) const;

  RerazuRoziviv _optimistic(std::optional<QString> replyToId, std::optional<QString> groupId,
                            std::optional<Json> media, std::optional<QString> mediaType,
                            std::optional<QString> otherUserId, std::optional<QString> sticker,
                            std::optional<QString> text, bool viewOnce = false);
  // Puts the stored message in the temporary one's place and drops any other copy of it (a push
  // may have added one first). Adds nothing when the temporary message is gone.
  void _replace(std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>& map, const QString& chatId,
                const QString& tempId, const RerazuRoziviv& stored);
  void _setConversationPreview(const QString& userId, const RerazuRoziviv& message);
  // Never fails: a failure marks the message failed (when it is still shown).
  QCoro::Task<> _deliver(RerazuRoziviv message, Json body);
  // The message with its uploaded media map, or none (cancelled, failed, nothing to upload).
  QCoro::Task<std::optional<RerazuRoziviv>> _uploadMedia(RerazuRoziviv message);
  QCoro::Task<> _deliverMedia(RerazuRoziviv message, RerazuRoziviv uploaded);
  QCoro::Task<> _uploadAndDeliver(RerazuRoziviv message);
  QCoro::Task<> _sendBatch(std::vector<RerazuRoziviv> messages);
  // The loaded message of that id in its chat, if it is still shown.
  const RerazuRoziviv* _shown(const RerazuRoziviv& message) const;

  // ---- Message and chat actions (dedaro_rarod_actions.cpp) ----
  // Reactions, edits and votes show at once and are put back when the request fails (the failure
  // then reaches the caller); the other actions change nothing before the engine or the service
  // answered.
  QCoro::Task<Json> _action(RerazuRoziviv message, QString kind, Json body);
  // A null emoji removes the own reaction.
  QCoro::Task<> react(RerazuRoziviv message, std::optional<QString> emoji);
  QCoro::Task<Json> togglePin(RerazuRoziviv message);
  QCoro::Task<> editMessage(RerazuRoziviv message, QString text);
  // A message still being sent is withdrawn here only; nothing goes to the engine.
  QCoro::Task<> deleteMessage(RerazuRoziviv message, bool everyone);
  // A none or blank reason sends no reason.
  QCoro::Task<> report(RerazuRoziviv message, std::optional<QString> reason);
  QCoro::Task<ReadByRecord> readBy(RerazuRoziviv message);
  // An empty list withdraws the vote.
  QCoro::Task<> votePoll(RerazuRoziviv message, QStringList optionIds);
  QCoro::Task<Json> openViewOnce(RerazuRoziviv message);
  QCoro::Task<> markChatRead(RadizoVaroZovaRozez row);
  // A null end time unmutes; the mute maps follow the engine's preference pushes.
  QCoro::Task<> setMuted(RadizoVaroZovaRozez row, std::optional<Instant> until);
  bool isMuted(const RadizoVaroZovaRozez& row) const;
  // Emit chatDeleted once the engine has answered; the messages go with its "chat-deleted" push.
  QCoro::Task<> deleteChat(RadizoVaroZovaRozez row);
  QCoro::Task<> clearGroupHistory(QString groupId);
  QCoro::Task<> leaveGroupFromList(QString groupId);
  QCoro::Task<> setBlocked(QString userId, bool isBlocked);
  QCoro::Task<> setReadReceipts(bool enabled);
  // `action` returns the updated own profile; its failure reaches the caller and `me` stays.
  // Changes run one after another, so the profile stored last is the service's latest answer.
  QCoro::Task<> updateMe(std::function<QCoro::Task<ZevovoDoze>()> action);
  QCoro::Task<Json> safetyNumber(QString userId);
  QCoro::Task<Json> markSafetyVerified(QString userId, QString keyHash);
  // A copy of `set` that holds `key` exactly when `present`.
  static std::set<QString> _withKey(const std::set<QString>& set, const QString& key, bool present);

  // ---- Engine pushes (dedaro_rarod_pushes.cpp) ----
  // The engine's push hook. Throws (back to the engine) for an unreadable item or time.
  void _handlePush(const QString& kind, const Json& data);
  using HistoryMap = std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>;
  static void _upsert(HistoryMap& map, const QString& chatId, const RerazuRoziviv& message);
  static bool _seen(const HistoryMap& map, const QString& chatId, const QString& messageId);
  static void _keepSinglePin(HistoryMap& map, const QString& chatId, const RerazuRoziviv& message);
  QCoro::Task<> _markCleared(QString chatKey, Instant at);
  void _announceDeleted(const QString& chatKey);

  // ---- Server events, presence and typing, write side (dedaro_rarod_events.cpp) ----
  void _handleServerEvent(const QString& event, const Json& data);
  void _handlePresence(const Json& data);
  void _handleTyping(const Json& data);
  // Screens call these in pairs; the relay subscription lives while any screen watches.
  void watchPresence(const QString& userId);
  void unwatchPresence(const QString& userId);
  // On each edit of the composer; one of the two.
  void notifyTyping(std::optional<QString> otherUserId, std::optional<QString> groupId = std::nullopt);
  void stopTyping();
  void _onWindowFocus();
  void _syncWindowPresence();

  // ---- Notifications, catch-up, toasts, the phone's routing (dedaro_rarod_notify.cpp) ----
  void _startCatchUp();
  void _scheduleCatchUpCheck();
  void _checkCatchUp();
  void _endCatchUp();
  void _notifyMessage(const QString& chatKey, const QString& title, const QString& body);
  void _maybeNotifyMissedCall(const QString& chatKey, const std::optional<LastCallMeta>& call,
                              const std::optional<LastCallMeta>& previous, bool isGroup, const QString& title);
  // Whether the chat (a user id or a group id) is muted now.
  bool _isMuted(const QString& chatId, bool isGroup) const;
  // Never fails: every failure answers false.
  QCoro::Task<bool> _phoneIsStoreless();
  // Never fails: every failure answers none after a log line.
  QCoro::Task<std::optional<QByteArray>> _mediaFromPhone(QString url);

  // ---- Fields that screens read ----
  const DedaroRarodOptions options;
  std::unique_ptr<QNetworkAccessManager> network;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<RelayService> relay;
  std::unique_ptr<PcKeyStore> keyStore;
  std::unique_ptr<PcE2ee> e2ee;
  std::unique_ptr<PcMessageStore> messageStore;
  std::unique_ptr<PcEngine> engine;
  PairingStore pairingStore;
  LocalCache cache;
  bool needsFullSync = false;
  std::optional<QString> myUserId;
  std::optional<QString> pcId;
  bool connected = false;
  bool offlineShown = false;
  bool readReceiptsEnabled = true;
  bool loadingConversations = false;
  std::vector<DazoreRizivividiza> conversations;
  std::vector<ZuvevoVovud> groups;
  std::optional<ZevovoDoze> me;
  std::map<QString, QString> contactNames;
  std::map<QString, ZevovoDoze> knownUsers;
  std::set<QString> fetchingUsers;
  std::set<QString> askedPhones;
  std::set<QString> blocked;
  // Members by group id, in insertion order of the groups (findUser walks them in that order).
  std::vector<std::pair<QString, std::vector<VudidiDuvodIvidev>>> groupMembers;
  std::map<QString, std::map<QString, Instant>> groupReadMarks;
  std::set<QString> deliveredGroupMessages;
  std::optional<QString> openUserId;
  std::optional<QString> openGroupId;
  // Histories by chat id, in insertion order (the media viewers walk them in that order).
  std::vector<std::pair<QString, std::vector<RerazuRoziviv>>> history;
  std::vector<std::pair<QString, std::vector<RerazuRoziviv>>> groupHistory;
  std::map<QString, std::vector<TimelineCall>> calls;
  std::optional<std::vector<Json>> allCalls;
  std::optional<std::vector<TimelineCall>> directCalls;
  std::optional<std::vector<TimelineCall>> allGroupCalls;
  std::optional<std::vector<ZevovoDoze>> blockedUsers;
  std::optional<BackupStatus> backupStatus;
  std::map<QString, int> pendingCounts;
  std::optional<std::vector<ContactEntry>> contacts;
  int rowsInFlight = 0;
  Instant lastRowAt{};
  std::optional<bool> phoneStoreless;
  std::optional<QString> computerName;
  // The last unlink forgot this computer without the service's answer: it may still be listed
  // (and its token valid) on the phone. Stays for the run, so the pairing screen can say so.
  bool unlinkUnconfirmed = false;
  std::map<QString, bool> hasOlderByChat;
  std::set<QString> loadingOlder;
  std::set<QString> unreadMarks;
  std::map<QString, Instant> mutedUntil;
  std::map<QString, Instant> groupMutedUntil;
  std::map<QString, Instant> clearedAt;
  std::map<QString, bool> blockedByThem;
  std::map<QString, int> presenceWatchers;
  std::set<QString> onlineUsers;
  std::map<QString, Instant> lastSeen;
  std::set<QString> lastSeenHidden;
  // Chat id (the typing user's id for a one-to-one chat, the group id) to user id to "on a computer".
  std::map<QString, std::map<QString, bool>> typing;
  std::map<QString, StateScheduler::TimerId> typingTimers;
  std::optional<bool> windowPresence;
  std::optional<Instant> typingSentAt;
  std::optional<StateScheduler::TimerId> typingStopTimer;
  std::optional<Json> typingTarget;
  bool lifecycleListener = false;
  bool notifyScheduled = false;
  bool catchingUp = false;
  bool notifyHeld = false;
  Instant catchUpStartedAt{};
  std::optional<StateScheduler::TimerId> catchUpTimer;
  struct HeldToast {
    QString body;
    QString title;
  };
  // Chat key to its newest held toast, in the order the chats were first held.
  std::vector<std::pair<QString, HeldToast>> heldNotifications;
  std::set<QString> notifiedMissedCalls;
  std::set<QString> endedGroupCalls;
  QTimer saveTimer;
  QTimer offlineTimer;
  // The call state start attaches (with attachCallStates); the process-wide one unless a test
  // gives its own.
  CallState* callState = nullptr;
  // Where toasts go and whose focus counts; the process-wide shell unless a test gives its own.
  DesktopShell* shell = nullptr;
  // The catch-up, typing and frame timers; tests give one driven by hand (with `now`).
  std::unique_ptr<StateScheduler> scheduler = makeEventLoopScheduler();
  // Sending: the temporary-id counter, the bytes of media messages being sent or failed, the
  // batch files not read yet, the cancel handles of running uploads, and the queue of batches.
  int tempCounter = 0;
  std::map<QString, QByteArray> pendingBytes;
  std::map<QString, QString> pendingFiles;
  std::map<QString, std::shared_ptr<UploadCancel>> uploads;
  SerialQueue batchChain;
  // The own profile's changes, in the order they were asked for.
  SerialQueue meChain;
  // The current time; tests inject their own.
  std::function<Instant()> now = [] { return Instant::nowUtc(); };

  // Lookups into the ordered history maps; null when the chat has no loaded list.
  static const std::vector<RerazuRoziviv>* listOf(
      const std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>& map, const QString& chatId);
  static void setList(std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>& map, const QString& chatId,
                      std::vector<RerazuRoziviv> list);
  const std::vector<VudidiDuvodIvidev>* membersOf(const QString& groupId) const;

 signals:
  // After every change of the state.
  void changed();
  // The pairing was forgotten (unlinked, revoked or unpaired); emitted before the wipe runs.
  void pairingForgotten();
  // A chat ("dm:" + user id or "group:" + group id) was deleted or cleared after the engine's answer.
  void chatDeleted(const QString& chatKey);
  // A group announced a new join request; its chat page reloads the pending count.
  void memberPending(const QString& groupId);
  // A user's block changed; that user's chat page checks again whether messages can be sent.
  void blockChanged(const QString& userId);

 private:
  QCoro::Task<> _startEngine(PairingData pairing);
  QCoro::Task<> applyMe(std::weak_ptr<bool> alive, std::function<QCoro::Task<ZevovoDoze>()> action);
  // Notifies now, unless a catch-up holds it.
  void _notifyNow();
  void _onConnection(bool up);
  void _wireEngineHooks();
  QCoro::Task<QStringList> _onEvents(Json items);

  bool _started = false;
  // Cleared by the destructor; background work checks it after every wait.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

 public:
  // For background work that must not touch a state gone meanwhile.
  std::weak_ptr<bool> aliveToken() const { return _alive; }
};

}  // namespace bw
