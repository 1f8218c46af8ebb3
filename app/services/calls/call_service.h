#pragma once
// The WebRTC side of one call: the main peer connection (relayed candidates only), the local
// microphone and camera stream, the local and remote renderers, and the remote candidates that
// arrive before the remote description. The call state makes one per call and releases it when
// the call ends; a conference reuses its local stream for the other connections.

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/calls/call_engine.h"
#include "app/services/calls/video_renderer.h"

namespace bw {

class ApiClient;

class CallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The peer-connection configuration of every call connection, from GET /calls/turn.
class TurnConfig {
 public:
  using Json = nlohmann::ordered_json;
  // The last reply ({urls, username, credential, expiresAt}), kept for the run until the pairing
  // is forgotten (the cache of app/services/api/turn_credentials.h).
  static std::optional<Json>& cache;
  // Seconds since the Unix epoch; tests replace it.
  static std::function<qint64()> now;

  // Fetches new credentials when none are cached or less than an hour is left; a failed fetch
  // reaches the caller.
  static QCoro::Task<calls::PeerConfig> iceConfig(ApiClient& api);
  // {"iceServers": [{"urls", "username", "credential"}], "iceTransportPolicy": "relay"}.
  static Json configJson(const Json& credentials);
  static calls::PeerConfig peerConfig(const Json& credentials);
};

class CallService : public QObject {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;

  // The process-wide engine, on the app's audio devices; made at first use.
  static std::shared_ptr<calls::CallEngine> defaultEngine();

  static constexpr std::size_t kPendingCandidateLimit = 300;

  explicit CallService(ApiClient& api, std::shared_ptr<calls::CallEngine> engine = defaultEngine(),
                       QObject* parent = nullptr);
  ~CallService() override;

  // Each gives {type, sdp}; failures (no microphone, refused capture, TURN fetch, refused
  // description) reach the caller.
  QCoro::Task<Json> createOffer(bool video);
  QCoro::Task<Json> createAnswer(Json offer, bool video);
  QCoro::Task<> openLocalOnly(bool video);
  QCoro::Task<> setRemoteDescription(Json description);
  // Waits in the list before the remote description (at most kPendingCandidateLimit); failures
  // are ignored.
  void addRemoteIceCandidate(const Json& candidate);
  QCoro::Task<std::optional<Json>> createRestartOffer();
  QCoro::Task<std::optional<Json>> answerRestartOffer(Json offer);

  QCoro::Task<bool> hasSeveralCameras();
  QCoro::Task<std::vector<calls::VideoInput>> _cameras();
  QCoro::Task<> switchCamera();
  void setVideoEnabled(bool enabled);
  void setMuted(bool muted);
  bool hasLocalVideo() const;
  std::vector<calls::PeerPtr> allPeers() const;
  void closePeer();
  void dispose();

  // Engine's thread.
  static void ensureVideoSlot(const calls::PeerPtr& connection, const calls::StreamPtr& stream);

  const calls::PeerPtr& pc() const { return _pc; }
  const calls::StreamPtr& localStream() const { return _localStream; }
  VideoRenderer& localRenderer() { return _localRenderer; }
  VideoRenderer& remoteRenderer() { return _remoteRenderer; }
  bool remoteSet() const { return _remoteSet; }
  int cameraIndex() const { return _cameraIndex; }
  size_t pendingCandidateCount() const { return _pendingCandidates.size(); }
  const std::shared_ptr<calls::CallEngine>& engine() const { return _engine; }

  // Video capture: a camera by default; tests and the screen share give another source.
  std::function<calls::VideoSourceSpec(const std::string& deviceId)> videoSource;

  std::function<void(const Json& candidate)> onLocalCandidate;
  std::function<void(const QString& kind, const QString& state)> onState;
  std::function<void()> onRemoteStream;
  std::function<std::vector<calls::PeerPtr>()> extraPeers;

 private:
  QCoro::Task<> _init();
  QCoro::Task<> _openLocalMedia(bool video);
  QCoro::Task<> _captureLocal(bool video);
  QCoro::Task<> _videoSlot();
  QCoro::Task<> _setLocal(calls::SessionDescription description);
  QCoro::Task<Json> _answerAndSetLocal();

  ApiClient& _api;
  // Hands the connection's callbacks to the event loop; closed first when the service goes.
  std::shared_ptr<class EnginePost> _post;
  std::shared_ptr<calls::CallEngine> _engine;
  calls::PeerPtr _pc;
  calls::StreamPtr _localStream;
  VideoRenderer _localRenderer;
  VideoRenderer _remoteRenderer;
  std::vector<calls::IceCandidate> _pendingCandidates;
  bool _remoteSet = false;
  int _cameraIndex = 0;
  int _trackCounter = 0;
};

// Asks the connection to restart ICE and creates an offer with IceRestart; not yet set as the
// local description.
QCoro::Task<calls::SessionDescription> createIceRestartOffer(calls::PeerPtr connection);
// At most 1,000,000 bit/s on every video sender of the connection; failures are ignored.
// Engine's thread.
void capMeshVideo(const calls::PeerPtr& connection);

}  // namespace bw
