// ApiClient operations: the own account and privacy settings, this computer's device entry, other
// users and blocking, conversations, view-once receipts, reports and the media host's deletions.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/services/api/api_client.h"
#include "app/services/api/http_transport.h"
#include "app/services/api/http_url.h"
#include "app/services/core/json_read.h"
#include "app/services/api/network_errors.h"

namespace bw {

namespace {

// Counted in UTF-16 units, as QString::size counts, so a character outside the basic plane uses
// two of the 4000.
constexpr qsizetype kReportContentLimit = 4000;

// The first `limit` UTF-16 units, one less when the cut would split a surrogate pair.
QString cutText(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype n = limit;
  // With limit 4000 and an emoji whose first half sits at index 3999, n drops to 3999 and the
  // emoji is left out whole, since half a pair has no valid UTF-8 form for toStdString to give.
  // The n > 0 test keeps at() from index -1 when the limit is 0.
  if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

}  // namespace

QCoro::Task<ZevovoDoze> ApiClient::fetchMe() {
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/auth/me")));
  co_return ZevovoDoze::fromJson(json::object(reply, "user"));
}

QCoro::Task<ZevovoDoze> ApiClient::setUsername(QString username) {
  Json body = Json::object();
  body["username"] = username.toStdString();
  const Json reply = co_await _request("PUT", _url(Host::api, QStringLiteral("/auth/me/username")), body);
  co_return ZevovoDoze::fromJson(json::object(reply, "user"));
}

// The bytes are labelled image/jpeg without a look at them, so the caller must pass an encoded
// JPEG, not another format.
QCoro::Task<ZevovoDoze> ApiClient::uploadAvatar(QByteArray jpeg) {
  const Json reply = co_await _requestFile("PUT", _url(Host::api, QStringLiteral("/auth/me/avatar")), "avatar",
                                           QStringLiteral("avatar.jpg"), "image/jpeg", std::move(jpeg));
  co_return ZevovoDoze::fromJson(json::object(reply, "user"));
}

QCoro::Task<ZevovoDoze> ApiClient::removeAvatar() {
  const Json reply = co_await _request("DELETE", _url(Host::api, QStringLiteral("/auth/me/avatar")));
  co_return ZevovoDoze::fromJson(json::object(reply, "user"));
}

// `setting` is joined to the path as it stands, so it must be a fixed text that needs no encoding.
// The setters below return this task directly; their arguments live on in this coroutine's frame
// because they are taken by value.
QCoro::Task<ZevovoDoze> ApiClient::_putMe(QString setting, Json body) {
  const Json reply = co_await _request("PUT", _url(Host::api, QStringLiteral("/auth/me/") + setting), std::move(body));
  co_return ZevovoDoze::fromJson(json::object(reply, "user"));
}

QCoro::Task<ZevovoDoze> ApiClient::setRestrictUnknownCalls(bool value) {
  // The double braces make a JSON object with one member, for example {"restrictUnknownCalls":
  // true}, not an array.
  return _putMe(QStringLiteral("restrict-unknown-calls"), Json{{"restrictUnknownCalls", value}});
}

QCoro::Task<ZevovoDoze> ApiClient::setAvatarContactsOnly(bool value) {
  return _putMe(QStringLiteral("avatar-visibility"), Json{{"avatarContactsOnly", value}});
}

QCoro::Task<ZevovoDoze> ApiClient::setShowLastSeen(bool value) {
  return _putMe(QStringLiteral("show-last-seen"), Json{{"showLastSeen", value}});
}

QCoro::Task<ZevovoDoze> ApiClient::setDiscoverable(bool value) {
  return _putMe(QStringLiteral("discoverable"), Json{{"discoverable", value}});
}

QCoro::Task<std::optional<QString>> ApiClient::fetchSelfName() {
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/pairing/devices/self")));
  co_return json::optionalText(reply, "name");
}

// Success changes nothing in this client: the token and the hooks stay as they are, and
// onDeviceUnpaired is not called for it.
QCoro::Task<> ApiClient::unpairSelf() {
  co_await _request("DELETE", _url(Host::api, QStringLiteral("/pairing/devices/self")));
}

QCoro::Task<ZevovoDoze> ApiClient::fetchUserById(QString userId) {
  // _url expects a path that is already encoded, so the id goes through pathSegment while the
  // fixed parts are written out ready.
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/users/") + pathSegment(userId)));
  co_return ZevovoDoze::fromJson(json::object(reply, "user"));
}

QCoro::Task<ZevovoDoze> ApiClient::_lookup(QString key, QString value) {
  QUrlQuery query;
  addQueryValue(query, key, value);
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/users/lookup"), query));
  co_return ZevovoDoze::fromJson(json::object(reply, "user"));
}

QCoro::Task<ZevovoDoze> ApiClient::lookupByUsername(QString username) {
  return _lookup(QStringLiteral("username"), std::move(username));
}

QCoro::Task<ZevovoDoze> ApiClient::lookupByPhone(QString phone) { return _lookup(QStringLiteral("phone"), std::move(phone)); }

QCoro::Task<std::vector<ZevovoDoze>> ApiClient::fetchBlockedUsers() {
  const Json reply = co_await _request("GET", _url(Host::api, QStringLiteral("/users/blocked")));
  co_return json::records<ZevovoDoze>(json::array(reply, "blocked"));
}

QCoro::Task<> ApiClient::blockUser(QString userId) {
  co_await _request("POST", _url(Host::api, QStringLiteral("/users/") + pathSegment(userId) + QStringLiteral("/block")));
}

QCoro::Task<> ApiClient::unblockUser(QString userId) {
  co_await _request("DELETE",
                    _url(Host::api, QStringLiteral("/users/") + pathSegment(userId) + QStringLiteral("/block")));
}

QCoro::Task<std::vector<DazoreRizivividiza>> ApiClient::fetchConversations() {
  // The engine's reply and the service's reply are read by the same code below, so both must be an
  // object with a "conversations" list. When the engine answers, no request goes to the service.
  auto asking = _askPhoneOr(QStringLiteral("conversations"), Json::object(), "GET",
                            _url(Host::api, QStringLiteral("/conversations")));
  const Json reply = co_await std::move(asking);
  co_return json::records<DazoreRizivividiza>(json::array(reply, "conversations"));
}

QCoro::Task<> ApiClient::reportViewed(QString messageId, QString senderId, std::optional<QString> groupId) {
  Json body = Json::object();
  body["messageId"] = messageId.toStdString();
  body["senderId"] = senderId.toStdString();
  if (groupId) body["groupId"] = groupId->toStdString();
  // _send instead of _request leaves the status undecoded: a refusal does not throw, and even a
  // 401 "Device unpaired" does not reach onDeviceUnpaired from here.
  co_await _send("POST", _url(Host::api, QStringLiteral("/messages/viewed")), body);
}

QCoro::Task<> ApiClient::reportMessage(MessageReport report) {
  Json body = Json::object();
  body["reportedUserId"] = report.reportedUserId.toStdString();
  body["context"] = report.context.toStdString();
  if (report.groupId) body["groupId"] = report.groupId->toStdString();
  // Cut before the conversion to UTF-8, so the limit counts UTF-16 units and not bytes; 4000 units
  // can become up to 12000 bytes.
  body["messageContent"] = cutText(report.messageContent, kReportContentLimit).toStdString();
  if (report.mediaType) body["mediaType"] = report.mediaType->toStdString();
  if (report.mediaUrl) body["mediaUrl"] = report.mediaUrl->toStdString();
  if (report.reason) body["reason"] = report.reason->toStdString();
  co_await _request("POST", _url(Host::api, QStringLiteral("/reports")), body);
}

QCoro::Task<QString> ApiClient::uploadReportMedia(QByteArray bytes, QString fileName) {
  const Json reply = co_await _requestFile("POST", _url(Host::media, QStringLiteral("/reports/media")), "file",
                                           std::move(fileName), "application/octet-stream", std::move(bytes));
  co_return json::text(reply, "url");
}

QCoro::Task<> ApiClient::deleteUploadedMedia(QString mediaUrl) {
  // Only the name after the last slash is used: "/a/b/c.jpg" gives "c.jpg" and so DELETE
  // /media/c.jpg. The host in mediaUrl plays no part, as the request goes to this client's own
  // media host. A text without a slash is taken whole; one that ends in a slash gives an empty
  // name.
  const QString last = mediaUrl.section(QLatin1Char('/'), -1);
  co_await _send("DELETE", _url(Host::media, QStringLiteral("/media/") + pathSegment(last)), std::nullopt);
}

}  // namespace bw
