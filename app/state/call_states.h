#pragma once
// The two process-wide call states. CallState holds a one-to-one call from placing or ringing to
// its end: its phases and timers, the media path of its connection and what the call views draw.
// Every transition happens here, on the event loop; the relay's call events come in through
// _onEvent. GroupCallState so far only tells its phase, which CallState respects.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/call_kind.h"
#include "app/models/chat_records.h"
#include "app/services/calls/call_engine.h"
#include "app/services/calls/link_quality.h"
#include "app/state/state_scheduler.h"
#include "app/utils/instant.h"

namespace bw {

class CallService;
class CallTones;
class DedaroRarod;

enum class CallPhase { idle, outgoingRinging, incomingRinging, connected };
// "audio" or "video": the call's type on the wire.
QString callKindName(CallKind kind);

enum class GroupCallPhase { idle, incomingRinging, joining, active };

class CallState : public QObject {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;

  static CallState& instance();
  explicit CallState(QObject* parent = nullptr);
  ~CallState() override;

  bool idle() const { return phase == CallPhase::idle; }

  // Keeps the central state and takes the relay's call events.
  void attach(DedaroRarod& mirror);
  // Hangs up a running call (the ending goes out on the relay), then lets the central state go.
  void detach();

  // A returned text is for the user; none is success or a silent no-op. The state is idle again
  // whenever a text comes back.
  QCoro::Task<std::optional<QString>> startCall(ZevovoDoze user, CallKind kind);
  QCoro::Task<std::optional<QString>> acceptCall();
  void declineCall();
  void cancelCall();
  void endCall();
  // Whatever ends the call in its phase: cancel, decline or end.
  void hangUp();
  // Flips `muted`; the microphone's tracks follow. Nothing is sent to the other side.
  void toggleMute();
  std::optional<QString> consumeFailure();

  // For the views.
  QString otherName() const;
  LinkQuality otherQuality() const;
  bool otherSpeaking() const;
  bool hasLocalVideo() const;

  // One relay call event; the payload is a map (the relay replaces anything else by an empty one).
  void _onEvent(const QString& name, const Json& payload);

  // ---- What the views read ----
  DedaroRarod* mirror = nullptr;
  CallPhase phase = CallPhase::idle;
  bool remoteRinging = false;
  std::optional<ZevovoDoze> peer;
  std::optional<CallKind> kind;
  bool muted = false;
  bool videoEnabled = true;
  bool remoteVideo = false;
  bool remoteVideoOn = true;
  bool remoteSharing = false;
  bool shareBusy = false;
  std::chrono::milliseconds elapsed{0};
  // Shown after the call ended; a reset keeps it.
  std::optional<QString> failure;
  std::optional<QString> callId;
  bool isCaller = false;
  // Shared so that a step awaiting the service keeps it alive past a reset.
  std::shared_ptr<CallService> service;
  std::optional<Json> incomingOffer;
  std::vector<Json> earlyCandidates;
  bool mediaConnected = false;
  bool severalCameras = false;
  bool switchingCamera = false;
  bool inConference = false;
  std::optional<QString> conferenceId;
  std::uint64_t generation = 0;
  std::optional<QString> notice;

  std::optional<StateScheduler::TimerId> clockTimer, ringTimer, connectWatchdog, aliveTimer, restartTimer,
      mediaLostTimer, noticeTimer;

  // ---- Injected by tests ----
  std::unique_ptr<StateScheduler> scheduler = makeEventLoopScheduler();
  std::function<Instant()> now = [] { return Instant::nowUtc(); };
  std::unique_ptr<CallTones> tones;
  // The engine of each new call's service; the app's own devices by default.
  std::function<std::shared_ptr<calls::CallEngine>()> engine;
  // The video source of each new call's service; the camera when unset.
  std::function<calls::VideoSourceSpec(const std::string&)> videoSource;
  std::function<GroupCallPhase()> groupCallPhase;

  static constexpr std::chrono::milliseconds kRingGiveUp{45000};
  static constexpr std::chrono::milliseconds kConnectWatchdog{20000};
  static constexpr std::chrono::milliseconds kHeartbeat{4000};
  static constexpr std::chrono::milliseconds kClockTick{1000};
  static constexpr std::chrono::milliseconds kMediaLost{60000};
  static constexpr std::chrono::milliseconds kFirstRestart{2000};
  static constexpr std::chrono::milliseconds kNextRestart{8000};
  // Remote candidates kept before the service exists; a flood beyond this is dropped.
  static constexpr std::size_t kEarlyCandidateLimit = 300;

 signals:
  void changed();

 private:
  std::shared_ptr<CallService> _newService(const QString& id);
  void _connect(std::optional<QString> connectedAt);
  // Ends the call locally. `failed`: a failure of this call caused it, so the failed tone plays.
  void _reset(bool keepTone = false, bool failed = false);
  void _notify() { emit changed(); }
  bool _running(const QString& id) const { return callId && *callId == id; }
  void _send(const QString& event, Json payload);
  void _fail();
  void _armRing();
  void _tickClock();
  void _sendMediaAlive();
  void _onIceState(const QString& id, const QString& state);
  void _mediaBack();
  void _restart(QString id);
  QCoro::Task<> _runRestart(QString id);
  QCoro::Task<> _renegotiate(QString id, Json sdp);
  QCoro::Task<> _applyAnswer(std::shared_ptr<CallService> held, Json answer);
  QCoro::Task<> _raiseWindow(QString id);
  QCoro::Task<> _askCameras(QString id);
  void _setOnTop(bool on);
  void _onIncoming(const Json& payload);
  ProbeLoop& _probeLoop();

  std::optional<Instant> _connectedAt;
  // The main connection's ICE state is connected or completed now.
  bool _iceUp = false;
  // The call whose answer is being made; a second acceptCall for it returns at once.
  std::optional<QString> _accepting;
  std::unique_ptr<ProbeLoop> _probes;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class GroupCallState : public QObject {
  Q_OBJECT
 public:
  static GroupCallState& instance();
  bool idle() const { return _phase == GroupCallPhase::idle; }
  GroupCallPhase phase() const { return _phase; }
  // Until group calls exist, only tests move it.
  void setPhaseForTests(GroupCallPhase phase) {
    _phase = phase;
    emit changed();
  }
 signals:
  void changed();

 private:
  GroupCallPhase _phase = GroupCallPhase::idle;
};

}  // namespace bw
