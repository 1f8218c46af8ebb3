#pragma once
// The two wire layers of a Socket.IO connection over WebSocket, as text frames:
// Engine.IO 4 packets ("<type><payload>") and the Socket.IO 5 packets they carry.
// Qt-free and pure, so the decoder can be fuzzed on its own.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bw::socketio {

using Json = nlohmann::ordered_json;

// A frame or packet that does not follow the protocol. The text names the fault, never the content.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class EngineType : char {
  Open = '0',
  Close = '1',
  Ping = '2',
  Pong = '3',
  Message = '4',
  Upgrade = '5',
  Noop = '6'
};

struct EnginePacket {
  EngineType type;
  std::string_view payload;  // a view into the decoded frame
};

// Throws ParseError for an empty frame or an unknown type.
EnginePacket decodeEngine(std::string_view frame);

// The Engine.IO open packet's payload.
struct OpenInfo {
  std::string sid;
  std::int64_t pingInterval = 0;  // ms
  std::int64_t pingTimeout = 0;   // ms
  std::int64_t maxPayload = 0;    // bytes; 0 when the server names none
};

// Throws ParseError when the payload is not an object with a text "sid" and non-negative ping times.
OpenInfo decodeOpen(std::string_view payload);

enum class PacketType : int {
  Connect = 0,
  Disconnect = 1,
  Event = 2,
  Ack = 3,
  ConnectError = 4,
  BinaryEvent = 5,
  BinaryAck = 6
};

struct Packet {
  Packet() = default;
  Packet(PacketType t) : type(t) {}  // NOLINT: implicit, so a bare type reads as a packet

  PacketType type = PacketType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  int attachments = 0;  // binary packets only
  Json data;            // null when the packet carries none
};

// Decodes one Socket.IO packet (the payload of an Engine.IO message). Checks the shape each type
// requires: an event is a non-empty array led by a text name, an ack is an array with an id, a
// connect carries an object or nothing, a disconnect nothing. Throws ParseError otherwise.
Packet decodePacket(std::string_view text);

// Encodes one Socket.IO packet without the Engine.IO type. Invalid UTF-8 in texts is replaced,
// so encoding never throws for data that came from outside.
std::string encodePacket(const Packet& packet);

// The Engine.IO message frame that carries `packet`.
std::string encodeMessage(const Packet& packet);

}  // namespace bw::socketio
