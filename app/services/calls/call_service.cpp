/*
 * Drives the WebRTC session of a call as coroutines. Engine work runs through onEngine or callback
 * adapters, and the service's own state changes after an await or in callbacks posted back to the
 * event loop. An offer goes through _init (credentials, new connection), local capture, the video
 * slot and the local description; an answer applies the remote description between capture and
 * slot. Remote candidates wait in a list until that description is accepted. Since closePeer or
 * dispose may run during an await, methods hold their own shared pointers and several look at _pc
 * again afterwards.
 */
#include "app/services/calls/call_service.h"

#include <QDateTime>

#include "app/services/api/api_client.h"
#include "app/services/api/turn_credentials.h"
#include "app/services/calls/engine_await.h"
#include "app/services/calls/mic_device.h"
#include "app/services/calls/qt_audio_io.h"

// Taken weakly: a program links the engine when it makes calls (tests and benchmarks that
// call, the Linux host that loads the app library), and a program without one fails only when a
// call starts. Debian's libwebrtc is not position independent, so the shared app library cannot
// carry it.
namespace bw::calls {
__attribute__((weak)) std::shared_ptr<CallEngine> makeWebrtcCallEngine(EngineOptions options);
}  // namespace bw::calls

namespace bw {
namespace {

using Json = nlohmann::ordered_json;
using calls::SessionDescription;

struct Created {
  std::optional<SessionDescription> description;
  std::string error;
};

// Awaits an engine call that reports through a callback. A result without a description becomes a
// CallError, with a general text when the engine gave none.
QCoro::Task<SessionDescription> created(std::function<void(std::function<void(Created)>)> start) {
  auto task = awaitEngine<Created>(std::move(start));
  Created result = co_await std::move(task);
  if (!result.description) throw CallError(result.error.empty() ? "the description was not made" : result.error);
  co_return std::move(*result.description);
}

// Three outcomes: no value at all is a failure, an empty string is success, and other text is the
// reason for a refusal.
QCoro::Task<> applied(std::function<void(std::function<void(std::optional<std::string>)>)> start) {
  auto task = awaitEngine<std::optional<std::string>>(std::move(start));
  const std::optional<std::string> error = co_await std::move(task);
  if (!error) throw CallError("the description was not applied");
  if (!error->empty()) throw CallError(*error);
}

Json toJson(const SessionDescription& d) { return Json{{"type", d.type}, {"sdp", d.sdp}}; }

// Both fields are checked before they are read, because operator[] on a const Json must not be
// given a missing key; a malformed description ends as a CallError instead.
SessionDescription fromJson(const Json& d) {
  if (!d.is_object() || !d.contains("sdp") || !d["sdp"].is_string() || !d.contains("type") || !d["type"].is_string())
    throw CallError("a description needs type and sdp");
  return {d["type"].get<std::string>(), d["sdp"].get<std::string>()};
}

std::vector<calls::TrackPtr> tracksOf(const calls::StreamPtr& stream, const char* kind) {
  std::vector<calls::TrackPtr> out;
  if (!stream) return out;
  for (const calls::TrackPtr& t : stream->tracks())
    if (t->kind() == kind) out.push_back(t);
  return out;
}

calls::VideoSourceSpec cameraSpec(const std::string& deviceId) {
  calls::VideoSourceSpec spec;
  spec.kind = calls::VideoSourceSpec::Kind::camera;
  spec.deviceId = deviceId;
  spec.width = 960;
  spec.height = 540;
  spec.fps = 30;
  return spec;
}

}  // namespace

std::optional<Json>& TurnConfig::cache = turnCredentialsCache();
std::function<qint64()> TurnConfig::now = [] { return QDateTime::currentSecsSinceEpoch(); };

Json TurnConfig::configJson(const Json& c) {
  Json server = Json::object();
  server["urls"] = c.contains("urls") ? c["urls"] : Json::array();
  server["username"] = c.contains("username") ? c["username"] : Json("");
  server["credential"] = c.contains("credential") ? c["credential"] : Json("");
  return Json{{"iceServers", Json::array({server})}, {"iceTransportPolicy", "relay"}};
}

calls::PeerConfig TurnConfig::peerConfig(const Json& credentials) {
  const Json json = configJson(credentials);
  calls::PeerConfig config;
  config.relayOnly = json["iceTransportPolicy"] == "relay";
  for (const Json& s : json["iceServers"]) {
    calls::IceServer server;
    // The reply may hold one URL as a string or several as an array; array entries that are not
    // strings are passed over.
    if (s["urls"].is_array())
      for (const Json& u : s["urls"])
        if (u.is_string()) server.urls.push_back(u.get<std::string>());
    if (s["urls"].is_string()) server.urls.push_back(s["urls"].get<std::string>());
    if (s["username"].is_string()) server.username = s["username"].get<std::string>();
    if (s["credential"].is_string()) server.credential = s["credential"].get<std::string>();
    config.iceServers.push_back(std::move(server));
  }
  return config;
}

QCoro::Task<calls::PeerConfig> TurnConfig::iceConfig(ApiClient& api) {
  const qint64 nowSeconds = now();
  qint64 expiresAt = 0;
  // Without a numeric expiresAt the value stays 0 and a fetch follows. With expiresAt 10000, a
  // call at 6400 has 3600 seconds left and uses the cache; at 6401 it has 3599 and fetches.
  if (cache && cache->contains("expiresAt") && (*cache)["expiresAt"].is_number()) expiresAt = (*cache)["expiresAt"].get<qint64>();
  if (!cache || expiresAt - nowSeconds < 3600) {
    auto task = api.fetchTurnCredentials();
    Json fresh = co_await std::move(task);
    // Replaced only after the fetch succeeded, so a failure leaves the old reply in place.
    cache = std::move(fresh);
  }
  co_return peerConfig(*cache);
}

std::shared_ptr<calls::CallEngine> CallService::defaultEngine() {
  // Weak, so calls in progress share one engine, and it goes when the last holder lets go; the
  // next call then makes another.
  static std::weak_ptr<calls::CallEngine> shared;
  if (auto engine = shared.lock()) return engine;
  // A weak function that was not linked has a null address, and calling it would crash.
  if (!&calls::makeWebrtcCallEngine) throw CallError("this program has no call engine");
  calls::EngineOptions options;
  options.audio = QtAudioIo::instance();
  auto engine = calls::makeWebrtcCallEngine(std::move(options));
  shared = engine;
  return engine;
}

CallService::CallService(ApiClient& api, std::shared_ptr<calls::CallEngine> engine, QObject* parent)
    : QObject(parent), _api(api), _post(std::make_shared<EnginePost>(this)), _engine(std::move(engine)) {
  videoSource = cameraSpec;
}

CallService::~CallService() {
  // The connection's observers capture this as a raw pointer, so the post closes before the
  // members they use are torn down.
  _post->close();
  dispose();
}

QCoro::Task<> CallService::_init() {
  _localRenderer.initialize();
  _remoteRenderer.initialize();
  auto configTask = TurnConfig::iceConfig(_api);
  const calls::PeerConfig config = co_await std::move(configTask);
  // closePeer also drops waiting candidates, which belong to the old connection. On a first start
  // there is no connection, so candidates that came early stay in the list.
  if (_pc) closePeer();
  std::shared_ptr<EnginePost> post = _post;
  calls::PeerConnection::Observer observer;
  // The observers only copy their arguments and post; the service's members and handlers are
  // touched in the posted part. Each lambda owns a share of the post, so the post outlives the
  // service if the engine still calls.
  observer.onLocalCandidate = [post, this](const calls::IceCandidate& c) {
    (*post)([this, c] {
      if (!onLocalCandidate) return;
      Json candidate = {{"candidate", c.candidate}};
      candidate["sdpMid"] = c.sdpMid ? Json(*c.sdpMid) : Json(nullptr);
      candidate["sdpMLineIndex"] = c.sdpMLineIndex ? Json(*c.sdpMLineIndex) : Json(nullptr);
      onLocalCandidate(candidate);
    });
  };
  observer.onIceState = [post, this](const std::string& state) {
    (*post)([this, state] {
      if (onState) onState(QStringLiteral("ice"), QString::fromStdString(state));
    });
  };
  observer.onTrack = [post, this](calls::TrackPtr, std::vector<calls::StreamPtr> streams) {
    if (streams.empty()) return;
    (*post)([this, stream = streams.front()] {
      _remoteRenderer.setStream(stream);
      if (onRemoteStream) onRemoteStream();
    });
  };
  calls::CallEngine* engine = _engine.get();
  auto made = onEngine(*_engine, [engine, config, observer] { return engine->createPeerConnection(config, observer); });
  calls::PeerPtr pc = co_await std::move(made);
  _pc = std::move(pc);
  // New candidates now queue until the new connection has its own remote description.
  _remoteSet = false;
}

QCoro::Task<> CallService::_captureLocal(bool video) {
  // The microphone the call uses; the capture layer's default when none matches.
  auto deviceTask = MicDevice::callDeviceId();
  const std::optional<QString> mic = co_await std::move(deviceTask);
  if (auto io = QtAudioIo::instance()) io->setInputDevice(mic);
  if (_localStream)
    for (const calls::TrackPtr& t : _localStream->tracks()) t->stop();
  // One counter serves both kinds and is never reset: a first video call makes audio1 and video2,
  // and a camera switch then makes video3.
  const std::string audioName = "audio" + std::to_string(++_trackCounter);
  const std::string videoName = video ? "video" + std::to_string(++_trackCounter) : std::string();
  const calls::VideoSourceSpec spec = video ? videoSource("") : calls::VideoSourceSpec();
  calls::CallEngine* engine = _engine.get();
  auto made = onEngine(*_engine, [engine, audioName, videoName, spec, video] {
    calls::StreamPtr stream = engine->createStream("local");
    try {
      stream->addTrack(engine->createAudioTrack(audioName));
    } catch (const std::exception& e) {
      throw CallError(e.what());
    }
    if (video) {
      // A computer without a camera still joins a video call: it receives video and can later
      // send a shared screen through the video slot.
      try {
        stream->addTrack(engine->createVideoTrack(videoName, spec));
      } catch (const std::exception&) {
      }
    }
    return stream;
  });
  calls::StreamPtr stream = co_await std::move(made);
  _localStream = stream;
  _localRenderer.setStream(_localStream);
}

QCoro::Task<> CallService::_openLocalMedia(bool video) {
  auto capture = _captureLocal(video);
  co_await std::move(capture);
  calls::PeerPtr pc = _pc;
  calls::StreamPtr stream = _localStream;
  if (!pc) throw CallError("no connection");
  auto added = onEngine(*_engine, [pc, stream, video] {
    for (const calls::TrackPtr& track : stream->tracks()) {
      const std::string error = pc->addTrack(track, {stream->id()});
      if (!error.empty()) throw CallError(error);
    }
    // Comes after the tracks are added, because the cap is set on senders that already carry
    // video.
    if (video) capMeshVideo(pc);
    return true;
  });
  co_await std::move(added);
}

QCoro::Task<> CallService::_videoSlot() {
  calls::PeerPtr pc = _pc;
  calls::StreamPtr stream = _localStream;
  auto slot = onEngine(*_engine, [pc, stream] {
    ensureVideoSlot(pc, stream);
    return true;
  });
  co_await std::move(slot);
}

QCoro::Task<> CallService::_setLocal(SessionDescription description) {
  // The local copy keeps the connection object alive if closePeer runs during the wait.
  calls::PeerPtr pc = _pc;
  if (!pc) throw CallError("no connection");
  auto task = applied([pc, description](auto done) {
    pc->setLocalDescription(description, [done](std::string error) { done(std::move(error)); });
  });
  co_await std::move(task);
}

QCoro::Task<Json> CallService::_answerAndSetLocal() {
  calls::PeerPtr pc = _pc;
  if (!pc) throw CallError("no connection");
  auto answerTask = created([pc](auto done) {
    pc->createAnswer([done](std::optional<SessionDescription> d, std::string e) { done({std::move(d), std::move(e)}); });
  });
  SessionDescription answer = co_await std::move(answerTask);
  // The answer is handed out only after the connection accepted it as its local description, so
  // the caller never gets one that was refused here.
  auto set = _setLocal(answer);
  co_await std::move(set);
  co_return toJson(answer);
}

QCoro::Task<Json> CallService::createOffer(bool video) {
  auto init = _init();
  co_await std::move(init);
  auto media = _openLocalMedia(video);
  co_await std::move(media);
  // The slot has to exist before the offer is created, because the offer describes the
  // transceivers present at that moment. Without a camera it is what puts a video section into the
  // offer.
  if (video) {
    auto slot = _videoSlot();
    co_await std::move(slot);
  }
  calls::PeerPtr pc = _pc;
  auto offerTask = created([pc](auto done) {
    pc->createOffer(false, [done](std::optional<SessionDescription> d, std::string e) { done({std::move(d), std::move(e)}); });
  });
  SessionDescription offer = co_await std::move(offerTask);
  auto set = _setLocal(offer);
  co_await std::move(set);
  co_return toJson(offer);
}

QCoro::Task<Json> CallService::createAnswer(Json offer, bool video) {
  auto init = _init();
  co_await std::move(init);
  auto media = _openLocalMedia(video);
  co_await std::move(media);
  // Applied after the local tracks are added, so they can pair with the offered sections, and
  // before the slot, so that ensureVideoSlot finds the video transceiver the offer brought instead
  // of adding a second one.
  auto remote = setRemoteDescription(offer);
  co_await std::move(remote);
  if (video) {
    auto slot = _videoSlot();
    co_await std::move(slot);
  }
  auto answer = _answerAndSetLocal();
  Json out = co_await std::move(answer);
  co_return out;
}

QCoro::Task<> CallService::openLocalOnly(bool video) {
  _localRenderer.initialize();
  _remoteRenderer.initialize();
  auto capture = _captureLocal(video);
  co_await std::move(capture);
}

QCoro::Task<> CallService::setRemoteDescription(Json description) {
  calls::PeerPtr pc = _pc;
  if (!pc) throw CallError("no connection");
  const SessionDescription d = fromJson(description);
  auto task = applied([pc, d](auto done) {
    pc->setRemoteDescription(d, [done](std::string error) { done(std::move(error)); });
  });
  co_await std::move(task);
  // A refused description throws above and leaves the list and the flag as they were. There is no
  // await from here to the loop, so a new candidate cannot overtake the waiting ones.
  _remoteSet = true;
  std::vector<calls::IceCandidate> waiting = std::move(_pendingCandidates);
  _pendingCandidates.clear();
  if (_pc != pc) co_return;
  for (const calls::IceCandidate& c : waiting) pc->addIceCandidate(c);
}

void CallService::addRemoteIceCandidate(const Json& candidate) {
  if (!candidate.is_object() || !candidate.contains("candidate") || !candidate["candidate"].is_string()) return;
  calls::IceCandidate c;
  c.candidate = candidate["candidate"].get<std::string>();
  if (candidate.contains("sdpMid") && candidate["sdpMid"].is_string()) c.sdpMid = candidate["sdpMid"].get<std::string>();
  if (candidate.contains("sdpMLineIndex") && candidate["sdpMLineIndex"].is_number_integer())
    c.sdpMLineIndex = candidate["sdpMLineIndex"].get<int>();
  // A connection cannot take candidates before its remote description. The first 300 are kept in
  // order and the 301st is dropped.
  if (!_pc || !_remoteSet) {
    // A peer flooding candidates before its description gets no more room than a real one needs.
    if (_pendingCandidates.size() < kPendingCandidateLimit) _pendingCandidates.push_back(std::move(c));
    return;
  }
  _pc->addIceCandidate(c);
}

QCoro::Task<std::optional<Json>> CallService::createRestartOffer() {
  if (!_pc) co_return std::nullopt;
  auto offerTask = createIceRestartOffer(_pc);
  SessionDescription offer = co_await std::move(offerTask);
  auto set = _setLocal(offer);
  co_await std::move(set);
  co_return toJson(offer);
}

QCoro::Task<std::optional<Json>> CallService::answerRestartOffer(Json offer) {
  if (!_pc) co_return std::nullopt;
  auto remote = setRemoteDescription(offer);
  co_await std::move(remote);
  // The call may end while the description is applied; that gives none here, where
  // _answerAndSetLocal would throw.
  if (!_pc) co_return std::nullopt;
  auto answer = _answerAndSetLocal();
  Json out = co_await std::move(answer);
  co_return std::optional<Json>(std::move(out));
}

QCoro::Task<std::vector<calls::VideoInput>> CallService::_cameras() {
  calls::CallEngine* engine = _engine.get();
  auto task = onEngine(*_engine, [engine] { return engine->videoInputs(); });
  std::vector<calls::VideoInput> cameras = co_await std::move(task);
  co_return cameras;
}

QCoro::Task<bool> CallService::hasSeveralCameras() {
  try {
    auto task = _cameras();
    const std::vector<calls::VideoInput> cameras = co_await std::move(task);
    co_return cameras.size() > 1;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> CallService::switchCamera() {
  std::vector<calls::PeerPtr> connections = allPeers();
  if (connections.empty() || !_localStream) co_return;
  auto camerasTask = _cameras();
  const std::vector<calls::VideoInput> cameras = co_await std::move(camerasTask);
  // The stream may be gone after the await. Fewer than two cameras leave nothing to switch to, and
  // the return also keeps zero out of the modulo below.
  if (cameras.size() < 2 || !_localStream) co_return;
  // Wraps round: with three cameras, index 2 gives (2 + 1) % 3 = 0.
  _cameraIndex = (_cameraIndex + 1) % static_cast<int>(cameras.size());
  const std::string name = "video" + std::to_string(++_trackCounter);
  const calls::VideoSourceSpec spec = videoSource(cameras[_cameraIndex].deviceId);
  calls::StreamPtr stream = _localStream;
  calls::CallEngine* engine = _engine.get();
  auto switched = onEngine(*_engine, [engine, connections, stream, name, spec] {
    calls::TrackPtr fresh;
    try {
      // The new camera opens before the old track is touched, so a failure leaves the running
      // video as it was.
      fresh = engine->createVideoTrack(name, spec);
    } catch (const std::exception& e) {
      throw CallError(e.what());
    }
    const std::vector<calls::TrackPtr> current = tracksOf(stream, "video");
    // Carries the on or off state over, so a video that was turned off stays off after the switch.
    fresh->setEnabled(current.empty() || current.front()->enabled());
    // The one new track goes to the main connection and the extra ones. Replacing a sender's track
    // keeps its negotiated section, so no new offer is made; senders without a track are skipped.
    for (const calls::PeerPtr& connection : connections)
      for (const calls::SenderPtr& sender : connection->senders())
        if (calls::TrackPtr track = sender->track(); track && track->kind() == "video") sender->setTrack(fresh);
    if (!current.empty()) {
      stream->removeTrack(current.front());
      current.front()->stop();
    }
    stream->addTrack(fresh);
    return true;
  });
  co_await std::move(switched);
  if (_localStream == stream) _localRenderer.setStream(_localStream);
}

// Flips the tracks' enabled flag; tracks and connection stay, so no new offer is needed, and
// without a video track this does nothing.
void CallService::setVideoEnabled(bool enabled) {
  for (const calls::TrackPtr& t : tracksOf(_localStream, "video")) t->setEnabled(enabled);
}

void CallService::setMuted(bool muted) {
  for (const calls::TrackPtr& t : tracksOf(_localStream, "audio")) t->setEnabled(!muted);
}

bool CallService::hasLocalVideo() const { return !tracksOf(_localStream, "video").empty(); }

std::vector<calls::PeerPtr> CallService::allPeers() const {
  std::vector<calls::PeerPtr> out;
  if (_pc) out.push_back(_pc);
  if (extraPeers)
    for (const calls::PeerPtr& p : extraPeers()) out.push_back(p);
  return out;
}

// Empties _pc before close(), so code that runs during the close sees no current connection. The
// local stream is kept; _remoteSet may stay true, but addRemoteIceCandidate tests _pc first and
// _init resets the flag.
void CallService::closePeer() {
  calls::PeerPtr old = std::move(_pc);
  _pc.reset();
  _pendingCandidates.clear();
  _remoteRenderer.setStream(nullptr);
  if (old) old->close();
}

void CallService::dispose() {
  if (_localStream)
    for (const calls::TrackPtr& t : _localStream->tracks()) t->stop();
  _localStream.reset();
  calls::PeerPtr old = std::move(_pc);
  _pc.reset();
  if (old) old->close();
  _pendingCandidates.clear();
  _localRenderer.dispose();
  _remoteRenderer.dispose();
}

// Gives a participant without a camera a video section to receive through and to send on later. On
// the answering side it opens the offered transceiver to both directions if its sender has no
// track; where no video transceiver exists it adds one.
void CallService::ensureVideoSlot(const calls::PeerPtr& connection, const calls::StreamPtr& stream) {
  if (!connection || !stream || !tracksOf(stream, "video").empty()) return;
  for (const calls::TransceiverPtr& t : connection->transceivers()) {
    if (t->receiverKind() != "video") continue;
    calls::SenderPtr sender = t->sender();
    if (!sender->track()) {
      t->setDirection(calls::Direction::sendRecv);
      sender->setStreams({stream->id()});
    }
    return;
  }
  connection->addTransceiver("video", calls::Direction::sendRecv, {stream->id()});
}

QCoro::Task<SessionDescription> createIceRestartOffer(calls::PeerPtr connection) {
  connection->restartIce();
  auto task = created([connection](auto done) {
    connection->createOffer(true, [done](std::optional<SessionDescription> d, std::string e) { done({std::move(d), std::move(e)}); });
  });
  SessionDescription offer = co_await std::move(task);
  co_return offer;
}

void capMeshVideo(const calls::PeerPtr& connection) {
  if (!connection) return;
  for (const calls::SenderPtr& sender : connection->senders()) {
    calls::TrackPtr track = sender->track();
    if (!track || track->kind() != "video") continue;
    std::vector<calls::RtpEncoding> encodings = sender->encodings();
    // With no encodings listed there is nothing to limit, so one active layer at full size (scale
    // 1.0) is made to carry the cap.
    if (encodings.empty()) {
      calls::RtpEncoding one;
      one.active = true;
      one.maxBitrateBps = 1000000;
      one.numTemporalLayers = 1;
      one.scaleResolutionDownBy = 1.0;
      one.priority = calls::RtpEncoding::Priority::low;
      encodings.push_back(one);
    } else {
      for (calls::RtpEncoding& e : encodings) e.maxBitrateBps = 1000000;
    }
    sender->setEncodings(encodings);  // a refused limit leaves the sender as it was
  }
}

}  // namespace bw
