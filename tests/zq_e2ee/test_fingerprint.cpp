// Safety numbers and device identity.

#include <gtest/gtest.h>

#include "app/zq_e2ee/src/device_identity.h"
#include "app/zq_e2ee/src/fingerprint.h"
#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/xeddsa.h"

namespace bw::e2ee {
namespace {

// The seeded generator gives the same two keys on every run, so a failure can be repeated.
TEST(SafetyNumber, SameOnBothSidesSixtyDigits) {
  DeterministicRandom random(21);
  const Bytes keyA = encodePublicKey(newDhKeyPair(random).pub);
  const Bytes keyB = encodePublicKey(newDhKeyPair(random).pub);
  const std::string ab = safetyNumber(toBytes("alice"), keyA, toBytes("bob"), keyB);
  // The same two parties in the opposite order, as the other phone would pass them.
  const std::string ba = safetyNumber(toBytes("bob"), keyB, toBytes("alice"), keyA);
  EXPECT_EQ(ab, ba);
  ASSERT_EQ(ab.size(), 60u);
  EXPECT_TRUE(std::all_of(ab.begin(), ab.end(), [](char c) { return c >= '0' && c <= '9'; }));
  // The number depends on both the keys and the ids.
  EXPECT_NE(ab, safetyNumber(toBytes("alice"), keyA, toBytes("bob"), keyA));
  // One changed letter in an id is enough to change the number.
  EXPECT_NE(ab, safetyNumber(toBytes("alicf"), keyA, toBytes("bob"), keyB));
}

TEST(DeviceAddress, SplitsAndJoins) {
  struct Case {
    const char *user, *device, *address;
  };
  // An empty device and "phone" both give the bare user id; another device is joined on with a
  // colon.
  for (const Case& c : {Case{"u1", "", "u1"}, Case{"u1", "phone", "u1"}, Case{"u1", "pc-7", "u1:pc-7"}}) {
    EXPECT_EQ(deviceAddress(c.user, c.device), c.address);
  }
  EXPECT_EQ(userOfAddress("u1"), "u1");
  EXPECT_EQ(deviceOfAddress("u1"), "phone");
  // The split is at the first colon, so a device name may hold more of them: "u1:pc:2" is user
  // "u1", device "pc:2".
  EXPECT_EQ(userOfAddress("u1:pc:2"), "u1");
  EXPECT_EQ(deviceOfAddress("u1:pc:2"), "pc:2");
  // The "phone" default applies only when there is no colon; a colon with nothing after it gives
  // an empty device.
  EXPECT_EQ(deviceOfAddress("u1:"), "");
}

TEST(DeviceIdentity, PhoneSignatureOverTheKeyAsPublished) {
  DeterministicRandom random(22);
  const DhKeyPair phone = newDhKeyPair(random);
  const DhKeyPair device = newDhKeyPair(random);
  const Bytes deviceKey33 = encodePublicKey(device.pub);
  const Bytes signature = xeddsaSign(phone.priv, deviceSigMessage(deviceKey33), random);
  EXPECT_EQ(deviceSigMessage(deviceKey33), concat({toBytes("Brindlewik-device-identity-v1"), deviceKey33}));

  // The phone's key may come with its prefix byte or raw, but the device key is part of the signed
  // message and must match byte for byte.
  EXPECT_TRUE(verifyDeviceIdentity(deviceKey33, encodePublicKey(phone.pub), signature));
  EXPECT_TRUE(verifyDeviceIdentity(deviceKey33, phone.pub, signature));
  // Signed over the 33-byte form: the raw form is another message.
  EXPECT_FALSE(verifyDeviceIdentity(device.pub, encodePublicKey(phone.pub), signature));
  const Bytes rawSignature = xeddsaSign(phone.priv, deviceSigMessage(device.pub), random);
  EXPECT_FALSE(verifyDeviceIdentity(deviceKey33, encodePublicKey(phone.pub), rawSignature));
  EXPECT_FALSE(verifyDeviceIdentity(deviceKey33, Bytes(31, 1), signature));
  Bytes badPrefix = encodePublicKey(phone.pub);
  // Only the prefix byte is wrong here; the other 32 bytes are still the phone's key.
  badPrefix[0] = 0;
  EXPECT_FALSE(verifyDeviceIdentity(deviceKey33, badPrefix, signature));
  // The message is intact, but the key offered is the device's and not the one that signed.
  EXPECT_FALSE(verifyDeviceIdentity(deviceKey33, encodePublicKey(device.pub), signature));
}

}  // namespace
}  // namespace bw::e2ee
