/*
 * Sends bytes through dpapiProtect and dpapiUnprotect and back, then checks that an altered blob,
 * a shortened one and foreign bytes all end in a StateError with the same text.
 */
#include "app/services/core/dpapi.h"

#include "app/utils/errors.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(Dpapi, RoundTripAndTheFailureTexts) {
  EXPECT_EQ(dpapiUnprotect(dpapiProtect(QByteArray())), QByteArray());
  const QByteArray plain("{\"token\":\"t\"}");
  const QByteArray blob = dpapiProtect(plain);
  EXPECT_FALSE(blob.contains(plain));
  EXPECT_EQ(dpapiUnprotect(blob), plain);

  QByteArray damaged = blob;
  // XOR with 0x40 flips one bit whatever the byte was, so this copy is sure to differ from the
  // blob.
  damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x40);
  for (const QByteArray& bad : {damaged, blob.left(blob.size() - 1), QByteArray("random bytes, not a blob")}) {
    try {
      dpapiUnprotect(bad);
      ADD_FAILURE() << "a bad blob yielded bytes";
    } catch (const StateError& e) {
      EXPECT_EQ(e.text(), QStringLiteral("DPAPI unprotect failed"));
    }
  }
}

}  // namespace
}  // namespace bw
