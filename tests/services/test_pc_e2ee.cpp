#include <set>

#include "app/services/api/network_errors.h"
#include "app/zq_e2ee/src/e2ee_exception.h"
#include "tests/services/pairing_keys_fixture.h"

namespace bw::test {
namespace {

using e2ee::E2eeException;

// The failure text of `task`, or "<none>" when it succeeded.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  try {
    await(std::move(task));
  } catch (const E2eeException& e) {
    return e.what();
  }
  return "<none>";
}

int envelopeType(const QString& text) { return Json::parse(text.toStdString())["type"].get<int>(); }

TEST_F(KeysTest, SessionsBothWaysWithContactDeviceAndOwnPhone) {
  adopt();
  // This computer writes first, to a contact's second device signed by the contact's phone.
  const QString first = await(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("laptop"), QStringLiteral("hi")));
  EXPECT_EQ(envelopeType(first), 3);
  EXPECT_EQ(bobLaptop.receive(first), "hi");
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-bob:laptop")), bobLaptop.identity.publicKey33());
  const QString reply = bobLaptop.send("hello back ✓");
  EXPECT_EQ(await(e2ee->decrypt(QStringLiteral("u-bob:laptop"), reply)), QStringLiteral("hello back ✓"));
  service().requests(true);
  const QString second = await(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("laptop"), QStringLiteral("2")));
  EXPECT_EQ(envelopeType(second), 2);
  EXPECT_EQ(bobLaptop.receive(second), "2");
  EXPECT_TRUE(service().requests().empty());  // a current session asks the server nothing

  // The own phone writes first, from the bundle this computer published.
  myPhone.startWith(published());
  const QString fromPhone = myPhone.send("from the phone");
  EXPECT_EQ(envelopeType(fromPhone), 3);
  EXPECT_EQ(await(e2ee->decrypt(QStringLiteral("u-me"), fromPhone)), QStringLiteral("from the phone"));
  EXPECT_FALSE(store->loadOneTimePreKey(1));  // used up
  EXPECT_EQ(myPhone.receive(await(e2ee->encryptFor(QStringLiteral("u-me"), QStringLiteral("phone"),
                                                   QStringLiteral("to the phone")))),
            "to the phone");
  // The same envelope again comes from the cache, not from the ratchet (which would call it a duplicate).
  EXPECT_EQ(await(e2ee->decrypt(QStringLiteral("u-me"), fromPhone)), QStringLiteral("from the phone"));

  // Everything is in the file: a second computer object over it decrypts the phone's next message.
  PcKeyStore reloaded(storePath());
  await(reloaded.load());
  PcE2ee again(reloaded);
  EXPECT_EQ(await(again.decrypt(QStringLiteral("u-me"), myPhone.send("later"))), QStringLiteral("later"));
}

TEST_F(KeysTest, OwnPhoneMessageUnderAForeignKeyIsRefused) {
  adopt();
  SimDevice impostor(77);
  impostor.startWith(published());
  const std::string failure = failureOf(e2ee->decrypt(QStringLiteral("u-me"), impostor.send("trust me")));
  EXPECT_EQ(failure, "UntrustedDeviceException: u-me is not the paired phone");
  EXPECT_FALSE(store->loadSession(QStringLiteral("u-me")));
  EXPECT_TRUE(store->loadOneTimePreKey(1));
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-me")), myPhone.identity.publicKey33());
  // Nor does this computer write to a phone bundle under another key.
  service().seed({{"deviceBundles", {{"u-me", Json::array({impostor.bundle("phone")})}}}});
  EXPECT_EQ(failureOf(e2ee->encryptFor(QStringLiteral("u-me"), QStringLiteral("phone"), QStringLiteral("x"))),
            "UntrustedDeviceException: u-me is not the paired phone");
  EXPECT_FALSE(store->loadSession(QStringLiteral("u-me")));
  // The real phone still gets through with the same one-time prekey.
  myPhone.startWith(published());
  EXPECT_EQ(await(e2ee->decrypt(QStringLiteral("u-me"), myPhone.send("real"))), QStringLiteral("real"));
}

TEST_F(KeysTest, DeviceTrustAndItsRefusals) {
  adopt();
  // Without the phone's signature a device is never trusted.
  EXPECT_EQ(failureOf(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("tablet"), QStringLiteral("x"))),
            "UntrustedDeviceException: u-bob/tablet not signed by their phone");
  EXPECT_EQ(failureOf(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("watch"), QStringLiteral("x"))),
            "NoDeviceException: u-bob has no device watch");
  // A device whose key differs from the service's answer may not start a session.
  SimDevice stranger(55);
  stranger.startWith(published());
  EXPECT_EQ(failureOf(e2ee->decrypt(QStringLiteral("u-bob:laptop"), stranger.send("x"))),
            "UntrustedDeviceException: u-bob:laptop is not signed by its phone");
  EXPECT_TRUE(store->loadOneTimePreKey(1));
  EXPECT_FALSE(store->loadSession(QStringLiteral("u-bob:laptop")));

  // A used one-time prekey cannot start a second session.
  bobLaptop.startWith(published());
  EXPECT_EQ(await(e2ee->decrypt(QStringLiteral("u-bob:laptop"), bobLaptop.send("one"))), QStringLiteral("one"));
  bobPhone.startWith(published());
  EXPECT_EQ(failureOf(e2ee->decrypt(QStringLiteral("u-bob"), bobPhone.send("two"))),
            "InvalidKeyIdException: No such prekey: 1");
  EXPECT_EQ(failureOf(e2ee->decrypt(QStringLiteral("u-bob"), QStringLiteral(R"({"v":1,"type":2,"body":{}})"))),
            "NoSessionException: message from an older Brindlewik version");
}

TEST_F(KeysTest, ResetArchivesAndEncryptNeedsACurrentSession) {
  adopt();
  const QString address = QStringLiteral("u-bob:laptop");
  EXPECT_EQ(bobLaptop.receive(await(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("laptop"),
                                                     QStringLiteral("a")))),
            "a");
  const QString late = bobLaptop.send("late");
  await(e2ee->resetSession(address));
  EXPECT_EQ(failureOf(e2ee->encrypt(address, QStringLiteral("b"))), "NoSessionException: no session with u-bob:laptop");
  // Messages under the archived session still decrypt.
  EXPECT_EQ(await(e2ee->decrypt(address, late)), QStringLiteral("late"));
}

TEST_F(KeysTest, ConcurrentEncryptionsNeverShareAState) {
  adopt();
  const QString address = QStringLiteral("u-bob:laptop");
  await(e2ee->ensureSession(QStringLiteral("u-bob"), QStringLiteral("laptop")));
  // Queued together on one address: each must advance the chain, so the peer reads all of them.
  std::vector<QCoro::Task<QString>> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(e2ee->encrypt(address, QString::number(i)));
  std::vector<QString> envelopes;
  for (auto& task : tasks) envelopes.push_back(await(std::move(task)));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bobLaptop.receive(envelopes[i]), std::to_string(i));
  std::set<std::string> bodies;
  for (const auto& envelope : envelopes) bodies.insert(Json::parse(envelope.toStdString())["body"].dump());
  EXPECT_EQ(bodies.size(), 5u);
}

TEST_F(KeysTest, FailedSaveFailsTheEncryption) {
  adopt();
  const QString address = QStringLiteral("u-bob:laptop");
  await(e2ee->ensureSession(QStringLiteral("u-bob"), QStringLiteral("laptop")));
  // The folder goes away: the save after the ratchet step fails, and so does the call.
  PcKeyStore moved(dir.filePath(QStringLiteral("gone/e2ee_v1.bin")));
  moved.data = store->data;
  moved.loaded = true;
  PcE2ee elsewhere(moved);
  EXPECT_THROW(await(elsewhere.encrypt(address, QStringLiteral("lost"))), StateError);
  // The ratchet moved on in memory, so the next message never reuses that step's key.
  EXPECT_NE(moved.loadSessionJson(address), store->loadSessionJson(address));
}

TEST_F(KeysTest, DecryptCacheKeepsTheNewest500) {
  adopt();
  const QString address = QStringLiteral("u-bob:laptop");
  await(e2ee->ensureSession(QStringLiteral("u-bob"), QStringLiteral("laptop")));
  bobLaptop.receive(await(e2ee->encrypt(address, QStringLiteral("open"))));
  std::vector<QString> envelopes;
  for (int i = 0; i < 501; ++i) envelopes.push_back(bobLaptop.send(std::to_string(i)));
  for (int i = 0; i < 501; ++i) EXPECT_EQ(await(e2ee->decrypt(address, envelopes[i])), QString::number(i));
  // The newest is still cached; the first was dropped, so the ratchet now refuses it as a duplicate.
  EXPECT_EQ(await(e2ee->decrypt(address, envelopes[500])), QStringLiteral("500"));
  EXPECT_TRUE(failureOf(e2ee->decrypt(address, envelopes[0])).starts_with("DuplicateMessageException"));
}

TEST_F(KeysTest, HeldPlaintextOutlivesTheProcessUntilReleased) {
  adopt();
  const QString address = QStringLiteral("u-bob:laptop");
  await(e2ee->ensureSession(QStringLiteral("u-bob"), QStringLiteral("laptop")));
  bobLaptop.receive(await(e2ee->encrypt(address, QStringLiteral("open"))));
  const QString envelope = bobLaptop.send("held");
  EXPECT_EQ(await(e2ee->decryptHeld(address, envelope)), QStringLiteral("held"));
  // Nothing is saved until the reader saves: the file still has the ratchet before the step.
  {
    PcKeyStore before(storePath());
    await(before.load());
    EXPECT_TRUE(before.data.value("held", Json::object()).empty());
  }
  await(store->save());

  // A new process over the saved file: the ratchet step is spent, the held plaintext answers.
  PcKeyStore reloaded(storePath());
  await(reloaded.load());
  PcE2ee again(reloaded);
  again.api = api.get();
  again.myUserId = QStringLiteral("u-me");
  EXPECT_EQ(await(again.decrypt(address, envelope)), QStringLiteral("held"));
  again.release(address, envelope);
  EXPECT_TRUE(reloaded.data["held"].empty());

  // Only the newest are kept.
  for (std::size_t i = 0; i <= PcKeyStore::kMaxHeld; ++i) reloaded.holdPlaintext("k" + std::to_string(i), QStringLiteral("p"));
  EXPECT_EQ(reloaded.data["held"].size(), PcKeyStore::kMaxHeld);
  EXPECT_FALSE(reloaded.heldPlaintext("k0"));
  EXPECT_EQ(reloaded.heldPlaintext("k1"), QStringLiteral("p"));

  // A deleted chat takes its entries along; entries past their time are dropped with a log line.
  reloaded.tagHeld("k1", QStringLiteral("dm:u-bob"));
  reloaded.releaseChat(QStringLiteral("dm:u-bob"));
  EXPECT_FALSE(reloaded.heldPlaintext("k1"));
  const Instant at = *Instant::parse(QStringLiteral("2026-03-01T10:00:00.000Z"));
  reloaded.data["held"] = Json::object();
  reloaded.holdPlaintext("old", QStringLiteral("p"), at);
  reloaded.holdPlaintext("new", QStringLiteral("p"), at.addMicros(24LL * 3600 * 1000000));
  reloaded.dropStaleHeld(at.addMicros((30LL * 24 * 3600 + 1) * 1000000));
  EXPECT_FALSE(reloaded.heldPlaintext("old"));
  EXPECT_TRUE(reloaded.heldPlaintext("new"));
  EXPECT_TRUE(appLogged("[e2ee] dropped 1 undelivered plaintexts held past their time"));
}

TEST_F(KeysTest, ContactPhoneKeyChangeIsFollowedButTheOwnPhoneStaysPinned) {
  adopt();
  EXPECT_EQ(bobPhone.receive(await(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("phone"),
                                                    QStringLiteral("old")))),
            "old");
  ASSERT_EQ(store->peerIdentity(QStringLiteral("u-bob")), bobPhone.identity.publicKey33());

  // Bob's phone was replaced and signed his laptop with its new key; likewise a device of the user
  // claims to be signed by a new phone key.
  SimDevice newBobPhone(20);
  SimDevice newMyPhone(21);
  SimDevice myLaptop(22);
  service().seed({{"deviceBundles",
                   {{"u-me", Json::array({newMyPhone.bundle("phone"), myLaptop.bundle("laptop", &newMyPhone)})},
                    {"u-bob", Json::array({newBobPhone.bundle("phone"), bobLaptop.bundle("laptop", &newBobPhone)})}}}});

  EXPECT_EQ(bobLaptop.receive(await(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("laptop"),
                                                     QStringLiteral("new")))),
            "new");
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-bob")), newBobPhone.identity.publicKey33());
  ASSERT_TRUE(waitUntil([&] { return !store->loadSession(QStringLiteral("u-bob"))->current; }));

  EXPECT_EQ(failureOf(e2ee->encryptFor(QStringLiteral("u-me"), QStringLiteral("laptop"), QStringLiteral("x"))),
            "UntrustedDeviceException: u-me/laptop not signed by their phone");
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-me")), myPhone.identity.publicKey33());
}

TEST_F(KeysTest, RestCallsUnderTheQueueHaveTheirOwnTimeLimit) {
  adopt();
  e2ee->restTimeout = 100ms;
  service().scriptOne(QStringLiteral("GET /keys/devices/u-bob"), {{"delayMs", 3000}, {"status", 200}, {"json", {{"devices", Json::array()}}}});
  EXPECT_THROW(await(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("laptop"), QStringLiteral("x"))),
               TimeoutError);
  // The queue goes on with the next task at once.
  e2ee->restTimeout = 5s;
  EXPECT_EQ(bobLaptop.receive(await(e2ee->encryptFor(QStringLiteral("u-bob"), QStringLiteral("laptop"),
                                                     QStringLiteral("y")), 2s)),
            "y");
}

TEST_F(KeysTest, ATaskPastTheCutOffStartsBesideTheSlowOne) {
  adopt();
  e2ee->queueCutOff = 200ms;
  service().scriptOne(QStringLiteral("GET /keys/devices/u-bob"),
                      {{"delayMs", 1500}, {"status", 200}, {"json", {{"devices", Json::array()}}}});
  auto slow = e2ee->ensureSession(QStringLiteral("u-bob"), QStringLiteral("laptop"));
  auto next = e2ee->resetSession(QStringLiteral("u-bob:laptop"));
  await(std::move(next), 1s);
  EXPECT_FALSE(slow.isReady());
  EXPECT_THROW(await(std::move(slow)), E2eeException);  // the scripted answer lists no device
}

}  // namespace
}  // namespace bw::test
