#pragma once
// The engine's signalling thread as its objects see it. A libwebrtc call made there runs at once;
// made on another thread it waits for this one through the library's proxies. So work from the
// app is queued here, and every native object is let go here too (its proxy's release waits for
// this thread when made elsewhere).

#include <functional>
#include <mutex>
#include <utility>

#include "absl/functional/any_invocable.h"
#include "rtc_base/thread.h"

namespace bw::calls::rtc_impl {

class Home {
 public:
  Home(rtc::Thread* thread, std::function<void(const char*)> onBlockingCall)
      : _thread(thread), _onBlockingCall(std::move(onBlockingCall)) {}

  bool isCurrent() const {
    std::lock_guard guard(_lock);
    return _thread && _thread->IsCurrent();
  }

  // Runs `work` here: at once when called on this thread, else after the work queued before it.
  // Once the engine is gone, where it is called.
  void run(absl::AnyInvocable<void() &&> work) const {
    {
      std::lock_guard guard(_lock);
      if (_thread && !_thread->IsCurrent()) {
        _thread->PostTask(std::move(work));
        return;
      }
    }
    std::move(work)();
  }

  // A call that must run here was made elsewhere and waits for this thread.
  void noteBlocking(const char* call) const {
    if (!isCurrent() && _onBlockingCall) _onBlockingCall(call);
  }

  // The engine goes: nothing more is queued.
  void close() {
    std::lock_guard guard(_lock);
    _thread = nullptr;
  }

 private:
  mutable std::mutex _lock;
  rtc::Thread* _thread;
  std::function<void(const char*)> _onBlockingCall;
};
using HomePtr = std::shared_ptr<Home>;

// Lets go of native objects on the engine's thread: the queued work owns them and is destroyed
// there once it has run.
template <typename... T>
void releaseAt(const HomePtr& home, T&&... refs) {
  home->run([... refs = std::forward<T>(refs)] {});
}

}  // namespace bw::calls::rtc_impl
