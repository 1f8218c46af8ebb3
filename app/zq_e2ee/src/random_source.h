#pragma once
// The caller's source of randomness. The library has none of its own, so tests can replay fixed keys.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bw::e2ee {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<uint8_t> out) = 0;
};

// The operating system's secure random source, through libsodium.
class SecureRandom final : public RandomSource {
 public:
  void fill(std::span<uint8_t> out) override;
};

// Hands out the given bytes in order, then fails; for tests that replay a recorded run.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void fill(std::span<uint8_t> out) override;
  size_t remaining() const { return bytes_.size() - used_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

// A reproducible stream from a seed (ChaCha20 keystream); for tests and benchmarks only.
class DeterministicRandom final : public RandomSource {
 public:
  explicit DeterministicRandom(uint64_t seed);
  void fill(std::span<uint8_t> out) override;

 private:
  uint8_t key_[32] = {};
  uint64_t counter_ = 0;
};

}  // namespace bw::e2ee
