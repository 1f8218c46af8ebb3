#pragma once
// Data protection for the current user. Qt-free so it can be cross-built for Windows.
//
// On Windows this is CryptProtectData/CryptUnprotectData. Elsewhere it is AES-256-GCM under a random
// 32-byte key per user, kept in a 0600 file outside the application-support folder and created on
// first use. Either way a blob only opens for the same user with the same entropy.

#include <cstdint>
#include <string_view>
#include <vector>

namespace bw::platform {

using Bytes = std::vector<std::uint8_t>;

// Returns false when the operation fails; `out` is then left empty. Never yields bytes from a blob
// that is damaged, truncated, foreign or protected with another entropy.
bool dpapiProtectBytes(const Bytes& plain, std::string_view entropy, Bytes& out);
bool dpapiUnprotectBytes(const Bytes& blob, std::string_view entropy, Bytes& out);

}  // namespace bw::platform
