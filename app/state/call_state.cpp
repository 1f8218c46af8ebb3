// CallState: placing and answering, the connected phase and its timers, the media path of the
// main connection, hanging up and the reset. The routing of relay events is in
// call_state_events.cpp.
#include "app/state/call_states.h"

#include <QPointer>

#include "app/l10n/tr.h"
#include "app/services/calls/call_service.h"
#include "app/services/calls/call_tones.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/pairing/pc_relay_crypto.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/quietly.h"
#include "app/utils/errors.h"
#include "platform/socketio/client.h"

namespace bw {

namespace {

// contains() must come first, since indexing a const object by an absent key is undefined. Only
// the JSON value true passes; the number 1 or the text "true" does not.
bool replyOk(const Json& reply) { return reply.is_object() && reply.contains("ok") && reply["ok"] == true; }

// How an acknowledged request failed: no connection, no acknowledgement in time, or otherwise.
enum class AckFailure { none, notConnected, timedOut, other };

// Rethrows the stored exception to sort it by type. A missing connection is known only by the text
// "Not connected" of a StateError, so the two must change together.
AckFailure ackFailureOf(std::exception_ptr error) {
  if (!error) return AckFailure::none;
  try {
    std::rethrow_exception(error);
  } catch (const socketio::AckTimeoutError&) {
    return AckFailure::timedOut;
  } catch (const StateError& e) {
    return QString::fromUtf8(e.what()) == QLatin1String("Not connected") ? AckFailure::notConnected
                                                                         : AckFailure::other;
  } catch (...) {
    return AckFailure::other;
  }
}

Json callPayload(const QString& id) { return Json{{"callId", id.toStdString()}}; }

}  // namespace

QString callKindName(CallKind kind) {
  return kind == CallKind::video ? QStringLiteral("video") : QStringLiteral("audio");
}

CallState& CallState::instance() {
  static CallState state;
  return state;
}

GroupCallState& GroupCallState::instance() {
  static GroupCallState state;
  return state;
}

// Both functions look up their target when called, not here, so making this state does not create
// the group call state.
CallState::CallState(QObject* parent) : QObject(parent), tones(std::make_unique<CallTones>()) {
  engine = [] { return CallService::defaultEngine(); };
  groupCallPhase = [] { return GroupCallState::instance().phase(); };
}

CallState::~CallState() {
  *_alive = false;
  // Its services may outlive it in a step still awaiting them; they must not call back here.
  if (service) {
    service->onLocalCandidate = nullptr;
    service->onState = nullptr;
    service->onRemoteStream = nullptr;
  }
}

// The relay now holds a callback on this object; detach() is what takes it away again.
void CallState::attach(DedaroRarod& m) {
  mirror = &m;
  m.relay->onCallEvent = [this](const QString& name, const Json& payload) { _onEvent(name, payload); };
}

void CallState::detach() {
  // Hanging up comes first because _send() needs the mirror to tell the other side; once it is
  // cleared, the event would be dropped.
  if (phase != CallPhase::idle) hangUp();
  if (mirror && mirror->relay) mirror->relay->onCallEvent = nullptr;
  mirror = nullptr;
}

// Without a mirror, relay or socket the event is dropped silently, so the hang-up methods can go
// on to reset the local state when offline.
void CallState::_send(const QString& event, Json payload) {
  if (!mirror || !mirror->relay || !mirror->relay->socket()) return;
  mirror->relay->emitEvent(event, payload);
}

// Made on first use. _reset() and the getters for the views test _probes directly and so never
// create it. The connections are read anew from peer and service whenever the loop asks, which
// gives an empty map between calls.
ProbeLoop& CallState::_probeLoop() {
  if (!_probes) {
    _probes = std::make_unique<ProbeLoop>([this] { _notify(); }, [this] {
      ProbeLoop::Connections connections;
      if (peer && service && service->pc()) connections[peer->id()] = service->pc();
      return connections;
    });
  }
  return *_probes;
}

// ---- Placing ----

QCoro::Task<std::optional<QString>> CallState::startCall(ZevovoDoze user, CallKind callKind) {
  // An empty result means there is nothing to show, not that the call was answered; a text is the
  // message for the user.
  if (!mirror || phase != CallPhase::idle) co_return std::nullopt;
  // A call started beside a group call would run unseen with its microphone open.
  if (groupCallPhase() != GroupCallPhase::idle) co_return l10n().callAlreadyInCall();
  // The state may be destroyed during an await. This reference expires with it and is tested
  // before any member is touched again.
  const std::weak_ptr<bool> alive = _alive;
  peer = user;
  kind = callKind;
  isCaller = true;
  const QString id = randomUuidV4();
  callId = id;
  remoteRinging = false;
  // Set before the first await, so a second startCall() made while the offer is prepared finds the
  // phase no longer idle and returns.
  phase = CallPhase::outgoingRinging;
  _armRing();
  _notify();

  std::exception_ptr error;
  Json reply;
  try {
    // This local reference keeps the service in being through the await, even if _reset() drops
    // the member meanwhile.
    std::shared_ptr<CallService> held = _newService(id);
    auto offering = held->createOffer(callKind == CallKind::video);
    Json offer = co_await std::move(offering);
    if (alive.expired()) co_return std::nullopt;
    // Hung up while the offer was made: no invite for a call that is over.
    if (!_running(id) || !mirror) co_return std::nullopt;
    Json invite{{"callId", id.toStdString()},
                {"calleeId", user.id().toStdString()},
                {"type", callKindName(callKind).toStdString()},
                {"sdpOffer", offer}};
    auto inviting = mirror->relay->emitWithAck(QStringLiteral("call:invite"), std::move(invite), true);
    reply = co_await std::move(inviting);
  } catch (...) {
    error = std::current_exception();
  }
  if (alive.expired()) co_return std::nullopt;

  if (!error) {
    const bool ok = replyOk(reply);
    if (!_running(id)) {
      // Reset meanwhile, yet the service holds a ringing call: end it there.
      if (ok) _send(QStringLiteral("call:cancel"), callPayload(id));
      co_return std::nullopt;
    }
    if (ok) {
      detached(tones->playRingback());
      co_return std::nullopt;
    }
    const QString name = mirror ? mirror->resolveWithHint(user) : user.username().value_or(QString());
    _reset();
    // The code stays empty when the reply has no textual "error"; like an unknown code, that falls
    // through to the general message.
    const std::string code = reply.is_object() && reply.contains("error") && reply["error"].is_string()
                                 ? reply["error"].get<std::string>()
                                 : std::string();
    if (code == "offline") co_return l10n().callPeerUnreachable(name);
    if (code == "busy") co_return l10n().callPeerBusy(name);
    if (code == "not_contacts") co_return l10n().callNotContacts();
    if (code == "rate_limited") co_return l10n().callRateLimited();
    co_return l10n().callStartFailed();
  }

  detached(AppLog::write(QStringLiteral("call start failed"), errorText(error)));
  // Hides the member of the same name, which holds the message for consumeFailure().
  const AckFailure failure = ackFailureOf(error);
  if (!_running(id)) co_return std::nullopt;
  // The invite may have reached the service although its answer did not come back.
  if (failure == AckFailure::timedOut) _send(QStringLiteral("call:cancel"), callPayload(id));
  _reset();
  if (failure == AckFailure::notConnected) co_return l10n().callStartNoConnection();
  co_return l10n().callStartFailed();
}

std::shared_ptr<CallService> CallState::_newService(const QString& id) {
  // Needs a mirror; startCall() and acceptCall() both test for one with no await in between.
  auto made = std::make_shared<CallService>(*mirror->api, engine());
  if (videoSource) made->videoSource = videoSource;
  made->onLocalCandidate = [this, id](const Json& candidate) {
    // Each callback carries the id of the call it was made for, so an event that arrives late from
    // an ended call is not taken for the next one.
    if (!_running(id)) return;
    Json sent{{"candidate", candidate.value("candidate", std::string())},
              {"sdpMid", candidate.contains("sdpMid") ? candidate["sdpMid"] : Json(nullptr)},
              {"sdpMLineIndex", candidate.contains("sdpMLineIndex") ? candidate["sdpMLineIndex"] : Json(nullptr)}};
    _send(QStringLiteral("call:ice-candidate"), Json{{"callId", id.toStdString()}, {"candidate", sent}});
  };
  made->onState = [this, id](const QString& stateKind, const QString& state) {
    if (stateKind == QLatin1String("ice")) _onIceState(id, state);
  };
  made->onRemoteStream = [this, id] {
    if (!_running(id)) return;
    remoteVideo = kind == CallKind::video;
    _notify();
  };
  service = made;
  // Candidates held back until there was a service to take them are handed over in their order,
  // then cleared so that they are not added to another one.
  for (const Json& candidate : earlyCandidates) made->addRemoteIceCandidate(candidate);
  earlyCandidates.clear();
  return made;
}

// ---- Answering ----

QCoro::Task<std::optional<QString>> CallState::acceptCall() {
  // Joining a conference comes with conferences; a ringing invitation is not answered here.
  if (mirror && phase == CallPhase::incomingRinging && callId && conferenceId) co_return std::nullopt;
  if (!mirror || phase != CallPhase::incomingRinging || !callId || !incomingOffer) co_return std::nullopt;
  // A double click: the first answer runs.
  if (_accepting == callId) co_return std::nullopt;
  // Holds the id rather than a flag, so an answer still running for an ended call does not block
  // the next. If A is being answered when B is accepted, this becomes B, and A's later clean-up
  // finds another id and leaves it.
  _accepting = callId;
  const std::weak_ptr<bool> alive = _alive;
  const QString id = *callId;
  const bool video = kind == CallKind::video;
  Json offer = *incomingOffer;
  detached(tones->stop());

  std::exception_ptr error;
  std::exception_ptr ackError;
  Json reply;
  bool answered = false;
  try {
    std::shared_ptr<CallService> held = _newService(id);
    auto answering = held->createAnswer(std::move(offer), video);
    Json answer = co_await std::move(answering);
    if (alive.expired()) co_return std::nullopt;
    if (_running(id)) incomingOffer.reset();
    if (_running(id) && mirror) {
      answered = true;
      // The acknowledgement has its own try, because its failure means something else: when no
      // answer could be made the call is rejected, but an answer that was sent may have arrived
      // although the reply was lost.
      try {
        auto sending = mirror->relay->emitWithAck(QStringLiteral("call:answer"),
                                                  Json{{"callId", id.toStdString()}, {"sdpAnswer", answer}});
        reply = co_await std::move(sending);
      } catch (...) {
        ackError = std::current_exception();
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (alive.expired()) co_return std::nullopt;
  // Done before the results are looked at, so every way out below leaves the call free to be
  // answered again.
  if (_accepting == id) _accepting.reset();

  if (error) {
    detached(AppLog::write(QStringLiteral("call answer failed"), errorText(error)));
    if (!_running(id)) co_return std::nullopt;
    _send(QStringLiteral("call:reject"), callPayload(id));
    _reset();
    co_return l10n().callAnswerFailed();
  }
  if (!answered) co_return std::nullopt;  // declined or ended while the answer was made
  const AckFailure failure = ackFailureOf(ackError);
  if (!_running(id)) {
    // Reset meanwhile, yet the service counts the call as answered: end it there.
    if (failure == AckFailure::none && replyOk(reply)) _send(QStringLiteral("call:end"), callPayload(id));
    co_return std::nullopt;
  }
  if (failure == AckFailure::notConnected) {
    _reset();
    co_return l10n().callStartNoConnection();
  }
  std::optional<QString> connectedAt;
  if (failure == AckFailure::none) {
    if (!replyOk(reply)) {
      _reset();
      co_return l10n().callAlreadyEnded();
    }
    if (reply.contains("connectedAt") && reply["connectedAt"].is_string())
      connectedAt = QString::fromStdString(reply["connectedAt"].get<std::string>());
  }
  // A lost acknowledgement still connects: the caller has the answer or hangs up.
  _connect(connectedAt);
  co_return std::nullopt;
}

// ---- The connected phase ----

void CallState::_connect(std::optional<QString> connectedAt) {
  cancelTimer(*scheduler, ringTimer);
  detached(tones->stop());
  _setOnTop(false);
  cancelTimer(*scheduler, aliveTimer);
  // The first heartbeat goes out one interval after connecting; from then on _sendMediaAlive()
  // arms the next one itself.
  aliveTimer = scheduler->after(kHeartbeat, [this] { _sendMediaAlive(); });
  phase = CallPhase::connected;
  muted = false;
  videoEnabled = true;
  if (service) service->setMuted(false);
  _probeLoop().start();
  if (kind == CallKind::video && callId) detached(_askCameras(*callId));
  _connectedAt = connectedAt ? Instant::parse(*connectedAt) : std::nullopt;
  // Microseconds divided by 1000 give milliseconds: a start 2,500,000 microseconds ago shows as
  // 2500 ms. Counting from the service's time includes what passed before this side connected.
  elapsed = _connectedAt ? std::chrono::milliseconds((now().microsSinceEpoch() - _connectedAt->microsSinceEpoch()) / 1000)
                         : std::chrono::milliseconds(0);
  // A local clock behind the service's gives a negative span, which is shown as zero.
  if (elapsed.count() < 0) elapsed = std::chrono::milliseconds(0);
  cancelTimer(*scheduler, clockTimer);
  clockTimer = scheduler->after(kClockTick, [this] { _tickClock(); });
  // Media that came up while the answer's acknowledgement was awaited counts: the watchdog would
  // otherwise end a call that works.
  mediaConnected = _iceUp;
  cancelTimer(*scheduler, connectWatchdog);
  if (!mediaConnected) {
    connectWatchdog = scheduler->after(kConnectWatchdog, [this] {
      // The handle is cleared first because the timer has fired; _fail() then resets the call and
      // should find no pending watchdog.
      connectWatchdog.reset();
      if (phase == CallPhase::connected && !mediaConnected) _fail();
    });
  }
  _notify();
}

QCoro::Task<> CallState::_askCameras(QString id) {
  const std::weak_ptr<bool> alive = _alive;
  std::shared_ptr<CallService> held = service;
  if (!held) co_return;
  bool several = false;
  try {
    auto asking = held->hasSeveralCameras();
    several = co_await std::move(asking);
  } catch (...) {
    co_return;
  }
  // The call may have ended or been replaced while the cameras were counted, and the result
  // belongs only to the call that asked.
  if (alive.expired() || !_running(id) || phase != CallPhase::connected) co_return;
  severalCameras = several;
  _notify();
}

void CallState::_tickClock() {
  clockTimer.reset();
  if (phase != CallPhase::connected) return;
  // With a known start the time is computed afresh, so late ticks do not add up to an error.
  // Without one, the ticks themselves are summed.
  if (_connectedAt) {
    elapsed = std::chrono::milliseconds((now().microsSinceEpoch() - _connectedAt->microsSinceEpoch()) / 1000);
    if (elapsed.count() < 0) elapsed = std::chrono::milliseconds(0);
  } else {
    elapsed += kClockTick;
  }
  clockTimer = scheduler->after(kClockTick, [this] { _tickClock(); });
  _notify();
}

void CallState::_sendMediaAlive() {
  // Armed again before the checks, so a beat skipped while the relay is disconnected does not end
  // the series; _reset() stops it.
  aliveTimer = scheduler->after(kHeartbeat, [this] { _sendMediaAlive(); });
  if (!callId || !mirror || !mirror->relay->connected() || phase != CallPhase::connected) return;
  // mediaConnected stays true after a loss, so the running loss timer is what shows that the media
  // is away and keeps the heartbeat silent.
  if (mediaConnected && !mediaLostTimer) _send(QStringLiteral("call:media-alive"), callPayload(*callId));
}

void CallState::_fail() {
  // Stored before _reset(), which notifies the views and leaves this message in place for
  // consumeFailure(). The event also has to go out first, while callId is still set.
  failure = l10n().callCouldntConnect();
  if (callId) _send(QStringLiteral("call:end"), callPayload(*callId));
  _reset(false, true);
}

void CallState::_armRing() {
  // One timer serves both ringing directions, and arming it replaces a running one.
  cancelTimer(*scheduler, ringTimer);
  ringTimer = scheduler->after(kRingGiveUp, [this] {
    ringTimer.reset();
    if (phase == CallPhase::outgoingRinging || phase == CallPhase::incomingRinging) _reset();
  });
}

// ---- The media path ----

void CallState::_onIceState(const QString& id, const QString& state) {
  if (!_running(id)) return;
  // _iceUp follows the latest state, while mediaConnected stays set until the reset. _connect()
  // reads _iceUp to learn whether media came up before the phase changed.
  _iceUp = state == QLatin1String("connected") || state == QLatin1String("completed");
  if (_iceUp) {
    mediaConnected = true;
    cancelTimer(*scheduler, connectWatchdog);
    _mediaBack();
    return;
  }
  if (state != QLatin1String("failed") && state != QLatin1String("disconnected")) return;
  // Before the first connection the watchdog is in charge. During a loss the deadline is not
  // moved: "disconnected" followed by "failed" still leaves one timer, counted from the first.
  if (!mediaConnected || mediaLostTimer) return;
  mediaLostTimer = scheduler->after(kMediaLost, [this, id] {
    mediaLostTimer.reset();
    if (_running(id)) _fail();
  });
  // The caller restarts ICE; the callee answers the restart offers.
  if (isCaller) {
    cancelTimer(*scheduler, restartTimer);
    // The short wait lets a brief interruption recover without a new offer; _mediaBack() then
    // cancels this timer along with the deadline.
    restartTimer = scheduler->after(kFirstRestart, [this, id] { _restart(id); });
  }
}

void CallState::_mediaBack() {
  cancelTimer(*scheduler, restartTimer);
  cancelTimer(*scheduler, mediaLostTimer);
}

void CallState::_restart(QString id) {
  restartTimer.reset();
  // No loss timer means the media has come back, so the series of restarts ends here.
  if (!_running(id) || !mediaLostTimer) return;
  // The next attempt is arranged before this one runs, so an offer that fails or stays unanswered
  // is followed by another until the media returns or the loss deadline ends the call.
  restartTimer = scheduler->after(kNextRestart, [this, id] { _restart(id); });
  detached(_runRestart(id));
}

QCoro::Task<> CallState::_runRestart(QString id) {
  const std::weak_ptr<bool> alive = _alive;
  std::shared_ptr<CallService> held = service;
  if (!held) co_return;
  try {
    auto offering = held->createRestartOffer();
    std::optional<Json> offer = co_await std::move(offering);
    if (alive.expired()) co_return;
    // The service may give no offer, and then nothing is sent; the next timed attempt tries again.
    if (offer && _running(id)) _send(QStringLiteral("call:renegotiate"), Json{{"callId", id.toStdString()}, {"sdp", *offer}});
  } catch (...) {
    if (!alive.expired()) detached(AppLog::write(QStringLiteral("ice restart failed"), errorText(std::current_exception())));
  }
}

QCoro::Task<> CallState::_renegotiate(QString id, Json sdp) {
  const std::weak_ptr<bool> alive = _alive;
  std::shared_ptr<CallService> held = service;
  if (!held) co_return;
  try {
    // An offer from the other side is answered, an answer completes a restart begun here, and
    // another type is ignored. value() throws when the JSON is not an object, which the catch
    // below turns into a log entry.
    if (sdp.value("type", std::string()) == "offer") {
      auto answering = held->answerRestartOffer(std::move(sdp));
      std::optional<Json> answer = co_await std::move(answering);
      if (alive.expired()) co_return;
      if (answer && _running(id)) _send(QStringLiteral("call:renegotiate"), Json{{"callId", id.toStdString()}, {"sdp", *answer}});
    } else if (sdp.value("type", std::string()) == "answer") {
      auto applying = held->setRemoteDescription(std::move(sdp));
      co_await std::move(applying);
    }
  } catch (...) {
    if (!alive.expired()) detached(AppLog::write(QStringLiteral("renegotiate failed"), errorText(std::current_exception())));
  }
}

QCoro::Task<> CallState::_applyAnswer(std::shared_ptr<CallService> held, Json answer) {
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto applying = held->setRemoteDescription(std::move(answer));
    co_await std::move(applying);
  } catch (...) {
    // The connect watchdog ends a call whose media never comes.
    if (!alive.expired()) detached(AppLog::write(QStringLiteral("call accept failed"), errorText(std::current_exception())));
  }
}

// ---- Hanging up ----

void CallState::cancelCall() {
  if (phase != CallPhase::outgoingRinging || !callId) return;
  // Sent before the reset, because _reset() clears callId. The same order holds in declineCall()
  // and endCall().
  _send(QStringLiteral("call:cancel"), callPayload(*callId));
  _reset();
}

void CallState::declineCall() {
  if (phase != CallPhase::incomingRinging || !callId) return;
  _send(QStringLiteral("call:reject"), callPayload(*callId));
  _reset();
}

void CallState::endCall() {
  if (phase != CallPhase::connected || !callId) return;
  _send(QStringLiteral("call:end"), callPayload(*callId));
  _reset();
}

void CallState::hangUp() {
  // Each phase has its own event for the service, and each method checks its phase again, so
  // calling the wrong one does nothing.
  switch (phase) {
    case CallPhase::outgoingRinging: cancelCall(); break;
    case CallPhase::incomingRinging: declineCall(); break;
    case CallPhase::connected: endCall(); break;
    case CallPhase::idle: break;
  }
}

// Hands the message out once: the exchange empties it, so a second call gets none.
std::optional<QString> CallState::consumeFailure() { return std::exchange(failure, std::nullopt); }

// Returns every field of a call to its idle value, then notifies once. `failed` wins over
// `keepTone`: the failure tone is played whatever the latter says.
void CallState::_reset(bool keepTone, bool failed) {
  remoteRinging = false;
  cancelTimer(*scheduler, ringTimer);
  cancelTimer(*scheduler, aliveTimer);
  cancelTimer(*scheduler, clockTimer);
  cancelTimer(*scheduler, connectWatchdog);
  _mediaBack();
  mediaConnected = false;
  _iceUp = false;
  earlyCandidates.clear();
  if (failed) detached(tones->playFailed());
  else if (!keepTone) detached(tones->stop());
  _setOnTop(false);
  remoteSharing = false;
  if (_probes) _probes->stop();
  cancelTimer(*scheduler, noticeTimer);
  notice.reset();
  // Moved to a local so that the views notified below already find no service, while it can still
  // be released at the end.
  std::shared_ptr<CallService> taken = std::move(service);
  service.reset();
  ++generation;
  inConference = false;
  conferenceId.reset();
  callId.reset();
  incomingOffer.reset();
  peer.reset();
  kind.reset();
  isCaller = false;
  muted = false;
  videoEnabled = true;
  remoteVideo = false;
  remoteVideoOn = true;
  severalCameras = false;
  elapsed = std::chrono::milliseconds(0);
  _connectedAt.reset();
  // Set after the other call fields, so a listener that sees the idle phase finds nothing left of
  // the old call.
  phase = CallPhase::idle;
  _notify();
  if (taken) {
    // Its callbacks must not reach a later call; a step still awaiting it keeps it until it ends.
    taken->onLocalCandidate = nullptr;
    taken->onState = nullptr;
    taken->onRemoteStream = nullptr;
    // A count of 1 means no coroutine still holds the service. When a call is cancelled while its
    // offer is made, startCall() holds a second reference, so the service is not disposed of under
    // it.
    if (taken.use_count() == 1) taken->dispose();
  }
}

// ---- The window ----

QCoro::Task<> CallState::_raiseWindow(QString id) {
  const std::weak_ptr<bool> alive = _alive;
  // The pointer turns null if the shell is deleted during the await, which the check after it
  // relies on.
  QPointer<DesktopShell> shell = mirror ? mirror->shell : nullptr;
  if (!shell) co_return;
  try {
    auto showing = shell->showWindow();
    co_await std::move(showing);
  } catch (...) {
  }
  if (alive.expired() || !shell) co_return;
  // If the call was answered or ended while the window came up, the on-top flag has already been
  // cleared, and setting it now would leave the window stuck above others.
  if (_running(id) && phase == CallPhase::incomingRinging) _setOnTop(true);
}

void CallState::_setOnTop(bool on) {
  DesktopShell* shell = mirror ? mirror->shell : nullptr;
  if (!shell) return;
  try {
    // Switching on always goes through; switching off is skipped when the window is not on top, as
    // at most resets.
    if (on || shell->alwaysOnTop()) shell->setAlwaysOnTop(on);
  } catch (...) {
  }
}

// ---- For the views ----

void CallState::toggleMute() {
  // The flag flips even without a service; _connect() and _reset() both set it back to false.
  muted = !muted;
  if (service) service->setMuted(muted);
  _notify();
}

QString CallState::otherName() const {
  if (!peer) return QString();
  // The mirror's name comes first, then the username, then the phone number, and an empty text if
  // there is none of these.
  if (mirror) return mirror->resolveWithHint(*peer);
  if (peer->username()) return *peer->username();
  return peer->phone().value_or(QString());
}

LinkQuality CallState::otherQuality() const {
  // Without a peer or measurements the link counts as good, so no warning is shown before the
  // first probe.
  if (!peer || !_probes) return LinkQuality::good;
  return _probes->quality(peer->id());
}

bool CallState::otherSpeaking() const { return peer && _probes && _probes->speaking(peer->id()); }

bool CallState::hasLocalVideo() const { return service && service->hasLocalVideo(); }

}  // namespace bw
