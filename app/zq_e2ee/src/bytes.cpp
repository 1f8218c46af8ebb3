#include "app/zq_e2ee/src/bytes.h"

#include <sodium.h>

namespace bw::e2ee {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string toText(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes concat(std::initializer_list<ByteView> parts) {
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string base64Encode(ByteView bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Bytes base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw FormatError("FormatException: invalid base64");
  Bytes out(text.size() / 4 * 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw FormatError("FormatException: invalid base64");
  }
  out.resize(length);
  return out;
}

void wipe(Bytes& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace bw::e2ee
