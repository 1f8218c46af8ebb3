#pragma once
// The birational map from the Montgomery to the Edwards form of Curve25519, over public values only.

#include <optional>

#include "app/zq_e2ee/src/bytes.h"

namespace bw::e2ee {

// y = (u - 1) / (u + 1) mod p, encoded with sign bit 0; none for u >= p (bit 255 ignored) or u = -1.
std::optional<Bytes> montgomeryUToEdwardsY(ByteView u);

}  // namespace bw::e2ee
