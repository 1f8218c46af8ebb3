/*
 * Drives a libwebrtc peer connection, from offers, answers and candidates to senders, transceivers
 * and statistics. Work that ends in a callback is passed to _home->run with the peer held alive,
 * and a small observer object turns libwebrtc's answer into that callback. Calls that return a
 * value go straight to the native object after noteBlocking. Events come back through
 * PeerObserver, which must exist before the connection and outlast it. Candidates in remote
 * descriptions, those added singly and those reported by the observer pass through
 * isRelayCandidate, and the ones that are not relayed are left out.
 */
#include "app/services/calls/webrtc/webrtc_peer.h"

#include <sstream>
#include <stdexcept>

#include "api/jsep.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"

#include "app/services/calls/webrtc/webrtc_media.h"

namespace bw::calls::rtc_impl {

// Looks at the word after the first "typ": "... typ relay raddr ..." gives true, "... typ host"
// gives false, and text with no "typ", or with nothing after it, gives false.
bool isRelayCandidate(const std::string& candidate) {
  std::istringstream words(candidate);
  std::string word, previous;
  while (words >> word) {
    if (previous == "typ") return word == "relay";
    previous = word;
  }
  return false;
}

// Copies the description line by line without its non-relay candidates. The other lines are kept
// in order, and an empty input gives an empty output.
std::string relayOnlySdp(const std::string& sdp) {
  std::string out;
  std::istringstream lines(sdp);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("a=candidate:", 0) == 0 && !isRelayCandidate(line)) continue;
    out += line;
    // getline removes the '\n' but leaves a '\r', so "a=mid:0\r" needs only '\n' back while a bare
    // "a=mid:0" gets both. The last line gains an ending even if it had none, as SDP lines end in
    // CRLF.
    if (!line.empty() && line.back() == '\r') out += '\n';
    else out += "\r\n";
  }
  return out;
}

namespace {

const char* iceStateName(webrtc::PeerConnectionInterface::IceConnectionState state) {
  using S = webrtc::PeerConnectionInterface::IceConnectionState;
  switch (state) {
    case S::kIceConnectionNew: return "new";
    case S::kIceConnectionChecking: return "checking";
    case S::kIceConnectionConnected: return "connected";
    case S::kIceConnectionCompleted: return "completed";
    case S::kIceConnectionFailed: return "failed";
    case S::kIceConnectionDisconnected: return "disconnected";
    case S::kIceConnectionClosed: return "closed";
    default: return "new";
  }
}

webrtc::RtpTransceiverDirection toNative(Direction d) {
  using D = webrtc::RtpTransceiverDirection;
  switch (d) {
    case Direction::sendRecv: return D::kSendRecv;
    case Direction::sendOnly: return D::kSendOnly;
    case Direction::recvOnly: return D::kRecvOnly;
    case Direction::inactive: return D::kInactive;
    case Direction::stopped: return D::kStopped;
  }
  // Reached only by a value outside the enumerators; the reverse mapping falls back to inactive
  // instead.
  return D::kSendRecv;
}

Direction fromNative(webrtc::RtpTransceiverDirection d) {
  using D = webrtc::RtpTransceiverDirection;
  switch (d) {
    case D::kSendRecv: return Direction::sendRecv;
    case D::kSendOnly: return Direction::sendOnly;
    case D::kRecvOnly: return Direction::recvOnly;
    case D::kInactive: return Direction::inactive;
    case D::kStopped: return Direction::stopped;
  }
  return Direction::inactive;
}

// Whatever is neither video nor audio is reported as "data".
std::string kindOf(cricket::MediaType type) { return type == cricket::MEDIA_TYPE_VIDEO ? "video" : type == cricket::MEDIA_TYPE_AUDIO ? "audio" : "data"; }

webrtc::Priority toNative(RtpEncoding::Priority p) {
  switch (p) {
    case RtpEncoding::Priority::veryLow: return webrtc::Priority::kVeryLow;
    case RtpEncoding::Priority::low: return webrtc::Priority::kLow;
    case RtpEncoding::Priority::medium: return webrtc::Priority::kMedium;
    case RtpEncoding::Priority::high: return webrtc::Priority::kHigh;
  }
  return webrtc::Priority::kLow;
}

RtpEncoding::Priority fromNative(webrtc::Priority p) {
  switch (p) {
    case webrtc::Priority::kVeryLow: return RtpEncoding::Priority::veryLow;
    case webrtc::Priority::kLow: return RtpEncoding::Priority::low;
    case webrtc::Priority::kMedium: return RtpEncoding::Priority::medium;
    case webrtc::Priority::kHigh: return RtpEncoding::Priority::high;
  }
  return RtpEncoding::Priority::low;
}

// A thin handle on a native sender. PeerImpl::senders() and TransceiverImpl::sender() make a new
// one at each call, so two handles to the same sender are different objects; compare their tracks,
// not their addresses.
class SenderImpl : public RtpSender {
 public:
  SenderImpl(HomePtr home, rtc::scoped_refptr<webrtc::RtpSenderInterface> sender)
      : _home(std::move(home)), _sender(std::move(sender)) {}
  ~SenderImpl() override { releaseAt(_home, std::move(_sender)); }
  TrackPtr track() const override {
    _home->noteBlocking("RtpSender::track");
    // For a track that still has a living wrapper this gives back that same object, because
    // wrapTrack() looks it up by native pointer.
    return wrapTrack(_home, _sender->track());
  }
  std::string mediaKind() const override {
    _home->noteBlocking("RtpSender::mediaKind");
    return kindOf(_sender->media_type());
  }
  bool setTrack(const TrackPtr& track) override {
    _home->noteBlocking("RtpSender::setTrack");
    // A null track, or one that is not ours, becomes a null pointer here, which makes the sender
    // stop sending without removing it.
    return _sender->SetTrack(nativeTrack(track).get());
  }
  void setStreams(const std::vector<std::string>& ids) override {
    _home->noteBlocking("RtpSender::setStreams");
    _sender->SetStreams(ids);
  }
  std::vector<RtpEncoding> encodings() const override {
    _home->noteBlocking("RtpSender::encodings");
    std::vector<RtpEncoding> out;
    for (const auto& e : _sender->GetParameters().encodings) {
      RtpEncoding r;
      r.active = e.active;
      // A limit that libwebrtc leaves unset is not copied, so the field keeps RtpEncoding's own
      // default.
      if (e.max_bitrate_bps) r.maxBitrateBps = *e.max_bitrate_bps;
      if (e.num_temporal_layers) r.numTemporalLayers = *e.num_temporal_layers;
      if (e.scale_resolution_down_by) r.scaleResolutionDownBy = *e.scale_resolution_down_by;
      r.priority = fromNative(e.network_priority);
      out.push_back(r);
    }
    return out;
  }
  std::string setEncodings(const std::vector<RtpEncoding>& encodings) override {
    _home->noteBlocking("RtpSender::setEncodings");
    // SetParameters accepts only parameters that came from a recent GetParameters, since they
    // carry a transaction id. So the current set is fetched and edited, not built from nothing.
    webrtc::RtpParameters parameters = _sender->GetParameters();
    std::vector<webrtc::RtpEncodingParameters> old = parameters.encodings;
    parameters.encodings.clear();
    for (size_t i = 0; i < encodings.size(); ++i) {
      // Encodings are matched by position, and the old one is the base so that fields RtpEncoding
      // does not carry, such as the rid, survive. With two old and three new, the first two are
      // updated and the third starts from defaults; with fewer new ones, the surplus old ones are
      // dropped.
      webrtc::RtpEncodingParameters e = i < old.size() ? old[i] : webrtc::RtpEncodingParameters();
      const RtpEncoding& r = encodings[i];
      e.active = r.active;
      // An unset limit clears the native one; it does not mean "leave as it was". The same goes
      // for the next two fields.
      e.max_bitrate_bps = r.maxBitrateBps ? absl::optional<int>(*r.maxBitrateBps) : absl::nullopt;
      e.num_temporal_layers = r.numTemporalLayers ? absl::optional<int>(*r.numTemporalLayers) : absl::nullopt;
      e.scale_resolution_down_by = r.scaleResolutionDownBy ? absl::optional<double>(*r.scaleResolutionDownBy) : absl::nullopt;
      e.network_priority = toNative(r.priority);
      parameters.encodings.push_back(e);
    }
    webrtc::RTCError error = _sender->SetParameters(parameters);
    // Empty text means success, here and in the other methods that return an error as a string.
    return error.ok() ? std::string() : std::string(error.message());
  }
  std::string setKeepResolution(bool keep) override {
    _home->noteBlocking("RtpSender::setKeepResolution");
    webrtc::RtpParameters parameters = _sender->GetParameters();
    // Under bandwidth or CPU pressure, true gives up frame rate to keep the picture size, while
    // false lets both drop.
    parameters.degradation_preference =
        keep ? webrtc::DegradationPreference::MAINTAIN_RESOLUTION : webrtc::DegradationPreference::BALANCED;
    webrtc::RTCError error = _sender->SetParameters(parameters);
    return error.ok() ? std::string() : std::string(error.message());
  }

 private:
  HomePtr _home;
  rtc::scoped_refptr<webrtc::RtpSenderInterface> _sender;
};

class TransceiverImpl : public Transceiver {
 public:
  TransceiverImpl(HomePtr home, rtc::scoped_refptr<webrtc::RtpTransceiverInterface> t)
      : _home(std::move(home)), _t(std::move(t)) {}
  ~TransceiverImpl() override { releaseAt(_home, std::move(_t)); }
  std::string receiverKind() const override {
    _home->noteBlocking("Transceiver::receiverKind");
    return kindOf(_t->receiver()->media_type());
  }
  SenderPtr sender() const override {
    _home->noteBlocking("Transceiver::sender");
    return std::make_shared<SenderImpl>(_home, _t->sender());
  }
  bool setDirection(Direction d) override {
    _home->noteBlocking("Transceiver::setDirection");
    return _t->SetDirectionWithError(toNative(d)).ok();
  }
  Direction direction() const override {
    _home->noteBlocking("Transceiver::direction");
    return fromNative(_t->direction());
  }

 private:
  HomePtr _home;
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> _t;
};

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit CreateObserver(std::function<void(std::optional<SessionDescription>, std::string)> done) : _done(std::move(done)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    // libwebrtc hands over ownership of the description, so it is wrapped at once and freed on
    // leaving, even if the callback throws.
    std::unique_ptr<webrtc::SessionDescriptionInterface> owned(desc);
    SessionDescription out;
    out.type = webrtc::SdpTypeToString(desc->GetType());
    desc->ToString(&out.sdp);
    _done(std::move(out), {});
  }
  // A failure arrives as an empty optional with the reason in the second argument; success has a
  // description and empty text.
  void OnFailure(webrtc::RTCError error) override { _done(std::nullopt, error.message()); }

 private:
  std::function<void(std::optional<SessionDescription>, std::string)> _done;
};

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit SetLocalObserver(Done done) : _done(std::move(done)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { _done(errorText(error)); }
  static std::string errorText(const webrtc::RTCError& error) { return error.ok() ? std::string() : std::string(error.message()); }

 private:
  Done _done;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit SetRemoteObserver(Done done) : _done(std::move(done)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { _done(SetLocalObserver::errorText(error)); }

 private:
  Done _done;
};

class StatsCallback : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsCallback(std::function<void(std::optional<std::string>)> done) : _done(std::move(done)) {}
  // The callback gets the whole report as JSON text, or nothing when there is no report.
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    if (!report) return _done(std::nullopt);
    _done(report->ToJson());
  }

 private:
  std::function<void(std::optional<std::string>)> _done;
};

// Returns null and fills *error when the type is not one libwebrtc knows or the SDP cannot be
// parsed. On success *error is left untouched.
std::unique_ptr<webrtc::SessionDescriptionInterface> parseDescription(const SessionDescription& d, std::string* error) {
  absl::optional<webrtc::SdpType> type = webrtc::SdpTypeFromString(d.type);
  if (!type) {
    *error = "unknown description type";
    return nullptr;
  }
  webrtc::SdpParseError parseError;
  auto out = webrtc::CreateSessionDescription(*type, d.sdp, &parseError);
  if (!out) *error = "unreadable description: " + parseError.description;
  return out;
}

}  // namespace

class PeerObserver : public webrtc::PeerConnectionObserver {
 public:
  PeerObserver(HomePtr home, PeerConnection::Observer o) : _home(std::move(home)), _o(std::move(o)) {}
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    std::string text;
    // A candidate that cannot be written as text, or is empty, has nothing to signal and is
    // skipped.
    if (!candidate || !candidate->ToString(&text) || text.empty()) return;
    // Only relayed candidates are ever signalled.
    if (!isRelayCandidate(text) || !_o.onLocalCandidate) return;
    _o.onLocalCandidate({text, candidate->sdp_mid(), candidate->sdp_mline_index()});
  }
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override {
    {
      // The state is stored for iceState(), which other threads may call. The lock ends before the
      // callback runs, so a callback that asks for the state does not deadlock on this
      // non-recursive mutex.
      std::lock_guard guard(_lock);
      _iceState = iceStateName(state);
    }
    if (_o.onIceState) _o.onIceState(iceStateName(state));
  }
  std::string iceState() const {
    std::lock_guard guard(_lock);
    return _iceState;
  }
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    if (!_o.onTrack) return;
    auto receiver = transceiver->receiver();
    std::vector<StreamPtr> streams;
    // Stream wrappers are new at each event, but their tracks come from wrapTrack(). As these
    // streams hold them, the track passed below is the same object that appears in a stream
    // containing it.
    for (const auto& s : receiver->streams()) streams.push_back(std::make_shared<StreamImpl>(_home, s));
    _o.onTrack(wrapTrack(_home, receiver->track()), std::move(streams));
  }
  // Drops the callbacks along with whatever they captured. It takes no lock, so it must run only
  // when no more events can arrive, which is why the destructor closes the connection first.
  void detach() { _o = {}; }

 private:
  HomePtr _home;
  PeerConnection::Observer _o;
  mutable std::mutex _lock;
  std::string _iceState = "new";
};

PeerImpl::PeerImpl(HomePtr home, webrtc::PeerConnectionFactoryInterface* factory, const PeerConfig& config,
                   Observer observer)
    : _home(std::move(home)), _observer(std::make_unique<PeerObserver>(_home, std::move(observer))) {
  webrtc::PeerConnectionInterface::RTCConfiguration rtc;
  // Unified Plan gives each transceiver its own media section; addTransceiver() and transceivers()
  // depend on it.
  rtc.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  for (const IceServer& s : config.iceServers) {
    webrtc::PeerConnectionInterface::IceServer server;
    server.urls = s.urls;
    server.username = s.username;
    server.password = s.credential;
    rtc.servers.push_back(server);
  }
  // With relayOnly, libwebrtc gathers relay candidates alone. Without it all kinds are gathered,
  // yet OnIceCandidate still passes on just the relayed ones.
  rtc.type = config.relayOnly ? webrtc::PeerConnectionInterface::kRelay : webrtc::PeerConnectionInterface::kAll;
  rtc.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_ONCE;
  // The connection keeps this as a plain pointer and does not own the observer.
  webrtc::PeerConnectionDependencies deps(_observer.get());
  auto made = factory->CreatePeerConnectionOrError(rtc, std::move(deps));
  // A throw here means no PeerImpl exists and its destructor does not run; the observer is freed
  // with the other members already built.
  if (!made.ok()) throw std::runtime_error(std::string("peer connection: ") + made.error().message());
  _pc = made.MoveValue();
}

PeerImpl::~PeerImpl() {
  // No queued work refers to this wrapper any more (each holds it).
  _home->run([pc = std::move(_pc), observer = std::move(_observer)]() mutable {
    // Close first: after it returns the signalling thread calls the observer no more.
    if (pc) pc->Close();
    observer->detach();
    // Released by hand because the order in which a lambda's captures are destroyed is
    // unspecified, and the connection has to go before the observer it points to.
    pc = nullptr;
  });
}

void PeerImpl::createOffer(bool iceRestart, std::function<void(std::optional<SessionDescription>, std::string)> done) {
  _home->run([self = shared_from_this(), iceRestart, done = std::move(done)]() mutable {
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    // An ICE restart puts new ICE credentials in the offer, so both sides look for a path again.
    options.ice_restart = iceRestart;
    // The temporary reference lasts until the call returns; libwebrtc takes its own and keeps the
    // observer until the result is in.
    self->_pc->CreateOffer(rtc::make_ref_counted<CreateObserver>(std::move(done)).get(), options);
  });
}

void PeerImpl::createAnswer(std::function<void(std::optional<SessionDescription>, std::string)> done) {
  _home->run([self = shared_from_this(), done = std::move(done)]() mutable {
    self->_pc->CreateAnswer(rtc::make_ref_counted<CreateObserver>(std::move(done)).get(), {});
  });
}

void PeerImpl::setLocalDescription(const SessionDescription& description, Done done) {
  std::string error;
  auto parsed = parseDescription(description, &error);
  // Parsing happens on the caller's thread, so a bad description calls done before this method
  // returns, while other results come later from the observer. Callers must cope with both, for
  // example by not holding a lock that done also takes.
  if (!parsed) return done(error);
  _home->run([self = shared_from_this(), parsed = std::move(parsed), done = std::move(done)]() mutable {
    self->_pc->SetLocalDescription(std::move(parsed), rtc::make_ref_counted<SetLocalObserver>(std::move(done)));
  });
}

void PeerImpl::setRemoteDescription(const SessionDescription& description, Done done) {
  std::string error;
  // The filter runs before parsing, so the parsed description handed to libwebrtc has lost the
  // peer's non-relay candidates.
  auto parsed = parseDescription({description.type, relayOnlySdp(description.sdp)}, &error);
  if (!parsed) return done(error);
  _home->run([self = shared_from_this(), parsed = std::move(parsed), done = std::move(done)]() mutable {
    self->_pc->SetRemoteDescription(std::move(parsed), rtc::make_ref_counted<SetRemoteObserver>(std::move(done)));
  });
}

bool PeerImpl::addIceCandidate(const IceCandidate& candidate) {
  // A host or server-reflexive candidate of the peer would bypass the relay.
  if (!isRelayCandidate(candidate.candidate)) return false;
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::IceCandidateInterface> parsed(webrtc::CreateIceCandidate(
      candidate.sdpMid.value_or(""), candidate.sdpMLineIndex.value_or(0), candidate.candidate, &error));
  if (!parsed) return false;
  // On the engine's thread the result is libwebrtc's own answer. From elsewhere the candidate is
  // passed on, and true then means only that it was relayed and could be parsed; a later refusal
  // is not reported.
  if (_home->isCurrent()) return _pc->AddIceCandidate(parsed.get());
  _home->run([self = shared_from_this(), parsed = std::move(parsed)] { self->_pc->AddIceCandidate(parsed.get()); });
  return true;
}

// Marks the next offer as an ICE restart but does not create it; the caller still has to go
// through createOffer() and the exchange that follows.
void PeerImpl::restartIce() {
  _home->run([self = shared_from_this()] { self->_pc->RestartIce(); });
}

std::string PeerImpl::addTrack(const TrackPtr& track, const std::vector<std::string>& streamIds) {
  _home->noteBlocking("PeerConnection::addTrack");
  // A track that is not ours arrives as null, which libwebrtc refuses, and the refusal comes back
  // as text.
  auto made = _pc->AddTrack(nativeTrack(track), streamIds);
  return made.ok() ? std::string() : std::string(made.error().message());
}

std::optional<TransceiverPtr> PeerImpl::addTransceiver(const std::string& kind, Direction direction,
                                                       const std::vector<std::string>& streamIds) {
  _home->noteBlocking("PeerConnection::addTransceiver");
  webrtc::RtpTransceiverInit init;
  init.direction = toNative(direction);
  init.stream_ids = streamIds;
  // Any kind other than "video" makes an audio transceiver. It starts without a track, which is
  // given later through its sender's setTrack().
  auto made = _pc->AddTransceiver(kind == "video" ? cricket::MEDIA_TYPE_VIDEO : cricket::MEDIA_TYPE_AUDIO, init);
  if (!made.ok()) return std::nullopt;
  return std::make_shared<TransceiverImpl>(_home, made.MoveValue());
}

std::vector<SenderPtr> PeerImpl::senders() const {
  _home->noteBlocking("PeerConnection::senders");
  std::vector<SenderPtr> out;
  for (const auto& s : _pc->GetSenders()) out.push_back(std::make_shared<SenderImpl>(_home, s));
  return out;
}

std::vector<TransceiverPtr> PeerImpl::transceivers() const {
  _home->noteBlocking("PeerConnection::transceivers");
  std::vector<TransceiverPtr> out;
  for (const auto& t : _pc->GetTransceivers()) out.push_back(std::make_shared<TransceiverImpl>(_home, t));
  return out;
}

// Reads the observer's stored copy, so it does not wait for the signalling thread; it is "new"
// until the first change.
std::string PeerImpl::iceConnectionState() const { return _observer->iceState(); }

void PeerImpl::getStats(std::function<void(std::optional<std::string>)> done) {
  _home->run([self = shared_from_this(), done = std::move(done)]() mutable {
    self->_pc->GetStats(rtc::make_ref_counted<StatsCallback>(std::move(done)).get());
  });
}

// The connection object stays after closing, so later calls still reach it and the destructor's
// second Close() has no effect.
void PeerImpl::close() {
  _home->run([self = shared_from_this()] { self->_pc->Close(); });
}

}  // namespace bw::calls::rtc_impl
