#pragma once
// Reconnection delays: exponential growth from a first delay to a cap, each randomised around its
// nominal value by a factor (0.5: anywhere from half to one and a half times the nominal delay).

#include <chrono>
#include <functional>
#include <utility>

namespace bw::socketio {

struct ReconnectPolicy {
  bool enabled = true;
  int maxAttempts = -1;  // -1: without limit
  std::chrono::milliseconds delay{1000};
  std::chrono::milliseconds delayMax{5000};
  double randomization = 0.5;  // 0 to 1
};

class Backoff {
 public:
  // `random` gives a uniform value in [0, 1); the default is a seeded standard engine.
  explicit Backoff(ReconnectPolicy policy, std::function<double()> random = {});

  // The delay before the next attempt; counts the attempt.
  std::chrono::milliseconds next();
  void reset() { attempts_ = 0; }
  int attempts() const { return attempts_; }

  // The nominal delay of attempt `attempt` (0 first): delay * 2^attempt, capped at delayMax.
  static std::chrono::milliseconds nominal(const ReconnectPolicy& policy, int attempt);
  // The smallest and largest delay `next` can give for attempt `attempt`.
  static std::pair<std::chrono::milliseconds, std::chrono::milliseconds> bounds(const ReconnectPolicy& policy,
                                                                                int attempt);

 private:
  ReconnectPolicy policy_;
  std::function<double()> random_;
  int attempts_ = 0;
};

}  // namespace bw::socketio
