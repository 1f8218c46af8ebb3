#pragma once
// The timers and frames of the central state. The app's scheduler runs on the event loop; tests
// give one they advance by hand, so no behaviour of the state waits on the wall clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace bw {

class StateScheduler {
 public:
  using TimerId = std::uint64_t;  // never 0

  virtual ~StateScheduler() = default;
  // Runs `fire` once after `delay`, unless cancelled first. A callback may start and cancel timers.
  virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // Cancelling an id that fired or was cancelled already does nothing.
  virtual void cancel(TimerId id) = 0;
  // Whether the toolkit is preparing a frame now; none when that cannot be read.
  virtual std::optional<bool> inFrame() const = 0;
  // Runs `callback` once when the frame being prepared ends.
  virtual void atFrameEnd(std::function<void()> callback) = 0;
};

// On the event loop. Widgets repaint after the event-loop pass that changed them, so a change is
// always part of the frame being prepared: it ends when the current pass has run.
std::unique_ptr<StateScheduler> makeEventLoopScheduler();

// Cancels `id` when set and clears it.
inline void cancelTimer(StateScheduler& scheduler, std::optional<StateScheduler::TimerId>& id) {
  if (id) scheduler.cancel(*id);
  id.reset();
}

}  // namespace bw
