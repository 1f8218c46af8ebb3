/*
 * Checks that bytes protected with an entropy string come back unchanged, and that damaged, cut,
 * random or foreign input is refused. Tests make a blob through protect(), which calls
 * dpapiProtectBytes, and hand it to dpapiUnprotectBytes as it is or changed. Outside Windows the
 * key comes from a file under XDG_CONFIG_HOME, so the fixture points that variable at a folder of
 * its own before a test protects anything, and switching the folder acts as switching the user.
 */
#include "platform/dpapi/dpapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace bw::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kEntropy = "0123456789abcdefghijk";

// The same cases run on Windows against the system's CryptProtectData and elsewhere against our
// stand-in. Elsewhere each test gets its own key folder, so "another user" is another folder.
class DpapiTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override {
    // The random number keeps runs that share the temporary folder from meeting each other's key
    // files.
    _root = fs::temp_directory_path() / ("bw-dpapi-" + std::to_string(std::random_device{}()));
    useKeyFolder("user-a");
  }
  void TearDown() override { fs::remove_all(_root); }

  void useKeyFolder(const std::string& name) { setenv("XDG_CONFIG_HOME", (_root / name).c_str(), 1); }
  fs::path keyFile(const std::string& name) { return _root / name / "brindlewik-dpapi" / "user.key"; }
#endif

  static Bytes protect(const Bytes& plain, std::string_view entropy = kEntropy) {
    Bytes out;
    EXPECT_TRUE(dpapiProtectBytes(plain, entropy, out));
    return out;
  }

  fs::path _root;
};

TEST_F(DpapiTest, RoundTripsEmptySmallAndLargeInputs) {
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(3) << 20}) {
    Bytes plain(size);
    // The step of 31 is odd, so the pattern goes through all 256 byte values before it repeats,
    // and a result shifted by a few bytes would not compare equal.
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const Bytes blob = protect(plain);
    EXPECT_FALSE(blob.empty());
    Bytes back;
    ASSERT_TRUE(dpapiUnprotectBytes(blob, kEntropy, back)) << size;
    EXPECT_EQ(back, plain) << size;
  }
}

TEST_F(DpapiTest, SameBytesTwiceGiveDifferentBlobs) {
  const Bytes plain{1, 2, 3};
  const Bytes a = protect(plain);
  const Bytes b = protect(plain);
  EXPECT_NE(a, b);
  Bytes back;
  ASSERT_TRUE(dpapiUnprotectBytes(b, kEntropy, back));
  EXPECT_EQ(back, plain);
}

TEST_F(DpapiTest, EveryFlippedByteIsRefused) {
  const Bytes blob = protect(Bytes{'s', 'e', 'c', 'r', 'e', 't'});
#ifdef _WIN32
  // A system blob's header names its provider and master key, which Wine does not check; the
  // encrypted data and the signature at its end are what must never open when changed.
  const std::size_t from = blob.size() - 48;
#else
  const std::size_t from = 0;
#endif
  for (std::size_t i = from; i < blob.size(); ++i) {
    Bytes damaged = blob;
    damaged[i] ^= 0x01;
    // Starts non-empty, so the check below proves that a refusal clears the output instead of
    // leaving old bytes in it.
    Bytes out{9};
    EXPECT_FALSE(dpapiUnprotectBytes(damaged, kEntropy, out)) << "byte " << i << " of " << blob.size();
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(DpapiTest, TruncatedRandomAndForeignBlobsAreRefused) {
  const Bytes blob = protect(Bytes(64, 0x42));
  Bytes out;
  for (std::size_t keep : {std::size_t(0), std::size_t(4), std::size_t(20), blob.size() - 1}) {
    EXPECT_FALSE(dpapiUnprotectBytes(Bytes(blob.begin(), blob.begin() + keep), kEntropy, out)) << keep;
  }
  std::mt19937 random(7);
  Bytes noise(80);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  EXPECT_FALSE(dpapiUnprotectBytes(noise, kEntropy, out));

  // Both entropies are 21 characters long, so the refusal depends on their content and not on
  // their length.
  EXPECT_FALSE(dpapiUnprotectBytes(blob, "another-entropy-21chr", out)) << "other entropy";
  EXPECT_FALSE(dpapiUnprotectBytes(blob, "", out)) << "no entropy";
}

#ifndef _WIN32
TEST_F(DpapiTest, AnotherUsersKeyIsRefused) {
  const Bytes blob = protect(Bytes(64, 0x42));
  useKeyFolder("user-b");
  Bytes out;
  EXPECT_FALSE(dpapiUnprotectBytes(blob, kEntropy, out));
}

TEST_F(DpapiTest, KeyFileIsPrivateAndStable) {
  const Bytes blob = protect(Bytes{5});
  struct stat st{};
  ASSERT_EQ(stat(keyFile("user-a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(st.st_size, 32);
  Bytes back;
  EXPECT_TRUE(dpapiUnprotectBytes(blob, kEntropy, back));
}

TEST_F(DpapiTest, AKeyFileOthersCanReadIsRefusedNotReplaced) {
  useKeyFolder("user-c");
  protect(Bytes{1});
  const fs::path key = keyFile("user-c");
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // A key stays in memory once loaded, so working as user-d in between makes the next call for
  // user-c go back to the file and meet its new permissions.
  useKeyFolder("user-d");
  protect(Bytes{1});  // the key in memory is now user-d's
  useKeyFolder("user-c");
  Bytes out;
  EXPECT_FALSE(dpapiProtectBytes(Bytes{1}, kEntropy, out));
  // The key file must still be there at its 32 bytes: a new key would make older blobs unreadable.
  EXPECT_EQ(fs::file_size(key), 32u);
}
#endif

}  // namespace
}  // namespace bw::platform
