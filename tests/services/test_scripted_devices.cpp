// This computer's device sessions against the service double's scripted devices: the double plays
// the own phone and other users' phones and computers with its own protocol implementation, so a
// shared misreading of the envelope, the bundle or the device signature fails here.

#include <memory>

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/services/api/api_client.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/zq_e2ee/src/bytes.h"
#include "app/zq_e2ee/src/e2ee_exception.h"
#include "app/zq_e2ee/src/protocol.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw::test {
namespace {

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

using Json = nlohmann::ordered_json;
const QString kMe = QStringLiteral("u-me");

class ScriptedDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service().reset();
    ASSERT_TRUE(dir.isValid());
    network = std::make_unique<QNetworkAccessManager>();
    api = std::make_unique<ApiClient>(network.get(), QStringLiteral("test-token"), service().apiHost(),
                                      service().mediaHost());
    store = std::make_unique<PcKeyStore>(dir.filePath(QStringLiteral("e2ee_v1.bin")));
    e2ee = std::make_unique<PcE2ee>(*store);
    e2ee->api = api.get();
    e2ee->myUserId = kMe;
  }
  void TearDown() override {
    e2ee.reset();
    store.reset();
    api.reset();
    network.reset();
  }

  static ServiceDouble& service() { return ServiceDouble::instance(); }

  Json make(const std::string& userId, const std::string& deviceId = "phone", Json extra = Json::object()) {
    extra["userId"] = userId;
    extra["deviceId"] = deviceId;
    return service().control(QStringLiteral("deviceMake"), extra);
  }
  // Pairing: the computer pins the own phone's published key and publishes its own bundle.
  void pair() { await(e2ee->adoptPairing(PcE2ee::newIdentity(), QStringLiteral("pc-1"))); }

  // A row from a scripted device; `body` as the control verb takes it.
  Json rowFrom(Json body) { return service().control(QStringLiteral("deviceSend"), body)["row"]; }
  QString read(const Json& row) {
    const QString device = QString::fromStdString(row.value("senderDeviceId", std::string()));
    auto task = e2ee->decrypt(PcE2ee::addressOf(QString::fromStdString(row["senderId"].get<std::string>()), device),
                              QString::fromStdString(row["content"].get<std::string>()));
    return await(std::move(task));
  }
  std::string readFailure(const Json& row) {
    try {
      read(row);
    } catch (const e2ee::E2eeException& e) {
      return e.what();
    }
    return "<none>";
  }

  // One "message:send" copy as the engine sends it, handed to the addressed scripted device.
  Json deliver(const QString& userId, const QString& deviceId, const QString& plaintext) {
    auto task = e2ee->encryptFor(userId, deviceId, plaintext);
    const QString envelope = await(std::move(task));
    Json payload = {{"recipientId", userId.toStdString()},
                    {"content", envelope.toStdString()},
                    {"clientTempId", "pc-tmp-1"}};
    if (deviceId != QStringLiteral("phone")) payload["recipientDeviceId"] = deviceId.toStdString();
    return service().control(QStringLiteral("deviceReceive"), {{"payload", payload}})["ack"];
  }
  std::vector<std::string> inbox(const std::string& userId, const std::string& deviceId = "phone") {
    return service().deviceInbox(userId, deviceId);
  }
  static int typeOf(const Json& row) { return Json::parse(row["content"].get<std::string>())["type"].get<int>(); }

  QTemporaryDir dir;
  std::unique_ptr<QNetworkAccessManager> network;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<PcKeyStore> store;
  std::unique_ptr<PcE2ee> e2ee;
};

TEST_F(ScriptedDevicesTest, OwnPhonePinnedAtPairingTalksBothWays) {
  // The own phone is made from a known identity, so the pin can be checked against our own derivation.
  const e2ee::Bytes priv(32, 0x2a);
  const Json phone = make("u-me", "phone", {{"identityPriv", e2ee::base64Encode(priv)}});
  pair();
  const e2ee::Bytes expected = e2ee::encodePublicKey(e2ee::dhKeyPairFromPrivate(priv).pub);
  EXPECT_EQ(e2ee::base64Encode(expected), phone["identityKey"].get<std::string>());
  EXPECT_EQ(store->peerIdentity(kMe), expected);

  // The phone writes first: two rows that start the session, then one after this computer answered.
  const Json first = rowFrom({{"userId", "u-me"}, {"wrap", "zq_sync"}, {"to", "u-bob"}, {"messageId", "m-1"},
                              {"body", "sent on the phone ✓"}});
  const Json second = rowFrom({{"userId", "u-me"}, {"wrap", "zq_sync"}, {"kind", "read"},
                               {"data", {{"otherUserId", "u-bob"}, {"upTo", "2026-03-01T10:00:00.000Z"}}}});
  EXPECT_EQ(typeOf(first), 3);
  EXPECT_EQ(typeOf(second), 3);
  const Json copy = Json::parse(read(first).toStdString());
  EXPECT_EQ(copy.dump(), Json({{"zq_sync", 1}, {"to", "u-bob"}, {"id", "m-1"}, {"at", first["createdAt"]},
                               {"body", "sent on the phone ✓"}}).dump());
  EXPECT_EQ(Json::parse(read(second).toStdString())["kind"], "read");
  EXPECT_EQ(second["mediaType"], "SYNC");
  EXPECT_FALSE(store->loadOneTimePreKey(1));  // the service handed the phone the first one-time prekey

  const Json ack = deliver(kMe, QStringLiteral("phone"), QStringLiteral("{\"zq_sync\":1,\"kind\":\"need-sync\",\"data\":{}}"));
  EXPECT_TRUE(ack["message"]["id"].is_string());
  EXPECT_EQ(inbox("u-me"), std::vector<std::string>{"{\"zq_sync\":1,\"kind\":\"need-sync\",\"data\":{}}"});
  const Json third = rowFrom({{"userId", "u-me"}, {"body", "after the answer"}});
  EXPECT_EQ(typeOf(third), 2);
  EXPECT_EQ(read(third), QStringLiteral("after the answer"));
}

TEST_F(ScriptedDevicesTest, ContactPhoneAndSignedDevicesBothWays) {
  make("u-me");
  make("u-bob");
  make("u-bob", "laptop");
  make("u-carol");
  make("u-carol", "desktop");
  make("u-carol", "tablet", {{"signed", false}});
  pair();

  // This computer writes first, to a phone and to a device signed by its phone; both reply.
  EXPECT_TRUE(deliver(QStringLiteral("u-bob"), QStringLiteral("phone"), QStringLiteral("hi bob")).contains("message"));
  deliver(QStringLiteral("u-bob"), QStringLiteral("phone"), QStringLiteral("still hi"));
  deliver(QStringLiteral("u-bob"), QStringLiteral("laptop"), QStringLiteral("{\"zq_dev\":1,\"id\":\"m-7\",\"body\":\"hi\"}"));
  EXPECT_EQ(inbox("u-bob"), (std::vector<std::string>{"hi bob", "still hi"}));
  EXPECT_EQ(inbox("u-bob", "laptop"), std::vector<std::string>{"{\"zq_dev\":1,\"id\":\"m-7\",\"body\":\"hi\"}"});
  const Json fromPhone = rowFrom({{"userId", "u-bob"}, {"body", "ćao"}});
  const Json fromLaptop = rowFrom({{"userId", "u-bob"}, {"deviceId", "laptop"}, {"wrap", "zq_dev"}, {"body", "yo"}});
  EXPECT_EQ(typeOf(fromPhone), 2);
  EXPECT_EQ(read(fromPhone), QStringLiteral("ćao"));
  EXPECT_EQ(Json::parse(read(fromLaptop).toStdString())["body"], "yo");

  // The contact's devices write first: the computer checks the desktop's signature by Carol's phone.
  const Json group = rowFrom({{"userId", "u-carol"}, {"groupId", "g1"}, {"groupMessageId", "gm-1"}, {"body", "to all"}});
  EXPECT_EQ(typeOf(group), 3);
  EXPECT_EQ(read(group), QStringLiteral("to all"));
  const Json desktop = rowFrom({{"userId", "u-carol"}, {"deviceId", "desktop"}, {"body", "from the desktop"}});
  EXPECT_EQ(typeOf(desktop), 3);
  EXPECT_EQ(read(desktop), QStringLiteral("from the desktop"));
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-carol:desktop")),
            e2ee::base64Decode(service().control(QStringLiteral("devices"))["devices"][4]["identityKey"].get<std::string>()));

  // A device its phone never signed is refused, and this computer will not write to it either.
  const Json tablet = rowFrom({{"userId", "u-carol"}, {"deviceId", "tablet"}, {"body", "unsigned"}});
  EXPECT_EQ(readFailure(tablet), "UntrustedDeviceException: u-carol:tablet is not signed by its phone");
  try {
    deliver(QStringLiteral("u-carol"), QStringLiteral("tablet"), QStringLiteral("x"));
    ADD_FAILURE() << "wrote to an unsigned device";
  } catch (const e2ee::E2eeException& e) {
    EXPECT_STREQ(e.what(), "UntrustedDeviceException: u-carol/tablet not signed by their phone");
  }
}

TEST_F(ScriptedDevicesTest, ResetFromEitherSideStartsANewSession) {
  make("u-me");
  make("u-bob");
  pair();
  EXPECT_EQ(read(rowFrom({{"userId", "u-bob"}, {"body", "one"}})), QStringLiteral("one"));
  deliver(QStringLiteral("u-bob"), QStringLiteral("phone"), QStringLiteral("answer"));

  // Bob's phone asks for a reset and drops its side; this computer archives its own.
  const Json asked = service().control(QStringLiteral("deviceResetRequest"), {{"userId", "u-bob"}, {"deliver", false}});
  EXPECT_EQ(asked["payload"].dump(), R"({"recipientDeviceId":"pc-1","userId":"u-bob"})");
  await(e2ee->resetSession(PcE2ee::addressOf(QStringLiteral("u-bob"), QStringLiteral("phone"))));
  deliver(QStringLiteral("u-bob"), QStringLiteral("phone"), QStringLiteral("fresh start"));
  EXPECT_EQ(inbox("u-bob"), (std::vector<std::string>{"answer", "fresh start"}));

  // This computer asks the phone: the phone's next row starts a session of its own, and the
  // archived one still reads a late row sent before the reset.
  const Json late = rowFrom({{"userId", "u-bob"}, {"body", "late"}});
  service().control(QStringLiteral("deviceReceive"),
                    {{"event", "session:reset-request"}, {"payload", {{"recipientId", "u-bob"}}}});
  const Json renewed = rowFrom({{"userId", "u-bob"}, {"body", "renewed"}});
  EXPECT_EQ(typeOf(renewed), 3);
  EXPECT_EQ(read(renewed), QStringLiteral("renewed"));
  EXPECT_EQ(read(late), QStringLiteral("late"));
}

TEST_F(ScriptedDevicesTest, ReplacedPhoneSignsAgainAndOnlyAContactsNewKeyIsFollowed) {
  make("u-me");
  make("u-me", "laptop");
  make("u-bob");
  make("u-bob", "laptop");
  pair();
  deliver(QStringLiteral("u-bob"), QStringLiteral("phone"), QStringLiteral("before"));  // pins Bob's phone key
  EXPECT_EQ(read(rowFrom({{"userId", "u-bob"}, {"deviceId", "laptop"}, {"body", "laptop 1"}})), QStringLiteral("laptop 1"));

  // Both phones are replaced; each signs its laptop again with the new key.
  const Json bobPhone = make("u-bob");
  make("u-me");
  service().control(QStringLiteral("deviceResetRequest"),
                    {{"userId", "u-bob"}, {"deviceId", "laptop"}, {"deliver", false}});
  await(e2ee->resetSession(QStringLiteral("u-bob:laptop")));
  EXPECT_EQ(read(rowFrom({{"userId", "u-bob"}, {"deviceId", "laptop"}, {"body", "laptop 2"}})), QStringLiteral("laptop 2"));
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-bob")), e2ee::base64Decode(bobPhone["identityKey"].get<std::string>()));
  // The session with the old phone was archived: the next copy reaches the new phone.
  deliver(QStringLiteral("u-bob"), QStringLiteral("phone"), QStringLiteral("to the new phone"));
  EXPECT_EQ(inbox("u-bob"), std::vector<std::string>{"to the new phone"});

  // The own phone stays pinned: the own laptop signed by a new phone key is refused.
  EXPECT_EQ(readFailure(rowFrom({{"userId", "u-me"}, {"deviceId", "laptop"}, {"body", "x"}})),
            "UntrustedDeviceException: u-me:laptop is not signed by its phone");
}

}  // namespace
}  // namespace bw::test
