#pragma once
// libwebrtc's tracks, streams and video sources behind the call-engine interface.

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "api/media_stream_interface.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "media/base/adapted_video_track_source.h"
#include "modules/video_capture/video_capture.h"

#include "app/services/calls/call_engine.h"

namespace bw::calls::rtc_impl {

// Converts each frame to ARGB for one of our sinks.
class SinkAdapter : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit SinkAdapter(VideoSink* sink) : _sink(sink) {}
  void OnFrame(const webrtc::VideoFrame& frame) override;

 private:
  VideoSink* _sink;
};

// A video source that runs until stopped: a camera or the synthetic pattern.
class StoppableSource : public rtc::AdaptedVideoTrackSource {
 public:
  explicit StoppableSource(bool screencast) : _screencast(screencast) {}
  virtual void stop() = 0;
  SourceState state() const override { return _stopped ? kEnded : kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return _screencast; }
  absl::optional<bool> needs_denoising() const override { return false; }

 protected:
  void deliver(const webrtc::VideoFrame& frame);
  std::atomic<bool> _stopped{false};

 private:
  bool _screencast;
};

// Moving bars at a fixed size and rate, from a thread of its own (tests, and a stand-in screen).
class SyntheticSource : public StoppableSource {
 public:
  SyntheticSource(int width, int height, int fps);
  ~SyntheticSource() override;
  void stop() override;

 private:
  void run();
  int _width, _height, _fps;
  std::thread _thread;
};

// A V4L2 (or, on Windows, DirectShow) camera through libwebrtc's capture module.
class CameraSource : public StoppableSource, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  // Throws std::runtime_error when the camera cannot be opened.
  CameraSource(const std::string& deviceId, int width, int height, int fps);
  ~CameraSource() override;
  void stop() override;
  void OnFrame(const webrtc::VideoFrame& frame) override { deliver(frame); }

 private:
  rtc::scoped_refptr<webrtc::VideoCaptureModule> _module;
};

class TrackImpl : public MediaTrack {
 public:
  TrackImpl(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, rtc::scoped_refptr<StoppableSource> source)
      : _track(std::move(track)), _source(std::move(source)) {}
  ~TrackImpl() override;
  std::string kind() const override { return _track->kind(); }
  std::string id() const override { return _track->id(); }
  bool enabled() const override { return _track->enabled(); }
  void setEnabled(bool enabled) override { _track->set_enabled(enabled); }
  void stop() override;
  void addSink(VideoSink* sink) override;
  void removeSink(VideoSink* sink) override;
  const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& native() const { return _track; }

 private:
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> _track;
  rtc::scoped_refptr<StoppableSource> _source;
  std::mutex _lock;
  std::map<VideoSink*, std::unique_ptr<SinkAdapter>> _sinks;
};

class StreamImpl : public MediaStream {
 public:
  explicit StreamImpl(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) : _stream(std::move(stream)) {}
  std::string id() const override { return _stream->id(); }
  std::vector<TrackPtr> tracks() const override;
  void addTrack(const TrackPtr& track) override;
  void removeTrack(const TrackPtr& track) override;

 private:
  rtc::scoped_refptr<webrtc::MediaStreamInterface> _stream;
  // Keeps our wrappers of the added tracks (with their sources) alive, so that tracks() and a
  // sender's track() give back the objects that were added.
  std::mutex _lock;
  std::vector<TrackPtr> _added;
};

// The wrapper of a native track: ours when it is one of ours, else a new one (remote tracks).
TrackPtr wrapTrack(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track);
rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> nativeTrack(const TrackPtr& track);
// Makes a new local track the wrapper its native track reads back as.
TrackPtr registerLocalTrack(std::shared_ptr<TrackImpl> track);

}  // namespace bw::calls::rtc_impl
