/*
 * Writes and reads the versioned JSON wrapper around a message body; reading checks the version
 * before the other fields.
 */
#include "app/zq_e2ee/src/envelope.h"

namespace bw::e2ee {

std::string writeEnvelope(int type, const Json& body) {
  Json envelope = Json::object();
  envelope["v"] = kEnvelopeVersion;
  envelope["type"] = type;
  envelope["body"] = body;
  return envelope.dump();
}

Envelope readEnvelope(std::string_view text) {
  const Json parsed = Json::parse(text);
  if (!parsed.is_object()) throw FormatError("TypeError: envelope is not an object");
  const auto v = parsed.find("v");
  // An absent or different version is refused as a protocol error, even when "type" or "body" is
  // malformed too.
  if (v == parsed.end() || !v->is_number() || *v != kEnvelopeVersion) {
    throw E2eeException("NoSessionException: message from an older Brindlewik version");
  }
  const auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_number_integer()) throw FormatError("TypeError: 'type' is not an integer");
  const auto body = parsed.find("body");
  if (body == parsed.end() || !body->is_object()) throw FormatError("TypeError: 'body' is not an object");
  Envelope envelope;
  // Unsigned values above INT64_MAX don't fit the field and become -1, which is no valid type; 2
  // and 3 pass unchanged.
  envelope.type = type->is_number_unsigned() && type->get<uint64_t>() > INT64_MAX ? -1 : type->get<int64_t>();
  envelope.body = *body;
  return envelope;
}

}  // namespace bw::e2ee
