#pragma once
// libwebrtc's tracks, streams and video sources behind the call-engine interface.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "api/media_stream_interface.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "media/base/adapted_video_track_source.h"
#include "modules/video_capture/video_capture.h"

#include "app/services/calls/call_engine.h"
#include "app/services/calls/webrtc/webrtc_home.h"

namespace bw::calls::rtc_impl {

// Converts each frame to ARGB for one of our sinks.
class SinkAdapter : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit SinkAdapter(std::shared_ptr<VideoSink> sink) : _sink(std::move(sink)) {}
  void OnFrame(const webrtc::VideoFrame& frame) override;

 private:
  std::shared_ptr<VideoSink> _sink;
};

// A video source that runs until stopped: a camera or the synthetic pattern.
class StoppableSource : public rtc::AdaptedVideoTrackSource {
 public:
  explicit StoppableSource(bool screencast) : _screencast(screencast) {}
  virtual void stop() = 0;
  // Told once when the source ends by itself; only screencasts do.
  virtual void setOnEnded(std::function<void()> ended) {}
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

// Kind, id and enabled are kept here, so reading them waits for no thread; changes and sinks go
// to the engine's thread.
class TrackImpl : public MediaTrack, public std::enable_shared_from_this<TrackImpl> {
 public:
  TrackImpl(HomePtr home, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
            rtc::scoped_refptr<StoppableSource> source);
  ~TrackImpl() override;
  std::string kind() const override { return _kind; }
  std::string id() const override { return _id; }
  bool enabled() const override { return _enabled; }
  void setEnabled(bool enabled) override;
  void stop() override;
  void setOnEnded(std::function<void()> ended) override {
    if (_source) _source->setOnEnded(std::move(ended));
  }
  void addSink(std::shared_ptr<VideoSink> sink) override;
  void removeSink(const std::shared_ptr<VideoSink>& sink) override;
  const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& native() const { return _track; }

 private:
  using Sinks = std::map<VideoSink*, std::unique_ptr<SinkAdapter>>;
  HomePtr _home;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> _track;
  rtc::scoped_refptr<StoppableSource> _source;
  std::string _kind, _id;
  std::atomic<bool> _enabled;
  Sinks _sinks;  // engine's thread only
};

class StreamImpl : public MediaStream, public std::enable_shared_from_this<StreamImpl> {
 public:
  // Engine's thread.
  StreamImpl(HomePtr home, rtc::scoped_refptr<webrtc::MediaStreamInterface> stream);
  ~StreamImpl() override;
  std::string id() const override { return _id; }
  std::vector<TrackPtr> tracks() const override;
  void addTrack(const TrackPtr& track) override;
  void removeTrack(const TrackPtr& track) override;

 private:
  HomePtr _home;
  rtc::scoped_refptr<webrtc::MediaStreamInterface> _stream;
  std::string _id;
  // Our wrappers of its tracks (keeping their sources alive), so that tracks() and a sender's
  // track() give back the objects that were added.
  mutable std::mutex _lock;
  std::vector<TrackPtr> _tracks;
};

// The wrapper of a native track: ours when it is one of ours, else a new one (remote tracks).
TrackPtr wrapTrack(const HomePtr& home, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track);
rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> nativeTrack(const TrackPtr& track);
// Makes a new local track the wrapper its native track reads back as.
TrackPtr registerLocalTrack(std::shared_ptr<TrackImpl> track);

}  // namespace bw::calls::rtc_impl
