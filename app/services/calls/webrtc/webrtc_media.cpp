/*
 * Feeds camera or generated frames into libwebrtc and wraps its tracks and streams for the rest of
 * the program. A source passes frames through deliver() to libwebrtc, which gives them to the
 * SinkAdapters attached to the track, and these convert them for our sinks. Wrappers cache what
 * readers need and send changes to the engine through _home->run, holding themselves alive in the
 * task. A map under gTrackLock ties native tracks to their living wrappers, so a local track must
 * be registered before a stream or sender reads it back.
 */
#include "app/services/calls/webrtc/webrtc_media.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "api/video/i420_buffer.h"
#include "modules/video_capture/video_capture_factory.h"
#include "rtc_base/time_utils.h"
#include "third_party/libyuv/include/libyuv/convert_argb.h"

namespace bw::calls::rtc_impl {

void SinkAdapter::OnFrame(const webrtc::VideoFrame& frame) {
  rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  if (!i420) return;
  VideoFrame out;
  out.width = i420->width();
  out.height = i420->height();
  // Four bytes a pixel and no row padding: 640x480 takes 2560 bytes a row, 1228800 in all. The
  // cast makes the product a size_t before it can overflow an int.
  out.argb.resize(static_cast<size_t>(out.width) * out.height * 4);
  libyuv::I420ToARGB(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(), i420->StrideV(),
                     out.argb.data(), out.width * 4, out.width, out.height);
  _sink->onFrame(out);
}

// OnFrame here is AdaptedVideoTrackSource's, not CameraSource::OnFrame, which itself calls this
// method. Frames that arrive after _stopped is set are dropped.
void StoppableSource::deliver(const webrtc::VideoFrame& frame) {
  if (!_stopped) OnFrame(frame);
}

SyntheticSource::SyntheticSource(int width, int height, int fps)
    : StoppableSource(false), _width(width), _height(height), _fps(fps > 0 ? fps : 30) {
  _thread = std::thread([this] { run(); });
}

SyntheticSource::~SyntheticSource() { stop(); }

// Waits for run() to leave its loop, which can take about a frame period while the thread sleeps.
// A call on the source's own thread, say from a sink, skips the join, since a thread cannot join
// itself.
void SyntheticSource::stop() {
  _stopped = true;
  if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

void SyntheticSource::run() {
  const auto period = std::chrono::microseconds(1000000 / _fps);
  auto next = std::chrono::steady_clock::now();
  int frameNumber = 0;
  while (!_stopped) {
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(_width, _height);
    // Bars are 16 pixels wide and move left 4 pixels a frame: x = 0 is dark (40) in frame 0 and
    // bright (200) in frame 4, where shift is 16.
    const int shift = (frameNumber * 4) % _width;
    for (int y = 0; y < _height; ++y)
      for (int x = 0; x < _width; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(((x + shift) / 16 % 2) ? 200 : 40);
    // Chroma planes are half size, rounded up so that an odd width or height keeps its last column
    // or row. V climbs from 64 to 191 and starts again every 128 frames.
    for (int y = 0; y < (_height + 1) / 2; ++y)
      for (int x = 0; x < (_width + 1) / 2; ++x) {
        buffer->MutableDataU()[y * buffer->StrideU() + x] = 128;
        buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(64 + (frameNumber % 128));
      }
    deliver(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(rtc::TimeMicros()).build());
    ++frameNumber;
    // Deadlines advance from the previous deadline, not from now, so the time spent drawing does
    // not slow the rate.
    next += period;
    std::this_thread::sleep_until(next);
  }
}

CameraSource::CameraSource(const std::string& deviceId, int width, int height, int fps) : StoppableSource(false) {
  std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
  if (!info || info->NumberOfDevices() == 0) throw std::runtime_error("no camera");
  std::string id = deviceId;
  // An empty id selects the first device listed.
  if (id.empty()) {
    char name[256] = {}, unique[256] = {};
    if (info->GetDeviceName(0, name, sizeof name, unique, sizeof unique) != 0) throw std::runtime_error("no camera");
    id = unique;
  }
  _module = webrtc::VideoCaptureFactory::Create(id.c_str());
  if (!_module) throw std::runtime_error("the camera cannot be opened");
  webrtc::VideoCaptureCapability capability;
  capability.width = width;
  capability.height = height;
  capability.maxFPS = fps;
  capability.videoType = webrtc::VideoType::kI420;
  _module->RegisterCaptureDataCallback(this);
  if (_module->StartCapture(capability) != 0) {
    // The module holds a plain pointer to this object, which the throw below is about to destroy.
    _module->DeRegisterCaptureDataCallback();
    throw std::runtime_error("the camera cannot be started");
  }
}

CameraSource::~CameraSource() { stop(); }

void CameraSource::stop() {
  // The exchange lets one caller through, so the destructor does nothing after an explicit stop().
  if (_stopped.exchange(true)) return;
  _module->StopCapture();
  _module->DeRegisterCaptureDataCallback();
}

namespace {
// Native track -> our local wrapper, so a sender's track reads back as the object that was set.
std::mutex gTrackLock;
// Callers hold gTrackLock. The weak pointers keep no wrapper alive.
std::map<webrtc::MediaStreamTrackInterface*, std::weak_ptr<MediaTrack>>& localTracks() {
  static std::map<webrtc::MediaStreamTrackInterface*, std::weak_ptr<MediaTrack>> tracks;
  return tracks;
}

// The native track keeps raw adapter pointers, so each is removed before clear() destroys it. The
// cast holds because addSink() admits sinks on video tracks only.
void removeSinks(const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& track,
                 std::map<VideoSink*, std::unique_ptr<SinkAdapter>>& sinks) {
  for (auto& [key, adapter] : sinks) static_cast<webrtc::VideoTrackInterface*>(track.get())->RemoveSink(adapter.get());
  sinks.clear();
}

}  // namespace

// Kind and id are read from the member _track, as the parameter has been moved from by then;
// _track must stay declared before them.
TrackImpl::TrackImpl(HomePtr home, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                     rtc::scoped_refptr<StoppableSource> source)
    : _home(std::move(home)), _track(std::move(track)), _source(std::move(source)), _kind(_track->kind()),
      _id(_track->id()) {
  _home->noteBlocking("track");
  _enabled = _track->enabled();
}

TrackImpl::~TrackImpl() {
  {
    std::lock_guard guard(gTrackLock);
    auto it = localTracks().find(_track.get());
    // wrapTrack() may already have put a new wrapper under this key after our last reference went;
    // that entry is not expired and has to stay.
    if (it != localTracks().end() && it->second.expired()) localTracks().erase(it);
  }
  // No queued work refers to this wrapper any more (each holds it), so its sinks are ours to take.
  _home->run([track = std::move(_track), source = std::move(_source), sinks = std::move(_sinks)]() mutable {
    removeSinks(track, sinks);
  });
}

void TrackImpl::setEnabled(bool enabled) {
  _enabled = enabled;
  _home->run([self = shared_from_this(), enabled] { self->_track->set_enabled(enabled); });
}

void TrackImpl::stop() {
  _enabled = false;
  _home->run([self = shared_from_this()] {
    // Tracks made by wrapTrack() have no source, so for them stopping only disables the track.
    if (self->_source) self->_source->stop();
    self->_track->set_enabled(false);
  });
}

void TrackImpl::addSink(std::shared_ptr<VideoSink> sink) {
  if (_kind != webrtc::MediaStreamTrackInterface::kVideoKind || !sink) return;
  _home->run([self = shared_from_this(), sink = std::move(sink)]() mutable {
    // Adding the same sink twice keeps the first adapter, so frames are not delivered to it twice.
    if (self->_sinks.count(sink.get())) return;
    VideoSink* key = sink.get();
    auto adapter = std::make_unique<SinkAdapter>(std::move(sink));
    static_cast<webrtc::VideoTrackInterface*>(self->_track.get())->AddOrUpdateSink(adapter.get(), rtc::VideoSinkWants());
    self->_sinks.emplace(key, std::move(adapter));
  });
}

void TrackImpl::removeSink(const std::shared_ptr<VideoSink>& sink) {
  if (!sink) return;
  // The adapter keeps the sink alive until the track has let it go.
  _home->run([self = shared_from_this(), key = sink.get()] {
    auto it = self->_sinks.find(key);
    if (it == self->_sinks.end()) return;
    static_cast<webrtc::VideoTrackInterface*>(self->_track.get())->RemoveSink(it->second.get());
    self->_sinks.erase(it);
  });
}

// The lock spans both lookup and insertion, so two threads asking for the same native track get
// the same wrapper.
TrackPtr wrapTrack(const HomePtr& home, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track) {
  if (!track) return nullptr;
  std::lock_guard guard(gTrackLock);
  auto& tracks = localTracks();
  auto it = tracks.find(track.get());
  if (it != tracks.end())
    if (TrackPtr known = it->second.lock()) return known;
  auto made = std::make_shared<TrackImpl>(home, track, nullptr);
  tracks[track.get()] = made;
  return made;
}

TrackPtr registerLocalTrack(std::shared_ptr<TrackImpl> track) {
  std::lock_guard guard(gTrackLock);
  localTracks()[track->native().get()] = track;
  return track;
}

// Gives null for a null track and for a MediaTrack that is not a TrackImpl.
rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> nativeTrack(const TrackPtr& track) {
  auto* impl = dynamic_cast<TrackImpl*>(track.get());
  return impl ? impl->native() : nullptr;
}

StreamImpl::StreamImpl(HomePtr home, rtc::scoped_refptr<webrtc::MediaStreamInterface> stream)
    : _home(std::move(home)), _stream(std::move(stream)), _id(_stream->id()) {
  _home->noteBlocking("stream");
  for (const auto& t : _stream->GetAudioTracks()) _tracks.push_back(wrapTrack(_home, t));
  for (const auto& t : _stream->GetVideoTracks()) _tracks.push_back(wrapTrack(_home, t));
}

StreamImpl::~StreamImpl() { releaseAt(_home, std::move(_stream)); }

std::vector<TrackPtr> StreamImpl::tracks() const {
  std::lock_guard guard(_lock);
  return _tracks;
}

namespace {
// Adds or removes a native track by its kind.
void changeStream(webrtc::MediaStreamInterface& stream, const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& native,
                  bool add) {
  // AddTrack and RemoveTrack are overloaded by track type, hence the casts.
  if (native->kind() == webrtc::MediaStreamTrackInterface::kAudioKind) {
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audio(static_cast<webrtc::AudioTrackInterface*>(native.get()));
    add ? stream.AddTrack(audio) : stream.RemoveTrack(audio);
  } else {
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video(static_cast<webrtc::VideoTrackInterface*>(native.get()));
    add ? stream.AddTrack(video) : stream.RemoveTrack(video);
  }
}
}  // namespace

// The cached list changes at once and the native stream later, so tracks() shows the new track
// before the engine has it. A track already listed is not added again.
void StreamImpl::addTrack(const TrackPtr& track) {
  auto native = nativeTrack(track);
  if (!native) return;  // not one of ours
  {
    std::lock_guard guard(_lock);
    if (std::find(_tracks.begin(), _tracks.end(), track) != _tracks.end()) return;
    _tracks.push_back(track);
  }
  _home->run([self = shared_from_this(), native] { changeStream(*self->_stream, native, true); });
}

void StreamImpl::removeTrack(const TrackPtr& track) {
  auto native = nativeTrack(track);
  if (!native) return;
  {
    std::lock_guard guard(_lock);
    if (std::erase(_tracks, track) == 0) return;
  }
  _home->run([self = shared_from_this(), native] { changeStream(*self->_stream, native, false); });
}

}  // namespace bw::calls::rtc_impl
