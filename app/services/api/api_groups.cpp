// ApiClient operations: groups, group read marks, call history and TURN credentials, the
// end-to-end key directory and the cloud backup.

#include "app/services/api/api_client.h"
#include "app/services/api/http_url.h"
#include "app/services/core/json_read.h"
#include "app/services/api/network_errors.h"

namespace bw {

namespace {

// One entry that is not an object fails the whole list instead of being skipped; `key` serves only
// to name the list in that error.
std::vector<Json> objects(const Json& list, std::string_view key) {
  std::vector<Json> out;
  for (const Json& item : list) {
    if (!item.is_object()) json::typeError(key, "a list of objects");
    out.push_back(item);
  }
  return out;
}

// groupPath("g1", "/members") gives "/groups/g1/members". Only the id is encoded; `rest` is added
// as it stands, so it must be a ready-made path with its own leading slash.
QString groupPath(const QString& groupId, const char* rest = "") {
  return QStringLiteral("/groups/") + pathSegment(groupId) + QLatin1String(rest);
}

QString memberPath(const QString& groupId, const QString& userId, const char* rest = "") {
  // The slash at the end of "/members/" is needed, as groupPath puts nothing after `rest`: ids
  // "g1" and "u2" give "/groups/g1/members/u2".
  return groupPath(groupId, "/members/") + pathSegment(userId) + QLatin1String(rest);
}

Json idArgument(const char* key, const QString& id) {
  Json arguments = Json::object();
  arguments[key] = id.toStdString();
  return arguments;
}

// The same error and text as in _askPhoneOr, so callers meet one failure for a client that went
// away during the phone's answer.
[[noreturn]] void clientClosed() { throw NetworkError(QStringLiteral("The REST client was closed")); }

}  // namespace

QCoro::Task<std::vector<ZuvevoVovud>> ApiClient::fetchGroups() {
  auto asking = _askPhoneOr(QStringLiteral("groups"), Json::object(), "GET", _url(Host::api, QStringLiteral("/groups")));
  const Json reply = co_await std::move(asking);
  co_return json::records<ZuvevoVovud>(json::array(reply, "groups"));
}

// Unlike fetchGroups, this goes straight to the service without asking the phone, and gives the
// whole decoded body without checking its shape.
QCoro::Task<Json> ApiClient::getJson() { return _request("GET", _url(Host::api, QStringLiteral("/groups"))); }

QCoro::Task<ZuvevoVovud> ApiClient::createGroup(QString name) {
  Json body = Json::object();
  body["name"] = name.toStdString();
  const Json reply = co_await _request("POST", _url(Host::api, QStringLiteral("/groups")), body);
  co_return ZuvevoVovud::fromJson(json::object(reply, "group"));
}

QCoro::Task<Json> ApiClient::joinGroup(QString code) {
  Json body = Json::object();
  body["code"] = code.toStdString();
  Json reply = co_await _request("POST", _url(Host::api, QStringLiteral("/groups/join")), body);
  // An empty body with a success status passes this test, because it is decoded as {}; a list or a
  // bare value does not.
  if (!reply.is_object()) json::typeError("reply", "an object");
  co_return reply;
}

QCoro::Task<std::vector<VudidiDuvodIvidev>> ApiClient::fetchGroupMembers(QString groupId) {
  const Json reply = co_await _request("GET", _url(Host::api, groupPath(groupId, "/members")));
  co_return json::records<VudidiDuvodIvidev>(json::array(reply, "members"));
}

QCoro::Task<bool> ApiClient::addGroupMember(QString groupId, QString userId) {
  Json body = Json::object();
  body["userId"] = userId.toStdString();
  const Json reply = co_await _request("POST", _url(Host::api, groupPath(groupId, "/members")), body);
  if (!reply.is_object()) co_return false;
  auto status = reply.find("status");
  // Within an object only the exact text "PENDING" gives false. A missing status, one that is not
  // a text, and the {} of an empty body all give true.
  co_return !(status != reply.end() && status->is_string() && *status == "PENDING");
}

QCoro::Task<> ApiClient::leaveGroup(QString groupId) {
  // "me" stands where kickGroupMember puts a user id, so the caller need not know its own id.
  co_await _request("DELETE", _url(Host::api, groupPath(groupId, "/members/me")));
}

QCoro::Task<> ApiClient::kickGroupMember(QString groupId, QString userId) {
  co_await _request("DELETE", _url(Host::api, memberPath(groupId, userId)));
}

// Adds "/groups/" itself, so callers pass a path that begins with the encoded group id and has no
// leading slash. A result of groupPath would repeat the prefix: "/groups//groups/g1".
QCoro::Task<> ApiClient::_groupPost(QString encodedPath) {
  co_await _request("POST", _url(Host::api, QStringLiteral("/groups/") + encodedPath));
}

QCoro::Task<> ApiClient::stepDownAsAdmin(QString groupId) {
  return _groupPost(pathSegment(groupId) + QStringLiteral("/members/me/step-down"));
}

QCoro::Task<> ApiClient::makeGroupAdmin(QString groupId, QString userId) {
  // The two ids are encoded one by one, before the slashes are put between them; "g1" and "u2"
  // give "/groups/g1/members/u2/make-admin".
  return _groupPost(pathSegment(groupId) + QStringLiteral("/members/") + pathSegment(userId) +
                    QStringLiteral("/make-admin"));
}

QCoro::Task<> ApiClient::approveGroupMember(QString groupId, QString userId) {
  return _groupPost(pathSegment(groupId) + QStringLiteral("/members/") + pathSegment(userId) +
                    QStringLiteral("/approve"));
}

QCoro::Task<> ApiClient::rejectGroupMember(QString groupId, QString userId) {
  return _groupPost(pathSegment(groupId) + QStringLiteral("/members/") + pathSegment(userId) +
                    QStringLiteral("/reject"));
}

QCoro::Task<std::vector<PendingGroupRequest>> ApiClient::fetchPendingRequests(QString groupId) {
  const Json reply = co_await _request("GET", _url(Host::api, groupPath(groupId, "/pending")));
  co_return json::records<PendingGroupRequest>(json::array(reply, "pending"));
}

QCoro::Task<QString> ApiClient::rotateInvite(QString groupId) {
  const Json reply = co_await _request("POST", _url(Host::api, groupPath(groupId, "/invite/rotate")));
  co_return json::text(reply, "inviteCode");
}

QCoro::Task<> ApiClient::updateGroupSettings(QString groupId, Json settings) {
  // The settings go out exactly as given, with no check of names or values, so the caller answers
  // for their shape.
  co_await _request("PUT", _url(Host::api, groupPath(groupId, "/settings")), std::move(settings));
}

QCoro::Task<> ApiClient::uploadGroupAvatar(QString groupId, QByteArray jpeg) {
  // A POST, where the own avatar in uploadAvatar is a PUT. The reply serves only to report a
  // refusal; the caller gets no updated group from it.
  co_await _requestFile("POST", _url(Host::api, groupPath(groupId, "/avatar")), "avatar", QStringLiteral("avatar.jpg"),
                        "image/jpeg", std::move(jpeg));
}

QCoro::Task<> ApiClient::removeGroupAvatar(QString groupId) {
  co_await _request("DELETE", _url(Host::api, groupPath(groupId, "/avatar")));
}

QCoro::Task<> ApiClient::setGroupBackgroundPreset(QString groupId, QString presetId) {
  Json body = Json::object();
  body["presetId"] = presetId.toStdString();
  co_await _request("POST", _url(Host::api, groupPath(groupId, "/background/preset")), body);
}

QCoro::Task<> ApiClient::uploadGroupBackground(QString groupId, QByteArray jpeg) {
  // The part is named "image" here, not "avatar" as in the avatar uploads.
  co_await _requestFile("POST", _url(Host::api, groupPath(groupId, "/background/image")), "image",
                        QStringLiteral("background.jpg"), "image/jpeg", std::move(jpeg));
}

QCoro::Task<> ApiClient::clearGroupBackground(QString groupId) {
  co_await _request("DELETE", _url(Host::api, groupPath(groupId, "/background")));
}

// Repeats the steps of _askPhoneOr by hand, because that one sends no body with its request and
// throws when the service refuses.
QCoro::Task<> ApiClient::markGroupRead(QString groupId, bool announceRead) {
  QPointer<ApiClient> self(this);
  const QUrl url = _url(Host::api, groupPath(groupId, "/read"));
  const std::optional<Json> engine = co_await _askPhone(QStringLiteral("group-read"), idArgument("groupId", groupId));
  if (engine) co_return;
  // _send reads the token and the HTTP client, so it must not run once this client was destroyed
  // during the wait above.
  if (!self) clientClosed();
  Json body = Json::object();
  body["announceRead"] = announceRead;
  // The status is not decoded, so a refused read mark passes silently; postGroupRead goes through
  // _request and does throw.
  co_await _send("POST", url, body);
}

QCoro::Task<> ApiClient::postGroupRead(QString groupId, bool announceRead, QString upTo) {
  Json body = Json::object();
  body["announceRead"] = announceRead;
  // Sent as the text it is, without a check that it is a time.
  body["upTo"] = upTo.toStdString();
  co_await _request("POST", _url(Host::api, groupPath(groupId, "/read")), body);
}

QCoro::Task<std::map<QString, Instant>> ApiClient::fetchGroupReadReceipts(QString groupId) {
  auto asking = _askPhoneOr(QStringLiteral("group-read-marks"), idArgument("groupId", groupId), "GET",
                            _url(Host::api, groupPath(groupId, "/read-receipts")));
  const Json reply = co_await std::move(asking);
  std::map<QString, Instant> out;
  for (const auto& [userId, value] : json::object(reply, "readUpTo").items()) {
    // Must come before the text test, which would refuse null: {"u1": "<time>", "u2": null} gives
    // a map with u1 alone.
    if (value.is_null()) continue;
    if (!value.is_string()) json::typeError("readUpTo", "a map of time texts");
    const std::optional<Instant> at = Instant::parse(json::toQString(value));
    // One unreadable time fails the whole call, with the same exception type as a body that is not
    // JSON, so no partial map is returned.
    if (!at) throw Json::parse_error::create(101, 0, "readUpTo holds a malformed time", static_cast<const Json*>(nullptr));
    out.emplace(QString::fromStdString(userId), *at);
  }
  co_return out;
}

QCoro::Task<std::vector<TimelineCall>> ApiClient::fetchDirectCalls(QString otherUserId) {
  QUrlQuery query;
  addQueryValue(query, QStringLiteral("otherUserId"), otherUserId);
  // The user id is given twice, as an argument for the engine and as a query value for the
  // service, because only one of the two will answer.
  auto asking = _askPhoneOr(QStringLiteral("calls"), idArgument("otherUserId", otherUserId), "GET",
                            _url(Host::api, QStringLiteral("/calls/history"), query));
  const Json reply = co_await std::move(asking);
  co_return json::records<TimelineCall>(json::array(reply, "history"), &TimelineCall::direct);
}

QCoro::Task<std::vector<Json>> ApiClient::fetchAllCalls() {
  auto asking =
      _askPhoneOr(QStringLiteral("calls"), Json::object(), "GET", _url(Host::api, QStringLiteral("/calls/history")));
  const Json reply = co_await std::move(asking);
  co_return objects(json::array(reply, "history"), "history");
}

QCoro::Task<> ApiClient::deleteCall(QString id) {
  // One side deletes: if the engine replies, no DELETE is sent to the service. A refusal by the
  // service throws, while the content of a good reply is dropped.
  auto deleting = _askPhoneOr(QStringLiteral("call-delete"), idArgument("id", id), "DELETE",
                              _url(Host::api, QStringLiteral("/calls/") + pathSegment(id)));
  co_await std::move(deleting);
}

QCoro::Task<std::vector<TimelineCall>> ApiClient::fetchGroupCalls(QString groupId) {
  // The kind is shared with fetchAllGroupCalls, which leaves out groupId; for the service the two
  // use different paths, "/groups/g1/calls" here and "/groups/calls/history" there.
  auto asking = _askPhoneOr(QStringLiteral("group-calls"), idArgument("groupId", groupId), "GET",
                            _url(Host::api, groupPath(groupId, "/calls")));
  const Json reply = co_await std::move(asking);
  co_return json::records<TimelineCall>(json::array(reply, "calls"), &TimelineCall::group);
}

QCoro::Task<std::vector<TimelineCall>> ApiClient::fetchAllGroupCalls() {
  auto asking = _askPhoneOr(QStringLiteral("group-calls"), Json::object(), "GET",
                            _url(Host::api, QStringLiteral("/groups/calls/history")));
  const Json reply = co_await std::move(asking);
  co_return json::records<TimelineCall>(json::array(reply, "calls"), &TimelineCall::group);
}

QCoro::Task<> ApiClient::deleteGroupCall(QString id) {
  // `id` names a call, not a group, although the path starts with "/groups".
  auto deleting = _askPhoneOr(QStringLiteral("group-call-delete"), idArgument("id", id), "DELETE",
                              _url(Host::api, QStringLiteral("/groups/calls/") + pathSegment(id)));
  co_await std::move(deleting);
}

QCoro::Task<Json> ApiClient::fetchTurnCredentials() {
  Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/calls/turn")));
  // The only check made; the members reach the caller as the service sent them.
  if (!reply.is_object()) json::typeError("reply", "an object");
  co_return reply;
}

QCoro::Task<std::vector<Json>> ApiClient::fetchDeviceBundles(QString userId, QString deviceId, bool noPrekey) {
  QUrlQuery query;
  addQueryValue(query, QStringLiteral("device"), deviceId);
  // The flag is sent as "1" or left out, never as "0". For user "u1" and device "d1" with the
  // flag, the query is device=d1&noPrekey=1.
  if (noPrekey) addQueryValue(query, QStringLiteral("noPrekey"), QStringLiteral("1"));
  const Json reply =
      co_await _request("GET", _url(Host::api, QStringLiteral("/keys/devices/") + pathSegment(userId), query));
  co_return objects(json::array(reply, "devices"), "devices");
}

QCoro::Task<QStringList> ApiClient::fetchDeviceIds(QString userId) {
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/keys/device-ids/") + pathSegment(userId)));
  QStringList ids;
  // "devices" is a list of texts in this reply but a list of objects in fetchDeviceBundles, so the
  // two readers cannot be exchanged. One entry of another type fails the whole call.
  for (const Json& id : json::array(reply, "devices")) {
    if (!id.is_string()) json::typeError("devices", "a list of texts");
    ids.append(json::toQString(id));
  }
  co_return ids;
}

// Both key arguments are Json, so swapping them would compile. The one-time keys come first here,
// although the body below names the signed key first.
QCoro::Task<> ApiClient::uploadDeviceBundle(QString identityKeyPublic, Json oneTimePreKeys, Json signedPreKey) {
  Json body = Json::object();
  body["identityKeyPublic"] = identityKeyPublic.toStdString();
  body["signedPreKey"] = std::move(signedPreKey);
  body["oneTimePreKeys"] = std::move(oneTimePreKeys);
  co_await _request("PUT", _url(Host::api, QStringLiteral("/keys/device-bundle")), body);
}

QCoro::Task<std::int64_t> ApiClient::fetchPreKeyCount() {
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/keys/prekey-count")));
  co_return json::integer(reply, "count");
}

QCoro::Task<BackupStatus> ApiClient::fetchBackupStatus() {
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/backup/status")));
  BackupStatus status;
  status.exists = json::flag(reply, "exists");
  status.sizeBytes = json::optionalInteger(reply, "sizeBytes");
  // A missing time leaves updatedAt empty, but one that cannot be read throws. An empty updatedAt
  // therefore means that the service gave none, not that it was malformed.
  if (const std::optional<QString> text = json::optionalText(reply, "updatedAt")) {
    status.updatedAt = Instant::parse(*text);
    if (!status.updatedAt) {
      throw Json::parse_error::create(101, 0, "updatedAt is a malformed time", static_cast<const Json*>(nullptr));
    }
  }
  co_return status;
}

// The deletion goes to the media host, whereas fetchBackupStatus asks the API host.
QCoro::Task<> ApiClient::deleteBackup() { co_await _request("DELETE", _url(Host::media, QStringLiteral("/backup"))); }

}  // namespace bw
