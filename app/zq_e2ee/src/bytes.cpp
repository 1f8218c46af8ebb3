/*
 * Converts between byte buffers, text, base64 and hex. The base64 functions pick a codec by
 * length, libsodium for short data and OpenSSL for long, and both write the same standard alphabet
 * with padding. Malformed base64 is reported as FormatError whichever codec meets it.
 */
#include "app/zq_e2ee/src/bytes.h"

#include <openssl/evp.h>
#include <sodium.h>

namespace bw::e2ee {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string toText(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes concat(std::initializer_list<ByteView> parts) {
  // Adding up the sizes first lets the copies go into one allocation.
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

namespace {

// Keys and chain keys (short) go through libsodium's constant-time codec; long inputs are ciphertexts, which are
// public, and take OpenSSL's table codec, several times faster.
constexpr size_t kConstantTimeLimit = 64;

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64Encode(ByteView bytes) {
  if (bytes.size() > kConstantTimeLimit) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 65 bytes need 88
    // characters and a buffer of 89. The resize then drops it.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
  }
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string hexEncode(ByteView bytes) {
  // sodium_bin2hex needs room for a NUL too, cut off again below.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.resize(bytes.size() * 2);
  return out;
}

Bytes base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw FormatError("FormatException: invalid base64");
  // An empty vector's data() may be null, which libsodium must never be handed.
  if (text.empty()) return {};
  // The length is estimated with padding counted as data, so 44 characters count as 33 bytes.
  if (text.size() / 4 * 3 > kConstantTimeLimit) {
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // EVP_DecodeBlock tolerates white space around the text, so each character before the padding
    // is checked here first.
    for (size_t i = 0; i < text.size() - padding; ++i) {
      if (!isBase64Char(text[i])) throw FormatError("FormatException: invalid base64");
    }
    Bytes out(text.size() / 4 * 3);
    // OpenSSL decodes padding as zero bytes and counts them: 92 characters ending in "==" give 69
    // bytes, trimmed to 67 below.
    if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != static_cast<int>(out.size())) {
      throw FormatError("FormatException: invalid base64");
    }
    out.resize(out.size() - padding);
    return out;
  }
  Bytes out(text.size() / 4 * 3);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still report success, so
  // the end must also match the text's end.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw FormatError("FormatException: invalid base64");
  }
  out.resize(length);
  return out;
}

// Zeroes the contents but keeps the size. The check avoids passing on the null pointer an empty
// vector may have.
void wipe(Bytes& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace bw::e2ee
