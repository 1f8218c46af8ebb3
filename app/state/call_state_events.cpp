// CallState: the routing of the relay's call events. Each event is checked before any field
// changes: its call id against the running one, the phase it needs, and the shape of its payload.
#include "app/state/call_states.h"

#include "app/services/calls/call_service.h"
#include "app/services/calls/call_tones.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/event_fields.h"

namespace bw {

namespace {

using event_fields::textOf;

bool isMap(const Json& payload, const char* key) {
  const auto found = payload.find(key);
  return found != payload.end() && found->is_object();
}

// A description of that type with its SDP text.
bool isDescription(const Json& value, const char* type) {
  return value.is_object() && value.value("type", Json()) == type && value.contains("sdp") && value["sdp"].is_string();
}

}  // namespace

void CallState::_onEvent(const QString& name, const Json& raw) {
  const Json payload = raw.is_object() ? raw : Json::object();
  const std::optional<QString> id = textOf(payload, "callId");
  if (name == QLatin1String("call:incoming")) {
    _onIncoming(payload);
    return;
  }
  // Conference events, snapshots and invitations come with conferences.
  if (!id || !_running(*id)) return;

  if (name == QLatin1String("call:ringing")) {
    if (phase != CallPhase::outgoingRinging) return;
    remoteRinging = true;
    _notify();
  } else if (name == QLatin1String("call:accepted")) {
    // A repeat after connecting would restart the clock and unmute the flag of a muted microphone.
    if (!isCaller || phase != CallPhase::outgoingRinging) return;
    if (service && isDescription(payload.value("sdpAnswer", Json()), "answer"))
      detached(_applyAnswer(service, payload["sdpAnswer"]));
    _connect(textOf(payload, "connectedAt"));
  } else if (name == QLatin1String("call:dismiss")) {
    if (phase == CallPhase::incomingRinging) _reset();
  } else if (name == QLatin1String("call:rejected")) {
    detached(tones->playBusy());
    _reset(true);
  } else if (name == QLatin1String("call:cancelled") || name == QLatin1String("call:ended")) {
    _reset();
  } else if (name == QLatin1String("call:ice-candidate")) {
    if (!isMap(payload, "candidate")) return;
    if (service) {
      service->addRemoteIceCandidate(payload["candidate"]);
    } else if (earlyCandidates.size() < kEarlyCandidateLimit) {
      earlyCandidates.push_back(payload["candidate"]);
    }
  } else if (name == QLatin1String("call:video-state")) {
    remoteVideoOn = payload.value("enabled", Json()) != false;
    _notify();
  } else if (name == QLatin1String("call:screen-share")) {
    remoteSharing = payload.value("active", Json()) == true;
    _notify();
  } else if (name == QLatin1String("call:renegotiate")) {
    if (phase != CallPhase::connected || !isMap(payload, "sdp")) return;
    detached(_renegotiate(*id, payload["sdp"]));
  }
}

void CallState::_onIncoming(const Json& payload) {
  if (phase != CallPhase::idle || groupCallPhase() != GroupCallPhase::idle) return;
  const std::optional<QString> id = textOf(payload, "callId");
  if (!id || id->isEmpty() || !isMap(payload, "caller")) return;
  // Anything that would leave a ring nobody can decline is dropped before a field is set.
  if (!isDescription(payload.value("sdpOffer", Json()), "offer")) return;
  std::optional<ZevovoDoze> caller;
  try {
    caller = ZevovoDoze::fromJson(payload["caller"]);
  } catch (...) {
    return;
  }
  if (mirror && mirror->blocked.count(caller->id())) return;

  callId = *id;
  isCaller = false;
  peer = caller;
  kind = payload.value("type", Json()) == "video" ? CallKind::video : CallKind::audio;
  incomingOffer = payload["sdpOffer"];
  phase = CallPhase::incomingRinging;
  _armRing();
  _notify();
  detached(tones->playIncomingRing());
  _send(QStringLiteral("call:ringing"), Json{{"callId", id->toStdString()}});
  detached(_raiseWindow(*id));
}

}  // namespace bw
