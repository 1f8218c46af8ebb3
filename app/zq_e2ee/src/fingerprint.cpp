/*
 * Hashes each user's key and id into 30 digits and joins the two halves in sorted order, so both
 * sides arrive at the same text.
 */
#include "app/zq_e2ee/src/fingerprint.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

namespace bw::e2ee {
namespace {

std::string half(ByteView key, ByteView id) {
  uint8_t digest[crypto_hash_sha512_BYTES];
  crypto_hash_sha512_state state;
  const uint8_t version[2] = {0, 0};
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, version, sizeof version);
  crypto_hash_sha512_update(&state, key.data(), key.size());
  crypto_hash_sha512_update(&state, id.data(), id.size());
  crypto_hash_sha512_update(&state, key.data(), key.size());
  crypto_hash_sha512_final(&state, digest);
  // Starts at 1 because the hash above counts as the first round, so 5199 more follow.
  for (int i = 1; i < kFingerprintIterations; ++i) {
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, digest, sizeof digest);
    crypto_hash_sha512_update(&state, key.data(), key.size());
    crypto_hash_sha512_final(&state, digest);
  }
  std::string out;
  out.reserve(30);
  for (int group = 0; group < 6; ++group) {
    uint64_t value = 0;
    // Five bytes form a big-endian 40-bit number: 00 00 01 86 A1 is 100001, which leaves "00001".
    // Six groups use the first 30 of the 64 digest bytes.
    for (int i = 0; i < 5; ++i) value = (value << 8) | digest[group * 5 + i];
    char digits[6];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(value % 100000));
    out += digits;
  }
  return out;
}

}  // namespace

std::string safetyNumber(ByteView localId, ByteView localKey, ByteView remoteId, ByteView remoteKey) {
  if (sodium_init() < 0) return {};
  const std::string local = half(localKey, localId);
  const std::string remote = half(remoteKey, remoteId);
  return local < remote ? local + remote : remote + local;
}

}  // namespace bw::e2ee
