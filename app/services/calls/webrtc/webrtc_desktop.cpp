/*
 * Lists screens and windows and captures one of them as a video source. The ids given out by
 * `listDesktopSources` are the ones `ScreenSource` parses and checks against a new listing before
 * it starts its thread. There `run` asks for a frame per period, and `OnCaptureResult` converts it
 * and delivers it, or counts a failure. A source that fails for good goes through `_end`, which
 * reports it once, while `stop` ends the loop without a report; both set `_stopped`, which the
 * loop reads.
 */
#include "app/services/calls/webrtc/webrtc_desktop.h"

#include <chrono>
#include <stdexcept>

#include "api/video/i420_buffer.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "rtc_base/time_utils.h"
#include "third_party/libyuv/include/libyuv/convert.h"

namespace bw::calls::rtc_impl {
namespace {

constexpr char kScreenPrefix[] = "screen:";
constexpr char kWindowPrefix[] = "window:";
// Temporary failures in a row after which a source counts as gone.
constexpr int kFailuresToEnd = 30;

// May give null when no capturer can be made on this system, so callers test the result.
std::unique_ptr<webrtc::DesktopCapturer> capturerOf(DesktopSource::Kind kind) {
  webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
  return kind == DesktopSource::Kind::screen ? webrtc::DesktopCapturer::CreateScreenCapturer(options)
                                             : webrtc::DesktopCapturer::CreateWindowCapturer(options);
}

std::string idOf(DesktopSource::Kind kind, webrtc::DesktopCapturer::SourceId id) {
  return (kind == DesktopSource::Kind::screen ? kScreenPrefix : kWindowPrefix) + std::to_string(id);
}

// The kind and the capturer's id of one of our ids; throws for anything else.
std::pair<DesktopSource::Kind, webrtc::DesktopCapturer::SourceId> parseId(const std::string& id) {
  for (auto [prefix, kind] : {std::pair{kScreenPrefix, DesktopSource::Kind::screen},
                              std::pair{kWindowPrefix, DesktopSource::Kind::window}}) {
    const std::string p = prefix;
    // `rfind` from position 0 matches only at the start. For "window:123" the rest is "123", which
    // gives the window kind and id 123.
    if (id.rfind(p, 0) != 0) continue;
    const std::string digits = id.substr(p.size());
    // At most 18 digits always fit a 64-bit integer, so `stoll` cannot overflow. A sign or a space
    // is refused as well.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) break;
    return {kind, static_cast<webrtc::DesktopCapturer::SourceId>(std::stoll(digits))};
  }
  throw std::runtime_error("not a screen or window id");
}

// Keeps the one frame a synchronous capture gives.
class OneFrame : public webrtc::DesktopCapturer::Callback {
 public:
  void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override {
    // A failed capture leaves `frame` as it was, so whoever reuses the object must reset it first.
    if (result == webrtc::DesktopCapturer::Result::SUCCESS) this->frame = std::move(frame);
  }
  std::unique_ptr<webrtc::DesktopFrame> frame;
};

VideoFrame toVideoFrame(const webrtc::DesktopFrame& frame) {
  VideoFrame out;
  out.width = frame.size().width();
  out.height = frame.size().height();
  out.argb.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    // Rows in the source may be padded, so the stride finds each row while only width * 4 bytes
    // are copied; the result has no gaps.
    const uint8_t* row = frame.data() + static_cast<ptrdiff_t>(y) * frame.stride();
    std::copy(row, row + out.width * 4, out.argb.data() + static_cast<size_t>(y) * out.width * 4);
  }
  // Desktop frames leave alpha undefined (X gives 0): opaque, as every VideoFrame is.
  for (size_t i = 3; i < out.argb.size(); i += 4) out.argb[i] = 0xFF;
  return out;
}

}  // namespace

std::vector<DesktopSource> listDesktopSources(DesktopSource::Kind kind) {
  std::vector<DesktopSource> out;
  std::unique_ptr<webrtc::DesktopCapturer> capturer = capturerOf(kind);
  if (!capturer) return out;
  OneFrame callback;
  capturer->Start(&callback);
  webrtc::DesktopCapturer::SourceList list;
  if (!capturer->GetSourceList(&list)) return out;
  for (const auto& source : list) {
    DesktopSource s;
    s.id = idOf(kind, source.id);
    s.name = source.title;
    s.kind = kind;
    // Without this, a source that gives no frame would show the thumbnail of the one before it.
    // Such a source is still listed, with an empty thumbnail.
    callback.frame.reset();
    if (capturer->SelectSource(source.id)) capturer->CaptureFrame();
    if (callback.frame) s.thumbnail = toVideoFrame(*callback.frame);
    out.push_back(std::move(s));
  }
  return out;
}

ScreenSource::ScreenSource(const std::string& sourceId) : StoppableSource(true) {
  // Throws for a malformed id before any capturer is made.
  std::tie(_kind, _id) = parseId(sourceId);
  // Only what the capturer lists now is captured.
  std::unique_ptr<webrtc::DesktopCapturer> capturer = capturerOf(_kind);
  webrtc::DesktopCapturer::SourceList list;
  if (!capturer || !capturer->GetSourceList(&list) ||
      std::none_of(list.begin(), list.end(), [&](const auto& s) { return s.id == _id; }))
    throw std::runtime_error("the source is not listed");
  // Started last, because `run` reads `_kind` and `_id`; when the checks above throw, there is no
  // thread to join.
  _thread = std::thread([this] { run(); });
}

// The thread uses this object and must be joined before the members go.
ScreenSource::~ScreenSource() { stop(); }

void ScreenSource::stop() {
  _stopped = true;
  // The ended callback runs on the capture thread and may lead here; a thread cannot join itself.
  if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

void ScreenSource::setOnEnded(std::function<void()> ended) {
  bool now = false;
  {
    std::lock_guard guard(_lock);
    // The thread runs from the constructor on, so the source may have ended before a callback was
    // set. It is then called at once, on the caller's thread.
    if (_ended) now = true;
    else _onEnded = std::move(ended);
  }
  // Called outside the lock, since the callback may come back into this object and the mutex is
  // not recursive.
  if (now && ended) ended();
}

void ScreenSource::_end() {
  std::function<void()> ended;
  {
    std::lock_guard guard(_lock);
    // Later ends are ignored, so the callback runs once at most. Moving it out also drops the
    // source's hold on whatever it captured.
    if (_ended) return;
    _ended = true;
    ended = std::move(_onEnded);
  }
  _stopped = true;
  if (ended) ended();
}

void ScreenSource::run() {
  // X11 capturers belong to the thread that made them.
  std::unique_ptr<webrtc::DesktopCapturer> capturer = capturerOf(_kind);
  if (!capturer) return _end();
  capturer->Start(this);
  // Fails for example when a window was closed between the constructor's check and this point.
  if (!capturer->SelectSource(_id)) return _end();
  const auto period = std::chrono::microseconds(1000000 / kFps);
  auto next = std::chrono::steady_clock::now();
  while (!_stopped) {
    capturer->CaptureFrame();
    // At 15 fps the period is 66666 µs. Adding it to the planned time, not to the present one,
    // keeps the capture's own duration from slowing the rate.
    next += period;
    std::this_thread::sleep_until(next);
  }
}

void ScreenSource::OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) {
  if (result == webrtc::DesktopCapturer::Result::ERROR_PERMANENT) return _end();
  if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame) {
    // Thirty failures in a row are about two seconds at 15 fps. One good frame resets the count,
    // so a brief failure does not end sharing.
    if (++_failures >= kFailuresToEnd) _end();
    return;
  }
  _failures = 0;
  // I420 stores colour at half size in both directions, so odd sizes are cut to even: 1367x769
  // becomes 1366x768. A side of one pixel becomes 0 and the frame is skipped.
  const int width = frame->size().width() & ~1;
  const int height = frame->size().height() & ~1;
  if (width <= 0 || height <= 0) return;
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  libyuv::ARGBToI420(frame->data(), frame->stride(), buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                     buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width, height);
  deliver(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(rtc::TimeMicros()).build());
}

}  // namespace bw::calls::rtc_impl
