#include "app/services/calls/webrtc/webrtc_media.h"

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
  out.argb.resize(static_cast<size_t>(out.width) * out.height * 4);
  libyuv::I420ToARGB(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(), i420->StrideV(),
                     out.argb.data(), out.width * 4, out.width, out.height);
  _sink->onFrame(out);
}

void StoppableSource::deliver(const webrtc::VideoFrame& frame) {
  if (!_stopped) OnFrame(frame);
}

SyntheticSource::SyntheticSource(int width, int height, int fps)
    : StoppableSource(false), _width(width), _height(height), _fps(fps > 0 ? fps : 30) {
  _thread = std::thread([this] { run(); });
}

SyntheticSource::~SyntheticSource() { stop(); }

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
    const int shift = (frameNumber * 4) % _width;
    for (int y = 0; y < _height; ++y)
      for (int x = 0; x < _width; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(((x + shift) / 16 % 2) ? 200 : 40);
    for (int y = 0; y < (_height + 1) / 2; ++y)
      for (int x = 0; x < (_width + 1) / 2; ++x) {
        buffer->MutableDataU()[y * buffer->StrideU() + x] = 128;
        buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(64 + (frameNumber % 128));
      }
    deliver(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(rtc::TimeMicros()).build());
    ++frameNumber;
    next += period;
    std::this_thread::sleep_until(next);
  }
}

CameraSource::CameraSource(const std::string& deviceId, int width, int height, int fps) : StoppableSource(false) {
  std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
  if (!info || info->NumberOfDevices() == 0) throw std::runtime_error("no camera");
  std::string id = deviceId;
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
    _module->DeRegisterCaptureDataCallback();
    throw std::runtime_error("the camera cannot be started");
  }
}

CameraSource::~CameraSource() { stop(); }

void CameraSource::stop() {
  if (_stopped.exchange(true)) return;
  _module->StopCapture();
  _module->DeRegisterCaptureDataCallback();
}

namespace {
// Native track -> our local wrapper, so a sender's track reads back as the object that was set.
std::mutex gTrackLock;
std::map<webrtc::MediaStreamTrackInterface*, std::weak_ptr<MediaTrack>>& localTracks() {
  static std::map<webrtc::MediaStreamTrackInterface*, std::weak_ptr<MediaTrack>> tracks;
  return tracks;
}
}  // namespace

TrackImpl::~TrackImpl() {
  std::lock_guard guard(gTrackLock);
  auto it = localTracks().find(_track.get());
  if (it != localTracks().end() && it->second.expired()) localTracks().erase(it);
}

void TrackImpl::stop() {
  if (_source) _source->stop();
  _track->set_enabled(false);
}

void TrackImpl::addSink(VideoSink* sink) {
  if (_track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind || !sink) return;
  std::lock_guard guard(_lock);
  if (_sinks.count(sink)) return;
  auto adapter = std::make_unique<SinkAdapter>(sink);
  static_cast<webrtc::VideoTrackInterface*>(_track.get())->AddOrUpdateSink(adapter.get(), rtc::VideoSinkWants());
  _sinks.emplace(sink, std::move(adapter));
}

void TrackImpl::removeSink(VideoSink* sink) {
  std::lock_guard guard(_lock);
  auto it = _sinks.find(sink);
  if (it == _sinks.end()) return;
  static_cast<webrtc::VideoTrackInterface*>(_track.get())->RemoveSink(it->second.get());
  _sinks.erase(it);
}

TrackPtr wrapTrack(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track) {
  if (!track) return nullptr;
  std::lock_guard guard(gTrackLock);
  auto& tracks = localTracks();
  auto it = tracks.find(track.get());
  if (it != tracks.end())
    if (TrackPtr known = it->second.lock()) return known;
  auto made = std::make_shared<TrackImpl>(track, nullptr);
  tracks[track.get()] = made;
  return made;
}

TrackPtr registerLocalTrack(std::shared_ptr<TrackImpl> track) {
  std::lock_guard guard(gTrackLock);
  localTracks()[track->native().get()] = track;
  return track;
}

rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> nativeTrack(const TrackPtr& track) {
  auto* impl = dynamic_cast<TrackImpl*>(track.get());
  return impl ? impl->native() : nullptr;
}

std::vector<TrackPtr> StreamImpl::tracks() const {
  std::vector<TrackPtr> out;
  for (const auto& t : _stream->GetAudioTracks()) out.push_back(wrapTrack(t));
  for (const auto& t : _stream->GetVideoTracks()) out.push_back(wrapTrack(t));
  return out;
}

namespace {
// Adds or removes a native track by its kind; false for a track that is not one of ours.
bool changeStream(webrtc::MediaStreamInterface& stream, const TrackPtr& track, bool add) {
  auto native = nativeTrack(track);
  if (!native) return false;
  if (native->kind() == webrtc::MediaStreamTrackInterface::kAudioKind) {
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audio(static_cast<webrtc::AudioTrackInterface*>(native.get()));
    add ? stream.AddTrack(audio) : stream.RemoveTrack(audio);
  } else {
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video(static_cast<webrtc::VideoTrackInterface*>(native.get()));
    add ? stream.AddTrack(video) : stream.RemoveTrack(video);
  }
  return true;
}
}  // namespace

void StreamImpl::addTrack(const TrackPtr& track) {
  if (!changeStream(*_stream, track, true)) return;
  std::lock_guard guard(_lock);
  _added.push_back(track);
}

void StreamImpl::removeTrack(const TrackPtr& track) {
  if (!changeStream(*_stream, track, false)) return;
  std::lock_guard guard(_lock);
  std::erase(_added, track);
}

}  // namespace bw::calls::rtc_impl
