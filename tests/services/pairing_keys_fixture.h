#pragma once
// Shared pieces of the key-store, device-session and pairing tests: a key store in a fresh folder,
// a PcE2ee against the service double with an injected clock, and peer devices simulated with the
// protocol library itself.

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/services/api/api_client.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/zq_e2ee/src/device_identity.h"
#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/xeddsa.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw::test {

using Json = nlohmann::ordered_json;
using e2ee::Bytes;

inline std::string b64(const Bytes& bytes) { return e2ee::base64Encode(bytes); }

// The application log as written so far.
inline std::string appLogText() {
  QFile file(QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}
// Whether `line` is in the log; log writes are queued, so it waits a little for them.
inline bool appLogged(const std::string& line) {
  return waitUntil([&] { return appLogText().find(line) != std::string::npos; });
}

// A peer device: its keys, its one session with this computer, its own randomness.
struct SimDevice {
  explicit SimDevice(uint64_t seed) : random(seed) {
    identity.keyPair = e2ee::newDhKeyPair(random);
    identity.registrationId = static_cast<int>(seed % 16000) + 1;
    signedPreKey = e2ee::newDhKeyPair(random);
    signedPreKeySig = e2ee::xeddsaSign(identity.keyPair.priv, e2ee::encodePublicKey(signedPreKey.pub), random);
    for (int i = 0; i < 3; ++i) oneTime.push_back(e2ee::newDhKeyPair(random));
  }

  // The bundle the service serves, with the one-time prekeys it hands out one per fetch.
  Json bundle(const std::string& deviceId, SimDevice* signingPhone = nullptr) {
    Json b = {{"deviceId", deviceId},
              {"registrationId", identity.registrationId},
              {"identityKeyPublic", b64(identity.publicKey33())},
              {"signedPreKey",
               {{"keyId", 7}, {"publicKey", b64(e2ee::encodePublicKey(signedPreKey.pub))}, {"signature", b64(signedPreKeySig)}}}};
    Json list = Json::array();
    for (size_t i = 0; i < oneTime.size(); ++i) {
      list.push_back({{"keyId", 100 + i}, {"publicKey", b64(e2ee::encodePublicKey(oneTime[i].pub))}});
    }
    b["oneTimePreKeys"] = list;
    if (signingPhone) {
      b["phoneSignature"] =
          b64(e2ee::xeddsaSign(signingPhone->identity.keyPair.priv, e2ee::deviceSigMessage(identity.publicKey33()),
                               signingPhone->random));
    }
    return b;
  }

  // Reads an envelope sent by this computer.
  std::string receive(const QString& envelopeText) {
    const auto envelope = e2ee::readEnvelope(envelopeText.toStdString());
    if (envelope.type == 3) {
      const auto header = e2ee::PreKeyHeader::fromJson(envelope.body);
      if (!e2ee::stateForBaseKey(record, header.baseKey())) {
        const e2ee::DhKeyPair* opk = header.oneTimePreKeyId ? &oneTime.at(*header.oneTimePreKeyId - 100) : nullptr;
        auto state = e2ee::respondToSession(identity, opk, signedPreKey, header.ephemeralKey, header.identityKey);
        const Bytes plain = e2ee::decryptWithState(state, header.message, random);
        record.promote(std::move(state));
        return e2ee::toText(plain);
      }
      return e2ee::toText(e2ee::decryptWithRecord(record, header.message, random));
    }
    return e2ee::toText(e2ee::decryptWithRecord(record, envelope.body, random));
  }

  // Starts a session from this computer's published bundle (as the service stores it), first one-time prekey.
  void startWith(const Json& published) {
    e2ee::PreKeyBundle keys;
    keys.identityKey = e2ee::base64Decode(published["identityKeyPublic"].get<std::string>());
    keys.signedPreKeyId = published["signedPreKey"]["keyId"].get<int64_t>();
    keys.signedPreKey = e2ee::base64Decode(published["signedPreKey"]["publicKey"].get<std::string>());
    keys.signedPreKeySignature = e2ee::base64Decode(published["signedPreKey"]["signature"].get<std::string>());
    keys.oneTimePreKeyId = published["oneTimePreKeys"][0]["keyId"].get<int64_t>();
    keys.oneTimePreKey = e2ee::base64Decode(published["oneTimePreKeys"][0]["publicKey"].get<std::string>());
    record.promote(e2ee::initiateSession(identity, keys, random));
  }

  QString send(const std::string& text) {
    const auto result = e2ee::encryptWithState(*record.current, e2ee::toBytes(text));
    return QString::fromStdString(e2ee::writeEnvelope(result.type, result.body));
  }

  e2ee::DeterministicRandom random;
  e2ee::LocalIdentity identity;
  e2ee::DhKeyPair signedPreKey;
  Bytes signedPreKeySig;
  std::vector<e2ee::DhKeyPair> oneTime;
  e2ee::SessionRecord record;
};

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceDouble::instance().reset();
    ASSERT_TRUE(dir.isValid());
    network = std::make_unique<QNetworkAccessManager>();
    api = std::make_unique<ApiClient>(network.get(), QStringLiteral("test-token"), service().apiHost(),
                                      service().mediaHost());
    store = std::make_unique<PcKeyStore>(storePath());
    e2ee = std::make_unique<PcE2ee>(*store);
    e2ee->api = api.get();
    e2ee->myUserId = QStringLiteral("u-me");
    e2ee->now = [this] { return clock; };
  }
  void TearDown() override {
    // Requests a test left running end with their error while everything they touch is whole;
    // otherwise their coroutines stay suspended past the end of the test.
    abortReplies(network.get());
    QCoreApplication::processEvents();
    e2ee.reset();
    store.reset();
    api.reset();
    network.reset();
  }

  static ServiceDouble& service() { return ServiceDouble::instance(); }
  QString storePath() const { return dir.filePath(QStringLiteral("e2ee_v1.bin")); }

  // Pairs: the own phone's bundle is on the service, then the identity is adopted and published.
  void adopt() {
    seedBundles();
    await(e2ee->adoptPairing(PcE2ee::newIdentity(), QStringLiteral("pc-1")));
  }
  void seedBundles() {
    service().seed({{"deviceBundles",
                     {{"u-me", Json::array({myPhone.bundle("phone")})},
                      {"u-bob", Json::array({bobPhone.bundle("phone"), bobLaptop.bundle("laptop", &bobPhone),
                                             bobTablet.bundle("tablet")})}}}});
  }
  Json published() { return service().world()["deviceBundle"]; }

  QTemporaryDir dir;
  Instant clock = *Instant::parse(QStringLiteral("2026-03-01T10:00:00.000"));
  std::unique_ptr<QNetworkAccessManager> network;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<PcKeyStore> store;
  std::unique_ptr<PcE2ee> e2ee;
  SimDevice myPhone{1};
  SimDevice bobPhone{2};
  SimDevice bobLaptop{3};
  SimDevice bobTablet{4};
};

}  // namespace bw::test
