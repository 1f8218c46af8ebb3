#pragma once
// Byte buffers, base64 and the library's format error. Qt-free.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bw::e2ee {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// A malformed input (missing field, wrong type, bad base64, wrong key length) that is not a protocol refusal.
// Deliberately not an E2eeException: callers that try several sessions stop at the first one of these.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Bytes toBytes(std::string_view text);
std::string toText(ByteView bytes);
Bytes concat(std::initializer_list<ByteView> parts);

// Standard base64 with padding, as every format here writes it.
std::string base64Encode(ByteView bytes);
// Accepts standard base64 with padding only; anything else throws FormatError.
Bytes base64Decode(std::string_view text);
// Lowercase hexadecimal, two digits a byte.
std::string hexEncode(ByteView bytes);

// Overwrites the buffer with zeros in a way the compiler keeps.
void wipe(Bytes& bytes);

// Wipes a secret buffer when the scope ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  ~WipeOnExit() { wipe(bytes_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& bytes_;
};

}  // namespace bw::e2ee
