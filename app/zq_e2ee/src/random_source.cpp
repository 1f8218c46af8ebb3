/*
 * Fills buffers from libsodium's generator, a finite script or a seeded ChaCha20 keystream; the
 * last two advance their own state on each call.
 */
#include "app/zq_e2ee/src/random_source.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace bw::e2ee {

void SecureRandom::fill(std::span<uint8_t> out) { randombytes_buf(out.data(), out.size()); }

void ScriptedRandom::fill(std::span<uint8_t> out) {
  // Checked before copying, so a refused request uses up none of the script.
  if (out.size() > remaining()) throw std::logic_error("ScriptedRandom: script exhausted");
  std::memcpy(out.data(), bytes_.data() + used_, out.size());
  used_ += out.size();
}

DeterministicRandom::DeterministicRandom(uint64_t seed) {
  for (int i = 0; i < 8; ++i) key_[i] = static_cast<uint8_t>(seed >> (8 * i));
}

void DeterministicRandom::fill(std::span<uint8_t> out) {
  uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
  // Each call gets its own nonce and starts a new keystream, so two 16-byte fills differ from one
  // 32-byte fill.
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter_ >> (8 * i));
  ++counter_;
  crypto_stream_chacha20(out.data(), out.size(), nonce, key_);
}

}  // namespace bw::e2ee
