// Every text frame from the relay goes through these decoders before anything else sees it.

#include <string_view>

#include "platform/socketio/packet.h"

using namespace bw::socketio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  try {
    const EnginePacket engine = decodeEngine(frame);
    if (engine.type == EngineType::Open) (void)decodeOpen(engine.payload);
    if (engine.type != EngineType::Message) return 0;
    const Packet packet = decodePacket(engine.payload);
    // What decodes must encode without throwing, and read back as the same packet.
    const Packet again = decodePacket(encodePacket(packet));
    if (again.type != packet.type || again.id != packet.id || again.nsp != packet.nsp ||
        again.attachments != packet.attachments)
      __builtin_trap();
    if (packet.data.dump(-1, ' ', false, Json::error_handler_t::replace) !=
        again.data.dump(-1, ' ', false, Json::error_handler_t::replace))
      __builtin_trap();
  } catch (const ParseError&) {
  }
  return 0;
}
