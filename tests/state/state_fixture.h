#pragma once
// The real central state against the service double: its relay, REST API and scripted devices
// (the own phone, Bob's and Ann's phones). Every file lives in the test's application-support
// folder, emptied before and after each test.
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "app/services/core/app_log.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_message_store.h"
#include "app/services/prefs/preference_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "tests/support/qt_test.h"
#include "tests/support/stored_item.h"
#include "tests/support/service_double.h"

namespace bw::test {

using Json = nlohmann::ordered_json;

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service().reset();
    wipeFolder();
    for (const char* user : {"u-me", "u-bob", "u-ann"}) {
      service().control(QStringLiteral("deviceMake"), {{"userId", user}, {"deviceId", "phone"}});
    }
    service().seed({{"users",
                     {{"u-bob", {{"id", "u-bob"}, {"phone", "+381600000002"}, {"username", "bob"}, {"isDeleted", false}}},
                      {"u-ann", {{"id", "u-ann"}, {"phone", "+381600000003"}, {"isDeleted", false}}}}}});
  }
  void TearDown() override {
    // The message store outlives the state and would write its pending changes 400 ms later,
    // into the next test's folder.
    if (state && state->messageStore) {
      try {
        await(state->messageStore->flush());
      } catch (...) {
      }
    }
    state.reset();
    // The state leaves its network manager to the event loop; deleting it now ends the requests
    // still running, so their coroutines finish instead of staying suspended past the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    wipeFolder();
  }
  static void wipeFolder() {
    QDir(appSupportDir()).removeRecursively();
    AppLog::resetForTests();
    PreferenceStore::resetForTests();
  }
  static ServiceDouble& service() { return ServiceDouble::instance(); }

  static DedaroRarodOptions optionsFor(const QUrl& host) {
    DedaroRarodOptions o;
    o.apiHost = host;
    o.mediaHost = host;
    o.relay.apiHost = host;
    return o;
  }
  std::unique_ptr<DedaroRarod> make(const QUrl& host = {}) {
    auto s = std::make_unique<DedaroRarod>(optionsFor(host.isEmpty() ? service().apiHost() : host));
    s->windowFocused = [this] { return focused; };
    return s;
  }
  static PairingData pairing(const char* pcId, bool fresh) {
    PairingData p;
    p.token = QStringLiteral("test-token");
    p.userId = QStringLiteral("u-me");
    p.pcId = QString::fromLatin1(pcId);
    if (fresh) p.identity = PcE2ee::newIdentity();
    return p;
  }
  // Starts a new state and waits for its first relay connection.
  void startWith(PairingData p, const QUrl& host = {}) {
    state = make(host);
    await(state->start(std::move(p)), 20s);
  }
  void waitConnected() { ASSERT_TRUE(waitUntil([&] { return state->connected; }, 15s)) << "the relay did not connect"; }
  // A fresh pairing, then the state is dropped; the next start restores it from the files.
  void pairOnce() {
    startWith(pairing("pc-1", true));
    waitConnected();
    await(state->messageStore->flush());
    state.reset();
  }

  // The group "g1" with the user, Bob and Ann as members, in the double's world.
  static void seedGroupG1() {
    const auto member = [](const char* id) {
      return Json{{"user", {{"id", id}, {"isDeleted", false}}}, {"role", "MEMBER"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
    };
    service().seed({{"groups",
                     {{"g1",
                       {{"group", {{"id", "g1"}}},
                        {"members", Json::array({member("u-me"), member("u-bob"), member("u-ann")})},
                        {"readUpTo", Json::object()}}}}}});
  }
  static Json item(const std::string& id, const std::string& sender, const std::string& recipient,
                   const std::string& createdAt, const Json& extra = Json::object()) {
    return storedItem(id, sender, recipient, createdAt, extra);
  }
  // Stores `count` messages from Bob, a minute apart, ids "<prefix><n>".
  void storeFromBob(int count, const std::string& prefix = "m-", int firstMinute = 0) {
    for (int i = 0; i < count; ++i) {
      const int minute = firstMinute + i;
      char at[40];
      std::snprintf(at, sizeof at, "2026-03-%02dT%02d:%02d:00.000Z", 1 + minute / 1440, (minute / 60) % 24, minute % 60);
      state->messageStore->put(QStringLiteral("dm:u-bob"), item(prefix + std::to_string(i), "u-bob", "u-me", at));
    }
  }
  static std::string logText() {
    QFile file(QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }
  static std::string failureOf(QCoro::Task<Json> task) {
    try {
      await(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<none>";
  }
  // What the own phone decrypted since the last look, in order.
  std::vector<std::string> phoneInbox() { return service().deviceInbox("u-me"); }
  // Everything Bob's phone decrypted, in order ("error" for what it could not read).
  std::vector<std::string> bobInbox() {
    const Json reply = service().control(QStringLiteral("deviceInbox"), {{"userId", "u-bob"}, {"deviceId", "phone"}});
    std::vector<std::string> out;
    for (const Json& m : reply["messages"]) out.push_back(m.value("plaintext", std::string("error")));
    return out;
  }
  static QStringList folderEntries() {
    return QDir(appSupportDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  bool focused = false;
  std::unique_ptr<DedaroRarod> state;
};

}  // namespace bw::test
