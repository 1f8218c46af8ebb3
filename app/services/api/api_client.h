#pragma once
// The client of the service's REST API while this computer is paired: one bearer token, one HTTP
// client, the same headers on every request and one rule (decode) that turns every reply into a
// value or an ApiException. While the user's phone keeps no message store of its own, a few reads
// and deletions are first put to this computer's request engine (askPhone).
//
// Lifetime: the owner keeps `client` alive while requests are in flight. The ApiClient itself may
// be destroyed meanwhile: those requests still finish for their callers, without calling its hooks.
// Every request has a transfer time-out (no bytes moved for `transferTimeout`); it fails with
// TimeoutError. Nothing is retried. The token and the request bodies are never logged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"
#include "app/models/timeline_call.h"
#include "app/services/api/http_transport.h"
#include "app/utils/instant.h"

class QNetworkAccessManager;
class QHttpMultiPart;

namespace bw {

using Json = nlohmann::ordered_json;

// A request refused by the service: the reply's "error" text, or "Error (<status>)" when it has
// none, and the HTTP status.
class ApiException : public std::runtime_error {
 public:
  ApiException(QString message, int status);
  QString message;
  int status;
  // The message in the current language (known service texts are translated).
  QString toString() const;
};

// The build-time hosts (BW_API_HOST, BW_MEDIA_HOST).
QUrl defaultApiHost();
QUrl defaultMediaHost();

struct BackupStatus {
  bool exists = false;
  std::optional<std::int64_t> sizeBytes;
  std::optional<Instant> updatedAt;
};

// The named arguments of reportMessage. Optional members are sent only when given.
struct MessageReport {
  QString reportedUserId{};
  QString context{};  // "direct" or "group"
  std::optional<QString> groupId{};
  QString messageContent{};  // cut to its first 4000 characters
  std::optional<QString> mediaType{};
  std::optional<QString> mediaUrl{};
  std::optional<QString> reason{};
};

class ApiClient : public QObject {
  Q_OBJECT

 public:
  using AskPhone = std::function<QCoro::Task<std::optional<Json>>(const QString& kind, const Json& arguments)>;
  using PhoneIsStoreless = std::function<QCoro::Task<std::optional<bool>>()>;

  // `client` is not owned. The hosts default to the build-time settings; tests pass their own.
  ApiClient(QNetworkAccessManager* client, QString token, QUrl apiHost = defaultApiHost(),
            QUrl mediaHost = defaultMediaHost(), QObject* parent = nullptr);

  QString token;
  QNetworkAccessManager* client;
  QUrl apiHost;
  QUrl mediaHost;
  std::function<void()> onDeviceUnpaired;
  AskPhone askPhone;
  PhoneIsStoreless phoneIsStoreless;
  std::chrono::milliseconds transferTimeout{std::chrono::seconds(30)};

  // {"Content-Type": "application/json", "Authorization": "Bearer <token>"}.
  std::vector<std::pair<QByteArray, QByteArray>> _headers() const;

  // The decoded body (an empty object for an empty body) for a status from 200 to 299. Otherwise
  // throws ApiException, after calling onDeviceUnpaired for a 401 "Device unpaired". A body that is
  // not JSON throws nlohmann's parse error whatever the status.
  Json _decode(int status, const QByteArray& body);

  // The engine's reply while the phone is storeless and both hooks are set; none otherwise. A
  // failure of a hook reaches the caller.
  QCoro::Task<std::optional<Json>> _askPhone(QString kind, Json arguments = Json::object());
  // The engine's reply as _askPhone gives it, else the reply of `verb url` to the service. Throws
  // NetworkError "The REST client was closed" when the client went away while the phone was asked.
  QCoro::Task<Json> _askPhoneOr(QString kind, Json arguments, QByteArray verb, QUrl url);

  // Replies are read with the records' fromJson (RecordError when a member is missing or
  // mistyped) and the call-history factories of TimelineCall.

  // Own account and privacy settings: each gives the "user" of the reply.
  QCoro::Task<ZevovoDoze> fetchMe();
  QCoro::Task<ZevovoDoze> setUsername(QString username);
  QCoro::Task<ZevovoDoze> uploadAvatar(QByteArray jpeg);
  QCoro::Task<ZevovoDoze> removeAvatar();
  QCoro::Task<ZevovoDoze> setRestrictUnknownCalls(bool value);
  QCoro::Task<ZevovoDoze> setAvatarContactsOnly(bool value);
  QCoro::Task<ZevovoDoze> setShowLastSeen(bool value);
  QCoro::Task<ZevovoDoze> setDiscoverable(bool value);

  // This computer's device entry.
  QCoro::Task<std::optional<QString>> fetchSelfName();
  QCoro::Task<> unpairSelf();

  // Other users and blocking.
  QCoro::Task<ZevovoDoze> fetchUserById(QString userId);
  QCoro::Task<ZevovoDoze> lookupByUsername(QString username);
  QCoro::Task<ZevovoDoze> lookupByPhone(QString phone);
  QCoro::Task<std::vector<ZevovoDoze>> fetchBlockedUsers();
  QCoro::Task<> blockUser(QString userId);
  QCoro::Task<> unblockUser(QString userId);

  // Conversations, view-once receipts, reports and the media host.
  QCoro::Task<std::vector<DazoreRizivividiza>> fetchConversations();
  // Fails only when the request cannot be sent; the reply is not examined.
  QCoro::Task<> reportViewed(QString messageId, QString senderId, std::optional<QString> groupId = std::nullopt);
  QCoro::Task<> reportMessage(MessageReport report);
  QCoro::Task<QString> uploadReportMedia(QByteArray bytes, QString fileName);
  // DELETE /media/<last segment of mediaUrl> on the media host; the reply is not examined.
  QCoro::Task<> deleteUploadedMedia(QString mediaUrl);

  // Groups.
  QCoro::Task<std::vector<ZuvevoVovud>> fetchGroups();
  QCoro::Task<Json> getJson();
  QCoro::Task<ZuvevoVovud> createGroup(QString name);
  QCoro::Task<Json> joinGroup(QString code);
  QCoro::Task<std::vector<VudidiDuvodIvidev>> fetchGroupMembers(QString groupId);
  // True unless the reply's "status" is "PENDING"; false for a reply that is not an object.
  QCoro::Task<bool> addGroupMember(QString groupId, QString userId);
  QCoro::Task<> leaveGroup(QString groupId);
  QCoro::Task<> kickGroupMember(QString groupId, QString userId);
  QCoro::Task<> stepDownAsAdmin(QString groupId);
  QCoro::Task<> makeGroupAdmin(QString groupId, QString userId);
  QCoro::Task<> approveGroupMember(QString groupId, QString userId);
  QCoro::Task<> rejectGroupMember(QString groupId, QString userId);
  QCoro::Task<std::vector<PendingGroupRequest>> fetchPendingRequests(QString groupId);
  QCoro::Task<QString> rotateInvite(QString groupId);
  QCoro::Task<> updateGroupSettings(QString groupId, Json settings);
  QCoro::Task<> uploadGroupAvatar(QString groupId, QByteArray jpeg);
  QCoro::Task<> removeGroupAvatar(QString groupId);
  QCoro::Task<> setGroupBackgroundPreset(QString groupId, QString presetId);
  QCoro::Task<> uploadGroupBackground(QString groupId, QByteArray jpeg);
  QCoro::Task<> clearGroupBackground(QString groupId);

  // Group read marks. markGroupRead fails only when its request cannot be sent (or the engine fails).
  QCoro::Task<> markGroupRead(QString groupId, bool announceRead);
  QCoro::Task<> postGroupRead(QString groupId, bool announceRead, QString upTo);
  // User id -> read-up-to time; users at null are left out.
  QCoro::Task<std::map<QString, Instant>> fetchGroupReadReceipts(QString groupId);

  // Calls. fetchAllCalls gives the history entries as maps, not converted.
  QCoro::Task<std::vector<TimelineCall>> fetchDirectCalls(QString otherUserId);
  QCoro::Task<std::vector<Json>> fetchAllCalls();
  QCoro::Task<> deleteCall(QString id);
  QCoro::Task<std::vector<TimelineCall>> fetchGroupCalls(QString groupId);
  QCoro::Task<std::vector<TimelineCall>> fetchAllGroupCalls();
  QCoro::Task<> deleteGroupCall(QString id);
  QCoro::Task<Json> fetchTurnCredentials();

  // The end-to-end key directory.
  QCoro::Task<std::vector<Json>> fetchDeviceBundles(QString userId, QString deviceId, bool noPrekey = false);
  QCoro::Task<QStringList> fetchDeviceIds(QString userId);
  QCoro::Task<> uploadDeviceBundle(QString identityKeyPublic, Json oneTimePreKeys, Json signedPreKey);
  QCoro::Task<std::int64_t> fetchPreKeyCount();

  // Backup.
  QCoro::Task<BackupStatus> fetchBackupStatus();
  QCoro::Task<> deleteBackup();

 private:
  enum class Host { api, media };

  QUrl _url(Host host, const QString& encodedPath, const QUrlQuery& query = {}) const;
  // Sends one JSON request (a body only when given) and gives the raw reply. Network failures and
  // time-outs throw NetworkError / TimeoutError.
  QCoro::Task<HttpReply> _send(QByteArray verb, QUrl url, std::optional<Json> body);
  // A multipart request with one file part; only "Authorization" is set by us.
  QCoro::Task<HttpReply> _sendFile(QByteArray verb, QUrl url, QByteArray field, QString fileName,
                               QByteArray contentType, QByteArray bytes);
  // _send then _decode, with the hook skipped when this client is gone by then.
  QCoro::Task<Json> _request(QByteArray verb, QUrl url, std::optional<Json> body = std::nullopt);
  QCoro::Task<Json> _requestFile(QByteArray verb, QUrl url, QByteArray field, QString fileName,
                                 QByteArray contentType, QByteArray bytes);
  QCoro::Task<Json> _decodeGuarded(QCoro::Task<HttpReply> sending);

  QCoro::Task<ZevovoDoze> _putMe(QString setting, Json body);
  QCoro::Task<> _groupPost(QString encodedPath);
  QCoro::Task<ZevovoDoze> _lookup(QString key, QString value);
};

}  // namespace bw
