#pragma once
// Screens and windows through libwebrtc's desktop capturers (X11 here, the Windows capturers
// under _WIN32): the list of sources with a thumbnail each, and a screencast source that captures
// one of them at 15 fps on a thread of its own.

#include <functional>
#include <mutex>
#include <thread>

#include "modules/desktop_capture/desktop_capturer.h"

#include "app/services/calls/call_engine.h"
#include "app/services/calls/webrtc/webrtc_media.h"

namespace bw::calls::rtc_impl {

// The sources of `kind` now, each with one captured frame (BGRA) as its thumbnail.
std::vector<DesktopSource> listDesktopSources(DesktopSource::Kind kind);

class ScreenSource : public StoppableSource, public webrtc::DesktopCapturer::Callback {
 public:
  static constexpr int kFps = 15;
  // Throws std::runtime_error when the id is not one the capturer lists now.
  explicit ScreenSource(const std::string& sourceId);
  ~ScreenSource() override;
  void stop() override;
  // Called once when the source ends by itself (its window closed, its screen gone).
  void setOnEnded(std::function<void()> ended) override;

  void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override;

 private:
  void run();
  void _end();

  DesktopSource::Kind _kind;
  webrtc::DesktopCapturer::SourceId _id;
  std::thread _thread;
  std::mutex _lock;
  std::function<void()> _onEnded;
  bool _ended = false;
  int _failures = 0;
};

}  // namespace bw::calls::rtc_impl
