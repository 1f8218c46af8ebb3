/*
 * Keeps a socket connection to the relay for a paired computer and turns its events into calls of
 * the hooks set on the service. connect() builds a client, adds the handlers and only then opens
 * it. Each client gets a generation number, which callbacks hand to _isCurrent so that a late one
 * cannot act on a newer connection. When the server closes the connection, an HTTP request checks
 * the pairing and ends in onUnpaired or in another try. Outgoing events go through emitEvent,
 * which expects no answer, or emitWithAck, which waits for one.
 */
#include "app/services/relay/relay_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <memory>
#include <utility>

#include "app/services/core/app_log.h"
#include "app/services/core/build_info.h"
#include "app/services/api/http_transport.h"
#include "app/services/pairing/pairing_store.h"
#include "app/utils/errors.h"

namespace bw {
namespace {

using Json = RelayService::Json;
using Logger = std::function<void(const QString&, const std::optional<QString>&)>;

const QString kNotConnected = QStringLiteral("Not connected");

// The payload as the relay's events carry it: one argument without an acknowledgement. A payload
// with an acknowledgement attached, or of several arguments, is a list and so not a map.
const Json* mapPayload(const Json& args, const socketio::Ack& ack) {
  // The result points into args and is valid only as long as they are. [{"a":1}] gives the object;
  // [{"a":1}, 2] and [5] give null.
  if (ack || args.size() != 1 || !args[0].is_object()) return nullptr;
  return &args[0];
}

Json mapOrEmpty(const Json& args, const socketio::Ack& ack) {
  const Json* payload = mapPayload(args, ack);
  return payload ? *payload : Json::object();
}

void logFailure(const Logger& logger, const QString& message, std::exception_ptr error) {
  if (logger) logger(message, errorText(error));
}

// Everything is taken by value because _onEvents does not wait for the end. The hook's captures
// live in this coroutine's frame, so they last through the suspension even if onEvents is replaced
// or the service is destroyed meanwhile.
QCoro::Task<> runEvents(std::function<QCoro::Task<QStringList>(Json)> hook, Json items, socketio::Ack ack,
                        Logger logger) {
  QStringList ids;
  try {
    auto handling = hook(std::move(items));
    ids = co_await std::move(handling);
  } catch (...) {
    // The batch stays unacknowledged, so the relay sends it again.
    logFailure(logger, QStringLiteral("relay: events hook failed"), std::current_exception());
    co_return;
  }
  if (!ack) co_return;
  Json list = Json::array();
  for (const QString& id : ids) list.push_back(id.toStdString());
  Json reply = Json::object();
  reply["ids"] = std::move(list);
  // The outer array is the argument list: the ids "a" and "b" go out as one argument,
  // {"ids":["a","b"]}. An empty list of ids is acknowledged too.
  ack(Json::array({std::move(reply)}));
}

}  // namespace

QUrl defaultRelayHost() { return QUrl(QStringLiteral(BW_API_HOST)); }

QString relayAppVersion() { return appVersionName(); }

const QStringList& RelayService::serverEvents() {
  static const QStringList events{"message:new",
                                  "message:read",
                                  "message:delivered",
                                  "message:deleted",
                                  "message:edited",
                                  "group:list-changed",
                                  "group:added",
                                  "group:members-changed",
                                  "group:approved",
                                  "group:updated",
                                  "group:kicked",
                                  "group:message-read",
                                  "group:message-delivered",
                                  "group:member-pending",
                                  "calls:changed",
                                  "group-call:ended",
                                  "conversation:read",
                                  "group:read-sync",
                                  "typing",
                                  "presence:changed",
                                  "user:block-changed",
                                  "user:profile-changed",
                                  "pairing:renamed"};
  return events;
}

const QStringList& RelayService::callEvents() {
  static const QStringList events{
      "call:incoming",         "call:ringing",     "call:accepted",      "call:dismiss",     "call:rejected",
      "call:cancelled",        "call:ended",       "call:ice-candidate", "call:video-state", "call:screen-share",
      "call:snapshot",         "call:renegotiate", "call:invited",       "call:conf",        "call:participant-joined",
      "call:participant-left", "call:signal"};
  return events;
}

// "group-call:ended" is also in serverEvents(), whose handlers are added earlier, so one such
// event calls onServerEvent and then onGroupCallEvent.
const QStringList& RelayService::groupCallEvents() {
  static const QStringList events{"group-call:ringing",
                                  "group-call:dismiss",
                                  "group-call:participant-joined",
                                  "group-call:participant-left",
                                  "group-call:ended",
                                  "group-call:signal",
                                  "group-call:state",
                                  "group-call:screen-share",
                                  "group-call:snapshot",
                                  "group-call:key",
                                  "group-call:key-request"};
  return events;
}

const QStringList& RelayService::sessionRequests() {
  static const QStringList events{"session:reset-request", "message:resend-request"};
  return events;
}

RelayService::RelayService(RelayOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _network(new QNetworkAccessManager(this)) {
  _logger = [](const QString& message, const std::optional<QString>& error) { AppLog::write(message, error); };
}

RelayService::~RelayService() {
  // No hook runs for a service that is going away.
  _closing = true;
  if (_socket) {
    // Empty handlers replace those that capture this, so a disconnect during the teardown reaches
    // no hook.
    _socket->onConnect({});
    _socket->onDisconnect({});
    _socket->onConnectError({});
  }
  // A re-check in flight resumes now, while its reply is whole, and finds the service closing.
  abortReplies(_network);
}

void RelayService::setLogger(std::function<void(const QString&, const std::optional<QString>&)> logger) {
  _logger = std::move(logger);
}

// An exception from the logger ends here. Otherwise it would escape from _guard, which logs inside
// its own catch block.
void RelayService::_log(const QString& message, const std::optional<QString>& error) const {
  if (!_logger) return;
  try {
    _logger(message, error);
  } catch (...) {
  }
}

// Logs what a hook throws instead of passing it on, so the steps after the hook in _onConnectError
// still run.
template <typename F>
void RelayService::_guard(const char* what, F&& call) const {
  try {
    call();
  } catch (...) {
    _log(QStringLiteral("relay: %1 hook failed").arg(QString::fromLatin1(what)), errorText(std::current_exception()));
  }
}

void RelayService::connect(const PairingData& pairing) {
  // The old connection is closed before the generation goes up, so its disconnect handler still
  // counts as current and can report the end.
  if (_socket) disconnect();

  socketio::ClientOptions options;
  QUrl url = _options.apiHost;
  // Scheme, host and port are what remains of apiHost: a path such as "/v1" is dropped here, while
  // _checkStillPaired keeps it.
  url.setPath(QString());
  url.setQuery(QString());
  url.setFragment(QString());
  // port() answers -1 when the address names no port; an explicit one such as 8443 stays.
  if (url.port() == -1) url.setPort(443);
  options.url = url;
  options.path = QStringLiteral("/socket.io");
  Json auth = Json::object();
  auth["token"] = pairing.token.toStdString();
  auth["clientType"] = "pc";
  auth["pcVersion"] = relayAppVersion().toStdString();
  auth["os"] = QSysInfo::prettyProductName().toStdString();
  options.auth = std::move(auth);
  options.reconnect = _options.reconnect;
  options.openTimeout = _options.openTimeout;
  options.emitBufferLimit = _options.emitBufferLimit;

  auto* client = new socketio::Client(std::move(options), this);
  // The handlers keep a copy of this number. If one client has 4, the next gets 5, and a late
  // callback of the first still brings 4 to _isCurrent.
  const std::uint64_t generation = ++_generation;
  _socket = client;
  _lastDisconnectReason.clear();
  client->setLogger([this](const QString& text) { _log(text); });
  client->setErrorReporter([this](const QString& text) { _log(QStringLiteral("relay: a handler failed"), text); });

  // Handlers in this order: those of one event run in the order they were added.
  client->onConnect([this] {
    // The hooks are looked up when an event arrives, not when the handler is added, so they can be
    // set or replaced after connect().
    if (onConnection) onConnection(true);
  });
  // The re-check has to ask about the token this connection signed in with, so the handler carries
  // its own copy.
  const QString token = pairing.token;
  client->onDisconnect([this, generation, token](const QString& reason) {
    if (!_isCurrent(generation)) return;
    _lastDisconnectReason = reason;
    _log(QStringLiteral("relay: disconnected (%1)").arg(reason));
    // This hook may itself call connect() or disconnect(), which is why the generation is tested
    // again before the re-check starts.
    if (onConnection) onConnection(false);
    // The client does not come back by itself after the server closed the connection.
    if (reason == QLatin1String("io server disconnect") && _isCurrent(generation)) _checkStillPaired(generation, token);
  });
  client->on("pairing:revoked", [this, generation](const Json&, const socketio::Ack&) {
    if (_isCurrent(generation) && onUnpaired) onUnpaired();
  });
  client->onConnectError(
      [this, generation](const socketio::ConnectError& error) { _onConnectError(generation, error); });
  client->on("events", [this](const Json& args, const socketio::Ack& ack) { _onEvents(args, ack); });
  // Added before the serverEvents() loop, which lists the same name, so onMessageNew gets a
  // message before onServerEvent does.
  client->on("message:new", [this](const Json& args, const socketio::Ack& ack) { _onMessageNew(args, ack); });
  for (const QString& event : sessionRequests()) {
    client->on(event.toStdString(), [this, generation, event](const Json& args, const socketio::Ack& ack) {
      if (!_isCurrent(generation)) return;
      const Json* payload = mapPayload(args, ack);
      // A request whose payload is no map is dropped, unlike the events below, which reach their
      // hook with an empty object.
      if (payload && onSessionRequest) onSessionRequest(event, *payload);
    });
  }
  for (const QString& event : serverEvents()) {
    client->on(event.toStdString(), [this, event](const Json& args, const socketio::Ack& ack) {
      // The event's name alone may matter to the hook, so an unusable payload becomes an empty
      // object instead of stopping the call.
      if (onServerEvent) onServerEvent(event, mapOrEmpty(args, ack));
    });
  }
  for (const QString& event : callEvents()) {
    client->on(event.toStdString(), [this, event](const Json& args, const socketio::Ack& ack) {
      if (onCallEvent) onCallEvent(event, mapOrEmpty(args, ack));
    });
  }
  for (const QString& event : groupCallEvents()) {
    client->on(event.toStdString(), [this, event](const Json& args, const socketio::Ack& ack) {
      if (onGroupCallEvent) onGroupCallEvent(event, mapOrEmpty(args, ack));
    });
  }

  // Comes last, so that no event can arrive before its handler is there.
  client->connect();
}

void RelayService::disconnect() {
  socketio::Client* old = _socket;
  if (!old) return;
  // Still the current connection while its disconnect handler runs.
  old->disconnect();
  // The hook run by the disconnect handler may already have put a new client into _socket; that
  // one must not be cleared.
  if (_socket == old) _socket = nullptr;
  old->onConnect({});
  old->onDisconnect({});
  old->onConnectError({});
  // Never deleted here: this may run inside one of the client's own handlers.
  old->deleteLater();
}

void RelayService::_onConnectError(std::uint64_t generation, const socketio::ConnectError& error) {
  if (!_isCurrent(generation)) return;
  // Transport failures come every few seconds while offline; only the server's refusals are news.
  if (error.refused) _log(QStringLiteral("relay: connection refused"), error.message);
  // The texts are matched anywhere in the message and with their case, so "Re-pair required: old
  // token" counts as well. This is tested whether or not the error is marked as a refusal.
  if (error.message.contains(QLatin1String("Device unpaired")) ||
      error.message.contains(QLatin1String("Re-pair required"))) {
    _guard("unpaired", [this] {
      if (onUnpaired) onUnpaired();
    });
  }
  const bool unpaired = error.message.contains(QLatin1String("Device unpaired")) ||
                        error.message.contains(QLatin1String("Re-pair required"));
  const bool updateRequired = error.message.contains(QLatin1String("Update required"));
  // Being unpaired or outdated ends the attempts; a refusal such as "Server busy" matches neither
  // text and goes on to reconnectLater(). The hooks above and here may close or replace the
  // connection, so _isCurrent is asked once more before _socket is used.
  if (updateRequired) {
    _guard("update required", [this] {
      if (onUpdateRequired) onUpdateRequired();
    });
  }
  // Any other refusal is passing: the client tries again with its back-off.
  if (error.refused && !unpaired && !updateRequired && _isCurrent(generation)) _socket->reconnectLater();
}

// Accepts a batch in two shapes: one argument that is the list, as [[e1, e2]], or the items as
// separate arguments, as [e1, e2]. Only the first shape, sent with an acknowledgement, is
// answered.
void RelayService::_onEvents(const Json& args, const socketio::Ack& ack) {
  Json batch;
  socketio::Ack reply;
  if (ack && args.size() == 1) {
    batch = args[0];
    reply = ack;
  } else if (ack || args.size() != 1) {
    // A list of several values (the acknowledgement among them, which is no map) is the batch itself.
    if (args.empty() && !ack) return;
    batch = args;
  } else {
    batch = args[0];
  }
  if (!batch.is_array() || !onEvents) return;
  // Items that are no objects are left out: [{"id":1}, 5] passes on one item. If none remain, the
  // hook still runs with an empty list, and the batch can still be acknowledged.
  Json items = Json::array();
  for (const Json& item : batch)
    if (item.is_object()) items.push_back(item);
  // Not waited for, so a second batch can start while the hook is still busy with the first.
  runEvents(onEvents, std::move(items), std::move(reply), _logger);
}

void RelayService::_onMessageNew(const Json& args, const socketio::Ack& ack) {
  Json row;
  socketio::Ack relayAck;
  if (ack) {
    if (args.empty()) return;  // the list holds only the acknowledgement
    row = args[0];
    relayAck = ack;
  } else if (args.size() == 1) {
    row = args[0];
    if (row.is_array()) {
      if (row.empty()) return;
      // The element is part of row, so it is copied out before row is overwritten: the arguments
      // [[{"id":1}]] end as {"id":1}.
      Json first = row[0];
      row = std::move(first);
    }
  } else if (args.empty()) {
    return;
  } else {
    row = args[0];
  }
  // A row that is dropped here is not acknowledged.
  if (!row.is_object() || !onMessageNew) return;
  // Shared by all copies of the function below, so the acknowledgement goes out at most once even
  // if the hook copies it and calls it repeatedly.
  auto done = std::make_shared<bool>(false);
  std::function<void()> acknowledge = [done, relayAck] {
    if (*done) return;
    *done = true;
    // Sends a single null argument. For a message that asked for no acknowledgement the call does
    // nothing, so the hook can call it in either case.
    if (relayAck) relayAck(Json::array({nullptr}));
  };
  auto hook = onMessageNew;  // the hook may replace itself
  hook(row, std::move(acknowledge));
}

// Asks the HTTP side whether the token of the closed connection still holds. Only status 401 means
// unpaired; any other status, or no answer at all, leads to a new connection attempt. The token is
// taken by value because it must last through the wait.
QCoro::Task<> RelayService::_checkStillPaired(std::uint64_t generation, QString token) {
  QPointer<RelayService> self(this);
  QUrl url = _options.apiHost;
  // Trailing slashes go first, so "/v1/" becomes "/v1/auth/me" and an empty path becomes
  // "/auth/me".
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + QStringLiteral("/auth/me"));
  url.setQuery(QString());
  QNetworkRequest request(url);
  request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
  // The token must never follow a redirect to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  std::optional<int> status;
  try {
    auto waiting = awaitReply(_network->get(request));
    const HttpReply reply = co_await std::move(waiting);
    status = reply.status;
  } catch (...) {
    // Any failure of the check counts as still paired: reconnect.
  }
  // Two cases of a service going away: self is null once it is destroyed, while _closing covers a
  // resume from within the destructor, when the pointer is not yet cleared.
  if (!self || _closing) co_return;
  if (!_isCurrent(generation)) {
    // A 401 for a pairing that has been replaced must not end the new one.
    _log(QStringLiteral("relay: pairing re-check outcome ignored: its connection was replaced or closed"));
    co_return;
  }
  // A failed request leaves status empty, which does not equal 401, so it falls through to the
  // reconnect.
  if (status == 401) {
    _guard("unpaired", [this] {
      if (onUnpaired) onUnpaired();
    });
    co_return;
  }
  // The same client is opened again, so its handlers and its generation stay in force.
  _socket->connect();
}

// Without a client the event is dropped silently, where emitWithAck would throw.
void RelayService::emitEvent(const QString& event, const Json& payload) {
  if (_socket) _socket->emitEvent(event.toStdString(), payload);
}

QCoro::Task<Json> RelayService::emitWithAck(QString event, Json payload, bool ping) {
  // Nothing of `this` is touched after the first suspension: the service may be gone by then.
  QPointer<socketio::Client> client(_socket);
  if (!client || !client->connected()) throw StateError(kNotConnected);
  // Copied now because _options goes away with the service.
  const auto ackTimeout = _options.ackTimeout;
  // A connection can look open after the line has died. With ping set, conn:ping must be answered
  // within pingTimeout before the event itself is sent, and a missing answer is reported as "Not
  // connected".
  if (ping) {
    bool answered = true;
    try {
      auto pinging = client->emitWithAck("conn:ping", Json::object(), _options.pingTimeout);
      co_await std::move(pinging);
    } catch (const socketio::AckTimeoutError&) {
      answered = false;
    } catch (const socketio::NotConnectedError&) {
      answered = false;
    }
    // The wait may have outlived the client or the connection, so both are tested again before
    // sending.
    if (!answered || !client || !client->connected()) throw StateError(kNotConnected);
  }
  Json args;
  bool lost = false;
  try {
    auto sending = client->emitWithAck(event.toStdString(), payload, ackTimeout);
    args = co_await std::move(sending);
  } catch (const socketio::NotConnectedError&) {
    // Only a lost connection is turned into StateError; a timeout of the event itself reaches the
    // caller as AckTimeoutError.
    lost = true;
  }
  if (lost) throw StateError(kNotConnected);
  // The answer comes as an argument list: [{"ok":true}] returns the object, while [], ["x"] or two
  // arguments return an empty object.
  if (args.is_array() && args.size() == 1 && args[0].is_object()) co_return args[0];
  co_return Json::object();
}

}  // namespace bw
