// The wire codec and the reconnection delays, without a server.

#include <gtest/gtest.h>

#include "platform/socketio/backoff.h"
#include "platform/socketio/packet.h"

namespace bw::socketio {
namespace {

using namespace std::chrono_literals;

// Each row is compared field by field. The text is read from the front: one type digit, for the
// binary types a count and '-', a namespace closed by a comma, an id, then JSON. So "62-3[...]" is
// type 6 with 2 attachments and id 3, and "2/chat,7[...]" is an event in /chat with id 7.
TEST(SocketIoPacket, DecodesEachPacketForm) {
  struct Case {
    const char* text;
    PacketType type;
    const char* nsp;
    // Kept apart from 0, which is a valid id: the row "30[]" must give 0, while "0" must give no
    // id at all.
    std::optional<std::uint64_t> id;
    int attachments;
    const char* data;  // JSON, or nullptr for none
  };
  const Case cases[] = {
      {"0", PacketType::Connect, "/", std::nullopt, 0, nullptr},
      {"0{\"sid\":\"abc\"}", PacketType::Connect, "/", std::nullopt, 0, "{\"sid\":\"abc\"}"},
      {"0/admin,{\"t\":1}", PacketType::Connect, "/admin", std::nullopt, 0, "{\"t\":1}"},
      {"1", PacketType::Disconnect, "/", std::nullopt, 0, nullptr},
      {"2[\"hello\",1,{\"b\":2,\"a\":1}]", PacketType::Event, "/", std::nullopt, 0, "[\"hello\",1,{\"b\":2,\"a\":1}]"},
      {"212[\"q\"]", PacketType::Event, "/", 12, 0, "[\"q\"]"},
      {"2/chat,7[\"q\"]", PacketType::Event, "/chat", 7, 0, "[\"q\"]"},
      {"30[]", PacketType::Ack, "/", 0, 0, "[]"},
      {"35[null,\"x\"]", PacketType::Ack, "/", 5, 0, "[null,\"x\"]"},
      {"4{\"message\":\"Device unpaired\"}", PacketType::ConnectError, "/", std::nullopt, 0,
       "{\"message\":\"Device unpaired\"}"},
      {"4\"legacy\"", PacketType::ConnectError, "/", std::nullopt, 0, "\"legacy\""},
      {"51-[\"bin\",{\"_placeholder\":true,\"num\":0}]", PacketType::BinaryEvent, "/", std::nullopt, 1,
       "[\"bin\",{\"_placeholder\":true,\"num\":0}]"},
      {"62-3[{\"_placeholder\":true,\"num\":0}]", PacketType::BinaryAck, "/", 3, 2,
       "[{\"_placeholder\":true,\"num\":0}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Packet packet = decodePacket(c.text);
    EXPECT_EQ(packet.type, c.type);
    EXPECT_EQ(packet.nsp, c.nsp);
    EXPECT_EQ(packet.id, c.id);
    EXPECT_EQ(packet.attachments, c.attachments);
    // Missing data is a JSON null in the packet, so it is tested with is_null() rather than
    // compared as text.
    if (c.data)
      EXPECT_EQ(packet.data.dump(), c.data);  // key order kept as sent
    else
      EXPECT_TRUE(packet.data.is_null());
  }
}

TEST(SocketIoPacket, RefusesMalformedPackets) {
  // The exception type matters: a JSON library error that escaped from the broken JSON row would
  // fail the test, as it asks for ParseError. The last row is type 2 with id 1234567890123456,
  // which fits std::uint64_t, so the decoder's limit on ids is tighter than the field's type.
  const char* cases[] = {
      "",                          // empty
      "7[\"x\"]",                  // unknown type
      "x",                         // not a type
      "2",                         // event without data
      "2[]",                       // event without a name
      "2[1,2]",                    // name not a text
      "2{\"a\":1}",                // event data not an array
      "2[\"x\"",                   // broken JSON
      "3[\"x\"]",                  // ack without an id
      "37{}",                      // ack data not an array
      "1{}",                       // disconnect with data
      "0[1]",                      // connect data not an object
      "4",                         // connect error without a reason
      "5[\"x\"]",                  // binary without an attachment count
      "5x-[\"x\"]",                // bad attachment count
      "21234567890123456[\"x\"]",  // id out of range
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decodePacket(text), ParseError);
  }
}

TEST(SocketIoPacket, LoneSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    const char* packet;
    const char* text;
  };
  // U+FFFD is EF BF BD in UTF-8 and the pair d83d de00 is U+1F600, F0 9F 98 80. In the third row
  // the first d83d is followed by another high half, so it alone is replaced and the second still
  // forms a pair. In the fifth row the doubled backslash is itself the escape, so the letters
  // after it must stay as text.
  const Case cases[] = {
      {R"(2["e","cut \ud83d"])", "cut \xEF\xBF\xBD"},
      {R"(2["e","\uDE00 low"])", "\xEF\xBF\xBD low"},
      {R"(2["e","\ud83d\ud83d\ude00"])", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(2["e","pair \ud83d\ude00"])", "pair \xF0\x9F\x98\x80"},
      {R"(2["e","not an escape \\ud83d"])", "not an escape \\ud83d"},
      {R"(2["e","\ud83d\n"])", "\xEF\xBF\xBD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    const Packet packet = decodePacket(c.packet);
    EXPECT_EQ(packet.data[1].get<std::string>(), c.text);
  }
}

TEST(SocketIoPacket, EncodesWhatTheDecoderReads) {
  Packet event(PacketType::Event);
  event.id = 42;
  event.data = Json::array({"message:send", Json::object({{"z", 1}, {"a", "é"}})});
  // Reads as 4 for an engine message, 2 for an event and 42 for the id. Keys stay in the order
  // given, z before a.
  EXPECT_EQ(encodeMessage(event), "4242[\"message:send\",{\"z\":1,\"a\":\"é\"}]");
  // encodePacket leaves out the engine digit that encodeMessage puts in front, so its output can
  // go straight to decodePacket.
  const Packet back = decodePacket(encodePacket(event));
  EXPECT_EQ(back.id, 42u);
  EXPECT_EQ(back.data, event.data);

  Packet connect(PacketType::Connect);
  EXPECT_EQ(encodeMessage(connect), "40");
  connect.data = Json::object({{"token", "t"}, {"clientType", "pc"}});
  EXPECT_EQ(encodeMessage(connect), "40{\"token\":\"t\",\"clientType\":\"pc\"}");

  // Bytes that are not UTF-8 never make encoding throw.
  Packet bad(PacketType::Event);
  bad.data = Json::array({"x", std::string("\xff\xfe")});
  EXPECT_NO_THROW(encodePacket(bad));
}

TEST(SocketIoPacket, ReadsTheOpenPacket) {
  const OpenInfo info =
      decodeOpen(R"({"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
  EXPECT_EQ(info.sid, "s1");
  EXPECT_EQ(info.pingInterval, 25000);
  EXPECT_EQ(info.pingTimeout, 20000);
  EXPECT_EQ(info.maxPayload, 1000000);
  // In turn: no JSON, an array, no sid, no pingInterval, a negative pingInterval and an empty sid.
  for (const char* bad : {"", "[]", "{\"pingInterval\":1,\"pingTimeout\":1}", "{\"sid\":\"s\",\"pingTimeout\":1}",
                          "{\"sid\":\"s\",\"pingInterval\":-1,\"pingTimeout\":1}",
                          "{\"sid\":\"\",\"pingInterval\":1,\"pingTimeout\":1}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decodeOpen(bad), ParseError);
  }
  EXPECT_EQ(decodeEngine("2").type, EngineType::Ping);
  EXPECT_EQ(decodeEngine("4hello").payload, "hello");
  EXPECT_THROW(decodeEngine(""), ParseError);
  EXPECT_THROW(decodeEngine("9"), ParseError);
}

// The default policy: 1 s growing to 5 s, randomisation 0.5.
TEST(SocketIoBackoff, DelaysStayWithinTheirBoundsAndGrowToTheCap) {
  const ReconnectPolicy policy;
  struct Case {
    int attempt;
    std::int64_t low, high;
  };
  // Worked from 1000 ms doubled per attempt, then spread by half either way, then capped at 5000.
  // Attempt 2 is 4000 ms, so 2000 to 6000, cut to 5000; attempt 4 is 16000 ms, whose low end of
  // 8000 is over the cap too, so both bounds are 5000. Attempt 60 would be 1000 * 2^60 ms, more
  // than std::int64_t holds, and must still end at the cap.
  const Case cases[] = {{0, 500, 1500},  {1, 1000, 3000}, {2, 2000, 5000},
                        {3, 4000, 5000}, {4, 5000, 5000}, {60, 5000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    const auto [low, high] = Backoff::bounds(policy, c.attempt);
    EXPECT_EQ(low.count(), c.low);
    EXPECT_EQ(high.count(), c.high);
    for (double r : {0.0, 0.25, 0.5, 0.999999}) {
      Backoff backoff(policy, [r] { return r; });
      // bounds() takes the attempt as an argument, while next() counts it itself, so the earlier
      // delays are drawn first.
      for (int i = 0; i < c.attempt; ++i) backoff.next();
      const auto delay = backoff.next();
      EXPECT_GE(delay.count(), c.low) << "r=" << r;
      EXPECT_LE(delay.count(), c.high) << "r=" << r;
    }
  }
  // The extremes of the randomisation reach both ends of the range.
  EXPECT_EQ(Backoff(policy, [] { return 0.0; }).next(), 500ms);
  // 1000 ms * 1.499999 is 1499.999 ms, so the expected 1500 needs rounding, not truncation.
  EXPECT_EQ(Backoff(policy, [] { return 0.999999; }).next().count(), 1500);
}

TEST(SocketIoBackoff, ResetStartsFromTheFirstDelayAgain) {
  // A draw of 0.5 is the middle of the range, so each delay is the plain doubled value: 1000,
  // 2000, 4000, then 8000 cut to 5000.
  Backoff backoff(ReconnectPolicy{}, [] { return 0.5; });
  EXPECT_EQ(backoff.next(), 1000ms);
  EXPECT_EQ(backoff.next(), 2000ms);
  EXPECT_EQ(backoff.next(), 4000ms);
  EXPECT_EQ(backoff.next(), 5000ms);
  EXPECT_EQ(backoff.attempts(), 4);
  backoff.reset();
  EXPECT_EQ(backoff.next(), 1000ms);
}

}  // namespace
}  // namespace bw::socketio
