// The engine wired to the real relay connection, as the app wires them, against the double's relay
// and scripted devices: what the engine sends travels over socket.io to the devices, and what the
// devices send reaches the engine as relay rows, event batches and session requests.

#include <QDir>
#include <QFile>
#include <algorithm>
#include <map>
#include <optional>

#include "app/services/core/detached.h"
#include "app/services/pairing/pairing_store.h"
#include "app/services/relay/relay_service.h"
#include "app/utils/paths.h"
#include "tests/services/pc_engine_devices_fixture.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Initialising this pointer registers the environment before the tests run; googletest then owns
// and deletes the object. The pointer itself is not read again, hence maybe_unused.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// Puts a live RelayService between the engine of DevicesEngineTest and the double. The base setup
// has to run first because wire() hangs its callbacks on the engine made there. On the way down
// the relay goes first, since its callbacks capture this fixture and use the engine and the
// message store.
class EngineRelayTest : public DevicesEngineTest {
 protected:
  void SetUp() override {
    DevicesEngineTest::SetUp();
    startRelay();
  }
  // Tests call this again to reconnect, so it replaces the relay and wires the current engine to
  // it in both directions. up_ is cleared first, or the wait at the end could be met by the
  // previous connection. The callbacks are set before connect(), because waiting rows may arrive
  // as soon as the connection is up.
  void startRelay() {
    RelayOptions options;
    options.apiHost = service().apiHost();
    up_ = false;
    relay = std::make_unique<RelayService>(options);
    relay->setLogger([](const QString&, const std::optional<QString>&) {});
    relay->onConnection = [this](bool up) { up_ = up; };
    wire();
    PairingData pairing;
    pairing.token = QStringLiteral("test-token");
    pairing.userId = QStringLiteral("u-me");
    pairing.pcId = QStringLiteral("pc-1");
    relay->connect(pairing);
    ASSERT_TRUE(waitUntil([&] { return up_; }, 10s)) << "the relay did not connect";
  }
  void TearDown() override {
    relay.reset();
    DevicesEngineTest::TearDown();
  }

  // The wiring of the app's central state; the acknowledgement is only observed on its way.
  void wire() {
    // The engine receives the row together with a wrapped acknowledgement. It decides when to call
    // the wrapper, which notes the state of the store at that moment and then lets the real
    // acknowledgement go to the relay.
    relay->onMessageNew = [this](const Json& row, std::function<void()> acknowledge) {
      const std::string id = row.value("id", std::string());
      auto handling = engine->handleRow(row, [this, id, acknowledge = std::move(acknowledge)] {
        // A wrapped copy is stored under its message id and not its row id: with r-3 mapped to
        // m-lap, the lookup below asks for m-lap. Rows without an entry use their own id.
        const auto named = messageOfRow.find(id);
        const std::string messageId = named == messageOfRow.end() ? id : named->second;
        // The snapshot comes before acknowledge(), so it shows whether the message was stored and
        // written out by the time the relay could hear of it.
        acksSeen.push_back({id, stored(messageId.c_str()) != nullptr, !messages->hasPendingChanges()});
        acknowledge();
      });
      // Counted, then left to fail as the app's wiring does.
      auto counting = [](QCoro::Task<> task, int* failed) -> QCoro::Task<> {
        // This coroutine may still be suspended when the callback has returned and the lambda
        // object is gone. It therefore captures nothing and takes the task and the counter as
        // parameters, which live in the coroutine's own frame.
        try {
          co_await std::move(task);
        } catch (...) {
          // Rethrown after counting, so the failure still reaches detached() and is not hidden by
          // the test.
          ++*failed;
          throw;
        }
      };
      detached(counting(std::move(handling), &rowsFailed));
    };
    // Events are handled one after another in batch order, and the returned ids become the
    // acknowledgement. An event for which the engine answers false is left out of the list, so it
    // stays unacknowledged.
    relay->onEvents = [this](Json items) -> QCoro::Task<QStringList> {
      QStringList handled;
      for (const Json& item : items) {
        auto handling = engine->handleEvent(QString::fromStdString(item.value("type", std::string())),
                                            item.value("payload", Json::object()),
                                            QString::fromStdString(item.value("at", std::string())));
        if (co_await std::move(handling)) handled << QString::fromStdString(item.value("id", std::string()));
      }
      co_return handled;
    };
    // Both handlers run detached, so the relay's callback returns without waiting for them. Other
    // event names are ignored.
    relay->onSessionRequest = [this](const QString& event, const Json& payload) {
      if (event == QStringLiteral("message:resend-request")) {
        detached(engine->handleResendRequest(payload));
      } else if (event == QStringLiteral("session:reset-request")) {
        detached(engine->handleResetRequest(payload));
      }
    };
    // send hands the relay's acknowledgement back to the engine, which needs the id or the error
    // in it; emitEvent returns nothing to wait for.
    engine->send = [this](const QString& event, const Json& payload) { return relay->emitWithAck(event, payload); };
    engine->emitEvent = [this](const QString& event, const Json& payload) { relay->emitEvent(event, payload); };
  }

  // The computer's events the relay recorded, as "event recipientId[/recipientDeviceId]".
  std::vector<std::string> relayed(const std::string& event) {
    std::vector<std::string> out;
    const Json log = service().control(QStringLiteral("relayLog"))["log"];
    for (const Json& entry : log) {
      // Indexing a const Json requires the key to be there, so entries of other types and events
      // are skipped before args is read.
      if (entry["type"] != "event" || entry.value("event", "") != event) continue;
      const Json& payload = entry["args"][0];
      std::string address = payload.value("recipientId", std::string("?"));
      if (payload.contains("recipientDeviceId")) address += "/" + payload["recipientDeviceId"].get<std::string>();
      out.push_back(address);
    }
    return out;
  }
  Json relayRows() { return service().control(QStringLiteral("relayRows")); }
  // Keeps the relay's order and any repeats, so tests can check both. An id that is not a string
  // becomes "?" and shows up in the comparison instead of throwing.
  std::vector<std::string> ackedRows() {
    std::vector<std::string> out;
    const Json rows = relayRows()["acked"];
    for (const Json& id : rows) out.push_back(id.is_string() ? id.get<std::string>() : "?");
    return out;
  }
  bool acked(const std::string& id) {
    const auto rows = ackedRows();
    return std::find(rows.begin(), rows.end(), id) != rows.end();
  }
  // Waits for what a device decrypted; empty when nothing came.
  std::vector<std::string> inboxWhenFilled(const std::string& userId, const std::string& deviceId, std::size_t count) {
    // Texts are gathered over several polls until count is reached. After a timeout the partial
    // list is returned, so the caller's comparison shows what did arrive.
    std::vector<std::string> got;
    waitUntil(
        [&] {
          for (const auto& text : inbox(userId, deviceId)) got.push_back(text);
          return got.size() >= count;
        },
        10s);
    return got;
  }
  // Waits for the entries of a device's inbox as the double keeps them (notices too); empty when
  // nothing came.
  std::vector<Json> entriesWhenAny(const std::string& userId, const std::string& deviceId) {
    // Reading with clear set takes the entries out of the inbox, so a later poll does not count
    // them twice. Polling stops at the first non-empty answer; entries that come later stay in the
    // inbox for the caller to fetch.
    std::vector<Json> got;
    waitUntil(
        [&] {
          const Json messages = service().control(QStringLiteral("deviceInbox"),
                                                  {{"userId", userId}, {"deviceId", deviceId}, {"clear", true}})["messages"];
          for (const Json& m : messages) got.push_back(m);
          return !got.empty();
        },
        10s);
    return got;
  }
  static std::string logText() { return appLogText(); }

  // The state at the moment the engine acknowledged a row. id is the row's id even where the
  // message is stored under another one.
  struct AckSeen {
    std::string id;
    bool stored;
    bool flushed;
  };
  std::vector<AckSeen> acksSeen;
  // Runs on across reconnects and is not reset, so tests compare it with a value taken earlier.
  int rowsFailed = 0;
  // Rows whose message has an id of its own (a wrapped copy).
  std::map<std::string, std::string> messageOfRow;
  std::unique_ptr<RelayService> relay;
  bool up_ = false;
};

TEST_F(EngineRelayTest, ATextReachesEveryDeviceInOrderAndKeepsThePhonesLastingId) {
  // Scripts the phone's answer to the coming send. Its id and times must end up in the stored
  // message in place of the client's pc-tmp-1 and the computer's own clock.
  service().control(QStringLiteral("deviceAcks"),
                    {{"userId", "u-bob"},
                     {"deviceId", "phone"},
                     {"acks", Json::array({{{"message",
                                             {{"id", "srv-77"},
                                              {"createdAt", "2026-03-01T11:59:59.000Z"},
                                              {"deliveredAt", "2026-03-01T12:00:00.000Z"}}}}})}});
  const Json reply = request("send", {{"otherUserId", "u-bob"}, {"text", "hello ✓"}, {"clientId", "pc-tmp-1"}});

  // The contact's phone has to come first: the copies for the laptop and for the own account both
  // carry srv-77, which is known only from the phone's acknowledgement.
  EXPECT_EQ(relayed("message:send"), (std::vector<std::string>{"u-bob", "u-bob/laptop", "u-me"}));
  EXPECT_EQ(inbox("u-bob"), std::vector<std::string>{"hello ✓"});
  // The phone gets the bare text, the laptop a zq_dev wrapper with the lasting id, and the own
  // account a zq_sync wrapper that also names the recipient and the time.
  EXPECT_EQ(inbox("u-bob", "laptop"), std::vector<std::string>{R"({"zq_dev":1,"id":"srv-77","body":"hello ✓"})"});
  EXPECT_EQ(inbox("u-me"),
            std::vector<std::string>{
                R"({"zq_sync":1,"to":"u-bob","id":"srv-77","at":"2026-03-01T11:59:59.000Z","body":"hello ✓"})"});

  EXPECT_EQ(reply["item"]["id"], "srv-77");
  const Json* m = stored("srv-77");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["text"], "hello ✓");
  EXPECT_EQ((*m)["createdAt"], "2026-03-01T11:59:59.000Z");
  EXPECT_EQ((*m)["deliveredAt"], "2026-03-01T12:00:00.000Z");
  // One record, so the lasting id replaced the temporary one and did not add a second message
  // beside it.
  EXPECT_EQ(messages->messages(QStringLiteral("dm:u-bob")).size(), 1u);

  // Bob's read receipt comes in an event batch and is acknowledged by its id once applied.
  const Json events = service().control(
      QStringLiteral("deviceEvents"),
      {{"items", Json::array({{{"id", "ev-read"},
                               {"type", "read"},
                               {"at", "2026-03-01T12:00:05.000Z"},
                               {"payload", {{"by", "u-bob"}, {"upTo", "2026-03-01T12:00:00.000Z"}}}}})}});
  EXPECT_EQ(events["ack"].dump(), R"([{"ids":["ev-read"]}])");
  // The message from 11:59:59 falls under upTo 12:00:00 and so counts as read. The time stored is
  // the event's own at, 12:00:05, not upTo.
  EXPECT_EQ((*stored("srv-77"))["readAt"], "2026-03-01T12:00:05.000Z");
  EXPECT_EQ(logText().find("hello"), std::string::npos);
}

TEST_F(EngineRelayTest, ARefusalByTheContactsPhoneFailsTheSendAndNothingElseGoes) {
  // The script holds a single refusal, so it is used up by the first send and the second send
  // below meets an ordinary answer.
  service().control(QStringLiteral("deviceAcks"), {{"userId", "u-bob"},
                                                   {"deviceId", "phone"},
                                                   {"acks", Json::array({{{"error", "You are blocked"}}})}});
  EXPECT_EQ(failure("send", {{"otherUserId", "u-bob"}, {"text", "x"}}), "You are blocked");
  // The refusal has to stop the send before the laptop and the own account are addressed, or those
  // devices would show a message the contact never accepted.
  EXPECT_EQ(relayed("message:send"), std::vector<std::string>{"u-bob"});
  EXPECT_TRUE(inbox("u-bob").empty());
  EXPECT_TRUE(inbox("u-me").empty());
  EXPECT_TRUE(messages->messages(QStringLiteral("dm:u-bob")).empty());

  // The next send goes through as usual.
  EXPECT_TRUE(request("send", {{"otherUserId", "u-bob"}, {"text", "y"}})["item"].contains("id"));
  EXPECT_EQ(inbox("u-bob"), std::vector<std::string>{"y"});
}

TEST_F(EngineRelayTest, IncomingRowsOfBothTypesAreStoredInOrderBeforeTheRelayHearsTheirAcknowledgement) {
  // Bob's devices have heard from this computer, so they answer in plain messages; Ann starts a session.
  request("send", {{"otherUserId", "u-bob"}, {"text", "first"}});
  struct Case {
    Json send;
    int type;
  };
  // Type 2 is a plain message and type 3 one that starts a session. Ann's second row is type 3
  // again because this computer has sent her nothing in between, while the send above lets Bob's
  // phone and laptop use type 2.
  const std::vector<Case> cases = {
      {{{"userId", "u-bob"}, {"id", "r-1"}, {"body", "one"}}, 2},
      {{{"userId", "u-ann"}, {"id", "r-2"}, {"body", "two"}}, 3},
      {{{"userId", "u-bob"}, {"deviceId", "laptop"}, {"wrap", "zq_dev"}, {"messageId", "m-lap"}, {"id", "r-3"},
        {"body", "three"}},
       2},
      {{{"userId", "u-ann"}, {"id", "r-4"}, {"body", "four"}}, 3},
      {{{"userId", "u-bob"}, {"id", "r-5"}, {"body", "five"}}, 2},
  };
  // Set before the rows are sent, because the acknowledgement wrapper looks it up while they
  // arrive.
  messageOfRow["r-3"] = "m-lap";
  for (const Case& c : cases) {
    const Json reply = service().control(QStringLiteral("deviceSend"), c.send);
    EXPECT_EQ(reply["delivered"], true) << c.send.dump();
    EXPECT_EQ(reply["type"], c.type) << c.send.dump();
  }
  ASSERT_TRUE(waitUntil([&] { return ackedRows().size() == cases.size(); }, 20s)) << relayRows().dump();
  // The waiting above compares counts; this also pins the order, so a quick row may not overtake a
  // slower one from another sender.
  EXPECT_EQ(ackedRows(), (std::vector<std::string>{"r-1", "r-2", "r-3", "r-4", "r-5"}));
  EXPECT_TRUE(relayRows()["waiting"]["pc-1"].empty());

  const std::vector<std::string> ids = {"r-1", "r-2", "m-lap", "r-4", "r-5"};
  ASSERT_EQ(acksSeen.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The wrapper records row ids while ids lists message ids. They differ at index 2, where row
    // r-3 carries message m-lap.
    EXPECT_EQ(acksSeen[i].id, i == 2 ? "r-3" : ids[i]);
    EXPECT_TRUE(acksSeen[i].stored) << ids[i];
    EXPECT_TRUE(acksSeen[i].flushed) << ids[i];
  }
  std::vector<std::string> pushedIds;
  for (const Json& push : pushed("msg")) pushedIds.push_back(push["id"]);
  EXPECT_EQ(pushedIds, ids);

  // A second store over the same folder knows just what is on disk, so the checks below cannot be
  // met by what the first one holds in memory.
  PcMessageStore reloaded(messages->folder());
  await(reloaded.load());
  std::vector<std::string> bobTexts;
  for (const auto& record : reloaded.messages(QStringLiteral("dm:u-bob")))
    if ((*record)["senderId"] == "u-bob") bobTexts.push_back((*record)["text"]);
  EXPECT_EQ(bobTexts, (std::vector<std::string>{"one", "three", "five"}));
  // Bob's chat also holds the computer's own "first", which must not count as unread: one, three
  // and five make 3.
  EXPECT_EQ(reloaded.unread(QStringLiteral("dm:u-bob")), 3);
  EXPECT_EQ(reloaded.unread(QStringLiteral("dm:u-ann")), 2);
  EXPECT_EQ(logText().find("three"), std::string::npos);
}

TEST_F(EngineRelayTest, ARowDeliveredTwiceIsStoredOnceAndARowForAnotherComputerStaysUnacknowledged) {
  const Json row = rowFrom({{"userId", "u-bob"}, {"id", "r-1"}, {"body", "once"}});
  ASSERT_TRUE(waitUntil([&] { return acked("r-1"); }, 10s));
  // The same row again, as after an acknowledgement that got lost. It has to be acknowledged a
  // second time or the relay would keep it, but must not add a message, an unread count or a push.
  service().control(QStringLiteral("relayDeliverRow"), {{"row", row}});

  Json foreign = rowFrom({{"userId", "u-ann"}, {"id", "r-elsewhere"}, {"body", "not mine"}, {"deliver", false}});
  // The row is made for this computer and readdressed afterwards, so the device id is the reason
  // it is refused. It still waits in the queue of pc-1, since the engine leaves it unacknowledged.
  foreign["recipientDeviceId"] = "pc-2";
  service().control(QStringLiteral("relayDeliverRow"), {{"row", foreign}});
  // A later row shows the engine has seen the ones before it.
  rowFrom({{"userId", "u-ann"}, {"id", "r-after"}, {"body", "after"}});
  ASSERT_TRUE(waitUntil([&] { return acked("r-after"); }, 10s)) << relayRows().dump();

  EXPECT_EQ(ackedRows(), (std::vector<std::string>{"r-1", "r-1", "r-after"}));
  const Json waiting = relayRows()["waiting"]["pc-1"];
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["id"], "r-elsewhere");
  EXPECT_FALSE(stored("r-elsewhere"));
  EXPECT_EQ(messages->messages(QStringLiteral("dm:u-bob")).size(), 1u);
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 1);
  std::vector<std::string> pushedIds;
  for (const Json& push : pushed("msg")) pushedIds.push_back(push["id"]);
  EXPECT_EQ(pushedIds, (std::vector<std::string>{"r-1", "r-after"}));
}

TEST_F(EngineRelayTest, ControlsFromTheRelayHoldToTheirWindowTheirSenderAndTheirChat) {
  // Bob's role is in lower case and must count like "ADMIN", because his deletion of Ann's message
  // in c-4 depends on it.
  seedGroup(Json::array({groupMember("u-me", "ADMIN"), groupMember("u-bob", "admin"), groupMember("u-ann")}));
  const std::string at = "2026-03-01T10:00:00.000Z";
  struct Row {
    std::string user;
    std::string id;
    Json fields;
  };
  // The targets come before the controls that name them. With messages made at 10:00:00, the edit
  // at 10:05:30 is 330 seconds later and is applied, while the one at 331 seconds is refused.
  // Ann's edit c-7 comes after just 10 seconds, so the window cannot be what stops it; it must
  // fail because she did not write b-1.
  std::vector<Row> rows = {
      {"u-bob", "b-1", {{"body", "one"}, {"createdAt", at}}},
      {"u-bob", "b-2", {{"body", "two"}, {"createdAt", at}}},
      {"u-bob", "g-bob", {{"body", "gb"}, {"createdAt", at}, {"groupId", "g1"}, {"groupMessageId", "g-bob"}}},
      {"u-ann", "g-ann", {{"body", "ga"}, {"createdAt", at}, {"groupId", "g1"}, {"groupMessageId", "g-ann"}}},
      // Inside the edit window, and one second past it.
      {"u-bob", "c-1", {{"mediaType", "EDIT"}, {"body", {{"target", "b-1"}, {"text", "edited"}}},
                        {"createdAt", "2026-03-01T10:05:30.000Z"}}},
      {"u-bob", "c-2", {{"mediaType", "EDIT"}, {"body", {{"target", "b-2"}, {"text", "late"}}},
                        {"createdAt", "2026-03-01T10:05:31.000Z"}}},
      // Deleted by its sender; in the group by an administrator, and not by a plain member.
      {"u-bob", "c-3", {{"mediaType", "DELETE"}, {"body", {{"target", "b-2"}}}, {"createdAt", "2026-03-01T10:06:00.000Z"}}},
      {"u-bob", "c-4", {{"mediaType", "DELETE"}, {"body", {{"target", "g-ann"}, {"byAdmin", true}}},
                        {"createdAt", "2026-03-01T10:06:00.000Z"}, {"groupId", "g1"}}},
      {"u-ann", "c-5", {{"mediaType", "DELETE"}, {"body", {{"target", "g-bob"}, {"byAdmin", true}}},
                        {"createdAt", "2026-03-01T10:06:00.000Z"}, {"groupId", "g1"}}},
      // Ann's direct rows aimed at the chat with Bob.
      {"u-ann", "c-6", {{"mediaType", "REACTION"}, {"body", {{"targetMessageId", "b-1"}, {"emoji", "x"}}},
                        {"createdAt", "2026-03-01T10:06:00.000Z"}}},
      {"u-ann", "c-7", {{"mediaType", "EDIT"}, {"body", {{"target", "b-1"}, {"text", "sneaky"}}},
                        {"createdAt", "2026-03-01T10:00:10.000Z"}}},
  };
  std::vector<std::string> sentIds;
  for (const Row& r : rows) {
    Json send = r.fields;
    send["userId"] = r.user;
    send["id"] = r.id;
    const Json reply = service().control(QStringLiteral("deviceSend"), send);
    ASSERT_EQ(reply["delivered"], true) << r.id;
    sentIds.push_back(r.id);
  }
  ASSERT_TRUE(waitUntil([&] { return ackedRows().size() == rows.size(); }, 20s)) << relayRows().dump();
  // Refused controls are acknowledged as well as applied ones. They would be refused again on each
  // delivery, so keeping them at the relay would gain nothing.
  EXPECT_EQ(ackedRows(), sentIds);

  EXPECT_EQ((*stored("b-1"))["text"], "edited");
  EXPECT_EQ((*stored("b-1"))["editedAt"], "2026-03-01T10:05:30.000Z");
  EXPECT_FALSE(stored("b-1")->contains("reactions"));
  EXPECT_TRUE((*stored("b-2"))["deleted"].get<bool>());
  // b-2 was deleted by its own sender, so the administrator mark stays false; compare g-ann, which
  // Bob deleted for Ann.
  EXPECT_FALSE((*stored("b-2"))["deletedByAdmin"].get<bool>());
  // The late edit c-2 came before the deletion c-3, so the missing editedAt shows that the edit
  // was refused and not merely hidden by the deletion.
  EXPECT_FALSE(stored("b-2")->contains("editedAt"));
  EXPECT_TRUE((*stored("g-ann"))["deleted"].get<bool>());
  EXPECT_TRUE((*stored("g-ann"))["deletedByAdmin"].get<bool>());
  EXPECT_FALSE((*stored("g-bob"))["deleted"].get<bool>());
  EXPECT_EQ((*stored("g-bob"))["text"], "gb");

  // What was applied is on disk.
  PcMessageStore reloaded(messages->folder());
  await(reloaded.load());
  EXPECT_EQ((*reloaded.byId(QStringLiteral("b-1")))["text"], "edited");
  EXPECT_TRUE((*reloaded.byId(QStringLiteral("g-ann")))["deleted"].get<bool>());
}

TEST_F(EngineRelayTest, ARowNotStoredBeforeACrashComesAgainFromTheRelayAfterTheRestart) {
  // Counts the failures that reached the log. The log may already hold some, so the test compares
  // with the count taken before the row is sent.
  const auto failures = [&] {
    const std::string text = logText();
    std::size_t count = 0;
    for (auto at = text.find("uncaught"); at != std::string::npos; at = text.find("uncaught", at + 1)) ++count;
    return count;
  };
  const std::size_t before = failures();
  // Holds up writes to the message folder while the key store can still be saved, which lets the
  // two get out of step as in a crash between them.
  auto blocked = std::make_unique<BlockedStore>(messages->folder());
  rowFrom({{"userId", "u-bob"}, {"id", "r-1"}, {"body", "keep me"}});
  // The failed flush ends the row's work unacknowledged.
  ASSERT_TRUE(waitUntil([&] { return failures() > before; }, 10s));
  EXPECT_FALSE(acked("r-1"));

  // The computer stops with the ratchet step on disk and the message not.
  await(store->flush());
  // Users go before what they use: the engine refers to the message store and to e2ee, and e2ee to
  // the key store. The folder is unblocked after all of them are gone, so the old message store
  // cannot write r-1 after all.
  relay.reset();
  engine.reset();
  messages.reset();
  e2ee.reset();
  store.reset();
  blocked->unblock();

  // Everything is built again from disk in the opposite order. The hooks for the user id, clocks
  // and pushes belong to the discarded objects, so they have to be set once more before
  // startRelay() wires the new engine.
  store = std::make_unique<PcKeyStore>(storePath());
  await(store->load());
  e2ee = std::make_unique<PcE2ee>(*store);
  e2ee->api = api.get();
  e2ee->myUserId = QStringLiteral("u-me");
  e2ee->now = [this] { return clock; };
  messages = std::make_unique<PcMessageStore>(dir.filePath(QStringLiteral("pc_messages")));
  await(messages->load());
  // Makes sure the message really was lost, or the delivery below would prove nothing.
  ASSERT_FALSE(stored("r-1"));
  engine = std::make_unique<PcEngine>(*api, *e2ee, QStringLiteral("u-me"), QStringLiteral("pc-1"), *messages);
  engine->now = [this] { return now; };
  engine->onPush = [this](const QString& kind, const Json& payload) { pushes.push_back({kind, payload}); };
  // Drops pushes from before the restart, so the single one expected below belongs to the second
  // delivery.
  pushes.clear();
  startRelay();

  // The relay delivers the unacknowledged row again on the new connection.
  ASSERT_TRUE(waitUntil([&] { return acked("r-1"); }, 10s)) << relayRows().dump();
  // The saved key state has already moved past this row's ratchet step, and still the repeated row
  // must yield its text.
  ASSERT_TRUE(stored("r-1"));
  EXPECT_EQ((*stored("r-1"))["text"], "keep me");
  ASSERT_EQ(pushed("msg").size(), 1u);
  // One entry over both runs: the failed attempt before the restart never called its
  // acknowledgement.
  ASSERT_EQ(acksSeen.size(), 1u);
  EXPECT_TRUE(acksSeen[0].stored);
  EXPECT_TRUE(acksSeen[0].flushed);

  // The session goes on.
  rowFrom({{"userId", "u-bob"}, {"id", "r-2"}, {"body", "and on"}});
  ASSERT_TRUE(waitUntil([&] { return acked("r-2"); }, 10s));
  EXPECT_EQ((*stored("r-2"))["text"], "and on");
}

TEST_F(EngineRelayTest, ARowMeetingAPassingFailureComesAgainFromTheRelayAndIsStoredOnce) {
  seedGroup(Json::array({groupMember("u-me"), groupMember("u-bob"), groupMember("u-ann")}));
  // The target for the reaction in the third case. It must exist beforehand, so that the member
  // list is the one thing that can hold the reaction up.
  put("group:g1", item("g-t", "u-ann", "u-me", "2026-03-01T10:00:00.000Z", {{"groupId", "g1"}}));
  // The last case puts a directory where this file belongs, which blocks Ann's chat alone. Bob's
  // chat has a file of its own, so r-bob must go through meanwhile.
  const QString annFile = QDir(messages->folder()).filePath(PcMessageStore::fileName(QStringLiteral("dm:u-ann")));
  const QString keysAside = storePath() + QStringLiteral(".aside");
  // block brings the failure about and lift ends it. Each held row has to fail once in between,
  // and the rows in through must not be held up by it.
  struct Case {
    const char* name;
    std::function<void()> block;
    std::function<void()> lift;
    std::vector<Json> rows;
    std::vector<std::string> held;     // rows left unacknowledged while it holds
    std::vector<std::string> through;  // rows of other chats, acknowledged at once
  };
  const std::vector<Case> cases = {
      {"the device check times out",
       [&] {
         // The answer takes 3000 ms and the limit is 100 ms, so the device check is bound to time
         // out. lift restores a limit of 20 s for the next attempt.
         e2ee->restTimeout = 100ms;
         service().scriptOne(QStringLiteral("GET /keys/devices/u-bob"),
                             {{"delayMs", 3000}, {"status", 200}, {"json", {{"devices", Json::array()}}}});
       },
       [&] { e2ee->restTimeout = 20s; },
       {{{"userId", "u-bob"}, {"deviceId", "laptop"}, {"id", "r-lap"}, {"body", "first from the laptop"}}},
       {"r-lap"},
       {}},
      {"the key store cannot be saved",
       [&] {
         // The key file is moved aside and a directory with something in it takes its path, so
         // saving there fails. lift removes the directory first, because the rename back needs the
         // path to be free.
         QFile::rename(storePath(), keysAside);
         QDir().mkpath(storePath() + QStringLiteral("/blocked"));
       },
       [&] {
         QDir(storePath()).removeRecursively();
         QFile::rename(keysAside, storePath());
       },
       {{{"userId", "u-bob"}, {"id", "r-keys"}, {"body", "kept in memory"}}},
       {"r-keys"},
       {}},
      {"the group's member list cannot be had",
       [&] {
         // The scripted error is spent on the first request. lift therefore has nothing to undo,
         // and the repeated row gets the ordinary member list.
         service().scriptOne(QStringLiteral("GET /groups/g1/members"), {{"status", 500}, {"json", {{"error", "down"}}}});
       },
       [] {},
       {{{"userId", "u-bob"}, {"id", "r-react"}, {"mediaType", "REACTION"}, {"groupId", "g1"},
         {"body", {{"targetMessageId", "g-t"}, {"emoji", "👍"}}}}},
       {"r-react"},
       {}},
      {"one chat file cannot be written",
       [&] { QDir().mkpath(annFile + QStringLiteral("/blocked")); },
       [&] { QDir(annFile).removeRecursively(); },
       {{{"userId", "u-ann"}, {"id", "r-ann"}, {"body", "to a blocked chat"}},
        {{"userId", "u-bob"}, {"id", "r-bob"}, {"body", "to another chat"}}},
       {"r-ann"},
       {"r-bob"}},
  };
  // The cases share one engine and one message store, so the totals after the loop add up over all
  // four.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int failedBefore = rowsFailed;
    c.block();
    for (const Json& send : c.rows) ASSERT_EQ(service().control(QStringLiteral("deviceSend"), send)["delivered"], true);
    // Waiting for the failures themselves matters: checking straight after sending would find the
    // held rows unacknowledged merely because they had not been handled yet.
    ASSERT_TRUE(waitUntil([&] { return rowsFailed >= failedBefore + static_cast<int>(c.held.size()); }, 20s));
    for (const auto& id : c.through) EXPECT_TRUE(waitUntil([&] { return acked(id); }, 10s)) << id;
    for (const auto& id : c.held) EXPECT_FALSE(acked(id)) << id;

    // Once the failure has passed, the next connection gets the rows again.
    c.lift();
    // A new connection is what makes the relay offer unacknowledged rows again, so the cause has
    // to be lifted before this point.
    relay.reset();
    startRelay();
    for (const auto& id : c.held) EXPECT_TRUE(waitUntil([&] { return acked(id); }, 20s)) << id << relayRows().dump();
  }
  // Each row was acknowledged once and stored once.
  const auto ackedIds = ackedRows();
  for (const char* id : {"r-lap", "r-keys", "r-react", "r-ann", "r-bob"}) {
    EXPECT_EQ(std::count(ackedIds.begin(), ackedIds.end(), std::string(id)), 1) << id;
  }
  std::map<std::string, int> pushesOf;
  for (const Json& push : pushed("msg")) ++pushesOf[push["id"].get<std::string>()];
  // A reaction is pushed as a change to its target, so g-t appears here and r-react does not. A
  // count of 2 would mean that a failed first attempt had already been announced.
  EXPECT_EQ(pushesOf, (std::map<std::string, int>{{"r-lap", 1}, {"r-keys", 1}, {"r-ann", 1}, {"r-bob", 1}, {"g-t", 1}}));
  EXPECT_EQ((*stored("g-t"))["reactions"], Json({{"u-bob", "👍"}}));
  // Bob's three are r-lap, r-keys and r-bob, gathered from three different cases; the reaction
  // adds none.
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 3);
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-ann")), 1);
  PcMessageStore reloaded(messages->folder());
  await(reloaded.load());
  for (const char* id : {"r-lap", "r-keys", "r-ann", "r-bob"}) EXPECT_TRUE(reloaded.byId(QString::fromLatin1(id))) << id;
  EXPECT_TRUE(reloaded.byId(QStringLiteral("g-t"))->contains("reactions"));
}

TEST_F(EngineRelayTest, ResendRequestsAreAnsweredThroughTheRelayAtMostTwice) {
  put("dm:u-bob", item("mine-1", "u-me", "u-bob", "2026-03-01T11:59:30.000Z", {{"text", "secret words"}}));
  const Json fromLaptop = {{"userId", "u-bob"}, {"deviceId", "laptop"}, {"messageId", "mine-1"}};

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(service().control(QStringLiteral("deviceResendRequest"), fromLaptop)["delivered"], true);
    // The inbox is emptied by reading, so the second round sees its own answer and not the first
    // one again.
    EXPECT_EQ(inboxWhenFilled("u-bob", "laptop", 1),
              std::vector<std::string>{R"({"zq_dev":1,"id":"mine-1","body":"secret words"})"})
        << "resend " << i;
  }
  // A third request is refused with a plain notice the device gets.
  service().control(QStringLiteral("deviceResendRequest"), fromLaptop);
  std::vector<Json> notices = entriesWhenAny("u-bob", "laptop");
  ASSERT_FALSE(notices.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["event"], "message:resend-unavailable");
  EXPECT_EQ(notices[0]["messageId"], "mine-1");
  // The refused third request adds no entry here. The check stands before the phone's request,
  // whose answer would add a plain "u-bob".
  EXPECT_EQ(relayed("message:resend"), (std::vector<std::string>{"u-bob/laptop", "u-bob/laptop"}));

  // The phone has its own count and gets the bare body.
  service().control(QStringLiteral("deviceResendRequest"), {{"userId", "u-bob"}, {"messageId", "mine-1"}});
  EXPECT_EQ(inboxWhenFilled("u-bob", "phone", 1), std::vector<std::string>{"secret words"});
  EXPECT_EQ(logText().find("secret words"), std::string::npos);
}

TEST_F(EngineRelayTest, AResetRequestThroughTheRelayStartsTheSessionOver) {
  // A first message sets up the session that the reset is to drop; without it, current would be
  // empty from the start.
  rowFrom({{"userId", "u-bob"}, {"id", "r-1"}, {"body", "hi"}});
  ASSERT_TRUE(waitUntil([&] { return acked("r-1"); }, 10s));
  ASSERT_TRUE(store->loadSession(QStringLiteral("u-bob"))->current);

  EXPECT_EQ(service().control(QStringLiteral("deviceResetRequest"), {{"userId", "u-bob"}})["delivered"], true);
  // The reset clears current but the session record itself stays, as the unchecked dereference
  // here requires.
  ASSERT_TRUE(waitUntil([&] { return !store->loadSession(QStringLiteral("u-bob"))->current; }, 10s));

  // Bob's phone starts a new session, which the computer reads.
  const Json again = service().control(QStringLiteral("deviceSend"), {{"userId", "u-bob"}, {"id", "r-2"}, {"body", "again"}});
  EXPECT_EQ(again["type"], 3);
  ASSERT_TRUE(waitUntil([&] { return acked("r-2"); }, 10s));
  EXPECT_EQ((*stored("r-2"))["text"], "again");
}

TEST_F(EngineRelayTest, UnreadableRowsAskTheDeviceForOneResetAndItsNewSessionIsRead) {
  for (const char* id : {"x-1", "x-2"}) {
    Json row = rowFrom({{"userId", "u-bob"}, {"deviceId", "laptop"}, {"id", id}, {"body", "a"}, {"deliver", false}});
    // The row is valid apart from this content, an empty type 2 body that cannot be decrypted. It
    // was made with deliver false so that it could be changed before the relay hands it over.
    row["content"] = R"({"v":1,"type":2,"body":{}})";
    service().control(QStringLiteral("relayDeliverRow"), {{"row", row}});
  }
  ASSERT_TRUE(waitUntil([&] { return ackedRows().size() == 2; }, 10s)) << relayRows().dump();
  // Unreadable rows are acknowledged too, since the same content would fail again on every
  // delivery. Nothing is pushed for them.
  EXPECT_EQ(ackedRows(), (std::vector<std::string>{"x-1", "x-2"}));
  EXPECT_TRUE(pushed("msg").empty());

  // The reset request goes out once; the laptop drops its side and starts over.
  std::vector<Json> notices = entriesWhenAny("u-bob", "laptop");
  ASSERT_FALSE(notices.empty());
  const Json fresh = service().control(QStringLiteral("deviceSend"), {{"userId", "u-bob"},
                                                                     {"deviceId", "laptop"},
                                                                     {"wrap", "zq_dev"},
                                                                     {"messageId", "m-new"},
                                                                     {"id", "r-new"},
                                                                     {"body", "fresh start"}});
  // Type 3 shows that the laptop really gave up its old session after the request and did not go
  // on with it.
  EXPECT_EQ(fresh["type"], 3);
  ASSERT_TRUE(waitUntil([&] { return acked("r-new"); }, 10s));
  ASSERT_TRUE(stored("m-new"));
  EXPECT_EQ((*stored("m-new"))["text"], "fresh start");

  // entriesWhenAny returned at the first entry, so a second request may have come in since. Adding
  // the rest of the inbox makes the check for exactly one notice cover both unreadable rows.
  const Json rest = service().control(QStringLiteral("deviceInbox"), {{"userId", "u-bob"}, {"deviceId", "laptop"}})["messages"];
  for (const Json& m : rest) notices.push_back(m);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["event"], "session:reset-request");
  EXPECT_EQ(notices[0]["recipientDeviceId"], "laptop");
}

TEST_F(EngineRelayTest, TheFullSyncRequestReachesTheOwnPhone) {
  engine->requestFullSync();
  EXPECT_EQ(inboxWhenFilled("u-me", "phone", 1), std::vector<std::string>{R"({"zq_sync":1,"kind":"need-sync","data":{}})"});
  // The request travels as an ordinary message:send to the own account, without a device id, and
  // no contact is addressed.
  EXPECT_EQ(relayed("message:send"), std::vector<std::string>{"u-me"});
}

}  // namespace
}  // namespace bw::test
