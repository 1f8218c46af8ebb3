#pragma once
// The envelope text carried between devices: {"v":2,"type":2 or 3,"body":{...}}.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/zq_e2ee/src/protocol.h"

namespace bw::e2ee {

inline constexpr int kEnvelopeVersion = 2;

struct Envelope {
  int64_t type = 2;
  Json body;
};

std::string writeEnvelope(int type, const Json& body);

// "v" other than 2 fails with "NoSessionException: message from an older Brindlewik version"; text that is not a
// JSON object, a non-integer "type" or a "body" that is not an object fail with FormatError or json's parse error.
Envelope readEnvelope(std::string_view text);

}  // namespace bw::e2ee
