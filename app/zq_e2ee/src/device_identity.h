#pragma once
// Device addresses and the phone's signature over another device's identity key.

#include <string>
#include <string_view>

#include "app/zq_e2ee/src/bytes.h"

namespace bw::e2ee {

inline constexpr std::string_view kPhoneDeviceId = "phone";
inline constexpr std::string_view kDeviceSigContext = "Brindlewik-device-identity-v1";

// The bare user id for the phone (device id empty or "phone"), else "userId:deviceId".
std::string deviceAddress(std::string_view userId, std::string_view deviceId);
// The text before the first ':' (all of it when there is none).
std::string userOfAddress(std::string_view address);
// The text after the first ':', or "phone" when there is none.
std::string deviceOfAddress(std::string_view address);

// What the phone signs: the context label followed by the device's identity key exactly as published.
Bytes deviceSigMessage(ByteView deviceKey);

// True when `signature` is the phone's XEdDSA signature over the device's key. Never throws.
bool verifyDeviceIdentity(ByteView deviceKey, ByteView phoneKey, ByteView signature);

}  // namespace bw::e2ee
