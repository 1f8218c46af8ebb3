/*
 * Carries a request from verb, address and body to a decoded reply or an exception. _send and
 * _sendFile add the token and start the transfer; _decodeGuarded waits for the reply and passes it
 * to _decode, which alone calls onDeviceUnpaired. _askPhoneOr tries the phone hooks first and
 * turns to the network only when they give nothing. The client can be destroyed while a coroutine
 * waits, so code that resumes afterwards works from copies or checks a QPointer before it uses a
 * member.
 */
#include "app/services/api/api_client.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/l10n/server_text.h"
#include "app/services/api/http_transport.h"
#include "app/services/api/http_url.h"
#include "app/services/api/network_errors.h"

namespace bw {

namespace {

// An "error" that is not a text counts as missing: {"error": 5} with status 502 gives "Error
// (502)".
QString errorMessage(const Json& decoded, int status) {
  if (decoded.is_object()) {
    auto it = decoded.find("error");
    if (it != decoded.end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
  }
  return QStringLiteral("Error (%1)").arg(status);
}

Json parseBody(const QByteArray& body) {
  // The JSON parser throws on empty input, so a reply without a body, such as a 204, has to be
  // caught here.
  if (body.isEmpty()) return Json::object();
  return Json::parse(body.begin(), body.end());
}

// The decode rule without the unpaired hook, for replies that reach a client already gone.
Json decodeWithoutHook(int status, const QByteArray& body) {
  Json decoded = parseBody(body);
  if (status >= 200 && status <= 299) return decoded;
  throw ApiException(errorMessage(decoded, status), status);
}

}  // namespace

// The base class is initialised before the members, so toStdString still reads the full text
// before the move takes it.
ApiException::ApiException(QString message_, int status_)
    : std::runtime_error(message_.toStdString()), message(std::move(message_)), status(status_) {}

QString ApiException::toString() const { return localizeServerText(message); }

QUrl defaultApiHost() { return QUrl(QStringLiteral(BW_API_HOST)); }
QUrl defaultMediaHost() { return QUrl(QStringLiteral(BW_MEDIA_HOST)); }

ApiClient::ApiClient(QNetworkAccessManager* client_, QString token_, QUrl apiHost_, QUrl mediaHost_, QObject* parent)
    : QObject(parent),
      token(std::move(token_)),
      client(client_),
      apiHost(std::move(apiHost_)),
      mediaHost(std::move(mediaHost_)) {}

std::vector<std::pair<QByteArray, QByteArray>> ApiClient::_headers() const {
  return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}};
}

Json ApiClient::_decode(int status, const QByteArray& body) {
  Json decoded = parseBody(body);
  if (status >= 200 && status <= 299) return decoded;
  const QString message = errorMessage(decoded, status);
  // The service's own wording is compared here, before any translation, and other 401 replies
  // leave the hook alone. `message` and `status` are locals, so the throw below still works if the
  // hook destroys the client.
  if (status == 401 && message == QLatin1String("Device unpaired") && decoded.is_object() && onDeviceUnpaired) {
    // The hook may drop this client (forgetting the pairing does), so it runs from a copy and
    // nothing of `this` is touched after it.
    auto hook = onDeviceUnpaired;
    hook();
  }
  throw ApiException(message, status);
}

QCoro::Task<std::optional<Json>> ApiClient::_askPhone(QString kind, Json arguments) {
  if (!askPhone || !phoneIsStoreless) co_return std::nullopt;
  // Copies: the hooks' state must outlive this client while they run.
  auto storeless = phoneIsStoreless;
  auto ask = askPhone;
  const std::optional<bool> isStoreless = co_await storeless();
  if (!isStoreless || !*isStoreless) co_return std::nullopt;
  // The hook takes both arguments by reference; they stay valid while it runs because this
  // coroutine's frame holds them.
  co_return co_await ask(kind, arguments);
}

QCoro::Task<Json> ApiClient::_askPhoneOr(QString kind, Json arguments, QByteArray verb, QUrl url) {
  QPointer<ApiClient> self(this);
  auto asking = _askPhone(std::move(kind), std::move(arguments));
  std::optional<Json> fromPhone = co_await std::move(asking);
  // A JSON null from the engine is still a reply and ends the call here; only an empty optional
  // leads on to the service.
  if (fromPhone) co_return Json(*fromPhone);
  if (!self) throw NetworkError(QStringLiteral("The REST client was closed"));
  auto requesting = _request(std::move(verb), std::move(url));
  Json reply = co_await std::move(requesting);
  co_return reply;
}

QUrl ApiClient::_url(Host host, const QString& encodedPath, const QUrlQuery& query) const {
  return joinUrl(host == Host::api ? apiHost : mediaHost, encodedPath, query);
}

// Not a coroutine: the request is on its way when this returns, and the members are read before
// any wait.
QCoro::Task<HttpReply> ApiClient::_send(QByteArray verb, QUrl url, std::optional<Json> body) {
  QNetworkRequest request(url);
  for (const auto& [name, value] : _headers()) request.setRawHeader(name, value);
  request.setTransferTimeout(static_cast<int>(transferTimeout.count()));
  // A redirect is a reply like any other: following one would carry the token to another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const QByteArray data = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
  return awaitReply(client->sendCustomRequest(request, verb, data));
}

QCoro::Task<HttpReply> ApiClient::_sendFile(QByteArray verb, QUrl url, QByteArray field, QString fileName,
                                                   QByteArray contentType, QByteArray bytes) {
  // A file name is outside input: a quote or a line break would change the part's headers.
  for (QChar& c : fileName) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char('_');
  }
  auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QByteArray("form-data; name=\"") + field + "\"; filename=\"" + fileName.toUtf8() + "\"");
  part.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  part.setBody(bytes);
  multipart->append(part);

  QNetworkRequest request(url);
  // _headers() is not used because its JSON Content-Type would replace the multipart type, with
  // its boundary, that Qt writes itself.
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  request.setTransferTimeout(static_cast<int>(transferTimeout.count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = client->sendCustomRequest(request, verb, multipart);
  // The body must live until it has been sent, so the reply, which exists only after the call
  // above, takes ownership and deletes it.
  multipart->setParent(reply);
  return awaitReply(reply);
}

QCoro::Task<Json> ApiClient::_decodeGuarded(QCoro::Task<HttpReply> sending) {
  QPointer<ApiClient> self(this);
  HttpReply reply = co_await std::move(sending);
  // The caller still gets its value or its ApiException when the client is gone.
  if (!self) co_return decodeWithoutHook(reply.status, reply.body);
  co_return self->_decode(reply.status, reply.body);
}

QCoro::Task<Json> ApiClient::_request(QByteArray verb, QUrl url, std::optional<Json> body) {
  return _decodeGuarded(_send(std::move(verb), std::move(url), std::move(body)));
}

QCoro::Task<Json> ApiClient::_requestFile(QByteArray verb, QUrl url, QByteArray field, QString fileName,
                                          QByteArray contentType, QByteArray bytes) {
  return _decodeGuarded(_sendFile(std::move(verb), std::move(url), std::move(field), std::move(fileName),
                                  std::move(contentType), std::move(bytes)));
}

}  // namespace bw
