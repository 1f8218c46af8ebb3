// The stand-in for DPAPI where Windows is not: AES-256-GCM under a per-user random key.
//
// Blob: "BWDP" | version 1 | 12-byte nonce | ciphertext | 16-byte tag. The header and the entropy
// are the associated data, so a blob made with another entropy or another key never opens.

#include "platform/dpapi/dpapi.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace bw::platform {
namespace {

constexpr std::array<std::uint8_t, 5> kHeader{'B', 'W', 'D', 'P', 1};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

using Key = std::array<std::uint8_t, kKeySize>;

std::string keyFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/brindlewik-dpapi";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/brindlewik-dpapi";
}

bool makeFolders(const std::string& path) {
  // Parents with the default mode, the last one private to the user.
  for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Reads an existing key. A key file that is not a private regular file of 32 bytes owned by this
// user is refused rather than replaced: replacing it would make every protected file unreadable.
std::optional<Key> readKey(const std::string& path, bool& missing) {
  missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
  struct stat st{};
  Key key{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(kKeySize) && read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  close(fd);
  if (!ok) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

// Writes a new key to a private temp file and links it into place; link() fails when another
// process won the race, and then that process's key is the one to use.
bool createKey(const std::string& folder, const std::string& path) {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return false;
  std::string temp = folder + "/user.key.XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0 && write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
  close(fd);
  OPENSSL_cleanse(key.data(), key.size());
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(temp.c_str());
  if (ok) {
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return ok;
}

std::optional<Key> userKey() {
  static std::mutex mutex;
  static std::optional<Key> cached;
  static std::string cachedFolder;
  std::lock_guard lock(mutex);
  const std::string folder = keyFolder();
  if (cached && cachedFolder == folder) return cached;
  const std::string path = folder + "/user.key";
  bool missing = false;
  std::optional<Key> key = readKey(path, missing);
  if (!key && missing && makeFolders(folder) && createKey(folder, path)) key = readKey(path, missing);
  if (key) {
    cached = key;
    cachedFolder = folder;
  }
  return key;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Bytes associatedData(std::string_view entropy) {
  Bytes aad(kHeader.begin(), kHeader.end());
  aad.insert(aad.end(), entropy.begin(), entropy.end());
  return aad;
}

}  // namespace

bool dpapiProtectBytes(const Bytes& plain, std::string_view entropy, Bytes& out) {
  out.clear();
  std::optional<Key> key = userKey();
  if (!key) return false;
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return false;

  const Bytes aad = associatedData(entropy);
  Bytes blob(kHeader.size() + kNonceSize + plain.size() + kTagSize);
  std::memcpy(blob.data(), kHeader.data(), kHeader.size());
  std::memcpy(blob.data() + kHeader.size(), nonce.data(), kNonceSize);
  std::uint8_t* cipher = blob.data() + kHeader.size() + kNonceSize;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (plain.empty() || EVP_EncryptUpdate(ctx.get(), cipher, &len, plain.data(), static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return false;
  out = std::move(blob);
  return true;
}

bool dpapiUnprotectBytes(const Bytes& blob, std::string_view entropy, Bytes& out) {
  out.clear();
  const std::size_t overhead = kHeader.size() + kNonceSize + kTagSize;
  if (blob.size() < overhead || !std::equal(kHeader.begin(), kHeader.end(), blob.begin())) return false;
  std::optional<Key> key = userKey();
  if (!key) return false;

  const Bytes aad = associatedData(entropy);
  const std::uint8_t* nonce = blob.data() + kHeader.size();
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipherSize = blob.size() - overhead;
  Bytes tag(cipher + cipherSize, cipher + cipherSize + kTagSize);
  Bytes plain(cipherSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (cipherSize == 0 || EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(cipherSize)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain.data() + cipherSize, &len) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    // Nothing of a blob that failed its tag check leaves this function.
    OPENSSL_cleanse(plain.data(), plain.size());
    return false;
  }
  out = std::move(plain);
  return true;
}

}  // namespace bw::platform
