#pragma once
// Safety numbers: 60 digits both users compare to check each other's keys (numeric fingerprint, version 0).

#include <string>

#include "app/zq_e2ee/src/bytes.h"

namespace bw::e2ee {

inline constexpr int kFingerprintIterations = 5200;

// The same text on both sides whichever pair is passed as local. Never fails.
std::string safetyNumber(ByteView localId, ByteView localKey, ByteView remoteId, ByteView remoteKey);

}  // namespace bw::e2ee
