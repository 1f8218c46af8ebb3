/*
 * Joins and splits the addresses that name a user's devices, and checks the phone's signature over
 * a device key.
 */
#include "app/zq_e2ee/src/device_identity.h"

#include "app/zq_e2ee/src/e2ee_exception.h"
#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/xeddsa.h"

namespace bw::e2ee {

// User "ann" with device "d2" gives "ann:d2", with "phone" just "ann". Splitting is at the first
// colon, so a user id must not contain one to come back whole.
std::string deviceAddress(std::string_view userId, std::string_view deviceId) {
  if (deviceId.empty() || deviceId == kPhoneDeviceId) return std::string(userId);
  return std::string(userId) + ":" + std::string(deviceId);
}

std::string userOfAddress(std::string_view address) {
  const auto colon = address.find(':');
  return std::string(colon == std::string_view::npos ? address : address.substr(0, colon));
}

std::string deviceOfAddress(std::string_view address) {
  const auto colon = address.find(':');
  return colon == std::string_view::npos ? std::string(kPhoneDeviceId) : std::string(address.substr(colon + 1));
}

Bytes deviceSigMessage(ByteView deviceKey) { return concat({toBytes(kDeviceSigContext), deviceKey}); }

bool verifyDeviceIdentity(ByteView deviceKey, ByteView phoneKey, ByteView signature) {
  Bytes rawPhoneKey;
  try {
    // A phone key refused with E2eeException counts as a failed check. The device key is signed as
    // published, so it is not decoded.
    rawPhoneKey = decodePublicKey(phoneKey);
  } catch (const E2eeException&) {
    return false;
  }
  return xeddsaVerify(rawPhoneKey, deviceSigMessage(deviceKey), signature);
}

}  // namespace bw::e2ee
