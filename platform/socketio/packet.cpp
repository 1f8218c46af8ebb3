/*
 * Translates between wire text and packets for the Engine.IO layer and the Socket.IO layer inside
 * it. Incoming text passes through decodeEngine(), and its payload then goes to decodeOpen() or
 * decodePacket(); outgoing packets pass through encodePacket(), with encodeMessage() adding the
 * outer type. Decoders throw ParseError on input they refuse, so a returned packet has the id and
 * data shape its type needs. The functions share no state.
 */
#include "platform/socketio/packet.h"

#include <optional>

namespace bw::socketio {
namespace {

constexpr std::size_t kMaxIdDigits = 15;  // keeps ids well inside 2^53, the peer's integer range

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit, which escapedUnit() uses to reject a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `pos`, or -1.
int escapedUnit(std::string_view text, std::size_t pos) {
  // The length test also covers a `pos` beyond the end, so the caller may look 6 characters ahead
  // without checking.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hexValue(text[i]);
    if (h < 0) return -1;
    // Each digit shifts the value by four bits: "00e9" gives 0, 0, 14 and then 14 * 16 + 9 = 233.
    unit = unit * 16 + h;
  }
  return unit;
}

// Both range tests are false for the -1 of escapedUnit(), so a missing escape never counts as half
// of a pair.
bool isHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A server's serializer writes a text cut inside an emoji as a lone surrogate escape, which the
// JSON reader refuses. Such an escape becomes U+FFFD; escaped pairs and everything else stay.
// Gives none when there is nothing to replace, so the common packet is not copied.
std::optional<std::string> replaceLoneSurrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] != '\\') {
      ++pos;
      continue;
    }
    const int unit = escapedUnit(text, pos);
    if (unit < 0) {
      pos += 2;  // another escape: its second character is never the start of one
      continue;
    }
    if (isHigh(unit) && isLow(escapedUnit(text, pos + 6))) {
      pos += 12;
      continue;
    }
    if (isHigh(unit) || isLow(unit)) {
      out.append(text.substr(copied, pos - copied));
      out += "\\ufffd";
      copied = pos + 6;
    }
    pos += 6;
  }
  // A replacement sets `copied` to at least 6, so 0 means there was none.
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

Json parseJson(std::string_view raw) {
  const std::optional<std::string> fixed = replaceLoneSurrogates(raw);
  // `text` may point into `fixed`, which therefore has to live until parsing is done.
  const std::string_view text = fixed ? std::string_view(*fixed) : raw;
  // The last argument turns off the library's exceptions. Bad input comes back as a discarded
  // value and leaves here as ParseError, the type callers catch.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) throw ParseError("packet data is not valid JSON");
  return value;
}

}  // namespace

EnginePacket decodeEngine(std::string_view frame) {
  if (frame.empty()) throw ParseError("empty Engine.IO frame");
  const char type = frame.front();
  if (type < '0' || type > '6') throw ParseError("unknown Engine.IO packet type");
  // The cast takes the character itself, whereas decodePacket() subtracts '0' first, so the two
  // enums are numbered differently.
  return {static_cast<EngineType>(type), frame.substr(1)};
}

OpenInfo decodeOpen(std::string_view payload) {
  const Json value = parseJson(payload);
  if (!value.is_object()) throw ParseError("open packet is not an object");
  OpenInfo info;
  const auto sid = value.find("sid");
  if (sid == value.end() || !sid->is_string() || sid->get_ref<const std::string&>().empty())
    throw ParseError("open packet without a session id");
  info.sid = sid->get<std::string>();
  // Reads a non-negative integer. A missing optional key leaves `out` at its default, but a
  // present one must be valid: -1, 2.5 or "5" is refused even for maxPayload.
  auto readTime = [&](const char* key, std::int64_t& out, bool required) {
    const auto it = value.find(key);
    if (it == value.end()) {
      if (required) throw ParseError(std::string("open packet without ") + key);
      return;
    }
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
      throw ParseError(std::string("open packet with a bad ") + key);
    out = it->get<std::int64_t>();
  };
  readTime("pingInterval", info.pingInterval, true);
  readTime("pingTimeout", info.pingTimeout, true);
  readTime("maxPayload", info.maxPayload, false);
  return info;
}

// Reads the parts in their fixed order: type, attachment count, namespace, id, JSON. For example,
// 51-/chat,12["a"] gives a binary event with 1 attachment, namespace "/chat", id 12 and data
// ["a"].
Packet decodePacket(std::string_view text) {
  if (text.empty()) throw ParseError("empty Socket.IO packet");
  Packet packet;
  const char typeChar = text.front();
  if (typeChar < '0' || typeChar > '6') throw ParseError("unknown Socket.IO packet type");
  packet.type = static_cast<PacketType>(typeChar - '0');
  std::size_t pos = 1;

  if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck) {
    const std::size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    // At most six digits are accepted, so the std::stoi below cannot overflow.
    if (pos == start || pos >= text.size() || text[pos] != '-' || pos - start > 6)
      throw ParseError("binary packet without an attachment count");
    packet.attachments = std::stoi(std::string(text.substr(start, pos - start)));
    ++pos;
  }

  if (pos < text.size() && text[pos] == '/') {
    const std::size_t comma = text.find(',', pos);
    // A namespace with nothing after it may lack the comma, and then runs to the end of the text.
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    packet.nsp = std::string(text.substr(pos, end - pos));
    pos = comma == std::string_view::npos ? text.size() : comma + 1;
  }

  const std::size_t idStart = pos;
  while (pos < text.size() && isDigit(text[pos])) ++pos;
  if (pos > idStart) {
    if (pos - idStart > kMaxIdDigits) throw ParseError("packet id out of range");
    packet.id = std::stoull(std::string(text.substr(idStart, pos - idStart)));
  }

  if (pos < text.size()) packet.data = parseJson(text.substr(pos));

  // These checks are what handlePacket() relies on when it reads the event name or dereferences
  // the id without testing them.
  switch (packet.type) {
    case PacketType::Connect:
      if (!packet.data.is_null() && !packet.data.is_object()) throw ParseError("connect packet data is not an object");
      break;
    case PacketType::Disconnect:
      if (!packet.data.is_null()) throw ParseError("disconnect packet with data");
      break;
    case PacketType::Event:
    case PacketType::BinaryEvent:
      if (!packet.data.is_array() || packet.data.empty() || !packet.data.front().is_string())
        throw ParseError("event packet without an event name");
      break;
    case PacketType::Ack:
    case PacketType::BinaryAck:
      if (!packet.id) throw ParseError("ack packet without an id");
      if (!packet.data.is_array()) throw ParseError("ack packet data is not an array");
      break;
    case PacketType::ConnectError:
      if (!packet.data.is_object() && !packet.data.is_string()) throw ParseError("connect error without a reason");
      break;
  }
  return packet;
}

std::string encodePacket(const Packet& packet) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(packet.type)));
  if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck) {
    out += std::to_string(packet.attachments);
    out += '-';
  }
  if (!packet.nsp.empty() && packet.nsp != "/") {
    out += packet.nsp;
    out += ',';
  }
  if (packet.id) out += std::to_string(*packet.id);
  // Null data is left out entirely. Strings with invalid UTF-8 get replacement characters, where
  // the library's default would throw in the middle of an emit.
  if (!packet.data.is_null()) out += packet.data.dump(-1, ' ', false, Json::error_handler_t::replace);
  return out;
}

// The leading '4' is the Engine.IO message type, so an event with id 7 starts with 427.
std::string encodeMessage(const Packet& packet) { return '4' + encodePacket(packet); }

}  // namespace bw::socketio
