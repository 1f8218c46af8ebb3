#pragma once
// A Socket.IO client: Engine.IO 4 and Socket.IO 5 over QWebSocket, websocket transport only, on
// the "/" namespace. Events and acknowledgements both ways, the server's heartbeat with its
// time-out, automatic reconnection with randomised exponential delays, and a bounded buffer for
// plain emits made while down. Binary packets are not supported: they are dropped with a log line.
//
// Everything runs on the thread that owns the client (the app's event loop). Handlers and hooks
// are called from that loop; an exception they throw is caught and handed to the error reporter,
// and never ends the connection. Do not delete the client from inside one of its handlers or
// hooks; use deleteLater(). A coroutine resumed by emitWithAck may delete it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "platform/socketio/backoff.h"
#include "platform/socketio/packet.h"

class QWebSocket;

namespace bw::socketio {

// An acked emit while the connection is down, or a connection lost before the ack came.
class NotConnectedError : public std::runtime_error {
 public:
  NotConnectedError() : std::runtime_error("Not connected") {}
};

// No acknowledgement within the emit's limit. A late acknowledgement is ignored.
class AckTimeoutError : public std::runtime_error {
 public:
  AckTimeoutError() : std::runtime_error("operation has timed out") {}
};

// An event larger than the server's stated limit: sending it would make the server close the link.
class PayloadTooLargeError : public std::runtime_error {
 public:
  PayloadTooLargeError() : std::runtime_error("Payload too large") {}
};

// The server answered in a form this client does not take (a binary acknowledgement).
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClientOptions {
  QUrl url;  // the server's root: http, https, ws or wss, with host and port
  QString path = QStringLiteral("/socket.io");
  Json auth;                                     // sent with the namespace connect; never logged. Null: none
  ReconnectPolicy reconnect;                     // 1 s growing to 5 s, factor 0.5, without limit
  std::chrono::milliseconds openTimeout{20000};  // from the start of an attempt to the namespace connect
  std::size_t emitBufferLimit = 1000;            // plain emits kept while down; the oldest go first
  std::function<double()> random;                // uniform in [0, 1) for the jitter; tests inject it
};

struct ConnectError {
  QString message;  // the server's refusal text, or "timeout", "websocket error", ...
  Json data;        // the refusal's extra data; null when none
  bool refused;     // true: the server refused the namespace connect (no automatic retry)
};

class Client;

// The server's request for an acknowledgement of one event. Empty when none was asked.
// Sends at most once; calls after the first, or after the connection it came on is gone, do nothing.
class Ack {
 public:
  Ack() = default;
  explicit operator bool() const { return static_cast<bool>(state_); }
  // `args` are the acknowledgement's arguments; a value that is not an array is the single argument.
  void operator()(Json args = Json::array()) const;

 private:
  friend class Client;
  struct State {
    QPointer<Client> client;
    std::uint64_t session = 0;
    std::uint64_t id = 0;
    bool sent = false;
  };
  std::shared_ptr<State> state_;
};

class Client : public QObject {
 public:
  // `args` are the event's arguments after its name, always an array.
  using Handler = std::function<void(const Json& args, const Ack& ack)>;
  using HandlerId = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  explicit Client(ClientOptions options, QObject* parent = nullptr);
  // Closes the connection without calling the hooks; waiting acked emits fail with NotConnectedError.
  ~Client() override;

  // Opens the connection, and keeps it up by reconnecting after drops. Does nothing while it is
  // already open or opening. A refused connect, a disconnect by the server and disconnect() end
  // the reconnecting; call connect() again to start anew.
  void connect();
  // Closes the connection and stops reconnecting. When it was up, the disconnect hook runs during
  // the call with "io client disconnect", and waiting acked emits fail with NotConnectedError.
  void disconnect();
  // After a refusal or a disconnect by the server: starts reconnecting with the back-off, which
  // keeps growing until a connect succeeds. Does nothing while the client is still trying.
  void reconnectLater();

  bool connected() const { return nspConnected_; }
  // True from connect() until the client stops trying (disconnect, server disconnect, refusal).
  bool active() const { return active_; }
  // The Socket.IO session id while connected, else empty.
  const std::string& id() const { return socketId_; }

  // Handlers of one event run in the order they were added.
  HandlerId on(const std::string& event, Handler handler);
  void off(HandlerId id);
  void off(const std::string& event);

  void onConnect(std::function<void()> hook) { onConnect_ = std::move(hook); }
  // Reasons: "io server disconnect", "io client disconnect", "ping timeout", "transport close",
  // "transport error", "parse error".
  void onDisconnect(std::function<void(const QString& reason)> hook) { onDisconnect_ = std::move(hook); }
  void onConnectError(std::function<void(const ConnectError&)> hook) { onConnectError_ = std::move(hook); }
  // Called when a reconnect attempt is scheduled: `attempt` counts from 1.
  void onReconnectScheduled(std::function<void(int attempt, std::chrono::milliseconds delay)> hook) {
    onReconnectScheduled_ = std::move(hook);
  }
  // Failures caught at the dispatch boundary (throwing handlers and hooks).
  void setErrorReporter(std::function<void(const QString&)> reporter) { errorReporter_ = std::move(reporter); }
  // Notable events without an error: dropped emits, refused binary packets. Default: qInfo.
  void setLogger(std::function<void(const QString&)> logger) { logger_ = std::move(logger); }

  // Sends one event with one argument. While down the packet waits in the buffer and goes out
  // after the next connect. An event over the server's maxPayload is dropped with a log line.
  void emitEvent(const std::string& event, const Json& data);
  // The same with any number of arguments (`args` is an array).
  void emitArgs(const std::string& event, Json args);

  // Sends one event and gives the acknowledgement's arguments (an array). Fails at once with
  // NotConnectedError while down (nothing is sent or kept), with NotConnectedError when the
  // connection is lost first, with AckTimeoutError when no acknowledgement came in `timeout`, and
  // with PayloadTooLargeError (nothing sent) when the event is over the server's maxPayload.
  QCoro::Task<Json> emitWithAck(const std::string& event, const Json& data, std::chrono::milliseconds timeout);
  QCoro::Task<Json> emitArgsWithAck(const std::string& event, Json args, std::chrono::milliseconds timeout);

  std::size_t bufferedCount() const { return sendBuffer_.size(); }
  const ClientOptions& options() const { return options_; }

 private:
  struct AckState;
  struct PendingAck {
    std::shared_ptr<AckState> state;
    std::multimap<Clock::time_point, std::uint64_t>::iterator deadline;
  };

  void open();
  void onText(const QString& frame);
  void onBinary(const QByteArray& frame);
  void onSocketError(int error);
  void handlePacket(Packet packet);
  void dispatchEvent(Packet& packet);
  void transportLost(const QString& reason);
  void retireSocket(bool graceful);
  void scheduleReconnect();
  void restartPingTimer();
  void sendFrame(const std::string& frame, bool now = false);
  bool tooLarge(const std::string& frame) const;
  void sendAck(std::uint64_t session, std::uint64_t id, Json args);
  void failPendingAcks();
  void armAckTimer();
  void expireAcks();
  void reportError(const QString& text);
  void log(const QString& text);
  template <typename F, typename... A>
  void callHook(const char* name, const F& hook, A&&... args);
  static QCoro::Task<Json> awaitAck(std::shared_ptr<AckState> state);

  friend class Ack;

  ClientOptions options_;
  Backoff backoff_;
  QWebSocket* socket_ = nullptr;
  std::uint64_t session_ = 0;  // grows with every transport, so stale callbacks can tell
  bool active_ = false;
  bool engineOpen_ = false;
  bool nspConnected_ = false;
  std::string socketId_;
  std::chrono::milliseconds pingWindow_{0};
  std::int64_t maxPayload_ = 0;  // bytes of one frame the server takes; 0: no limit named
  int binaryFramesToSkip_ = 0;

  QTimer openTimer_;
  QTimer pingTimer_;
  QTimer reconnectTimer_;
  QTimer ackTimer_;
  Clock::time_point ackTimerDue_;

  struct HandlerEntry {
    HandlerId id;
    std::string event;
    Handler handler;
  };
  std::vector<HandlerEntry> handlers_;
  HandlerId nextHandlerId_ = 1;

  std::deque<std::string> sendBuffer_;  // encoded frames
  std::unordered_map<std::uint64_t, PendingAck> pendingAcks_;
  std::multimap<Clock::time_point, std::uint64_t> ackDeadlines_;
  std::uint64_t nextAckId_ = 0;

  std::function<void()> onConnect_;
  std::function<void(const QString&)> onDisconnect_;
  std::function<void(const ConnectError&)> onConnectError_;
  std::function<void(int, std::chrono::milliseconds)> onReconnectScheduled_;
  std::function<void(const QString&)> errorReporter_;
  std::function<void(const QString&)> logger_;
};

}  // namespace bw::socketio
