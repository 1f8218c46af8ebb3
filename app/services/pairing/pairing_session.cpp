/*
 * Registers a pairing attempt with the service, builds the QR text for the phone, and turns the
 * phone's answer into the token and keys of a PairingData. start() makes fresh secrets and sends
 * just the sid and the poll secret; the pair secret is in neither request and goes out through
 * qrData(). poll() is then called until it gives data or throws. It derives the relay keys from
 * the session's key pair and pair secret, so it needs the same session whose QR text the phone
 * scanned.
 */
#include "app/services/pairing/pairing_session.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

#include "app/services/core/json_read.h"

#include "app/services/api/http_transport.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/pairing/pc_relay_crypto.h"
#include "app/utils/errors.h"

namespace bw {
namespace {

// The body is taken by reference and serialised before the co_await; both callers also keep it in
// their own frame until the answer is in. The status is returned unjudged, since 201 is success
// for start() while poll() looks for 202 and 200.
QCoro::Task<HttpReply> postJson(QNetworkAccessManager* client, QUrl url, const nlohmann::ordered_json& body,
                                std::chrono::milliseconds transferTimeout) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setTransferTimeout(static_cast<int>(transferTimeout.count()));
  auto waiting = awaitReply(client->post(request, QByteArray::fromStdString(body.dump())));
  co_return co_await std::move(waiting);
}

}  // namespace

// qrData() fills a PairingQr with its own copy of the pair secret, so that copy is wiped here and
// not just the session's.
PairingQr::~PairingQr() { e2ee::wipe(pairSecret); }

// The fields can be split at "." because the URL-safe base64 alphabet has no dot, nor has the sid.
// The name is encoded for the same reason: a host name may contain dots. The order of the fields
// is part of the format the phone reads.
QString PairingQr::encode() const {
  return QStringList{QStringLiteral("ZQPAIR1"),
                     sid,
                     b64u(publicKey),
                     b64u(pairSecret),
                     b64u(e2ee::toBytes(name.toStdString())),
                     b64u(identityKey),
                     QString::number(registrationId)}
      .join(u'.');
}

PairingSession::~PairingSession() { e2ee::wipe(pairSecret); }

QString PairingSession::_computerName(const QString& hostName) {
  const QString trimmed = hostName.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Windows PC");
  return trimmed.left(40);
}

// Drops one trailing slash so that the join has exactly one: "/api/" and "/pairing/sessions" give
// "/api/pairing/sessions". `path` must begin with a slash.
QUrl PairingSession::_url(const QString& path) const {
  QUrl url = _apiHost;
  QString base = url.path();
  if (base.endsWith(u'/')) base.chop(1);
  url.setPath(base + path);
  return url;
}

QCoro::Task<std::unique_ptr<PairingSession>> PairingSession::start(QNetworkAccessManager* client, QUrl apiHost,
                                                                   std::chrono::milliseconds transferTimeout) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<PairingSession> session(new PairingSession());
  session->_client = client;
  session->_apiHost = std::move(apiHost);
  session->_transferTimeout = transferTimeout;
  session->sid = randomUuidV4();
  session->keyPair = newX25519KeyPair();
  session->publicKey = publicKeyBytes(session->keyPair);
  session->pairSecret = randomBytes(32);
  // Drawn separately from the pair secret, because this value is sent to the service and must
  // reveal nothing about the other.
  session->pollSecret = b64u(randomBytes(32));
  session->name = _computerName(QHostInfo::localHostName());
  session->identity = PcE2ee::newIdentity();
  const nlohmann::ordered_json body = {{"sid", session->sid.toStdString()},
                                       {"pollSecret", session->pollSecret.toStdString()}};
  auto sending = postJson(client, session->_url(QStringLiteral("/pairing/sessions")), body, transferTimeout);
  const HttpReply reply = co_await std::move(sending);
  if (reply.status != 201) {
    throw StateError(QStringLiteral("Could not start pairing (") + QString::number(reply.status) + u')');
  }
  co_return session;
}

QCoro::Task<std::optional<PairingData>> PairingSession::poll() {
  const nlohmann::ordered_json body = {{"pollSecret", pollSecret.toStdString()}};
  auto sending = postJson(_client, _url(QStringLiteral("/pairing/sessions/") + sid + QStringLiteral("/poll")), body,
                          _transferTimeout);
  const HttpReply reply = co_await std::move(sending);
  if (reply.status == 202) co_return std::nullopt;
  if (reply.status != 200) throw PairingExpired();
  const auto answer = nlohmann::ordered_json::parse(reply.body.toStdString());
  // A member that is missing or not a text fails with the type error naming it.
  auto text = [&](const char* key) { return json::text(answer, key); };
  // All four members are read before any key is derived, so a malformed answer fails early.
  const QString phonePubText = text("phonePub");
  const QString confirmText = text("confirm");
  const QString token = text("token");
  const QString userId = text("userId");
  const e2ee::Bytes phonePub = unb64u(phonePubText);
  e2ee::Bytes shared = x25519SharedSecret(keyPair, phonePub);
  e2ee::WipeOnExit wipeShared(shared);
  const RelayKeys keys = deriveRelayKeys(pairSecret, shared, sid);
  // The MAC covers both public keys and the sid, under a key that depends on the pair secret. A
  // phone key exchanged on the way, or an answer to another attempt, gives a different value.
  const e2ee::Bytes expected = pairingConfirmMac(keys.confirm, publicKey, phonePub, sid);
  e2ee::Bytes confirm;
  // A confirmation that does not decode counts as one that does not match, so the caller sees one
  // kind of failure.
  try {
    confirm = unb64u(confirmText);
  } catch (const FormatError&) {
    throw PairingTampered();
  }
  if (!constantTimeEquals(expected, confirm)) throw PairingTampered();
  // Filled after the confirmation has matched; before that, nothing of the answer reaches the
  // caller.
  PairingData data;
  data.token = token;
  data.userId = userId;
  data.pcId = sid;
  data.d2p = keys.d2p;
  data.p2d = keys.p2d;
  data.identity = identity;
  co_return data;
}

QString PairingSession::qrData() const {
  PairingQr qr;
  qr.sid = sid;
  qr.publicKey = publicKey;
  qr.pairSecret = pairSecret;
  qr.name = name;
  qr.identityKey = identity.publicKey33();
  qr.registrationId = identity.registrationId;
  return qr.encode();
}

}  // namespace bw
