/*
 * Checks the computer's end-to-end key store and the pairing service above it against real files
 * and a service double. Changes go through the store's tasks; then fileJson decrypts the file, or
 * a second PcKeyStore loads it, to show what was really written. The expiry tests move the shared
 * clock by hand instead of waiting. Stores pointed at a folder that does not exist turn a save
 * into an exception, so a test can tell whether one was attempted.
 */
#include <QFile>

#include "app/services/core/dpapi.h"
#include "app/utils/errors.h"
#include "tests/services/pairing_keys_fixture.h"

namespace bw::test {
namespace {

// Runs during static initialisation, because GoogleTest must know its environments before
// RUN_ALL_TESTS; it then owns and deletes the object.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failed open the
// test is marked failed but execution goes on to the parse, which throws on text that is not JSON.
Json fileJson(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return Json::parse(dpapiUnprotect(file.readAll()).toStdString());
}

// One day in microseconds, 86,400,000,000. That does not fit in 32 bits, so the LL makes the whole
// product 64-bit.
constexpr int64_t kDay = 24LL * 3600 * 1000000;

TEST_F(KeysTest, SavesInOrderAndReadsBackWhatItWrote) {
  await(store->load());
  e2ee::DeterministicRandom random(9);
  e2ee::SessionRecord record(e2ee::RatchetState(Json{{"k", 1}}));
  // Two changes queued back to back: the file ends with both.
  auto first = store->storeSession(QStringLiteral("u-bob:laptop"), record);
  auto second = store->savePeerIdentity(QStringLiteral("u-bob"), Bytes{5, 1, 2});
  // Both changes are requested before either is awaited, so the second must not be lost to, or
  // overwrite, the first one's save.
  await(std::move(first));
  await(std::move(second));
  const Json onDisk = fileJson(storePath());
  ASSERT_TRUE(onDisk["sessions"]["u-bob:laptop"].is_string());  // a JSON text inside the JSON
  EXPECT_EQ(onDisk["sessions"]["u-bob:laptop"].get<std::string>(), record.toJson());
  // Peer keys are stored as base64: the bytes 05 01 02 split into the six-bit values 1, 16, 4, 2,
  // which are B, Q, E, C.
  EXPECT_EQ(onDisk["peers"]["u-bob"], "BQEC");

  PcKeyStore again(storePath());
  await(again.load());
  ASSERT_TRUE(again.loadSession(QStringLiteral("u-bob:laptop")));
  EXPECT_EQ(again.loadSession(QStringLiteral("u-bob:laptop"))->toJson(), record.toJson());
  EXPECT_EQ(*again.peerIdentity(QStringLiteral("u-bob")), (Bytes{5, 1, 2}));
  EXPECT_FALSE(again.peerIdentity(QStringLiteral("u-nobody")));

  // Signed prekey times come back as the instant they were stored at, microseconds included.
  const Instant at = clock.addMicros(123);
  await(again.storeSignedPreKey(3, e2ee::newDhKeyPair(random), Bytes(64, 1), at));
  PcKeyStore third(storePath());
  await(third.load());
  EXPECT_EQ(third.currentSignedPreKeyId(), 3);
  EXPECT_EQ(third.currentSignedPreKeyCreatedAt(), at);
  // The fraction is padded to six digits: 123 microseconds must read .000123, as .123 would mean
  // 123 milliseconds.
  EXPECT_EQ(fileJson(storePath())["spk"]["3"]["at"], "2026-03-01T10:00:00.000123");
}

TEST_F(KeysTest, UnreadableFileIsSetAsideNotOverwritten) {
  // Three ways to be unreadable: bytes that do not decrypt, valid JSON that is a list instead of
  // an object, and decrypted text that is not JSON.
  for (const QByteArray& bad : {QByteArray("not protected at all"), dpapiProtect("[1, 2]"), dpapiProtect("{broken")}) {
    // Removes the copy set aside in the previous round, so the one read below belongs to this
    // round.
    QFile::remove(storePath() + ".corrupt");
    {
      // The inner scope closes the file, and so flushes it, before the store reads it.
      QFile file(storePath());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(bad);
    }
    PcKeyStore fresh(storePath());
    await(fresh.load());
    EXPECT_TRUE(fresh.data.empty());
    // The bad file is moved, not copied: its old path is free, and the next save starts a new file
    // there.
    EXPECT_FALSE(QFile::exists(storePath()));
    QFile aside(storePath() + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bad);
    await(fresh.setPcId(QStringLiteral("pc-2")));
    EXPECT_EQ(fileJson(storePath())["pcId"], "pc-2");
  }
}

TEST_F(KeysTest, FailedSaveFailsTheCallerAndKeepsTheChange) {
  PcKeyStore broken(dir.filePath(QStringLiteral("missing-folder/e2ee_v1.bin")));
  await(broken.load());
  EXPECT_THROW(await(broken.setPcId(QStringLiteral("pc-3"))), StateError);
  // The change stays in memory although the save failed, so the store can be ahead of its file.
  EXPECT_EQ(broken.pcId(), QStringLiteral("pc-3"));
  // The chain goes on after a failure.
  EXPECT_THROW(await(broken.setPcId(QStringLiteral("pc-4"))), StateError);
}

TEST_F(KeysTest, PruningKeepsTheNewest300AndSavesOnlyWhenItRemoves) {
  // A store whose folder is missing fails every save, which shows whether a save was made.
  PcKeyStore store300(dir.filePath(QStringLiteral("missing/e2ee_v1.bin")));
  e2ee::DeterministicRandom random(5);
  const auto pair = e2ee::newDhKeyPair(random);
  std::vector<std::pair<int64_t, e2ee::DhKeyPair>> keys;
  for (int64_t id = 1; id <= 300; ++id) keys.emplace_back(id, pair);
  // The exception comes from the save alone; the 300 keys are in memory all the same. They can
  // share one key pair because pruning is judged by id.
  EXPECT_THROW(await(store300.storeOneTimePreKeys(keys, 301)), StateError);
  EXPECT_NO_THROW(await(store300.pruneOneTimePreKeys()));
  EXPECT_EQ(store300.data["opk"].size(), 300u);

  EXPECT_THROW(await(store300.storeOneTimePreKeys({{301, pair}}, 302)), StateError);
  // With 301 keys one must go, so this call does save and throws, unlike the call at exactly 300.
  // Id 1, the lowest, is the one removed.
  EXPECT_THROW(await(store300.pruneOneTimePreKeys()), StateError);
  EXPECT_EQ(store300.data["opk"].size(), 300u);
  EXPECT_FALSE(store300.loadOneTimePreKey(1));
  EXPECT_TRUE(store300.loadOneTimePreKey(2));
  EXPECT_TRUE(store300.loadOneTimePreKey(301));
  EXPECT_EQ(store300.nextOneTimePreKeyId(), 302);
}

TEST_F(KeysTest, WipeEmptiesDeletesAndLaterLoadsDoNothing) {
  adopt();
  // Without a file here, the check after the wipe would pass without proving a deletion.
  ASSERT_TRUE(QFile::exists(storePath()));
  await(store->wipe());
  EXPECT_FALSE(QFile::exists(storePath()));
  EXPECT_FALSE(store->hasIdentity());
  await(store->load());
  EXPECT_TRUE(store->data.empty());
}

TEST_F(KeysTest, AdoptPairingPublishesTheExactBundle) {
  adopt();
  const Json bundle = published();
  const auto identity = store->loadIdentity();
  EXPECT_EQ(bundle.size(), 3u);
  EXPECT_EQ(bundle.begin().key(), "identityKeyPublic");
  EXPECT_EQ(bundle["identityKeyPublic"], b64(identity.publicKey33()));
  const auto spk = store->loadSignedPreKey(1);
  ASSERT_TRUE(spk);
  EXPECT_EQ(bundle["signedPreKey"], (Json{{"keyId", 1},
                                          {"publicKey", b64(e2ee::encodePublicKey(spk->first.pub))},
                                          {"signature", b64(spk->second)}}));
  // The signature covers the encoded public key, not the raw one, and is checked with the identity
  // key.
  EXPECT_TRUE(e2ee::xeddsaVerify(identity.keyPair.pub, e2ee::encodePublicKey(spk->first.pub), spk->second));
  ASSERT_EQ(bundle["oneTimePreKeys"].size(), 50u);
  for (int64_t id = 1; id <= 50; ++id) {
    const auto opk = store->loadOneTimePreKey(id);
    ASSERT_TRUE(opk);
    EXPECT_EQ(bundle["oneTimePreKeys"][id - 1],
              (Json{{"keyId", id}, {"publicKey", b64(e2ee::encodePublicKey(opk->pub))}}));
  }
  EXPECT_EQ(store->nextOneTimePreKeyId(), 51);
  EXPECT_EQ(store->publishedSignedPreKeyId(), 1);
  EXPECT_EQ(store->pcId(), QStringLiteral("pc-1"));
  EXPECT_TRUE(e2ee->ready());
  // The own phone's identity is pinned.
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-me")), myPhone.identity.publicKey33());
}

TEST_F(KeysTest, ReadyOnlyOnceAnUploadSucceeded) {
  seedBundles();
  service().scriptOne(QStringLiteral("PUT /keys/device-bundle"), {{"status", 500}, {"json", {{"error", "down"}}}});
  EXPECT_THROW(await(e2ee->adoptPairing(PcE2ee::newIdentity(), QStringLiteral("pc-1"))), ApiException);
  EXPECT_TRUE(store->hasIdentity());
  EXPECT_FALSE(e2ee->ready());
  await(e2ee->maintain());  // spkPublished is missing: uploads without asking the count
  EXPECT_TRUE(e2ee->ready());
  // The failed adoption had already used ids 1 to 50, so the retry offers a new batch from 51 and
  // no id is used twice.
  EXPECT_EQ(published()["oneTimePreKeys"][0]["keyId"], 51);
}

// Timeline in days: key 2 replaces key 1 at 7, key 3 replaces key 2 at 30, key 1 is purged at 31,
// and at 45 key 3 is retired while key 2 is purged.
TEST_F(KeysTest, RotationAndPurgeFollowTheClock) {
  adopt();
  const Instant created = clock;
  clock = created.addMicros(7 * kDay - 3600LL * 1000000);
  EXPECT_FALSE(await(e2ee->_rotateSignedPreKeyIfDue()));
  EXPECT_EQ(store->currentSignedPreKeyId(), 1);

  clock = created.addMicros(7 * kDay);
  EXPECT_TRUE(await(e2ee->_rotateSignedPreKeyIfDue()));
  EXPECT_EQ(store->currentSignedPreKeyId(), 2);
  // The retirement time is the moment of rotation, not the key's creation; the purge counts from
  // it.
  EXPECT_EQ(store->retiredSignedPreKeys(), (std::map<int64_t, Instant>{{1, clock}}));
  EXPECT_EQ(store->currentSignedPreKeyCreatedAt(), clock);

  // Key 1 is still the published one (the successor's upload has not happened): never purged.
  clock = created.addMicros(30 * kDay);
  EXPECT_TRUE(await(e2ee->_rotateSignedPreKeyIfDue()));  // key 2 is 23 days old by now
  EXPECT_TRUE(store->loadSignedPreKey(1));
  EXPECT_EQ(store->retiredSignedPreKeys().size(), 2u);

  // Once 3 is published, 1 goes; 2 was retired only now and stays.
  await(store->setPublishedSignedPreKeyId(3));
  clock = clock.addMicros(kDay);
  // False only says that nothing rotated, as key 3 is one day old; the same call still purges key
  // 1.
  EXPECT_FALSE(await(e2ee->_rotateSignedPreKeyIfDue()));
  EXPECT_FALSE(store->loadSignedPreKey(1));
  EXPECT_TRUE(store->loadSignedPreKey(2));
  EXPECT_EQ(store->retiredSignedPreKeys().count(1), 0u);
  // Fourteen days on, key 3 rotates and the purge takes key 2.
  clock = clock.addMicros(14 * kDay);
  EXPECT_TRUE(await(e2ee->_rotateSignedPreKeyIfDue()));
  EXPECT_FALSE(store->loadSignedPreKey(2));
  EXPECT_EQ(store->retiredSignedPreKeys(), (std::map<int64_t, Instant>{{3, clock}}));
  EXPECT_EQ(fileJson(storePath())["spkRetired"].size(), 1u);
}

TEST_F(KeysTest, MaintainUploadsWhenDueOrWhenTheServiceRunsLow) {
  struct Case {
    const char* name;
    bool publishedDiffers;
    int count;
    bool uploads;
    bool asksCount;
  };
  // The limit is inclusive: 10 keys left cause an upload, 11 do not. The 40 in the first case
  // shows that the count was not the reason there.
  const Case cases[] = {
      {"a failed earlier upload", true, 40, true, false},
      {"ten left", false, 10, true, true},
      {"eleven left", false, 11, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().reset();
    adopt();
    // No key has id 99, so the published id differs from the current one, as after an upload that
    // failed.
    if (c.publishedDiffers) await(store->setPublishedSignedPreKeyId(99));
    service().seed({{"preKeyCount", c.count}});
    // Sets aside the requests made by adopt, whose own bundle upload would otherwise be counted
    // below.
    service().requests(true);
    const int64_t next = store->nextOneTimePreKeyId();
    await(e2ee->maintain());
    bool asked = false;
    int uploads = 0;
    for (const Json& request : service().requests()) {
      if (request["path"] == "/keys/prekey-count") asked = true;
      if (request["path"] == "/keys/device-bundle") ++uploads;
    }
    EXPECT_EQ(asked, c.asksCount);
    EXPECT_EQ(uploads, c.uploads ? 1 : 0);
    // Each upload brings 50 new one-time keys, so the next id moves by 50 or not at all.
    EXPECT_EQ(store->nextOneTimePreKeyId(), c.uploads ? next + 50 : next);
    if (c.uploads) EXPECT_EQ(store->publishedSignedPreKeyId(), store->currentSignedPreKeyId());
  }
}

TEST_F(KeysTest, MaintainAfterAWeekRotatesAndUploadsTheNewKey) {
  adopt();
  clock = clock.addMicros(8 * kDay);
  await(e2ee->maintain());
  EXPECT_EQ(published()["signedPreKey"]["keyId"], 2);
  EXPECT_EQ(store->publishedSignedPreKeyId(), 2);
  // One upload from adopt and one from maintain: the rotation and its upload share a single pass.
  EXPECT_EQ(service().world()["bundleUploads"], 2);
}

}  // namespace
}  // namespace bw::test
