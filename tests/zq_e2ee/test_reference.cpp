// Against the independent Node reference: its recorded conversations must replay here byte for byte, and it must read
// what this library writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/zq_e2ee/src/device_identity.h"
#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/fingerprint.h"
#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/xeddsa.h"
#include "tests/zq_e2ee/test_support.h"

namespace bw::e2ee {
namespace {

// Holds the library to a JSON fixture and to two Node scripts. The fixture tests rebuild keys and
// sessions from recorded values and compare results exactly, with ScriptedRandom supplying the
// recorded random bytes, so calls that draw randomness must come in the recorded order. The other
// two tests run a script: one swaps fresh messages with it through files in a temporary folder,
// the other has it write the fixture again and compares. Both are skipped where node cannot be
// started. The fixture is parsed once and shared, while sessions and key pairs are built anew for
// each use.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Parsed on the first call and kept for the whole run, so the references that tests take into it
// stay valid.
const Json& fixture() {
  static const Json parsed = Json::parse(readFile(BW_E2EE_FIXTURE));
  return parsed;
}

Bytes b64(const Json& value) { return base64Decode(value.get<std::string>()); }

// The receiving side's keys in the shape deviceReceive takes them. The map has to be mutable,
// since that function erases a one-time prekey once it has been used.
struct Bob {
  LocalIdentity identity;
  int64_t spkId;
  DhKeyPair signedPreKey;
  std::map<int64_t, DhKeyPair> oneTimePreKeys;
};

// Takes just the private half from the fixture and derives the public one, so a wrong derivation
// shows up as a mismatch in the replay.
LocalIdentity aliceIdentity() {
  const Json& a = fixture().at("alice");
  return LocalIdentity{dhKeyPairFromPrivate(b64(a.at("identityPriv"))), a.at("registrationId").get<int>()};
}

// Returned by value so that each conversation starts with the one-time prekey in place. A shared
// copy would lose it in the first conversation that uses it, and the next would fail with "No such
// prekey".
Bob bobKeys() {
  const Json& b = fixture().at("bob");
  Bob bob{LocalIdentity{dhKeyPairFromPrivate(b64(b.at("identityPriv"))), b.at("registrationId").get<int>()},
          b.at("signedPreKeyId").get<int64_t>(), dhKeyPairFromPrivate(b64(b.at("signedPreKeyPriv"))), {}};
  bob.oneTimePreKeys.emplace(b.at("oneTimePreKeyId").get<int64_t>(), dhKeyPairFromPrivate(b64(b.at("oneTimePreKeyPriv"))));
  return bob;
}

PreKeyBundle bundleOf(const Json& j) {
  PreKeyBundle bundle;
  bundle.identityKey = b64(j.at("identityKey"));
  bundle.signedPreKeyId = j.at("signedPreKeyId").get<int64_t>();
  bundle.signedPreKey = b64(j.at("signedPreKey"));
  bundle.signedPreKeySignature = b64(j.at("signedPreKeySignature"));
  // A null stands for a bundle without a one-time prekey; the field is then left unset.
  if (!j.at("oneTimePreKeyId").is_null()) bundle.oneTimePreKeyId = j.at("oneTimePreKeyId").get<int64_t>();
  if (!j.at("oneTimePreKey").is_null()) bundle.oneTimePreKey = b64(j.at("oneTimePreKey"));
  return bundle;
}

TEST(Reference, ConversationsReplayByteForByte) {
  for (const Json& conversation : fixture().at("conversations")) {
    SCOPED_TRACE(conversation.at("name").get<std::string>());
    const LocalIdentity alice = aliceIdentity();
    Bob bob = bobKeys();
    // One script per side, so the order in which the two devices act cannot shift the bytes the
    // other one gets.
    ScriptedRandom aliceRandom(b64(conversation.at("aliceRandom")));
    ScriptedRandom bobRandom(b64(conversation.at("bobRandom")));
    SessionRecord aliceRecord, bobRecord;
    // Has to come before the steps, because sending dereferences record.current. Bob's record
    // starts empty and gains its session inside deviceReceive, when the first type-3 envelope
    // arrives.
    aliceRecord.promote(initiateSession(alice, bundleOf(conversation.at("bundle")), aliceRandom));

    // Filled on sending and looked up by id on delivery, so a conversation can deliver late, out
    // of order or more than once. An id that was not sent yet makes at() throw.
    std::map<std::string, std::pair<std::string, std::string>> sent;  // id -> (envelope, plaintext)
    for (const Json& step : conversation.at("steps")) {
      const std::string id = step.at("id").get<std::string>();
      if (step.at("op") == "send") {
        // A reference, so that what sending changes in the state is still there for later steps
        // and for the record comparison at the end.
        SessionRecord& record = step.at("from") == "alice" ? aliceRecord : bobRecord;
        const std::string plaintext = step.at("plaintext").get<std::string>();
        // Sending is given no random source: the scripted bytes go to the session start and to
        // receiving.
        const EncryptResult result = encryptWithState(*record.current, toBytes(plaintext));
        const std::string envelope = step.at("envelope").get<std::string>();
        EXPECT_EQ(writeEnvelope(result.type, result.body), envelope) << id;
        // Keeps the recorded envelope instead of ours, so one wrong envelope is reported once and
        // does not also break its delivery.
        sent[id] = {envelope, plaintext};
      } else if (step.at("to") == "bob") {
        EXPECT_EQ(test::deviceReceive(bob.identity, bob.spkId, bob.signedPreKey, bob.oneTimePreKeys, bobRecord,
                                      sent.at(id).first, bobRandom),
                  sent.at(id).second)
            << id;
      } else {
        // Alice opened the session herself, so her side needs no prekey handling and goes straight
        // to the record's states.
        const Envelope envelope = readEnvelope(sent.at(id).first);
        EXPECT_EQ(toText(decryptWithRecord(aliceRecord, envelope.body, aliceRandom)), sent.at(id).second) << id;
      }
    }
    // Compares the whole serialised state as text, which also catches differences that the
    // decrypted messages alone would not reveal.
    EXPECT_EQ(aliceRecord.toJson(), conversation.at("aliceRecord").get<std::string>());
    EXPECT_EQ(bobRecord.toJson(), conversation.at("bobRecord").get<std::string>());
    // Bytes left over would mean that the library drew fewer than the reference did.
    EXPECT_EQ(aliceRandom.remaining(), 0u);
    EXPECT_EQ(bobRandom.remaining(), 0u);
  }
}

TEST(Reference, XEdDsaSignaturesMatchAndVerify) {
  for (const Json& c : fixture().at("xeddsa")) {
    const Bytes priv = b64(c.at("privateKey"));
    const Bytes message = b64(c.at("message"));
    const Bytes signature = b64(c.at("signature"));
    // The fixture holds the raw 32-byte key here, not the 33-byte form made by encodePublicKey.
    EXPECT_EQ(dhKeyPairFromPrivate(priv).pub, b64(c.at("publicKey")));
    ScriptedRandom random(b64(c.at("random")));
    // Signing mixes in random bytes, so the signature can only be matched by replaying the
    // recorded ones.
    EXPECT_EQ(xeddsaSign(priv, message, random), signature);
    EXPECT_TRUE(xeddsaVerify(b64(c.at("publicKey")), message, signature));
  }
}

TEST(Reference, SafetyNumbersAndDeviceIdentity) {
  for (const Json& c : fixture().at("safetyNumbers")) {
    EXPECT_EQ(safetyNumber(toBytes(c.at("localId").get<std::string>()), b64(c.at("localKey")),
                           toBytes(c.at("remoteId").get<std::string>()), b64(c.at("remoteKey"))),
              c.at("number").get<std::string>());
  }
  const Json& d = fixture().at("deviceIdentity");
  EXPECT_TRUE(verifyDeviceIdentity(b64(d.at("deviceKey")), b64(d.at("phoneKey")), b64(d.at("signature"))));
}

// Uses real randomness, so no bytes can be compared. What counts is that the script exits with 0
// on our envelopes and that its answers decrypt here.
TEST(Reference, NodeReadsWhatWeWriteAndWeReadItsAnswers) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not on PATH";
  SecureRandom random;
  Bytes tag(8);
  random.fill(tag);
  const auto dir = std::filesystem::temp_directory_path() / ("zq_e2ee_ref_" + test::toHex(tag));
  std::filesystem::create_directories(dir);

  const LocalIdentity alice = aliceIdentity();
  SessionRecord record;
  record.promote(initiateSession(alice, bundleOf(fixture().at("conversations")[0].at("bundle")), random));
  Json messages = Json::array();
  // A short text, one with multi-byte UTF-8 characters and one of 1024 bytes. All three go out as
  // type 3, because nothing has been heard from the peer yet.
  for (const std::string& text : {std::string("first"), std::string("ćao 👋"), std::string(1024, 'k')}) {
    const EncryptResult result = encryptWithState(*record.current, toBytes(text));
    EXPECT_EQ(result.type, 3);
    messages.push_back(Json{{"envelope", writeEnvelope(result.type, result.body)}, {"plaintext", text}});
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node reads it.
  std::ofstream(dir / "in.json") << Json{{"messages", messages}}.dump();

  // The macros are string literals joined at compile time. Each path is quoted so that the shell
  // keeps one with spaces in one piece.
  const std::string command = "node \"" BW_E2EE_REFERENCE_DIR "/answer_peer.js\" \"" BW_E2EE_FIXTURE "\" \"" +
                              (dir / "in.json").string() + "\" \"" + (dir / "out.json").string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const Json answers = Json::parse(readFile(dir / "out.json")).at("messages");
  ASSERT_EQ(answers.size(), 3u);
  for (size_t i = 0; i < answers.size(); ++i) {
    const Envelope envelope = readEnvelope(answers[i].at("envelope").get<std::string>());
    EXPECT_EQ(envelope.type, 2);
    EXPECT_EQ(toText(decryptWithRecord(record, envelope.body, random)), answers[i].at("plaintext").get<std::string>());
  }
  // Heard from: later messages are type 2.
  EXPECT_EQ(encryptWithState(*record.current, toBytes("more")).type, 2);
  std::filesystem::remove_all(dir);
}

// Catches a fixture and a generator that have drifted apart. The new copy goes to a temporary
// path, so the committed file is left alone, and the generator has to give the same bytes on each
// run.
TEST(Reference, CommittedFixtureIsWhatTheReferenceWrites) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not on PATH";
  SecureRandom random;
  Bytes tag(8);
  random.fill(tag);
  const auto path = std::filesystem::temp_directory_path() / ("zq_e2ee_fixture_" + test::toHex(tag) + ".json");
  const std::string command =
      "node \"" BW_E2EE_REFERENCE_DIR "/make_fixtures.js\" \"" + path.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(readFile(path), readFile(BW_E2EE_FIXTURE)) << "regenerate with: " << command;
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace bw::e2ee
