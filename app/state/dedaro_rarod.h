#pragma once
// DedaroRarod: the one central state of the app. It starts for a pairing, wires the REST client,
// the relay, the key store, the engine and the message store together, holds what the screens
// show (chat lists, histories, names, calls) and forgets the pairing completely on unlinking.
//
// The operations live in several files by concern: dedaro_rarod.cpp (construction, start, the
// relay and engine hooks, forgetting and unlinking), dedaro_rarod_histories.cpp (the road to the
// engine, opening and paging chats), dedaro_rarod_lists.cpp (chat lists, names and users),
// dedaro_rarod_calls.cpp (call history) and dedaro_rarod_cache.cpp (the protected cache).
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
#include "app/services/pairing/pairing_store.h"
#include "app/services/relay/relay_service.h"
#include "app/state/local_cache.h"
#include "app/utils/instant.h"

namespace bw {

class PcE2ee;
class PcEngine;
class PcKeyStore;
class PcMessageStore;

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
  // Tells the watchers; every change calls it. Also re-arms the cache save while started.
  void notifyListeners();
  // Whether the main window has the focus (the desktop shell installs its answer).
  std::function<bool()> windowFocused = [] { return false; };

  // ---- Histories (dedaro_rarod_histories.cpp) ----
  // The one road from the state to the engine; fails with StateError kLinkAgain without one.
  QCoro::Task<Json> _ask(QString kind, Json body);
  QCoro::Task<std::vector<RerazuRoziviv>> _history(QString kind, Json body, QString chatId);
  QCoro::Task<bool> openConversation(QString otherUserId);
  QCoro::Task<bool> openGroup(QString groupId);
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
  // Files a message into its loaded chat list (replacing the same id, else appended).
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
  // Applies a snapshot whole, or nothing when any entry is malformed (then it throws).
  void _applySnapshot(const Json& snapshot);
  // The two halves: reading is pure (a worker runs it, and it throws on a malformed entry);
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

  // ---- Engine pushes; the full set comes with the push handling ----
  void _handlePush(const QString& kind, const Json& data);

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
  QTimer saveTimer;
  QTimer offlineTimer;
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

 private:
  QCoro::Task<> _startEngine(PairingData pairing);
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
