#pragma once
// The engine of a paired computer against the double's scripted devices: the own phone, Bob's
// phone and laptop and Ann's phone speak the double's own protocol implementation. Rows come from
// "deviceSend" and are handed to `handleRow` by the test; what the engine sends is recorded by the
// relay stand-in and can be handed to a device with "deviceReceive".

#include <string>
#include <vector>

#include <QDir>
#include <QFile>

#include "tests/services/pc_engine_fixture.h"

namespace bw::test {

inline Json groupMember(const std::string& id, const std::string& role = "MEMBER",
                        const std::string& joinedAt = "2026-01-01T00:00:00.000Z") {
  return {{"user", {{"id", id}, {"isDeleted", false}}}, {"role", role}, {"joinedAt", joinedAt}};
}

// The message store's folder is blocked by a file, so its flush fails until the file goes.
class BlockedStore {
 public:
  explicit BlockedStore(QString folder) : _folder(std::move(folder)) {
    QDir(_folder).removeRecursively();
    QFile file(_folder);
    file.open(QIODevice::WriteOnly);
  }
  void unblock() { QFile::remove(_folder); }

 private:
  QString _folder;
};

class DevicesEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (const auto& [user, device] : std::vector<std::pair<std::string, std::string>>{
             {"u-me", "phone"}, {"u-bob", "phone"}, {"u-bob", "laptop"}, {"u-ann", "phone"}}) {
      service().control(QStringLiteral("deviceMake"), {{"userId", user}, {"deviceId", device}});
    }
    await(e2ee->adoptPairing(PcE2ee::newIdentity(), QStringLiteral("pc-1")));
    connectRelay();
  }

  // One row from a scripted device; `body` as "deviceSend" takes it.
  Json rowFrom(Json body) { return service().control(QStringLiteral("deviceSend"), body)["row"]; }

  // Hands the row to the engine; true when it was acknowledged.
  bool handle(const Json& row) {
    bool acknowledged = false;
    await(engine->handleRow(row, [&acknowledged] { acknowledged = true; }));
    return acknowledged;
  }

  // What one scripted device decrypted, in order ("error: ..." for what it could not read).
  std::vector<std::string> inbox(const std::string& userId, const std::string& deviceId = "phone") {
    return service().deviceInbox(userId, deviceId);
  }
  // Hands a recorded payload to the device it addresses.
  void deliver(const Sent& sentEvent) {
    service().control(QStringLiteral("deviceReceive"),
                      {{"payload", sentEvent.payload}, {"event", sentEvent.event.toStdString()}});
  }

  void seedGroup(const Json& members) {
    service().seed({{"groups",
                     {{"g1",
                       {{"group", {{"id", "g1"}, {"name", "G"}}},
                        {"members", members},
                        {"pending", Json::array()},
                        {"readUpTo", Json::object()}}}}}});
  }

  const Json* stored(const char* id) const { return messages->byId(QString::fromLatin1(id)); }
};

}  // namespace bw::test
