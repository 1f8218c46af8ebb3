#pragma once
// The call engine: peer connections, local media, statistics and video frames, as the call
// services need them. No Qt and no WebRTC header here: the engine behind it is libwebrtc
// (call_engine_webrtc), and a Windows build links a libwebrtc of its own behind the same interface.
// Every callback may run on one of the engine's own threads; the Qt side hands results back to
// its event loop.
//
// Threads: libwebrtc's calls wait for its signalling thread (the engine's thread) unless made on
// it. Calls marked "engine's thread" must be made there (through CallEngine::post; the Qt side
// uses onEngine in engine_await.h): made elsewhere they still work but block the caller, and
// EngineOptions::onBlockingCall is told. Every other call returns at once from any thread; the
// work it starts is queued on the engine's thread in the order of the calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bw::calls {

struct SessionDescription {
  std::string type;  // "offer", "answer", "pranswer", "rollback"
  std::string sdp;
};

struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<int> sdpMLineIndex;
};

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

struct PeerConfig {
  std::vector<IceServer> iceServers;
  bool relayOnly = true;
};

// An error text, empty on success.
using Done = std::function<void(std::string error)>;

struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;  // width * height * 4 bytes, B G R A in memory (QImage::Format_ARGB32)
};

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  virtual void onFrame(const VideoFrame& frame) = 0;
};

class MediaTrack {
 public:
  virtual ~MediaTrack() = default;
  // Called once, from any thread, when the source ends by itself (a shared window closed).
  virtual void setOnEnded(std::function<void()> ended) {}
  virtual std::string kind() const = 0;  // "audio" or "video"
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual void stop() = 0;
  // Video tracks only. The track keeps the sink until it is removed and no frame is on its way.
  virtual void addSink(std::shared_ptr<VideoSink> sink) = 0;
  virtual void removeSink(const std::shared_ptr<VideoSink>& sink) = 0;
};
using TrackPtr = std::shared_ptr<MediaTrack>;

class MediaStream {
 public:
  virtual ~MediaStream() = default;
  virtual std::string id() const = 0;
  // The tracks it had when the engine handed it out, with those added and removed through it since.
  virtual std::vector<TrackPtr> tracks() const = 0;
  virtual void addTrack(const TrackPtr& track) = 0;
  virtual void removeTrack(const TrackPtr& track) = 0;
};
using StreamPtr = std::shared_ptr<MediaStream>;

struct RtpEncoding {
  bool active = true;
  std::optional<int> maxBitrateBps;
  std::optional<int> numTemporalLayers;
  std::optional<double> scaleResolutionDownBy;
  enum class Priority { veryLow, low, medium, high };
  Priority priority = Priority::low;
};

// Engine's thread.
class RtpSender {
 public:
  virtual ~RtpSender() = default;
  virtual TrackPtr track() const = 0;
  // The kind of media the sender carries, also without a track ("audio" or "video").
  virtual std::string mediaKind() const = 0;
  virtual bool setTrack(const TrackPtr& track) = 0;
  virtual void setStreams(const std::vector<std::string>& streamIds) = 0;
  virtual std::vector<RtpEncoding> encodings() const = 0;
  // Empty on success.
  virtual std::string setEncodings(const std::vector<RtpEncoding>& encodings) = 0;
  // Keeps the resolution and drops frames under load (a shared screen), or balances both; the
  // encodings stay as they are. Empty on success.
  virtual std::string setKeepResolution(bool keep) = 0;
};
using SenderPtr = std::shared_ptr<RtpSender>;

enum class Direction { sendRecv, sendOnly, recvOnly, inactive, stopped };

// Engine's thread.
class Transceiver {
 public:
  virtual ~Transceiver() = default;
  virtual std::string receiverKind() const = 0;
  virtual SenderPtr sender() const = 0;
  virtual bool setDirection(Direction direction) = 0;
  virtual Direction direction() const = 0;
};
using TransceiverPtr = std::shared_ptr<Transceiver>;

// What the link-quality probe reads: the connection's statistics as a JSON array of reports
// ({"type", "id", "timestamp", the report's members}), or none when the request fails.
class StatsSource {
 public:
  virtual ~StatsSource() = default;
  virtual void getStats(std::function<void(std::optional<std::string> reportsJson)> done) = 0;
};

class PeerConnection : public StatsSource {
 public:
  struct Observer {
    std::function<void(const IceCandidate&)> onLocalCandidate;
    std::function<void(const std::string& state)> onIceState;  // "new", "checking", "connected", ...
    // A remote track and the streams it belongs to.
    std::function<void(TrackPtr track, std::vector<StreamPtr> streams)> onTrack;
  };

  virtual void createOffer(bool iceRestart, std::function<void(std::optional<SessionDescription>, std::string error)> done) = 0;
  virtual void createAnswer(std::function<void(std::optional<SessionDescription>, std::string error)> done) = 0;
  virtual void setLocalDescription(const SessionDescription& description, Done done) = 0;
  // Candidates other than relayed ones are taken out of the description first.
  virtual void setRemoteDescription(const SessionDescription& description, Done done) = 0;
  // Returns false when the candidate was refused: one that is not relayed, or unreadable. Off the
  // engine's thread the candidate is then queued, and a refusal by the connection is not seen.
  virtual bool addIceCandidate(const IceCandidate& candidate) = 0;
  virtual void restartIce() = 0;
  // Engine's thread. Empty on success.
  virtual std::string addTrack(const TrackPtr& track, const std::vector<std::string>& streamIds) = 0;
  // Engine's thread.
  virtual std::optional<TransceiverPtr> addTransceiver(const std::string& kind, Direction direction,
                                                       const std::vector<std::string>& streamIds) = 0;
  // Engine's thread.
  virtual std::vector<SenderPtr> senders() const = 0;
  virtual std::vector<TransceiverPtr> transceivers() const = 0;
  // The last state the connection reported.
  virtual std::string iceConnectionState() const = 0;
  virtual void close() = 0;
};
using PeerPtr = std::shared_ptr<PeerConnection>;

struct VideoInput {
  std::string deviceId;
  std::string label;
};

// A 16-bit mono audio device behind the engine: the app's is Qt Multimedia's input and output.
class AudioIo {
 public:
  virtual ~AudioIo() = default;
  // Fills `samples` with 10 ms of capture at `rate` Hz (silence when none is there).
  virtual void capture(int16_t* samples, size_t count, int rate) = 0;
  virtual void playout(const int16_t* samples, size_t count, int rate) = 0;
};

struct EngineOptions {
  // The audio device; none gives silence in and discarded audio out.
  std::shared_ptr<AudioIo> audio;
  // Adapter kinds the network layer leaves out; tests clear it so loopback is used.
  std::optional<int> networkIgnoreMask;
  // Told of each call that had to wait for the engine's thread, with the call's name.
  std::function<void(const char* call)> onBlockingCall;
};

// A screen or a window the screen capturer can share, with a thumbnail of its content.
struct DesktopSource {
  enum class Kind { screen, window };
  std::string id;  // "screen:<n>" or "window:<n>"
  std::string name;
  Kind kind = Kind::screen;
  VideoFrame thumbnail;  // empty when the source gave no frame
};

struct VideoSourceSpec {
  enum class Kind { camera, synthetic };
  Kind kind = Kind::camera;
  std::string deviceId;  // camera: empty for the first camera
  int width = 960;
  int height = 540;
  int fps = 30;
};

class CallEngine {
 public:
  // Waits for the work queued on the engine's thread, then stops its threads. Everything the
  // engine made must be gone or unused by then.
  virtual ~CallEngine() = default;
  // Runs `work` on the engine's thread, after the work queued before it.
  virtual void post(std::function<void()> work) = 0;
  virtual bool onEngineThread() const = 0;
  // The rest: engine's thread.
  // Throws std::runtime_error when the connection cannot be made.
  virtual PeerPtr createPeerConnection(const PeerConfig& config, PeerConnection::Observer observer) = 0;
  virtual StreamPtr createStream(const std::string& id) = 0;
  // Echo cancellation, noise suppression and gain control on. Throws when it cannot be made.
  virtual TrackPtr createAudioTrack(const std::string& id) = 0;
  // Throws std::runtime_error when the camera cannot be opened.
  virtual TrackPtr createVideoTrack(const std::string& id, const VideoSourceSpec& spec) = 0;
  // An empty list when the enumeration fails.
  virtual std::vector<VideoInput> videoInputs() = 0;
  // The screens or the windows with a picture of each; an empty list when none can be listed.
  // Any thread but the app's event loop (it captures a frame of every source): it keeps to its own.
  virtual std::vector<DesktopSource> desktopSources(DesktopSource::Kind kind) = 0;
  // A 15 fps screencast of a source that `desktopSources` lists now; throws std::runtime_error for
  // any other id. Engine's thread.
  virtual TrackPtr createScreenTrack(const std::string& id, const std::string& sourceId) = 0;
};

// The libwebrtc engine.
// Exported from a program that carries it: the shared app library takes it from the program that
// loads it.
__attribute__((visibility("default"))) std::shared_ptr<CallEngine> makeWebrtcCallEngine(EngineOptions options);

}  // namespace bw::calls
