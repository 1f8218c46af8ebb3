// Session setup and the double ratchet: two-party conversations, limits, records and refusals.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/protocol.h"
#include "tests/zq_e2ee/test_support.h"

namespace bw::e2ee {
namespace {

using test::e2eeError;
using test::TestDevice;

// A type 3 envelope wraps the ratchet message in "m" beside the session header, while any other
// type carries it directly. Tests that call the decrypt functions themselves use this to get the
// same inner message either way.
Json bodyOf(const std::string& envelope) {
  Envelope e = readEnvelope(envelope);
  return e.type == 3 ? e.body.at("m") : e.body;
}

// Two devices with no session between them yet. Tests about session setup use them as they are;
// the others call establish() first.
struct Pair {
  TestDevice alice{1, 1201};
  TestDevice bob{2, 16380};
  // Alice starts a session with Bob's bundle and Bob answers once, so both can send.
  void establish() {
    alice.startSession(bob.bundle());
    // The order matters: Bob has no session until this message arrives, and Alice keeps attaching
    // the session header until his answer reaches her. After the answer both sides are on fresh
    // sending chains that start at n = 0.
    EXPECT_EQ(bob.receive(alice.send("hello")), "hello");
    EXPECT_EQ(alice.receive(bob.send("hi")), "hi");
  }
};

TEST(PublicKeys, DecodeAcceptsTheEncodedAndTheRawForm) {
  const Bytes raw(32, 0x11);
  EXPECT_EQ(decodePublicKey(raw), raw);
  EXPECT_EQ(decodePublicKey(encodePublicKey(raw)), raw);
  EXPECT_EQ(encodePublicKey(raw).size(), 33u);
  EXPECT_EQ(encodePublicKey(raw)[0], 0x05);
  Bytes wrongPrefix = encodePublicKey(raw);
  wrongPrefix[0] = 0x06;
  // A wrong prefix at the right length, then three wrong lengths. The 34-byte key does start with
  // 0x05, so the prefix alone is not enough.
  for (const Bytes& bad : {wrongPrefix, Bytes(31, 1), Bytes(34, 5), Bytes{}}) {
    EXPECT_EQ(e2eeError([&] { decodePublicKey(bad); }), "InvalidKeyException: bad public key");
  }
}

TEST(SessionSetup, MessagesBeforeTheFirstAnswerCarryTheSameHeader) {
  Pair p;
  p.alice.startSession(p.bob.bundle());
  std::vector<Envelope> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(readEnvelope(p.alice.send("m" + std::to_string(i))));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sent[i].type, 3);
    const Json& body = sent[i].body;
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    // The comparison is on a vector, so the order of the keys counts as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"reg", "ik", "ek", "spk", "opk", "m"}));
    // Any of the three may arrive first and has to be able to start the session, so the header
    // must not change between them.
    for (const char* key : {"reg", "ik", "ek", "spk", "opk"}) EXPECT_EQ(body.at(key), sent[0].body.at(key)) << key;
    EXPECT_EQ(body.at("m").at("n"), i);
    std::vector<std::string> inner;
    for (const auto& [key, value] : body.at("m").items()) inner.push_back(key);
    EXPECT_EQ(inner, (std::vector<std::string>{"dh", "pn", "n", "ct"}));
  }
  EXPECT_EQ(sent[0].body.at("reg"), 1201);
  EXPECT_EQ(sent[0].body.at("spk"), 7);
  EXPECT_EQ(sent[0].body.at("opk"), 42);
  EXPECT_EQ(sent[0].body.at("ik"), base64Encode(p.alice.identity.publicKey33()));

  // Delivered out of order: the first one to arrive starts Bob's session, the rest use it.
  EXPECT_EQ(p.bob.receive(writeEnvelope(3, sent[2].body)), "m2");
  EXPECT_EQ(p.bob.receive(writeEnvelope(3, sent[0].body)), "m0");
  EXPECT_EQ(p.bob.receive(writeEnvelope(3, sent[1].body)), "m1");
  // The first arrival used up prekey 42, yet the two later messages still name it. They open
  // because Bob finds the session he already has instead of setting it up again.
  EXPECT_FALSE(p.bob.oneTimePreKeys.contains(42));
  EXPECT_EQ(p.alice.receive(p.bob.send("answer")), "answer");
  // Bob's answer proves that he has the session, so Alice drops the header: the type falls to 2
  // and "pending" becomes null.
  EXPECT_EQ(readEnvelope(p.alice.send("after")).type, 2);
  EXPECT_TRUE(p.alice.record.current->at("pending").is_null());
}

TEST(SessionSetup, WithoutAOneTimePreKey) {
  Pair p;
  p.alice.startSession(p.bob.bundle(std::nullopt));
  const Envelope first = readEnvelope(p.alice.send("no opk"));
  EXPECT_TRUE(first.body.at("opk").is_null());
  EXPECT_EQ(p.bob.receive(writeEnvelope(3, first.body)), "no opk");
  // No one-time prekey was named, so none may be removed.
  EXPECT_EQ(p.bob.oneTimePreKeys.size(), 3u);

  // Responding as if the one-time prekey had been used gives another secret: the message does not open.
  TestDevice carol(3, 77);
  TestDevice dave(4, 78);
  carol.startSession(dave.bundle(std::nullopt));
  const PreKeyHeader header = PreKeyHeader::fromJson(readEnvelope(carol.send("x")).body);
  // Carol's secret was made without a one-time prekey. Mixing in prekey 41 on Dave's side gives
  // other keys, which shows up only when the message's tag is checked.
  RatchetState wrong = respondToSession(dave.identity, &dave.oneTimePreKeys.at(41), dave.signedPreKey,
                                        header.ephemeralKey, header.identityKey);
  EXPECT_EQ(e2eeError([&] { decryptWithState(wrong, header.message, dave.random); }),
            "InvalidMessageException: Bad Mac");
}

TEST(SessionSetup, StateHasItsKeysInOrder) {
  Pair p;
  const RatchetState state = initiateSession(p.alice.identity, p.bob.bundle(), p.alice.random);
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  // States are written out as JSON text, and the order of these keys decides that text.
  EXPECT_EQ(keys, (std::vector<std::string>{"baseKey", "ad", "remoteIdentity", "rootKey", "selfPriv", "selfPub",
                                            "remote", "send", "recv", "ns", "nr", "pn", "skipped", "skippedOrder",
                                            "oldRemote", "pending"}));
  // The associated data is the initiator's 33-byte key followed by the responder's, not "own key
  // first"; both sides must build the same bytes or no message opens.
  EXPECT_EQ(base64Decode(state.at("ad").get<std::string>()),
            concat({p.alice.identity.publicKey33(), p.bob.identity.publicKey33()}));
  // Bob has not sent a ratchet key yet, so his signed prekey stands in as the first one.
  EXPECT_EQ(state.at("remote"), base64Encode(p.bob.signedPreKey.pub));
  // The ephemeral public key doubles as the session's name, which is how both sides can tell that
  // they hold the same session.
  EXPECT_EQ(state.at("pending").at("ek"), state.at("baseKey"));
}

TEST(SessionSetup, RefusalsOfBundlesAndHeaders) {
  Pair p;
  PreKeyBundle forged = p.bob.bundle();
  forged.signedPreKeySignature[5] ^= 1;
  EXPECT_EQ(e2eeError([&] { initiateSession(p.alice.identity, forged, p.alice.random); }),
            "InvalidKeyException: bad signed prekey signature");
  PreKeyBundle swapped = p.bob.bundle();
  // This is a real key of Bob's, but the signature was made over another one.
  swapped.signedPreKey = encodePublicKey(p.bob.oneTimePreKeys.at(41).pub);
  EXPECT_EQ(e2eeError([&] { initiateSession(p.alice.identity, swapped, p.alice.random); }),
            "InvalidKeyException: bad signed prekey signature");
  PreKeyBundle badKey = p.bob.bundle();
  // Only the prefix is spoiled. The error names the key and not the signature, so a malformed
  // identity key is told apart from a failed check.
  badKey.identityKey[0] = 0x07;
  EXPECT_EQ(e2eeError([&] { initiateSession(p.alice.identity, badKey, p.alice.random); }),
            "InvalidKeyException: bad public key");

  // A responder cannot send before it has heard the initiator.
  p.alice.startSession(p.bob.bundle());
  const PreKeyHeader header = PreKeyHeader::fromJson(readEnvelope(p.alice.send("x")).body);
  // Calling this directly gives a state that has read nothing yet. Its sending chain comes from
  // the ratchet step that the first received message triggers.
  RatchetState responder = respondToSession(p.bob.identity, &p.bob.oneTimePreKeys.at(42), p.bob.signedPreKey,
                                            header.ephemeralKey, header.identityKey);
  const RatchetState before = responder;
  EXPECT_EQ(e2eeError([&] { encryptWithState(responder, toBytes("too early")); }),
            "NoSessionException: no sending chain");
  // The refusal must come before any change to the state, or a later valid send would start from a
  // damaged chain.
  EXPECT_EQ(responder, before);

  TestDevice stranger(9, 99, 8);
  stranger.startSession(p.bob.bundle());
  Json body = readEnvelope(stranger.send("x")).body;
  // Bob's signed prekey has id 7. The good id is put back before the one-time id is changed, so
  // each error comes from a single wrong field.
  body["spk"] = 8;
  EXPECT_EQ(e2eeError([&] { p.bob.receive(writeEnvelope(3, body)); }), "InvalidKeyIdException: No such signed prekey: 8");
  body["spk"] = 7;
  body["opk"] = 5;
  EXPECT_EQ(e2eeError([&] { p.bob.receive(writeEnvelope(3, body)); }), "InvalidKeyIdException: No such prekey: 5");
}

TEST(Conversation, OutOfOrderLostAndReplayedMessages) {
  Pair p;
  p.establish();
  std::vector<std::string> fromAlice, fromBob;
  // These are n = 0 to 5 on one chain. When a5 arrives first, Bob stores the keys for 0 to 4;
  // reading 3, 2, 1 and 0 uses up four of them and leaves only a4's.
  for (int i = 0; i < 6; ++i) fromAlice.push_back(p.alice.send("a" + std::to_string(i)));
  // Reversed, with a4 lost.
  for (int i : {5, 3, 2, 1, 0}) EXPECT_EQ(p.bob.receive(fromAlice[i]), "a" + std::to_string(i));
  for (int i = 0; i < 3; ++i) fromBob.push_back(p.bob.send("b" + std::to_string(i)));
  // Reading b1 first stores the key for b0. One of the replays below was therefore read from the
  // chain and the other from a stored key.
  EXPECT_EQ(p.alice.receive(fromBob[1]), "b1");
  EXPECT_EQ(p.alice.receive(fromBob[0]), "b0");
  // Replays of messages already read are refused as duplicates, whichever key read them.
  EXPECT_EQ(e2eeError([&] { p.alice.receive(fromBob[1]); }), "DuplicateMessageException: message already received");
  EXPECT_EQ(e2eeError([&] { p.alice.receive(fromBob[0]); }), "DuplicateMessageException: message already received");
  // Alice answers on a new chain; Bob's old chain is still readable from its skipped key (a4).
  const std::string a6 = p.alice.send("a6");
  EXPECT_EQ(p.bob.receive(a6), "a6");
  // Bob has moved to a new chain, but Alice has seen nothing from it, so b2 is simply the next
  // message on the chain she is reading.
  EXPECT_EQ(p.alice.receive(fromBob[2]), "b2");
  EXPECT_EQ(p.bob.receive(fromAlice[4]), "a4");
  // a4's key is gone now; its chain is an old one.
  EXPECT_EQ(e2eeError([&] { p.bob.receive(fromAlice[4]); }), "DuplicateMessageException: message from an old chain");
  // a5 was read straight from the chain and a4 from a stored key, yet both replays get the same
  // answer, because the whole chain is now an old one.
  EXPECT_EQ(e2eeError([&] { p.bob.receive(fromAlice[5]); }), "DuplicateMessageException: message from an old chain");
  // Many turns keep working.
  for (int turn = 0; turn < 20; ++turn) {
    // From the first pong on, each message opens a new chain, so both sides keep running ratchet
    // steps.
    EXPECT_EQ(p.bob.receive(p.alice.send("ping" + std::to_string(turn))), "ping" + std::to_string(turn));
    EXPECT_EQ(p.alice.receive(p.bob.send("pong" + std::to_string(turn))), "pong" + std::to_string(turn));
  }
}

TEST(Conversation, AMessageKeyIsNeverUsedTwice) {
  Pair p;
  p.establish();
  const std::string first = p.alice.send("same");
  const std::string second = p.alice.send("same");
  EXPECT_NE(bodyOf(first).at("ct"), bodyOf(second).at("ct"));
  EXPECT_EQ(bodyOf(second).at("n"), bodyOf(first).at("n").get<int>() + 1);

  EXPECT_EQ(p.bob.receive(second), "same");
  const RatchetState& state = *p.bob.record.current;
  // Reading the second message moved the chain past the first one, whose key has to wait here.
  ASSERT_EQ(state.at("skipped").size(), 1u);
  EXPECT_EQ(p.bob.receive(first), "same");
  EXPECT_TRUE(p.bob.record.current->at("skipped").empty());
  // The keys and the list of their order must shrink together; an entry left in only one of them
  // would upset the dropping of the oldest key.
  EXPECT_TRUE(p.bob.record.current->at("skippedOrder").empty());
  EXPECT_EQ(e2eeError([&] { p.bob.receive(first); }), "DuplicateMessageException: message already received");
}

TEST(Conversation, FailedDecryptionLeavesTheRecordUntouched) {
  Pair p;
  p.establish();
  const std::string good = p.alice.send("keep me");
  Json body = bodyOf(good);
  Bytes ct = base64Decode(body.at("ct").get<std::string>());
  ct[0] ^= 0x80;
  Json tampered = body;
  tampered["ct"] = base64Encode(ct);
  Json shortCt = body;
  // Fifteen bytes cannot hold the 16-byte tag. This has to end as an ordinary failed decryption,
  // not as a format error.
  shortCt["ct"] = base64Encode(Bytes(15, 1));
  Json otherN = body;
  otherN["n"] = 3;  // the associated data covers n, and the chain moves on to it
  Json otherRatchet = body;
  otherRatchet["dh"] = base64Encode(newDhKeyPair(p.alice.random).pub);  // a forged new chain runs a ratchet step

  // The whole record is compared as text, so a change in any field would be noticed.
  const std::string before = p.bob.record.toJson();
  for (const Json* forged : {&tampered, &shortCt, &otherN, &otherRatchet}) {
    EXPECT_EQ(e2eeError([&] { decryptWithRecord(p.bob.record, *forged, p.bob.random); }),
              "InvalidMessageException: No valid sessions. Bad Mac");
    // Two of these bodies move the chain or run a ratchet step before the tag fails, and none of
    // that may reach the record.
    EXPECT_EQ(p.bob.record.toJson(), before);
  }
  // decryptWithState works on the state it is given, so it gets a copy. At this level the error
  // lacks the "No valid sessions" part that the record adds.
  RatchetState copy = *p.bob.record.current;
  EXPECT_EQ(e2eeError([&] { decryptWithState(copy, shortCt, p.bob.random); }), "InvalidMessageException: Bad Mac");

  // The bad copies carried the same chain key or number, but they did not use up the key of the
  // real message.
  EXPECT_EQ(p.bob.receive(good), "keep me");
  const std::string afterGood = p.bob.record.toJson();

  // Malformed bodies are not protocol refusals: they fail at once with a format error.
  Json missing = body;
  missing.erase("pn");
  Json wrongType = body;
  // A number written as a string is not converted.
  wrongType["n"] = "1";
  Json badBase64 = body;
  badBase64["ct"] = "***";
  for (const Json* malformed : {&missing, &wrongType, &badBase64}) {
    EXPECT_THROW(decryptWithRecord(p.bob.record, *malformed, p.bob.random), FormatError);
  }
  EXPECT_EQ(p.bob.record.toJson(), afterGood);
}

TEST(Conversation, SkippedKeyLimits) {
  Pair p;
  p.establish();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.bob.receive(p.alice.send("x")), "x");
  ASSERT_EQ(p.bob.record.current->at("nr"), 5);
  std::vector<std::string> sent;
  // That makes 1002 messages, n = 5 to 1006, while Bob expects n = 5 next.
  for (int i = 5; i <= 1006; ++i) sent.push_back(p.alice.send("n" + std::to_string(i)));
  const std::string n1006 = sent.back();
  const std::string n1005 = sent[sent.size() - 2];

  // The copy keeps Bob's state before the long skip, so the second half of the test can start from
  // the same point.
  SessionRecord spare = p.bob.record;
  const std::string before = p.bob.record.toJson();
  // Reaching n = 1006 means skipping 5 to 1005, which is 1001 keys and one over the limit. The
  // record reports its general error; the state itself, tried below, gives the exact reason.
  EXPECT_EQ(e2eeError([&] { p.bob.receive(n1006); }), "InvalidMessageException: No valid sessions. Bad Mac");
  EXPECT_EQ(p.bob.record.toJson(), before);
  RatchetState direct = *p.bob.record.current;
  EXPECT_EQ(e2eeError([&] { decryptWithState(direct, bodyOf(n1006), p.bob.random); }),
            "InvalidMessageException: too many skipped");
  EXPECT_EQ(direct, *p.bob.record.current) << "the refused skip changes nothing";

  // Here the skip is 5 to 1004, exactly 1000 keys, and is allowed.
  EXPECT_EQ(p.bob.receive(n1005), "n1005");
  EXPECT_EQ(p.bob.record.current->at("skipped").size(), 1000u);
  EXPECT_EQ(p.bob.record.current->at("skippedOrder").size(), 1000u);
  EXPECT_EQ(p.bob.receive(n1006), "n1006");
  EXPECT_EQ(p.bob.receive(sent[0]), "n5");
  // n1006 was next in line and skipped nothing, while n5 used up one stored key: 1000 - 1 = 999.
  EXPECT_EQ(p.bob.record.current->at("skipped").size(), 999u);

  // A 1001st skipped key drops the oldest: on a fresh copy skip 1000 (n=5..1004), then one more gap.
  RatchetState state = *spare.current;
  EXPECT_EQ(toText(decryptWithState(state, bodyOf(n1005), p.bob.random)), "n1005");
  const std::string oldest = state.at("skippedOrder").front().get<std::string>();
  // A stored key is named by the sender's ratchet key and n, so equal numbers on different chains
  // do not clash.
  EXPECT_EQ(oldest, state.at("remote").get<std::string>() + ":5");
  const std::string gap = p.alice.send("gap");  // n = 1007; 1006 is skipped on the way
  EXPECT_EQ(toText(decryptWithState(state, bodyOf(gap), p.bob.random)), "gap");
  EXPECT_EQ(state.at("skipped").size(), 1000u);
  // The limit on one skip and the limit on stored keys are separate. This skip was a single key,
  // but it made 1001 in total, so n = 5 went and n = 6 is now the oldest.
  EXPECT_FALSE(state.at("skipped").contains(oldest));
  EXPECT_EQ(state.at("skippedOrder").front(), state.at("remote").get<std::string>() + ":6");
  // With its key dropped, a message that was never read is reported as a duplicate, because its
  // number is below the next expected one.
  EXPECT_EQ(e2eeError([&] { decryptWithState(state, bodyOf(sent[0]), p.bob.random); }),
            "DuplicateMessageException: message already received");
}

TEST(Conversation, OldChainsAreKeptFiveDeep) {
  Pair p;
  p.establish();
  const std::string late = p.alice.send("late");  // on Alice's current chain, held back
  const std::string read = p.alice.send("read");
  // Reading the second message first is what stores the key for "late"; without it the chain would
  // be left with no key for that message.
  EXPECT_EQ(p.bob.receive(read), "read");
  // Each round trip puts Alice on a new chain, so Bob retires seven of them, more than the five he
  // keeps.
  for (int turn = 0; turn < 7; ++turn) {
    EXPECT_EQ(p.alice.receive(p.bob.send("b")), "b");
    EXPECT_EQ(p.bob.receive(p.alice.send("a")), "a");
    EXPECT_LE(p.bob.record.current->at("oldRemote").size(), 5u);
  }
  EXPECT_EQ(p.bob.record.current->at("oldRemote").size(), 5u);
  // The held-back message still opens from its skipped key long after its chain left "oldRemote".
  EXPECT_EQ(p.bob.receive(late), "late");
}

TEST(Conversation, SimultaneousSessionStarts) {
  Pair p;
  p.alice.startSession(p.bob.bundle(41));
  p.bob.startSession(p.alice.bundle(43));
  // Both messages are written before either is read, so each device goes on to hold two sessions:
  // the one it started and the one the other started.
  const std::string fromAlice = p.alice.send("alice first");
  const std::string fromBob = p.bob.send("bob first");
  EXPECT_EQ(p.bob.receive(fromAlice), "alice first");
  EXPECT_EQ(p.alice.receive(fromBob), "bob first");
  // The session that just opened a message became current, and the device's own was archived, not
  // dropped.
  EXPECT_EQ(p.alice.record.previous.size(), 1u);
  EXPECT_EQ(p.bob.record.previous.size(), 1u);
  // While both keep sending at once, each success switches to the state it used, and every message still opens.
  for (int turn = 0; turn < 3; ++turn) {
    // The two devices are now on opposite sessions: Alice sends on the one Bob started and Bob on
    // the one Alice started. Reading makes them swap, so they cross again on the next turn and
    // rely on the archive each time.
    const std::string a = p.alice.send("a" + std::to_string(turn));
    const std::string b = p.bob.send("b" + std::to_string(turn));
    EXPECT_EQ(p.bob.receive(a), "a" + std::to_string(turn));
    EXPECT_EQ(p.alice.receive(b), "b" + std::to_string(turn));
  }
  // One answered message settles both on the same session.
  EXPECT_EQ(p.bob.receive(p.alice.send("settle")), "settle");
  EXPECT_EQ(p.alice.receive(p.bob.send("settled")), "settled");
  // The sides agree once a message is read before the answer is written, since the answer then
  // goes out on the session just used.
  EXPECT_EQ(p.alice.record.current->at("baseKey"), p.bob.record.current->at("baseKey"));
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(p.bob.receive(p.alice.send("x")), "x");
    EXPECT_EQ(p.alice.receive(p.bob.send("y")), "y");
    EXPECT_EQ(p.alice.record.current->at("baseKey"), p.bob.record.current->at("baseKey"));
  }
}

TEST(Records, PromoteKeepsTenArchivedStates) {
  SessionRecord record;
  // Twelve promotions leave k11 current and k10 down to k1 archived, newest first; k0 is the one
  // that falls off the end.
  for (int i = 0; i < 12; ++i) record.promote(Json{{"baseKey", "k" + std::to_string(i)}});
  EXPECT_EQ(record.current->at("baseKey"), "k11");
  ASSERT_EQ(record.previous.size(), 10u);
  EXPECT_EQ(record.previous.front().at("baseKey"), "k10");
  EXPECT_EQ(record.previous.back().at("baseKey"), "k1");
  // Promoting an archived session's base key takes it out of the archive.
  record.promote(Json{{"baseKey", "k5"}, {"v", 2}});
  // k11 went into the archive and k5 came out, so the count stays at ten and nothing had to be
  // dropped.
  EXPECT_EQ(record.previous.size(), 10u);
  EXPECT_EQ(record.previous.front().at("baseKey"), "k11");
  EXPECT_EQ(std::count_if(record.previous.begin(), record.previous.end(),
                          [](const Json& s) { return s.at("baseKey") == "k5"; }),
            0);
  // The same session again replaces the current state without archiving it.
  record.promote(Json{{"baseKey", "k5"}, {"v", 3}});
  EXPECT_EQ(record.current->at("v"), 3);
  // Had the old k5 state been archived, it would stand in front of k11 and the session would exist
  // twice.
  EXPECT_EQ(record.previous.front().at("baseKey"), "k11");

  record.archiveCurrent();
  EXPECT_FALSE(record.current.has_value());
  EXPECT_EQ(record.previous.front().at("baseKey"), "k5");
  // The archive was full, so k5 at the front pushed k1 off the end.
  EXPECT_EQ(record.previous.size(), 10u);
  // With no current state this does nothing.
  record.archiveCurrent();
  EXPECT_EQ(record.previous.size(), 10u);
  // k5 is found although it is only archived; an unknown base key gives a null pointer.
  EXPECT_EQ(stateForBaseKey(record, "k5")->at("v"), 3);
  EXPECT_EQ(stateForBaseKey(record, "nope"), nullptr);
}

TEST(Records, ArchivedStatesStillDecrypt) {
  // Alice keeps four sessions with Bob (one per one-time prekey and one without); Bob holds all four.
  Pair p;
  std::vector<std::string> pending;
  for (std::optional<int64_t> opk : {std::optional<int64_t>(41), std::optional<int64_t>(42),
                                     std::optional<int64_t>(43), std::optional<int64_t>()}) {
    // Starting a session archives the one before it, so after four rounds three are archived.
    p.alice.startSession(p.bob.bundle(opk));
    EXPECT_EQ(p.bob.receive(p.alice.send("start")), "start");
    pending.push_back(p.bob.send("late on this session"));  // Bob's current: that newest session
  }
  ASSERT_EQ(p.alice.record.previous.size(), 3u);
  const Json current = *p.alice.record.current;
  // Copies are needed, because the receive below reorders the archive.
  const Json third = p.alice.record.previous[2];
  // pending[0] belongs to the oldest session, now Alice's third archived state.
  EXPECT_EQ(p.alice.receive(pending[0]), "late on this session");
  EXPECT_EQ(p.alice.record.current->at("baseKey"), third.at("baseKey"));
  EXPECT_EQ(p.alice.record.previous.front().at("baseKey"), current.at("baseKey"));
  // One state left the archive and the former current one entered it at the front.
  EXPECT_EQ(p.alice.record.previous.size(), 3u);

  // After archiveCurrent, archived states decrypt in place and the record keeps no current state.
  p.alice.record.archiveCurrent();
  // Joining the base keys gives one string that changes if any archived state moves.
  const std::string archivedOrder = [&] {
    std::string s;
    for (const auto& st : p.alice.record.previous) s += st.at("baseKey").get<std::string>();
    return s;
  }();
  // An archived state is promoted only when there is a current one to replace; here it must stay
  // where it is.
  EXPECT_EQ(p.alice.receive(pending[1]), "late on this session");
  EXPECT_FALSE(p.alice.record.current.has_value());
  std::string after;
  for (const auto& st : p.alice.record.previous) after += st.at("baseKey").get<std::string>();
  EXPECT_EQ(after, archivedOrder);
  // Archived states can read but are not used for sending, so a new session has to be started
  // first.
  EXPECT_EQ(e2eeError([&] { p.alice.send("x"); }), "NoSessionException: no session with peer");
}

TEST(Records, DuplicateBeatsNoValidSessions) {
  Pair p;
  p.establish();
  const std::string message = p.bob.send("once");
  EXPECT_EQ(p.alice.receive(message), "once");
  // Another session becomes current; the duplicate is reported by the archived one only.
  p.alice.startSession(p.bob.bundle(41));
  ASSERT_EQ(p.alice.record.previous.size(), 1u);
  // The current session only fails on this message, while the archived one recognises it. The more
  // exact answer has to win, so that a repeat is not reported as a broken message.
  EXPECT_EQ(e2eeError([&] { p.alice.receive(message); }), "DuplicateMessageException: message already received");

  // A record with no states at all has its own error, apart from the one for states that all
  // failed.
  SessionRecord empty;
  EXPECT_EQ(e2eeError([&] { decryptWithRecord(empty, bodyOf(message), p.alice.random); }),
            "NoSessionException: no session");
}

TEST(Records, JsonRoundTripAndRefusals) {
  Pair p;
  p.establish();
  p.alice.startSession(p.bob.bundle(41));
  const std::string text = p.alice.record.toJson();
  ASSERT_TRUE(text.starts_with("{\"current\":{\"baseKey\":"));
  // Reading and writing again must give the same text, for a record with both a current and an
  // archived state.
  EXPECT_EQ(SessionRecord::fromJson(text).toJson(), text);
  EXPECT_EQ(SessionRecord().toJson(), "{\"current\":null,\"previous\":[]}");
  EXPECT_FALSE(SessionRecord::fromJson("{\"current\":null}").current.has_value());
  // A missing "previous" and a null one both read as an empty archive.
  EXPECT_TRUE(SessionRecord::fromJson("{\"current\":null,\"previous\":null}").previous.empty());
  // A value of the wrong kind is refused, including a null inside the archive, although null is
  // allowed for "current".
  for (const char* bad : {"[]", "{\"current\":1}", "{\"previous\":{}}", "{\"previous\":[1]}", "{\"previous\":[null]}"}) {
    EXPECT_THROW(SessionRecord::fromJson(bad), FormatError) << bad;
  }
  // Text that is not JSON fails in the parser, with the library's own exception type instead of
  // FormatError.
  EXPECT_THROW(SessionRecord::fromJson("{"), nlohmann::json::parse_error);
}

TEST(Envelope, ExactTextAndVersionCheck) {
  const Json body = Json{{"dh", "AA=="}, {"pn", 0}, {"n", 1}, {"ct", "AA=="}};
  // The text is fixed down to key order and the absence of spaces.
  EXPECT_EQ(writeEnvelope(2, body), "{\"v\":2,\"type\":2,\"body\":{\"dh\":\"AA==\",\"pn\":0,\"n\":1,\"ct\":\"AA==\"}}");
  const Envelope read = readEnvelope(writeEnvelope(3, body));
  EXPECT_EQ(read.type, 3);
  EXPECT_EQ(read.body, body);
  // A lower version, none at all, and "2" as a string are treated alike: only the number 2 passes.
  // The caller gets a protocol error with its own text, not a format error.
  for (const char* old : {"{\"v\":1,\"type\":2,\"body\":{}}", "{\"type\":2,\"body\":{}}", "{\"v\":\"2\",\"type\":2,\"body\":{}}"}) {
    EXPECT_EQ(e2eeError([&] { readEnvelope(old); }), "NoSessionException: message from an older Brindlewik version");
  }
  // The version is right or the text is no object at all, so these are format errors.
  for (const char* bad : {"[]", "{\"v\":2,\"type\":\"2\",\"body\":{}}", "{\"v\":2,\"type\":2,\"body\":[]}", "{\"v\":2,\"type\":2}"}) {
    EXPECT_THROW(readEnvelope(bad), FormatError) << bad;
  }
  EXPECT_THROW(readEnvelope("not json"), nlohmann::json::parse_error);
}

TEST(PreKeyHeaders, ReadAndRefuse) {
  // The identity key is in its 33-byte form and the ephemeral key is 32 raw bytes.
  const Json good = Json{{"reg", 5}, {"ik", base64Encode(Bytes(33, 5))}, {"ek", base64Encode(Bytes(32, 1))},
                         {"spk", 7}, {"opk", nullptr}, {"m", Json::object()}};
  const PreKeyHeader header = PreKeyHeader::fromJson(good);
  // The base key is the ephemeral key in base64, the same name that the session state carries.
  EXPECT_EQ(header.baseKey(), base64Encode(Bytes(32, 1)));
  EXPECT_FALSE(header.oneTimePreKeyId.has_value());
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"reg", "5"}, {"reg", nullptr}, {"ek", base64Encode(Bytes(33, 1))}, {"ik", 3}, {"spk", 1.5}, {"opk", "1"},
           {"m", "{}"}}) {
    // A fresh copy each time leaves one wrong field, so the failure can only come from that one.
    Json bad = good;
    bad[key] = value;
    EXPECT_THROW(PreKeyHeader::fromJson(bad), FormatError) << key;
  }
}

}  // namespace
}  // namespace bw::e2ee
