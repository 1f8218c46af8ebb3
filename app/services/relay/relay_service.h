#pragma once
// The one relay connection: Socket.IO over WebSocket to the API host, authenticated with the
// pairing's token. Routes what the relay pushes to the hooks below and sends with or without an
// acknowledgement. It adds no encryption of its own.
//
// Everything runs on the app's event loop. A hook that is not set is skipped; an exception a hook
// throws is caught and logged at the dispatch boundary and never ends the connection. Hooks may
// call connect() or disconnect() from inside; the old connection is disposed later. Do not delete
// the service from inside one of its hooks; use deleteLater().

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/socketio/client.h"

class QNetworkAccessManager;

namespace bw {

struct PairingData;

// The build-time API host (BW_API_HOST); the relay lives at its root.
QUrl defaultRelayHost();
// The running version that the relay's auth payload carries (the build's version name).
QString relayAppVersion();

struct RelayOptions {
  QUrl apiHost = defaultRelayHost();
  std::chrono::milliseconds ackTimeout{10000};   // emitWithAck's wait for the acknowledgement
  std::chrono::milliseconds pingTimeout{3000};   // the "conn:ping" guard's wait
  socketio::ReconnectPolicy reconnect;           // 1 s growing to 5 s, factor 0.5, without limit
  std::chrono::milliseconds openTimeout{20000};  // connection time-out of each attempt
  std::size_t emitBufferLimit = 1000;            // plain emits kept while down; the oldest go first
};

class RelayService : public QObject {
 public:
  using Json = socketio::Json;
  using EventHook = std::function<void(const QString& event, const Json& payload)>;

  // The relay's event lists, in their order.
  static const QStringList& serverEvents();     // 23
  static const QStringList& callEvents();       // 17
  static const QStringList& groupCallEvents();  // 11
  static const QStringList& sessionRequests();  // 2

  explicit RelayService(RelayOptions options = {}, QObject* parent = nullptr);
  ~RelayService() override;

  // The current connection; null before the first connect() and after disconnect(). Owned here.
  socketio::Client* socket() const { return _socket; }
  bool connected() const { return _socket && _socket->connected(); }

  // True at every connect (reconnects included), false at every disconnect of the current connection.
  std::function<void(bool connected)> onConnection;
  // The service no longer knows this computer.
  std::function<void()> onUnpaired;
  // The server events (an empty map when the payload is not a map).
  EventHook onServerEvent;
  // An event batch (its map elements, in order); gives the ids to acknowledge.
  std::function<QCoro::Task<QStringList>(Json items)> onEvents;
  // "session:reset-request" and "message:resend-request" with a map payload.
  EventHook onSessionRequest;
  // A relayed message row. `acknowledge` acknowledges it to the relay on its first call only.
  std::function<void(const Json& row, std::function<void()> acknowledge)> onMessageNew;
  EventHook onCallEvent;
  EventHook onGroupCallEvent;
  // The relay refuses this version of the app.
  std::function<void()> onUpdateRequired;

  // Opens a new connection for `pairing`, closing any earlier one first; returns at once.
  void connect(const PairingData& pairing);
  // Closes and forgets the current connection. When it was up, onConnection(false) runs during the call.
  void disconnect();

  // Sends one event without acknowledgement. While the connection is down the client keeps it and
  // sends it after the reconnect; without a connection it is dropped.
  void emitEvent(const QString& event, const Json& payload);
  // Sends one event and gives its acknowledgement as a map (anything else gives an empty map).
  // Throws StateError "Not connected" while down, when `ping` is true and "conn:ping" goes
  // unanswered within the ping limit, or when the connection is lost first; socketio::AckTimeoutError
  // when no acknowledgement came within the limit.
  QCoro::Task<Json> emitWithAck(QString event, Json payload, bool ping = false);

  // The reason of the current connection's last disconnect ("io server disconnect", "ping timeout", ...).
  QString lastDisconnectReason() const { return _lastDisconnectReason; }
  // Where notable events and caught hook failures go; default AppLog. Never given tokens or payloads.
  void setLogger(std::function<void(const QString& message, const std::optional<QString>& error)> logger);

  // The limits are read at each emitWithAck and the rest at each connect, so tests may change them.
  const RelayOptions& options() const { return _options; }
  RelayOptions& options() { return _options; }

 private:
  void _register(socketio::Client* client, std::uint64_t generation);
  void _onDisconnected(std::uint64_t generation, const QString& reason);
  void _onConnectError(std::uint64_t generation, const socketio::ConnectError& error);
  void _onEvents(const Json& args, const socketio::Ack& ack);
  void _onMessageNew(const Json& args, const socketio::Ack& ack);
  QCoro::Task<> _runEvents(Json items, socketio::Ack ack);
  QCoro::Task<> _checkStillPaired(std::uint64_t generation, QString token);
  bool _isCurrent(std::uint64_t generation) const { return _socket && generation == _generation; }
  void _log(const QString& message, const std::optional<QString>& error = std::nullopt) const;
  template <typename F>
  void _guard(const char* what, F&& call) const;

  RelayOptions _options;
  socketio::Client* _socket = nullptr;
  std::uint64_t _generation = 0;  // grows with every connect, so stale callbacks can tell
  QString _lastDisconnectReason;
  bool _closing = false;
  QNetworkAccessManager* _network = nullptr;
  std::function<void(const QString&, const std::optional<QString>&)> _logger;
};

}  // namespace bw
