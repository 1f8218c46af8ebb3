// The libwebrtc call engine: its three threads, the factory, our audio device over the app's
// AudioIo, and the local tracks.

#include <stdexcept>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_device/include/test_audio_device.h"
#include "modules/video_capture/video_capture_factory.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"

#include "app/services/calls/webrtc/webrtc_desktop.h"
#include "app/services/calls/webrtc/webrtc_media.h"
#include "app/services/calls/webrtc/webrtc_peer.h"

#if defined(__linux__)
#include <X11/Xlib.h>
#endif

namespace bw::calls {
namespace rtc_impl {
namespace {

// At this rate a 10 ms step is 480 samples, mono in both directions.
constexpr int kRate = 48000;

// The audio device: libwebrtc's 10 ms device clock over the app's capture and playout.
class IoCapturer : public webrtc::TestAudioDeviceModule::Capturer {
 public:
  explicit IoCapturer(std::shared_ptr<AudioIo> io) : _io(std::move(io)) {}
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Capture(rtc::BufferT<int16_t>* buffer) override {
    const size_t n = webrtc::TestAudioDeviceModule::SamplesPerFrame(kRate);
    buffer->SetSize(n);
    // Without an AudioIo the buffer is filled with silence, because `SetSize` leaves new samples
    // undefined.
    if (_io) _io->capture(buffer->data(), n, kRate);
    else std::fill(buffer->data(), buffer->data() + n, int16_t(0));
    // False would tell the device module that the recording is finished, so true is returned even
    // for silence.
    return true;
  }

 private:
  std::shared_ptr<AudioIo> _io;
};

// The playout side of the same AudioIo. `data` is a view of the library's buffer, so its samples
// have to be taken during the call. As with capture, true keeps the device going.
class IoRenderer : public webrtc::TestAudioDeviceModule::Renderer {
 public:
  explicit IoRenderer(std::shared_ptr<AudioIo> io) : _io(std::move(io)) {}
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Render(rtc::ArrayView<const int16_t> data) override {
    if (_io) _io->playout(data.data(), data.size(), kRate);
    return true;
  }

 private:
  std::shared_ptr<AudioIo> _io;
};

#if defined(__linux__)
// Window listing and capture can raise X errors; Xlib's default handler would end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
#endif

// The settings here hold for the whole process, so they are made once however many engines are
// created; the static's initialisation also makes engines created at the same time on other
// threads wait for it.
void initOnce() {
  static const bool done = [] {
    // Errors only: its informational lines are noise, and its verbose ones name TURN users.
    rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
    rtc::LogMessage::LogTimestamps(false);
    rtc::InitializeSSL();
#if defined(__linux__)
    // A window that closes between listing and capture is an ordinary case that raises such an
    // error. The handler is process-wide and covers every X connection, not only those of the
    // capturers.
    XSetErrorHandler(ignoreXError);
#endif
    return true;
  }();
  (void)done;
}

// Owns the three libwebrtc threads and what runs on them. The tracks, streams and connections it
// hands out share `_home`, through which they reach the signalling thread, and which `close` cuts
// off from that thread when the engine goes.
class WebrtcEngine : public CallEngine {
 public:
  explicit WebrtcEngine(EngineOptions options) {
    initOnce();
    // Only the network thread needs a socket server, as it waits on sockets; the other two just
    // run tasks.
    _network = rtc::Thread::CreateWithSocketServer();
    _worker = rtc::Thread::Create();
    _signaling = rtc::Thread::Create();
    // The names are set before `Start`, when the system threads take them.
    _network->SetName("bw-call-network", nullptr);
    _worker->SetName("bw-call-worker", nullptr);
    _signaling->SetName("bw-call-signaling", nullptr);
    if (!_network->Start() || !_worker->Start() || !_signaling->Start()) throw std::runtime_error("call threads");
    // Only the callback is moved out of `options`; its audio and network fields are still read
    // below.
    _home = std::make_shared<Home>(_signaling.get(), std::move(options.onBlockingCall));
    _taskQueues = webrtc::CreateDefaultTaskQueueFactory();
    // The device module belongs to the thread that creates it, so it is made on the worker here
    // and let go there in the destructor. The call blocks, which keeps the captured references
    // valid.
    _adm = _worker->BlockingCall([&] {
      return rtc::scoped_refptr<webrtc::AudioDeviceModule>(webrtc::TestAudioDeviceModule::Create(
          _taskQueues.get(), std::make_unique<IoCapturer>(options.audio), std::make_unique<IoRenderer>(options.audio)));
    });
    _factory = webrtc::CreatePeerConnectionFactory(
        _network.get(), _worker.get(), _signaling.get(), _adm, webrtc::CreateBuiltinAudioEncoderFactory(),
        webrtc::CreateBuiltinAudioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
        webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
    if (!_factory) throw std::runtime_error("peer connection factory");
    // Tests whether a mask was given, not its value: an explicit 0 is applied too and then ignores
    // no adapter type. It is set before any connection is made, since connections take the options
    // when they are created.
    if (options.networkIgnoreMask) {
      webrtc::PeerConnectionFactoryInterface::Options factoryOptions;
      factoryOptions.network_ignore_mask = *options.networkIgnoreMask;
      _factory->SetOptions(factoryOptions);
    }
  }

  ~WebrtcEngine() override {
    // What is queued (releases among it) runs before the threads stop.
    _signaling->BlockingCall([] {});
    // From here on `Home::run` runs work where it is called, so objects that outlive the engine do
    // not post to a stopped thread.
    _home->close();
    // The factory goes while all threads still run, because its release is carried out on the
    // signalling thread.
    _factory = nullptr;
    _worker->BlockingCall([&] { _adm = nullptr; });
    // Signalling stops first, as its work may wait on the other two threads.
    _signaling->Stop();
    _worker->Stop();
    _network->Stop();
  }

  void post(std::function<void()> work) override {
    // Queued even when called on the engine's thread, unlike `Home::run`, so the work never runs
    // inside the caller.
    _signaling->PostTask([work = std::move(work)] { work(); });
  }

  bool onEngineThread() const override { return _signaling->IsCurrent(); }

  PeerPtr createPeerConnection(const PeerConfig& config, PeerConnection::Observer observer) override {
    // Off the signalling thread the factory's proxies make the caller wait, so this reports the
    // call by name; it does not prevent it. The other create methods do the same.
    _home->noteBlocking("CallEngine::createPeerConnection");
    return std::make_shared<PeerImpl>(_home, _factory.get(), config, std::move(observer));
  }

  StreamPtr createStream(const std::string& id) override {
    _home->noteBlocking("CallEngine::createStream");
    return std::make_shared<StreamImpl>(_home, _factory->CreateLocalMediaStream(id));
  }

  TrackPtr createAudioTrack(const std::string& id) override {
    _home->noteBlocking("CallEngine::createAudioTrack");
    cricket::AudioOptions options;
    options.echo_cancellation = true;
    options.noise_suppression = true;
    options.auto_gain_control = true;
    // The source carries only the processing options. The samples come from the device module
    // through `IoCapturer`, so there is no stoppable source to hand to `TrackImpl`.
    auto source = _factory->CreateAudioSource(options);
    auto track = _factory->CreateAudioTrack(id, source.get());
    if (!track) throw std::runtime_error("the microphone cannot be opened");
    return registerLocalTrack(std::make_shared<TrackImpl>(_home, track, nullptr));
  }

  TrackPtr createVideoTrack(const std::string& id, const VideoSourceSpec& spec) override {
    _home->noteBlocking("CallEngine::createVideoTrack");
    rtc::scoped_refptr<StoppableSource> source;
    // Anything other than synthetic is treated as a camera.
    if (spec.kind == VideoSourceSpec::Kind::synthetic)
      source = rtc::make_ref_counted<SyntheticSource>(spec.width, spec.height, spec.fps);
    else
      source = rtc::make_ref_counted<CameraSource>(spec.deviceId, spec.width, spec.height, spec.fps);
    auto track = _factory->CreateVideoTrack(id, source.get());
    if (!track) throw std::runtime_error("the video track cannot be made");
    // The source is passed beside the track because the native track does not offer the
    // `StoppableSource` type.
    return registerLocalTrack(std::make_shared<TrackImpl>(_home, track, source));
  }

  std::vector<VideoInput> videoInputs() override {
    std::vector<VideoInput> out;
    // The library hands over ownership of this object, so it is held in a unique_ptr. Null means
    // no device information, which gives an empty list.
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
    if (!info) return out;
    for (uint32_t i = 0; i < info->NumberOfDevices(); ++i) {
      char name[256] = {}, unique[256] = {};
      // Zero means success; a device that cannot be read is left out, so positions in the result
      // may differ from the library's indices. The unique id goes first, the readable name second.
      if (info->GetDeviceName(i, name, sizeof name, unique, sizeof unique) == 0) out.push_back({unique, name});
    }
    return out;
  }

  std::vector<DesktopSource> desktopSources(DesktopSource::Kind kind) override { return listDesktopSources(kind); }

  TrackPtr createScreenTrack(const std::string& id, const std::string& sourceId) override {
    _home->noteBlocking("CallEngine::createScreenTrack");
    // Throws when the id is malformed or no longer listed. Otherwise its capture thread already
    // runs; if no track can be made below, dropping the last reference stops and joins it.
    auto source = rtc::make_ref_counted<ScreenSource>(sourceId);
    auto track = _factory->CreateVideoTrack(id, source.get());
    if (!track) throw std::runtime_error("the screen track cannot be made");
    return registerLocalTrack(std::make_shared<TrackImpl>(_home, track, source));
  }

 private:
  // The order matters: members are destroyed in reverse, so the factory and the device module go
  // before the task queues and the threads they use. This also holds when the constructor throws
  // and the destructor's body does not run.
  std::unique_ptr<rtc::Thread> _network, _worker, _signaling;
  HomePtr _home;
  std::unique_ptr<webrtc::TaskQueueFactory> _taskQueues;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> _adm;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> _factory;
};

}  // namespace
}  // namespace rtc_impl

// What the constructor throws, for example when a thread does not start, reaches the caller; the
// result is never null.
std::shared_ptr<CallEngine> makeWebrtcCallEngine(EngineOptions options) {
  return std::make_shared<rtc_impl::WebrtcEngine>(std::move(options));
}

}  // namespace bw::calls
