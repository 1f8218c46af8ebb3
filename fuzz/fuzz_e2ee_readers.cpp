// Envelopes arrive from other devices through the relay, and session records are read back from the key store:
// both readers, and the decryption behind them, must refuse bad bytes with an exception, never crash, and leave the
// record as it was when decryption fails.
//
// The first byte picks the reader: even feeds the rest to the envelope reader and decrypts it under a fixed
// session, odd reads the rest as a session record and decrypts a fixed message with it.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/xeddsa.h"

namespace {

using namespace bw::e2ee;

struct World {
  SessionRecord bobRecord;      // Bob has heard Alice's first message
  std::string laterEnvelope;    // Alice's third message, still type 3
  std::string answerEnvelope;   // Alice's message after Bob's answer, type 2
  Json answerBody;              // its body, decrypted under bobRecord's state before the answer is read
};

World makeWorld() {
  DeterministicRandom aliceRandom(1), bobRandom(2);
  LocalIdentity alice{newDhKeyPair(aliceRandom), 11};
  LocalIdentity bob{newDhKeyPair(bobRandom), 22};
  const DhKeyPair signedPreKey = newDhKeyPair(bobRandom);
  const DhKeyPair oneTime = newDhKeyPair(bobRandom);
  PreKeyBundle bundle{bob.publicKey33(), 1, encodePublicKey(signedPreKey.pub), {}, 2, encodePublicKey(oneTime.pub)};
  bundle.signedPreKeySignature = xeddsaSign(bob.keyPair.priv, bundle.signedPreKey, bobRandom);

  World world;
  RatchetState aliceState = initiateSession(alice, bundle, aliceRandom);
  const EncryptResult first = encryptWithState(aliceState, toBytes("first"));
  encryptWithState(aliceState, toBytes("second"));
  const EncryptResult third = encryptWithState(aliceState, toBytes("third"));
  world.laterEnvelope = writeEnvelope(third.type, third.body);

  const PreKeyHeader header = PreKeyHeader::fromJson(first.body);
  RatchetState bobState = respondToSession(bob, &oneTime, signedPreKey, header.ephemeralKey, header.identityKey);
  decryptWithState(bobState, header.message, bobRandom);
  world.bobRecord.promote(bobState);

  RatchetState bobCopy = bobState;
  const EncryptResult answer = encryptWithState(bobCopy, toBytes("answer"));
  decryptWithState(aliceState, answer.body, aliceRandom);
  const EncryptResult after = encryptWithState(aliceState, toBytes("after"));
  world.answerEnvelope = writeEnvelope(after.type, after.body);
  world.answerBody = third.body.at("m");
  return world;
}

const World& world() {
  static const World w = makeWorld();
  return w;
}

void decryptUnder(SessionRecord record, const Json& body) {
  const std::string before = record.toJson();
  DeterministicRandom random(3);
  try {
    decryptWithRecord(record, body, random);
  } catch (const std::exception&) {
    if (record.toJson() != before) __builtin_trap();  // a failed decryption changed the record
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    try {
      const Envelope envelope = readEnvelope(text);
      if (envelope.type == 3) {
        const PreKeyHeader header = PreKeyHeader::fromJson(envelope.body);
        decryptUnder(world().bobRecord, header.message);
      } else {
        decryptUnder(world().bobRecord, envelope.body);
      }
    } catch (const std::exception&) {
    }
  } else {
    try {
      SessionRecord record = SessionRecord::fromJson(text);
      // What is read writes back as the same record.
      if (SessionRecord::fromJson(record.toJson()).toJson() != record.toJson()) __builtin_trap();
      decryptUnder(record, world().answerBody);
      if (record.current) {
        RatchetState state = *record.current;
        const RatchetState before = state;
        try {
          encryptWithState(state, toBytes("x"));
        } catch (const std::exception&) {
          if (state != before) __builtin_trap();  // a failed encryption changed the state
        }
      }
    } catch (const std::exception&) {
    }
  }
  return 0;
}

#ifdef ZQ_E2EE_WRITE_SEEDS
// Built by hand to refresh the seed files: c++ -DZQ_E2EE_WRITE_SEEDS ... && ./a.out fuzz/corpus/fuzz_e2ee_readers
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  auto write = [&](const char* name, char mode, const std::string& text) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    std::fputc(mode, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  write("envelope_type3", '0', world().laterEnvelope);
  write("envelope_type2", '0', world().answerEnvelope);
  write("envelope_old_version", '0', "{\"v\":1,\"type\":2,\"body\":{}}");
  write("record", '1', world().bobRecord.toJson());
  write("record_archived", '1', "{\"current\":null,\"previous\":[" + world().bobRecord.current->dump() + "]}");
  return 0;
}
#endif
