/*
 * Runs one Socket.IO connection over a QWebSocket and brings it back when it drops. open() creates
 * a transport, onText() decodes its frames, and handlePacket() turns the packets into connection
 * state, handler calls or settled acks. Transport failures meet in transportLost(), which retires
 * the socket, calls a hook and schedules the next attempt. session_ ties socket callbacks and ack
 * replies to one transport, so those of an earlier one are ignored. Acked emits are kept in
 * pendingAcks_ and ackDeadlines_, which must change together; the first of reply, deadline or loss
 * settles the shared AckState.
 */
#include "platform/socketio/client.h"

#include <coroutine>
#include <exception>
#include <optional>

#include <QCoreApplication>
#include <QUrlQuery>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtDebug>

namespace bw::socketio {

// One acked emit's outcome, shared between the client and the awaiting coroutine, so the
// coroutine never needs the client to be alive when it resumes.
struct Client::AckState {
  std::optional<Json> result;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
  bool done = false;

  // An acknowledgement resumes its waiter at once: it is the last thing the client does while
  // handling the frame, and the client never deletes its socket synchronously, so the waiter may
  // call back into the client or delete it. Round trips save a pass of the event loop this way.
  void succeed(Json args) {
    if (done) return;
    result = std::move(args);
    done = true;
    // The handle is cleared before resuming, so it cannot be resumed twice. With no waiter yet,
    // the stored outcome is picked up later through await_ready().
    if (waiter) std::exchange(waiter, {}).resume();
  }
  // Failures come from inside the client's own bookkeeping (a lost link, its destructor), so the
  // waiter resumes later, from the event loop.
  void fail(std::exception_ptr e) {
    if (done) return;
    error = std::move(e);
    done = true;
    if (!waiter) return;
    auto handle = std::exchange(waiter, {});
    // Without an application object there is no event loop to post to, so the waiter resumes
    // inside this call instead of being left suspended.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      handle.resume();
      return;
    }
    QMetaObject::invokeMethod(
        app, [handle] { handle.resume(); }, Qt::QueuedConnection);
  }
};

namespace {

// Derives the websocket address from the configured root. The path and query of options.url are
// replaced, not merged: a path option of "chat" gives "/chat/", and the query becomes
// EIO=4&transport=websocket.
QUrl engineUrl(const ClientOptions& options) {
  QUrl url = options.url;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
    url.setScheme(QStringLiteral("wss"));
  else
    url.setScheme(QStringLiteral("ws"));
  QString path = options.path.isEmpty() ? QStringLiteral("/socket.io") : options.path;
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  if (!path.endsWith(QLatin1Char('/'))) path.append(QLatin1Char('/'));
  url.setPath(path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("EIO"), QStringLiteral("4"));
  query.addQueryItem(QStringLiteral("transport"), QStringLiteral("websocket"));
  url.setQuery(query);
  url.setFragment(QString());
  return url;
}

QString eventName(const std::string& event) { return QString::fromUtf8(event.data(), qsizetype(event.size())); }

}  // namespace

void Ack::operator()(Json args) const {
  if (!state_ || state_->sent) return;
  // Marked before looking for the client, so the one permitted answer is used up even if the
  // client is already gone. Copies of an Ack share this state, so a second copy cannot answer
  // again.
  state_->sent = true;
  if (!args.is_array()) args = Json::array({std::move(args)});
  // The QPointer turns null when the client is destroyed. sendAck() then compares the session, so
  // an answer given after a reconnect is not sent on the new connection.
  if (Client* client = state_->client.data()) client->sendAck(state_->session, state_->id, std::move(args));
}

// backoff_ reads from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before backoff_ in the class.
Client::Client(ClientOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), backoff_(options_.reconnect, options_.random) {
  openTimer_.setSingleShot(true);
  pingTimer_.setSingleShot(true);
  reconnectTimer_.setSingleShot(true);
  // A coarse timer may fire up to 5% early, which would break the delay's lower bound.
  reconnectTimer_.setTimerType(Qt::PreciseTimer);
  ackTimer_.setSingleShot(true);
  // Runs from open() until the namespace connect arrives, not just until the websocket is up, so a
  // server that accepts the socket and then stays silent also counts as a failed attempt.
  QObject::connect(&openTimer_, &QTimer::timeout, this, [this] { transportLost(QStringLiteral("timeout")); });
  QObject::connect(&pingTimer_, &QTimer::timeout, this, [this] { transportLost(QStringLiteral("ping timeout")); });
  QObject::connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
    if (active_) open();
  });
  QObject::connect(&ackTimer_, &QTimer::timeout, this, [this] { expireAcks(); });
}

Client::~Client() {
  if (socket_ && nspConnected_) sendFrame(encodeMessage({PacketType::Disconnect}));
  // Detaches the socket from this object, so its closing handshake can finish without calling back
  // into a destroyed client.
  retireSocket(true);
  // fail() queues the waiters on the event loop when an application exists, so they resume after
  // this destructor has returned. They need only their AckState then.
  for (auto& [id, pending] : pendingAcks_) pending.state->fail(std::make_exception_ptr(NotConnectedError()));
  pendingAcks_.clear();
}

void Client::connect() {
  // A pending reconnect counts as already trying, so calling this during the delay neither
  // shortens it nor resets the back-off.
  if (active_ && (socket_ || reconnectTimer_.isActive())) return;
  active_ = true;
  backoff_.reset();
  open();
}

void Client::disconnect() {
  // Remembered first because retireSocket() clears nspConnected_. An attempt cut off before the
  // namespace connect ends without a disconnect hook.
  const bool wasConnected = nspConnected_;
  active_ = false;
  reconnectTimer_.stop();
  if (socket_ && nspConnected_) sendFrame(encodeMessage({PacketType::Disconnect}));
  retireSocket(true);
  if (wasConnected) {
    failPendingAcks();
    // Called last, when the client is fully down, so a hook that calls connect() starts a new
    // connection that nothing here undoes.
    callHook("disconnect", onDisconnect_, QStringLiteral("io client disconnect"));
  }
}

void Client::open() {
  retireSocket(false);
  // Each callback below captures this number and does nothing once session_ has moved on, which
  // covers signals delivered after their transport was replaced.
  const std::uint64_t session = ++session_;
  socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  QObject::connect(socket_, &QWebSocket::textMessageReceived, this, [this, session](const QString& frame) {
    if (session == session_) onText(frame);
  });
  QObject::connect(socket_, &QWebSocket::binaryMessageReceived, this, [this, session](const QByteArray& frame) {
    if (session == session_) onBinary(frame);
  });
  QObject::connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                   [this, session](QAbstractSocket::SocketError error) {
                     if (session == session_) onSocketError(int(error));
                   });
  QObject::connect(socket_, &QWebSocket::connected, this, [this, session] {
    if (session != session_) return;
    // Small request/answer frames must not wait for Nagle's coalescing. QWebSocket does not expose
    // its TCP socket, but owns it as a child.
    for (QAbstractSocket* tcp : socket_->findChildren<QAbstractSocket*>())
      tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  });
  QObject::connect(socket_, &QWebSocket::disconnected, this, [this, session] {
    if (session == session_) transportLost(QStringLiteral("transport close"));
  });
  // Started before the socket opens, so the limit also covers the time spent on name lookup and
  // the TCP and TLS handshakes.
  openTimer_.start(options_.openTimeout);
  socket_->open(engineUrl(options_));
}

// Resets everything that belongs to one transport and lets go of its socket. It also works with no
// socket, when only the timers, flags and session are reset. It calls no hooks and leaves active_
// and pendingAcks_ alone; callers that need the old nspConnected_ must read it beforehand.
void Client::retireSocket(bool graceful) {
  openTimer_.stop();
  pingTimer_.stop();
  engineOpen_ = false;
  nspConnected_ = false;
  socketId_.clear();
  binaryFramesToSkip_ = 0;
  ++session_;
  if (!socket_) return;
  // The member is emptied before the socket is touched, so code that runs while it closes already
  // sees the client without a transport.
  QWebSocket* socket = std::exchange(socket_, nullptr);
  // Cuts the signals to the client before close() or abort(), which could otherwise report this
  // deliberate shutdown as a lost connection.
  socket->disconnect(this);
  if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
    // Let the close handshake (and a last disconnect packet) go out; the socket outlives the client.
    socket->setParent(nullptr);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // Bounds the wait for a peer that does not finish the close handshake. The socket is the
    // timer's context, so the call is dropped if the socket is deleted first.
    QTimer::singleShot(2000, socket, &QObject::deleteLater);
    socket->close();
  } else {
    // Never deleted here: this may run inside one of the socket's own signals.
    socket->setParent(nullptr);
    socket->abort();
    socket->deleteLater();
  }
}

void Client::onSocketError(int error) {
  // A peer that closes without the close handshake is an ordinary close, not a fault.
  transportLost(error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("transport close")
                                                                : QStringLiteral("transport error"));
}

// Common end of a transport that failed, timed out or was closed by the peer. A loss after the
// namespace connect fails the waiting acks and reports a disconnect; one before it reports a
// connect error. Since retireSocket() detaches the socket, an error followed by a close is
// reported once.
void Client::transportLost(const QString& reason) {
  const bool wasConnected = nspConnected_;
  retireSocket(false);
  if (wasConnected) {
    failPendingAcks();
    callHook("disconnect", onDisconnect_, reason);
  } else {
    const QString message = reason == QLatin1String("transport error") || reason == QLatin1String("transport close")
                                ? QStringLiteral("websocket error")
                                : reason;
    callHook("connect error", onConnectError_, ConnectError{message, nullptr, false});
  }
  // The hook may have called disconnect(), or connect() and so opened a new socket. Checking all
  // three conditions afterwards avoids scheduling a second attempt or reviving a stopped client.
  if (active_ && !socket_ && !reconnectTimer_.isActive()) scheduleReconnect();
}

void Client::reconnectLater() {
  if (active_) return;
  active_ = true;
  scheduleReconnect();
}

void Client::scheduleReconnect() {
  const ReconnectPolicy& policy = options_.reconnect;
  // A negative maxAttempts means no limit. With a limit of 3, the next loss after attempts() has
  // reached 3 stops the client and clears active_, so connect() or reconnectLater() can start it
  // again.
  if (!policy.enabled || (policy.maxAttempts >= 0 && backoff_.attempts() >= policy.maxAttempts)) {
    if (policy.enabled)
      log(QStringLiteral("socket.io: giving up after %1 reconnect attempts").arg(backoff_.attempts()));
    active_ = false;
    return;
  }
  const auto delay = backoff_.next();
  reconnectTimer_.start(delay);
  // attempts() is read after next(), so the hook receives the number of the attempt just
  // scheduled. The timer is already running, so a hook that calls disconnect() can stop it.
  callHook("reconnect", onReconnectScheduled_, backoff_.attempts(), delay);
}

void Client::restartPingTimer() {
  // The window is the server's ping interval plus its timeout: 25000 and 20000 give 45000 ms of
  // allowed silence between pings. A sum of zero leaves the check off.
  if (pingWindow_.count() > 0) pingTimer_.start(pingWindow_);
}

// Handles one text frame at two levels of strictness. A ParseError in the Engine.IO layer, or a
// message sent before the open packet, ends the transport with "parse error", while an unreadable
// Socket.IO packet inside a message is only logged and dropped.
void Client::onText(const QString& text) {
  const std::string frame = text.toStdString();
  try {
    const EnginePacket engine = decodeEngine(frame);
    switch (engine.type) {
      case EngineType::Open: {
        if (engineOpen_) throw ParseError("second open packet");
        const OpenInfo info = decodeOpen(engine.payload);
        engineOpen_ = true;
        maxPayload_ = info.maxPayload;
        pingWindow_ = std::chrono::milliseconds(info.pingInterval + info.pingTimeout);
        restartPingTimer();
        // The websocket being open does not join a namespace. This packet asks for it, and
        // nspConnected_ stays false until the server's Connect answer reaches handlePacket().
        Packet connectPacket{PacketType::Connect};
        if (!options_.auth.is_null()) connectPacket.data = options_.auth;
        sendFrame(encodeMessage(connectPacket), true);
        return;
      }
      case EngineType::Ping:
        restartPingTimer();
        // "3" is the Engine.IO pong. It is flushed at once because the server drops a client whose
        // pong comes too late.
        sendFrame("3", true);
        return;
      case EngineType::Close:
        transportLost(QStringLiteral("transport close"));
        return;
      case EngineType::Message: {
        if (!engineOpen_) throw ParseError("message before the open packet");
        std::optional<Packet> packet;
        try {
          packet = decodePacket(engine.payload);
        } catch (const ParseError& error) {
          // One unreadable packet says nothing about the link; dropping it would only bring the
          // same packet again after the reconnect.
          log(QStringLiteral("socket.io: dropped an unreadable packet: %1").arg(QString::fromUtf8(error.what())));
          return;
        }
        handlePacket(std::move(*packet));
        return;
      }
      case EngineType::Pong:
      case EngineType::Upgrade:
      case EngineType::Noop:
        return;
    }
  } catch (const ParseError& error) {
    log(QStringLiteral("socket.io: closing on a malformed packet: %1").arg(QString::fromUtf8(error.what())));
    transportLost(QStringLiteral("parse error"));
  }
}

void Client::onBinary(const QByteArray&) {
  // Attachments follow their packet as separate binary frames. A refused packet that announced two
  // of them sets the counter to 2, so the next two frames are swallowed without a log line each.
  if (binaryFramesToSkip_ > 0) {
    --binaryFramesToSkip_;
    return;
  }
  log(QStringLiteral("socket.io: dropped an unexpected binary frame"));
}

// Acts on a packet that decodePacket() has already checked, which is why ids and event names are
// read here without further tests. Branches that end the connection update all state before
// calling a hook.
void Client::handlePacket(Packet packet) {
  if (packet.nsp != "/") return;  // only the main namespace is joined
  switch (packet.type) {
    case PacketType::Connect: {
      if (nspConnected_) return;
      nspConnected_ = true;
      // The attempt has succeeded only now, so this is where the open limit ends and the back-off
      // starts over.
      openTimer_.stop();
      backoff_.reset();
      if (packet.data.is_object()) {
        const auto sid = packet.data.find("sid");
        if (sid != packet.data.end() && sid->is_string()) socketId_ = sid->get<std::string>();
      }
      const std::uint64_t session = session_;
      // Frames go out oldest first, and before the connect hook, so emits made in that hook follow
      // the buffered ones. If the transport is replaced meanwhile, the loop stops and the
      // remaining frames wait for the next connect.
      while (!sendBuffer_.empty() && session == session_) {
        sendFrame(sendBuffer_.front());
        sendBuffer_.pop_front();
      }
      callHook("connect", onConnect_);
      return;
    }
    case PacketType::ConnectError: {
      if (nspConnected_) return;
      ConnectError error{{}, nullptr, true};
      // The reason is either a bare string or an object with an optional "message" and "data". An
      // object without a text message leaves the message empty.
      if (packet.data.is_string()) {
        error.message = QString::fromStdString(packet.data.get<std::string>());
      } else {
        const auto message = packet.data.find("message");
        if (message != packet.data.end() && message->is_string())
          error.message = QString::fromStdString(message->get<std::string>());
        const auto data = packet.data.find("data");
        if (data != packet.data.end()) error.data = *data;
      }
      // A refusal is the server's answer: retrying would only be refused again.
      active_ = false;
      reconnectTimer_.stop();
      retireSocket(true);
      callHook("connect error", onConnectError_, error);
      return;
    }
    case PacketType::Disconnect: {
      if (!nspConnected_) return;
      active_ = false;
      reconnectTimer_.stop();
      retireSocket(true);
      failPendingAcks();
      callHook("disconnect", onDisconnect_, QStringLiteral("io server disconnect"));
      return;
    }
    case PacketType::Event:
      if (nspConnected_) dispatchEvent(packet);
      return;
    case PacketType::Ack: {
      const auto it = pendingAcks_.find(*packet.id);
      if (it == pendingAcks_.end()) return;  // late or unknown: ignored
      // Both records are erased before the waiter runs, because succeed() resumes it inside this
      // call and it may emit again or delete the client. No member may be touched after that line.
      auto state = std::move(it->second.state);
      ackDeadlines_.erase(it->second.deadline);
      pendingAcks_.erase(it);
      state->succeed(std::move(packet.data));
      return;
    }
    case PacketType::BinaryEvent: {
      binaryFramesToSkip_ += packet.attachments;
      const std::string name = packet.data.front().get<std::string>();
      log(QStringLiteral("socket.io: refused a binary event \"%1\"").arg(eventName(name)));
      return;
    }
    case PacketType::BinaryAck: {
      binaryFramesToSkip_ += packet.attachments;
      log(QStringLiteral("socket.io: refused a binary acknowledgement"));
      const auto it = pendingAcks_.find(*packet.id);
      if (it == pendingAcks_.end()) return;
      auto state = std::move(it->second.state);
      ackDeadlines_.erase(it->second.deadline);
      pendingAcks_.erase(it);
      // The waiter would otherwise sit until its deadline for an answer that has already come and
      // cannot be used.
      state->fail(std::make_exception_ptr(ProtocolError("binary acknowledgements are not supported")));
      return;
    }
  }
}

void Client::dispatchEvent(Packet& packet) {
  Json& data = packet.data;
  // The first array element is the event name and the rest are the arguments: ["move",1,2] calls
  // the handlers of "move" with [1,2].
  const std::string event = data.front().get<std::string>();
  data.erase(data.begin());
  Ack ack;
  if (packet.id) {
    ack.state_ = std::make_shared<Ack::State>();
    ack.state_->client = this;
    // Records the connection the request came on, so a handler that answers much later cannot
    // acknowledge an unrelated event of a newer connection.
    ack.state_->session = session_;
    ack.state_->id = *packet.id;
  }
  // A copy: a handler may add or remove handlers while this runs.
  std::vector<Handler> matching;
  for (const HandlerEntry& entry : handlers_)
    if (entry.event == event) matching.push_back(entry.handler);
  for (const Handler& handler : matching) {
    // Caught per handler, so one that throws does not keep the later ones from running.
    try {
      handler(data, ack);
    } catch (const std::exception& error) {
      reportError(QStringLiteral("socket.io: handler of \"%1\" failed: %2")
                      .arg(eventName(event), QString::fromUtf8(error.what())));
    } catch (...) {
      reportError(QStringLiteral("socket.io: handler of \"%1\" failed").arg(eventName(event)));
    }
  }
}

template <typename F, typename... A>
void Client::callHook(const char* name, const F& hook, A&&... args) {
  if (!hook) return;
  try {
    hook(std::forward<A>(args)...);
  } catch (const std::exception& error) {
    reportError(QStringLiteral("socket.io: %1 hook failed: %2")
                    .arg(QString::fromLatin1(name), QString::fromUtf8(error.what())));
  } catch (...) {
    reportError(QStringLiteral("socket.io: %1 hook failed").arg(QString::fromLatin1(name)));
  }
}

Client::HandlerId Client::on(const std::string& event, Handler handler) {
  // Ids count up and are not handed out again, so an outdated id passed to off() cannot remove
  // somebody else's handler.
  const HandlerId id = nextHandlerId_++;
  handlers_.push_back({id, event, std::move(handler)});
  return id;
}

void Client::off(HandlerId id) {
  std::erase_if(handlers_, [id](const HandlerEntry& entry) { return entry.id == id; });
}

void Client::off(const std::string& event) {
  std::erase_if(handlers_, [&event](const HandlerEntry& entry) { return entry.event == event; });
}

bool Client::tooLarge(const std::string& frame) const {
  // Compares UTF-8 bytes including the packet prefix; a frame of exactly maxPayload_ passes. The
  // limit survives a disconnect, so emits made while down are measured against the last one the
  // server named.
  return maxPayload_ > 0 && std::int64_t(frame.size()) > maxPayload_;
}

void Client::sendFrame(const std::string& frame, bool now) {
  if (!socket_) return;
  socket_->sendTextMessage(QString::fromUtf8(frame.data(), qsizetype(frame.size())));
  // Someone waits for an answer: write at once instead of on the next loop pass. Plain emits stay
  // buffered, so a burst of them goes out in few writes.
  if (now) socket_->flush();
}

void Client::sendAck(std::uint64_t session, std::uint64_t id, Json args) {
  if (session != session_ || !nspConnected_) return;  // the asking connection is gone
  Packet packet{PacketType::Ack};
  packet.id = id;
  packet.data = std::move(args);
  sendFrame(encodeMessage(packet), true);
}

void Client::emitEvent(const std::string& event, const Json& data) { emitArgs(event, Json::array({data})); }

void Client::emitArgs(const std::string& event, Json args) {
  if (!args.is_array()) args = Json::array({std::move(args)});
  // Puts the name in front of the arguments: "move" with [1] becomes ["move",1], sent as
  // 42["move",1].
  args.insert(args.begin(), event);
  Packet packet{PacketType::Event};
  packet.data = std::move(args);
  std::string frame = encodeMessage(packet);
  if (tooLarge(frame)) {
    log(QStringLiteral("socket.io: dropped \"%1\": larger than the server takes").arg(eventName(event)));
    return;
  }
  if (nspConnected_) {
    sendFrame(frame);
    return;
  }
  if (options_.emitBufferLimit == 0) {
    log(QStringLiteral("socket.io: dropped \"%1\" while down (no buffer)").arg(eventName(event)));
    return;
  }
  // With a limit of 3 and three frames waiting, the oldest is removed and the new one appended, so
  // the size stays at 3.
  if (sendBuffer_.size() >= options_.emitBufferLimit) {
    sendBuffer_.pop_front();
    log(QStringLiteral("socket.io: emit buffer full (%1); dropped the oldest").arg(options_.emitBufferLimit));
  }
  sendBuffer_.push_back(std::move(frame));
}

QCoro::Task<Json> Client::emitWithAck(const std::string& event, const Json& data, std::chrono::milliseconds timeout) {
  return emitArgsWithAck(event, Json::array({data}), timeout);
}

// Not a coroutine itself: checking, registering and sending all happen during the call, and only
// awaitAck() suspends. Failures found here are still delivered through the task, so callers handle
// every outcome at the co_await.
QCoro::Task<Json> Client::emitArgsWithAck(const std::string& event, Json args, std::chrono::milliseconds timeout) {
  auto state = std::make_shared<AckState>();
  if (!nspConnected_) {
    state->fail(std::make_exception_ptr(NotConnectedError()));
    return awaitAck(std::move(state));
  }
  if (!args.is_array()) args = Json::array({std::move(args)});
  args.insert(args.begin(), event);
  Packet packet{PacketType::Event};
  packet.id = nextAckId_++;
  packet.data = std::move(args);
  std::string frame = encodeMessage(packet);
  // The server closes the whole transport on an oversized frame, failing every other wait.
  if (tooLarge(frame)) {
    state->fail(std::make_exception_ptr(PayloadTooLargeError()));
    return awaitAck(std::move(state));
  }
  // Registered before sending, so a reply finds its entry. The entry keeps the multimap iterator,
  // which lets a reply remove its deadline without searching, even among equal times.
  const auto deadline = ackDeadlines_.emplace(Clock::now() + timeout, *packet.id);
  pendingAcks_.emplace(*packet.id, PendingAck{state, deadline});
  armAckTimer();
  sendFrame(frame, true);
  return awaitAck(std::move(state));
}

// Static and given the state by value, so the coroutine holds the AckState itself and no pointer
// to the client. Await it once, as the result is moved out.
QCoro::Task<Json> Client::awaitAck(std::shared_ptr<AckState> state) {
  struct Awaiter {
    std::shared_ptr<AckState> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    Json await_resume() {
      if (state->error) std::rethrow_exception(state->error);
      return std::move(*state->result);
    }
  };
  // Bound to a local: GCC 12 destroys temporaries of a co_await operand twice.
  Awaiter awaiter{std::move(state)};
  Json args = co_await awaiter;
  co_return args;
}

void Client::armAckTimer() {
  if (ackDeadlines_.empty()) {
    ackTimer_.stop();
    return;
  }
  // Re-arming costs a timer registration; an armed timer that fires no later than the earliest
  // deadline is kept, and expireAcks() arms it again for whatever is still waiting.
  const Clock::time_point earliest = ackDeadlines_.begin()->first;
  // With the timer due in 5 s, a new deadline in 8 s changes nothing, while one in 2 s restarts
  // it. If the 5 s wait is answered early, the timer still fires, finds nothing due and is armed
  // for the rest.
  if (ackTimer_.isActive() && ackTimerDue_ <= earliest) return;
  // Rounded up, so 1.2 ms becomes 2 ms and the timer does not aim before the deadline. A deadline
  // already past gives a negative wait, raised to 0 below.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
  ackTimerDue_ = earliest;
  ackTimer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void Client::expireAcks() {
  const auto now = Clock::now();
  // The map is ordered by time, so the loop ends at the first deadline still ahead. It takes the
  // front entry afresh each round instead of holding an iterator across fail().
  while (!ackDeadlines_.empty() && ackDeadlines_.begin()->first <= now) {
    const std::uint64_t id = ackDeadlines_.begin()->second;
    ackDeadlines_.erase(ackDeadlines_.begin());
    const auto it = pendingAcks_.find(id);
    if (it == pendingAcks_.end()) continue;
    auto state = std::move(it->second.state);
    pendingAcks_.erase(it);
    state->fail(std::make_exception_ptr(AckTimeoutError()));
  }
  armAckTimer();
}

void Client::failPendingAcks() {
  // The waits are moved out and the deadlines cleared before any is failed, so an acked emit
  // registered from then on is not swept up with the old ones.
  auto pending = std::exchange(pendingAcks_, {});
  ackDeadlines_.clear();
  ackTimer_.stop();
  for (auto& [id, entry] : pending) entry.state->fail(std::make_exception_ptr(NotConnectedError()));
}

void Client::reportError(const QString& text) {
  if (errorReporter_) {
    try {
      errorReporter_(text);
      // Reached only if the reporter did not throw. One that throws falls through to qWarning, so
      // the message is not lost and the exception does not reach the caller.
      return;
    } catch (...) {
    }
  }
  qWarning().noquote() << text;
}

void Client::log(const QString& text) {
  if (logger_) {
    try {
      logger_(text);
      return;
    } catch (...) {
    }
  }
  qInfo().noquote() << text;
}

}  // namespace bw::socketio
