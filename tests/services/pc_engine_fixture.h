#pragma once
// The engine against the service double: a real key store and device sessions (peer devices
// simulated with the protocol library), a message store in a fresh folder, a clock the test moves,
// the pushes recorded, and a relay stand-in that records every "message:send" and answers with
// scripted acknowledgements.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_message_store.h"
#include "tests/services/pairing_keys_fixture.h"
#include "tests/support/stored_item.h"

namespace bw::test {

struct Sent {
  QString event;
  Json payload;
};

class EngineTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysTest::SetUp();
    messages = std::make_unique<PcMessageStore>(dir.filePath(QStringLiteral("pc_messages")));
    engine = std::make_unique<PcEngine>(*api, *e2ee, QStringLiteral("u-me"), QStringLiteral("pc-1"), *messages);
    engine->now = [this] { return now; };
    engine->onPush = [this](const QString& kind, const Json& payload) { pushes.push_back({kind, payload}); };
    engine->emitEvent = [this](const QString& event, const Json& payload) { emitted.push_back({event, payload}); };
  }
  void TearDown() override {
    // As in KeysTest, but before the engine goes: a request still running resumes into it.
    abortReplies(network.get());
    QCoreApplication::processEvents();
    engine.reset();
    messages.reset();
    KeysTest::TearDown();
  }

  // Fills the `send` hook with the relay stand-in. Without a scripted acknowledgement a copy is
  // acknowledged with a message whose id is "srv-<n>" and whose time is "2026-03-01T10:00:0<n>.000Z".
  void connectRelay() {
    engine->send = [this](const QString& event, const Json& payload) { return relay(event, payload); };
  }
  QCoro::Task<Json> relay(QString event, Json payload) {
    sent.push_back({event, payload});
    if (!acks.empty()) {
      Json ack = acks.front();
      acks.pop_front();
      co_return ack;
    }
    const std::string n = std::to_string(sent.size());
    co_return Json{{"message", {{"id", "srv-" + n}, {"createdAt", "2026-03-01T10:00:0" + n + ".000Z"}}}};
  }

  Json request(const char* kind, const Json& body = Json::object()) {
    return await(engine->request(QString::fromLatin1(kind), body));
  }
  // The failure text of a request, or "<none>".
  std::string failure(const char* kind, const Json& body = Json::object()) {
    try {
      request(kind, body);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<none>";
  }

  // A stored item in the engine's full form, with `extra` keys added or replaced.
  static Json item(const std::string& id, const std::string& sender, const std::string& recipient,
                   const std::string& createdAt, const Json& extra = Json::object()) {
    return storedItem(id, sender, recipient, createdAt, extra);
  }
  void put(const char* chatKey, const Json& record) { messages->put(QString::fromLatin1(chatKey), record); }

  // The pushes of one kind, in order.
  std::vector<Json> pushed(const char* kind) const {
    std::vector<Json> out;
    for (const auto& push : pushes) {
      if (push.event == QLatin1String(kind)) out.push_back(push.payload);
    }
    return out;
  }
  // The requests the double recorded for "METHOD path".
  Json requestsTo(const std::string& method, const std::string& path) { return service().requestsTo(method, path); }

  Instant now = *Instant::parse(QStringLiteral("2026-03-01T12:00:00.000Z"));
  std::unique_ptr<PcMessageStore> messages;
  std::unique_ptr<PcEngine> engine;
  std::vector<Sent> pushes;
  std::vector<Sent> emitted;
  std::vector<Sent> sent;
  std::deque<Json> acks;
};

}  // namespace bw::test
