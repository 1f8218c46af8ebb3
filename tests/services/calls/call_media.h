#pragma once
// What call tests of every level share: a microphone that plays a tone, the synthetic camera, and
// the audio a connection received.
#include <atomic>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/services/calls/call_engine.h"
#include "app/services/calls/link_quality.h"
#include "tests/support/qt_test.h"

namespace bw::test {

// Synthetic audio: a 440 Hz tone while `on`, silence otherwise; what arrives is counted.
class ToneAudio : public calls::AudioIo {
 public:
  void capture(int16_t* samples, size_t count, int rate) override {
    for (size_t i = 0; i < count; ++i) {
      samples[i] = on ? static_cast<int16_t>(12000 * std::sin(_phase)) : 0;
      _phase += 2 * M_PI * 440 / rate;
    }
  }
  void playout(const int16_t*, size_t count, int) override { played += count; }
  std::atomic<bool> on{true};
  std::atomic<size_t> played{0};

 private:
  double _phase = 0;
};

// Moving bars, 320x240 at 15 frames a second, in place of a camera.
inline calls::VideoSourceSpec syntheticCamera(const std::string& = {}) {
  calls::VideoSourceSpec spec;
  spec.kind = calls::VideoSourceSpec::Kind::synthetic;
  spec.width = 320;
  spec.height = 240;
  spec.fps = 15;
  return spec;
}

// Every report of the connection's statistics; none when they cannot be read.
inline std::vector<nlohmann::ordered_json> statsOf(const calls::PeerPtr& pc) {
  using namespace std::chrono_literals;
  auto reports = await(requestStats(pc), 10s);
  return reports ? *reports : std::vector<nlohmann::ordered_json>{};
}

inline qint64 inboundAudioPackets(const calls::PeerPtr& pc) {
  for (const auto& r : statsOf(pc))
    if (r.value("type", "") == "inbound-rtp" && r.value("kind", "") == "audio" && r.contains("packetsReceived")) {
      const auto& v = r["packetsReceived"];
      return v.is_number() ? v.get<qint64>() : std::stoll(v.get<std::string>());
    }
  return 0;
}

}  // namespace bw::test
