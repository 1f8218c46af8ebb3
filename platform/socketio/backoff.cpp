/*
 * Turns an attempt number into a reconnection delay. All three calculations start from the same
 * uncapped doubling and apply the cap last; only next keeps state, its attempt count. The policy's
 * enabled and maxAttempts are not consulted here.
 */
#include "platform/socketio/backoff.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace bw::socketio {
namespace {

double uncappedNominal(const ReconnectPolicy& policy, int attempt) {
  // Past 2^40 the value is far over any cap; stop growing so the double stays finite.
  return static_cast<double>(policy.delay.count()) * std::ldexp(1.0, std::min(attempt, 40));
}

}  // namespace

Backoff::Backoff(ReconnectPolicy policy, std::function<double()> random) : policy_(policy), random_(std::move(random)) {
  policy_.randomization = std::clamp(policy_.randomization, 0.0, 1.0);
  if (!random_) {
    // Held by shared pointer so that copies of the function advance one engine and do not repeat
    // its sequence.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    random_ = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
  }
}

// With the default policy, attempts 0 to 3 give 1000, 2000, 4000 and 5000 ms.
std::chrono::milliseconds Backoff::nominal(const ReconnectPolicy& policy, int attempt) {
  const double value = std::min(uncappedNominal(policy, attempt), static_cast<double>(policy.delayMax.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(value));
}

std::pair<std::chrono::milliseconds, std::chrono::milliseconds> Backoff::bounds(const ReconnectPolicy& policy,
                                                                                int attempt) {
  const double factor = std::clamp(policy.randomization, 0.0, 1.0);
  const double base = uncappedNominal(policy, attempt);
  const double cap = static_cast<double>(policy.delayMax.count());
  // Rounded outwards so that the rounding in next stays inside. By default attempt 0 gives 500 to
  // 1500 ms, and attempt 3 gives 4000 to 5000, its upper end of 12000 being capped.
  const double low = std::min(std::floor(base * (1.0 - factor)), cap);
  const double high = std::min(std::ceil(base * (1.0 + factor)), cap);
  return {std::chrono::milliseconds(static_cast<std::int64_t>(low)),
          std::chrono::milliseconds(static_cast<std::int64_t>(high))};
}

std::chrono::milliseconds Backoff::next() {
  const double base = uncappedNominal(policy_, attempts_);
  ++attempts_;
  const double r = std::clamp(random_(), 0.0, 1.0);
  // r spreads the delay uniformly over [base * (1 - f), base * (1 + f)].
  const double value = base * (1.0 + policy_.randomization * (2.0 * r - 1.0));
  // Capping after the spread keeps delayMax a hard limit: attempt 3 with r = 0.25 gives 6000, cut
  // to 5000.
  const double capped = std::min(value, static_cast<double>(policy_.delayMax.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, std::round(capped))));
}

}  // namespace bw::socketio
