// RelayService against the service double's relay (the real socket.io server).

#include <gtest/gtest.h>

#include <QSysInfo>
#include <memory>
#include <optional>

#include "app/services/pairing/pairing_store.h"
#include "app/services/relay/relay_service.h"
#include "app/utils/errors.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using bw::test::await;
using bw::test::ServiceDouble;
using bw::test::spin;
using bw::test::waitUntil;
using Json = RelayService::Json;

// Registered before main runs; GoogleTest then starts the service double ahead of the first test
// and deletes the environment itself.
const auto* const kDouble = ::testing::AddGlobalTestEnvironment(new bw::test::ServiceDoubleEnvironment);

// What the hooks saw.
struct Seen {
  // One entry for each report of the connection hook, true for up and false for down. A drop
  // followed by a reconnect therefore reads true, false, true.
  std::vector<bool> connections;
  int unpaired = 0;
  int updateRequired = 0;
  std::vector<std::pair<QString, Json>> serverEvents, callEvents, groupCallEvents, sessionRequests;
  std::vector<Json> batches;
  // Message rows as the row hook received them. The lists here are separate for each hook, so only
  // order can show which hook ran first.
  std::vector<Json> rows;
  std::vector<QString> order;  // "server:<event>", "call:<event>", "group-call:<event>", "row"
  std::vector<QString> logs;

  int connects() const { return int(std::count(connections.begin(), connections.end(), true)); }
  int disconnects() const { return int(std::count(connections.begin(), connections.end(), false)); }
  // Matches any part of a line, so tests need not know the whole log text.
  bool logged(const QString& part) const {
    return std::any_of(logs.begin(), logs.end(), [&](const QString& line) { return line.contains(part); });
  }
};

// A test builds a relay with make, may replace hooks or options, then calls connectUp and steers
// the other side through the double's control commands. The hooks write into seen, and waitUntil
// polls it while events are handled. What the server received is read back through logged, and
// plain HTTP requests through authMeRequests.
class Relay : public ::testing::Test {
 protected:
  static ServiceDouble& service() { return ServiceDouble::instance(); }

  void SetUp() override { service().reset(); }
  // Ends the relay while the fixture is still whole, because the hooks installed by make capture
  // this and write into seen.
  void TearDown() override { relay.reset(); }

  // Only the host differs from the defaults; tests shorten limits on the returned copy before
  // handing it to make.
  RelayOptions options() {
    RelayOptions o;
    o.apiHost = service().apiHost();
    return o;
  }

  // Replaces any earlier relay and installs the recording hooks. A test that sets its own hook
  // afterwards loses the recording for that hook and has to fill seen itself if it needs it.
  RelayService& make(RelayOptions o) {
    relay = std::make_unique<RelayService>(std::move(o));
    relay->setLogger([this](const QString& message, const std::optional<QString>& error) {
      // The error is joined to the message with " | ", so a test can search for both at once, as
      // in "relay: events hook failed | engine down".
      seen.logs.push_back(error ? message + QStringLiteral(" | ") + *error : message);
    });
    relay->onConnection = [this](bool up) { seen.connections.push_back(up); };
    relay->onUnpaired = [this] { ++seen.unpaired; };
    relay->onUpdateRequired = [this] { ++seen.updateRequired; };
    relay->onServerEvent = [this](const QString& event, const Json& payload) {
      seen.serverEvents.emplace_back(event, payload);
      // The prefix names the hook, as one event can reach two of them: group-call:ended is noted
      // as server:group-call:ended and as group-call:group-call:ended.
      seen.order.push_back(QStringLiteral("server:") + event);
    };
    relay->onCallEvent = [this](const QString& event, const Json& payload) {
      seen.callEvents.emplace_back(event, payload);
      seen.order.push_back(QStringLiteral("call:") + event);
    };
    relay->onGroupCallEvent = [this](const QString& event, const Json& payload) {
      seen.groupCallEvents.emplace_back(event, payload);
      seen.order.push_back(QStringLiteral("group-call:") + event);
    };
    // Session requests are kept out of order, so they do not appear in the sequences compared by
    // the tests.
    relay->onSessionRequest = [this](const QString& event, const Json& payload) {
      seen.sessionRequests.emplace_back(event, payload);
    };
    return *relay;
  }
  RelayService& make() { return make(options()); }
  // Each event batch is noted and answered with the ids of its items.
  void answerBatchesWithTheirIds() {
    // The captured this lives in the lambda object, not in the coroutine's frame. That holds here
    // because the lambda stays in relay->onEvents and the body never suspends.
    relay->onEvents = [this](Json items) -> QCoro::Task<QStringList> {
      seen.batches.push_back(items);
      QStringList ids;
      // An item without an id gives an empty string instead of an exception.
      for (const Json& item : items) ids << QString::fromStdString(item.value("id", ""));
      co_return ids;
    };
  }

  static PairingData pairing(const QString& token = QStringLiteral("test-token")) {
    PairingData data;
    data.token = token;
    data.userId = QStringLiteral("u-me");
    data.pcId = QStringLiteral("pc-1");
    return data;
  }

  // Connects and waits for the connection to come up.
  void connectUp(const QString& token = QStringLiteral("test-token")) {
    // Counts the earlier connections first, so that a call made while one is already up waits for
    // the new one. Looking at connected() alone would be satisfied by the old connection. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    const int before = seen.connects();
    relay->connect(pairing(token));
    ASSERT_TRUE(waitUntil([&] { return seen.connects() > before; }, 10s)) << "the relay did not connect";
  }

  static Json relayLog() { return service().control(QStringLiteral("relayLog"))["log"]; }
  // Fetches the double's log anew at each call, so it can be polled inside waitUntil. An empty
  // event name matches every entry of the given type.
  static std::vector<Json> logged(const std::string& type, const std::string& event = {}) {
    std::vector<Json> out;
    for (const Json& entry : relayLog())
      if (entry["type"] == type && (event.empty() || entry.value("event", "") == event)) out.push_back(entry);
    return out;
  }
  // Returns the double's answer. When the body asks for an acknowledgement, that answer holds
  // either the responses or a timeout flag.
  static Json emitToPc(const Json& body) { return service().control(QStringLiteral("relayEmit"), body); }
  // A server event the tests wait for, sent after the events under test on the same connection.
  void sendMarker() {
    emitToPc({{"event", "pairing:renamed"}, {"payload", {{"marker", true}}}});
    ASSERT_TRUE(waitUntil(
        [&] {
          return std::any_of(seen.serverEvents.begin(), seen.serverEvents.end(),
                             [](const auto& e) { return e.first == "pairing:renamed"; });
        },
        10s));
  }
  // GET /auth/me is how the relay asks whether its pairing still holds, so an empty result proves
  // that no re-check was made.
  static std::vector<Json> authMeRequests() {
    std::vector<Json> out;
    for (const Json& request : service().requests())
      if (request["path"] == "/auth/me") out.push_back(request);
    return out;
  }

  Seen seen;
  std::unique_ptr<RelayService> relay;
};

TEST_F(Relay, ConnectsWithTheExactAuthPayloadAndTheClientDefaults) {
  make();
  connectUp();
  const auto handshakes = logged("handshake");
  ASSERT_EQ(handshakes.size(), 1u);
  // Filled in the order the client sends. Json keeps insertion order, so comparing the dumps
  // checks the order of the fields as well as their values.
  Json expected = Json::object();
  expected["token"] = "test-token";
  expected["clientType"] = "pc";
  expected["pcVersion"] = "2.0.4";
  // Computed the same way at run time, since the system's name depends on the machine running the
  // test.
  expected["os"] = QSysInfo::prettyProductName().toStdString();
  EXPECT_EQ(handshakes[0]["auth"].dump(), expected.dump());
  EXPECT_EQ(seen.connections, std::vector<bool>{true});
  EXPECT_TRUE(relay->connected());

  const socketio::ClientOptions& o = relay->socket()->options();
  EXPECT_EQ(o.path, QStringLiteral("/socket.io"));
  EXPECT_TRUE(o.reconnect.enabled);
  EXPECT_EQ(o.reconnect.maxAttempts, -1);
  EXPECT_EQ(o.reconnect.delay, 1000ms);
  EXPECT_EQ(o.reconnect.delayMax, 5000ms);
  EXPECT_DOUBLE_EQ(o.reconnect.randomization, 0.5);
  EXPECT_EQ(o.openTimeout, 20000ms);
  // The product's acknowledgement limits.
  EXPECT_EQ(RelayOptions{}.ackTimeout, 10000ms);
  EXPECT_EQ(RelayOptions{}.pingTimeout, 3000ms);
  // The token never reaches the log.
  for (const QString& line : seen.logs) EXPECT_FALSE(line.contains(QLatin1String("test-token"))) << line.toStdString();
}

TEST_F(Relay, ANewConnectReplacesTheOldConnection) {
  make();
  connectUp();
  const std::string firstSid = relay->socket()->id();
  connectUp();
  // The old connection is reported down before the new one comes up, so a listener never counts
  // two at once.
  EXPECT_EQ(seen.connections, (std::vector<bool>{true, false, true}));
  // The server notices the end of the old connection on its own time, so its list is polled until
  // one entry is left.
  ASSERT_TRUE(
      waitUntil([&] { return service().control(QStringLiteral("relayConnections"))["connections"].size() == 1; }));
  EXPECT_NE(relay->socket()->id(), firstSid);
}

// A refusal text with the number of calls expected from each of the two hooks.
struct RefusalCase {
  const char* message;
  int unpaired;
  int updateRequired;
};

// The texts are recognised by what they contain: "Update required; Device unpaired" calls both
// hooks once. After such a refusal the connection hook has nothing to report, neither up nor down.
TEST_F(Relay, RefusalsEndThePairingOrAskForAnUpdate) {
  const RefusalCase cases[] = {
      {"Device unpaired", 1, 0},           {"Re-pair required", 1, 0},
      {"Update required", 0, 1},           {"Update required; Device unpaired", 1, 1},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.message);
    // The old relay goes first, so nothing can write into seen after it is cleared for this round.
    relay.reset();
    service().reset();
    seen = {};
    make();
    service().control(QStringLiteral("relayRefuse"), {{"message", c.message}});
    relay->connect(pairing());
    // No connection comes up here, so the log line is the signal that the refusal was handled.
    ASSERT_TRUE(waitUntil([&] { return seen.logged(QStringLiteral("relay: connection refused")); }, 10s));
    EXPECT_EQ(seen.unpaired, c.unpaired);
    EXPECT_EQ(seen.updateRequired, c.updateRequired);
    EXPECT_TRUE(seen.connections.empty());
    EXPECT_FALSE(relay->connected());
  }
}

TEST_F(Relay, AnotherRefusalIsFollowedByReconnectingWithTheBackOff) {
  RelayOptions o = options();
  // Short delays keep the two refused attempts and the third, accepted one quick.
  o.reconnect.delay = 40ms;
  o.reconnect.delayMax = 160ms;
  make(o);
  // The messages are used up one per attempt: two refusals are logged, then the next attempt is
  // let in. Neither text speaks of pairing or updating, so no hook is called.
  service().control(QStringLiteral("relayRefuse"), {{"messages", {"Something else went wrong", "Server busy"}}});
  relay->connect(pairing());
  ASSERT_TRUE(waitUntil([&] { return seen.connects() == 1; }, 20s)) << "stayed offline after a passing refusal";
  EXPECT_EQ(logged("refused").size(), 2u);
  EXPECT_EQ(seen.unpaired, 0);
  EXPECT_EQ(seen.updateRequired, 0);
  EXPECT_TRUE(relay->connected());
}

TEST_F(Relay, TheRecheckFollowsNoRedirectWithTheToken) {
  make();
  const QString elsewhere = service().apiHost().toString() + QStringLiteral("/elsewhere");
  // The redirect leads back to the double itself, so a client that followed it would show up in
  // the recorded requests. The request carries the pairing token, which must not travel on to an
  // address named by a reply.
  service().script(QStringLiteral("GET /auth/me"),
                   Json::array({{{"status", 302}, {"headers", {{"Location", elsewhere.toStdString()}}}, {"body", ""}}}));
  connectUp();
  service().control(QStringLiteral("relayDisconnect"));
  // A redirect is no refusal: the computer reconnects, and nothing went to the redirect's target.
  ASSERT_TRUE(waitUntil([&] { return seen.connects() == 2; }, 10s));
  for (const Json& request : service().requests()) EXPECT_NE(request["path"], "/elsewhere");
  EXPECT_EQ(seen.unpaired, 0);
}

TEST_F(Relay, ATokenTheServiceUnpairedIsRefused) {
  // Here the refusal comes from the double's own list of unpaired tokens, not from a scripted
  // text. It must be in place before the connection is tried.
  service().seed({{"unpaired", Json::array({"test-token"})}});
  make();
  relay->connect(pairing());
  ASSERT_TRUE(waitUntil([&] { return seen.unpaired == 1; }, 10s));
  EXPECT_EQ(logged("refused")[0]["message"], "Device unpaired");
  EXPECT_TRUE(seen.connections.empty());
}

struct RecheckCase {
  const char* name;
  Json replies;  // the scripted replies of GET /auth/me; empty: the double's own (200)
  // Whether the replies must end the pairing; when false, the relay has to connect a second time
  // instead.
  bool unpaired;
};

// When the server ends the connection, the relay asks GET /auth/me before going on. Only a 401
// with the unpaired error ends the pairing here; a 500 or no reply at all says nothing about it,
// so the relay reconnects. Otherwise a short service failure would cost the user the pairing.
TEST_F(Relay, AServerDisconnectRechecksThePairing) {
  const RecheckCase cases[] = {
      {"still paired", Json::array(), false},
      {"refused", Json::array({{{"status", 401}, {"json", {{"error", "Device unpaired"}}}}}), true},
      {"server error", Json::array({{{"status", 500}, {"json", {{"error", "Internal error"}}}}}), false},
      // Qt sends a GET once more when the link closes without a reply; both attempts fail.
      {"network failure", Json::array({{{"drop", true}}, {{"drop", true}}}), false},
  };
  for (const RecheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    relay.reset();
    service().reset();
    seen = {};
    make();
    // Without scripted replies the double answers by itself, which is the case of a pairing that
    // still holds.
    if (!c.replies.empty()) service().script(QStringLiteral("GET /auth/me"), c.replies);
    connectUp();
    service().control(QStringLiteral("relayDisconnect"));
    if (c.unpaired) {
      ASSERT_TRUE(waitUntil([&] { return seen.unpaired == 1; }, 10s));
      EXPECT_EQ(seen.connections, (std::vector<bool>{true, false}));
    } else {
      ASSERT_TRUE(waitUntil([&] { return seen.connects() == 2; }, 10s));
      EXPECT_EQ(seen.connections, (std::vector<bool>{true, false, true}));
      EXPECT_EQ(seen.unpaired, 0);
    }
    // The reason is still readable after the reconnect; a new connection does not clear it.
    EXPECT_EQ(relay->lastDisconnectReason(), QStringLiteral("io server disconnect"));
    const auto checks = authMeRequests();
    // One request for each scripted reply, and at least one: the empty list gives 1, the network
    // failure with its two drops gives 2. The explicit template argument lets the literal 1
    // convert to the type of size().
    ASSERT_EQ(checks.size(), std::max<std::size_t>(c.replies.size(), 1));
    for (const Json& check : checks) {
      EXPECT_EQ(check["method"], "GET");
      EXPECT_EQ(check["headers"]["authorization"], "Bearer test-token");
      // The check is a bare GET: it carries the token in a header, with no body and so no content
      // type.
      EXPECT_FALSE(check["headers"].contains("content-type"));
      EXPECT_EQ(check["body"], "");
    }
  }
}

TEST_F(Relay, ARecheckOfAReplacedConnectionHasNoEffect) {
  make();
  connectUp();
  // The refusal comes late: by then the computer has connected anew.
  service().scriptOne(QStringLiteral("GET /auth/me"),
                      {{"status", 401}, {"json", {{"error", "Device unpaired"}}}, {"hold", true}});
  service().control(QStringLiteral("relayDisconnect"));
  // The request has to reach the double before the new connection starts; otherwise there would be
  // no old re-check left to arrive late.
  ASSERT_TRUE(waitUntil([&] { return !authMeRequests().empty(); }, 10s));
  connectUp();
  // One released reply confirms that the 401 was really being held until now.
  EXPECT_EQ(service().control(QStringLiteral("release"))["released"], 1);
  // Waits until the late reply was handled. Checked any earlier, the zero below could simply mean
  // that the reply had not arrived yet.
  ASSERT_TRUE(waitUntil([&] { return seen.logged(QStringLiteral("re-check outcome ignored")); }, 10s));
  EXPECT_EQ(seen.unpaired, 0);
  EXPECT_TRUE(relay->connected());
}

TEST_F(Relay, ClientDisconnectReportsDuringTheCallAndStaysDown) {
  make();
  connectUp();
  relay->disconnect();
  // Checked with no waiting in between: the hook runs inside disconnect, so the caller sees the
  // new state as soon as it returns.
  EXPECT_EQ(seen.connections, (std::vector<bool>{true, false}));
  EXPECT_EQ(relay->socket(), nullptr);
  EXPECT_FALSE(relay->connected());
  ASSERT_TRUE(waitUntil([&] { return !logged("disconnect").empty(); }, 10s));
  EXPECT_EQ(logged("disconnect")[0]["reason"], "client namespace disconnect");
  // Without a connection object: emitWithAck fails at once, emit is dropped without a word.
  EXPECT_THROW(await(relay->emitWithAck(QStringLiteral("message:send"), Json::object())), StateError);
  relay->emitEvent(QStringLiteral("typing:start"), Json::object());
  relay->disconnect();  // a second call does nothing
  EXPECT_EQ(seen.connections.size(), 2u);
  // Nothing is expected to happen, so there is nothing to wait for; the pause gives an unwanted
  // re-check or a late event time to show itself.
  spin(200ms);
  // A disconnect the client asked for needs no re-check, unlike one made by the server.
  EXPECT_TRUE(authMeRequests().empty());
  EXPECT_TRUE(logged("event").empty());
}

TEST_F(Relay, ATransportDropReconnectsWithinTheDelayBounds) {
  make();
  connectUp();
  std::vector<std::pair<int, std::chrono::milliseconds>> scheduled;
  relay->socket()->onReconnectScheduled(
      [&](int attempt, std::chrono::milliseconds delay) { scheduled.emplace_back(attempt, delay); });
  // Holds the task started inside the hook, so that it can be awaited later from the test body.
  std::optional<QCoro::Task<Json>> ackWhileDown;
  relay->onConnection = [&](bool up) {
    // This hook takes the place of the recording one from make, so it has to note the connection
    // itself; connects() depends on it.
    seen.connections.push_back(up);
    if (up) return;
    // In the same moment as the drop: the plain emit waits for the reconnect, the acked one fails.
    relay->emitEvent(QStringLiteral("presence:subscribe"), {{"userIds", {"u-2"}}});
    ackWhileDown = relay->emitWithAck(QStringLiteral("message:send"), {{"n", 1}});
  };
  service().control(QStringLiteral("relayDrop"));
  ASSERT_TRUE(waitUntil([&] { return seen.connects() == 2; }, 15s));
  EXPECT_EQ(seen.connections, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(relay->lastDisconnectReason(), QStringLiteral("transport close"));
  ASSERT_FALSE(scheduled.empty());
  EXPECT_EQ(scheduled[0].first, 1);
  // The first delay is 1 s randomised by half either way.
  EXPECT_GE(scheduled[0].second, 500ms);
  EXPECT_LE(scheduled[0].second, 1500ms);
  // The scheduled attempt was reported as 1, while bounds counts from 0, so index 0 is the first
  // attempt.
  const auto bounds = socketio::Backoff::bounds(relay->socket()->options().reconnect, 0);
  EXPECT_GE(scheduled[0].second, bounds.first);
  EXPECT_LE(scheduled[0].second, bounds.second);

  ASSERT_TRUE(ackWhileDown.has_value());
  // EXPECT_THROW would check only the type, and the wording matters here too.
  try {
    await(std::move(*ackWhileDown));
    ADD_FAILURE() << "emitWithAck while down succeeded";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("Not connected"));
  }
  ASSERT_TRUE(waitUntil([&] { return !logged("event", "presence:subscribe").empty(); }, 10s));
  EXPECT_EQ(logged("event", "presence:subscribe")[0]["args"].dump(), R"([{"userIds":["u-2"]}])");
  // The request has already failed for its caller, so sending it after the reconnect would carry
  // out something reported as not done.
  EXPECT_TRUE(logged("event", "message:send").empty());
  // A drop by the network is no reason to ask whether the pairing still holds.
  EXPECT_TRUE(authMeRequests().empty());
}

TEST_F(Relay, PlainEmitsWhileDownAreBoundedDroppingTheOldest) {
  RelayOptions o = options();
  // Room for two waiting events; the hook below sends three.
  o.emitBufferLimit = 2;
  make(o);
  connectUp();
  relay->onConnection = [&](bool up) {
    seen.connections.push_back(up);
    if (up) return;
    // With n at 1, 2 and 3 and room for two, the third pushes out the first. The server gets 2 and
    // 3, in that order.
    for (int n = 1; n <= 3; ++n) relay->emitEvent(QStringLiteral("typing:start"), {{"n", n}});
  };
  service().control(QStringLiteral("relayDrop"));
  ASSERT_TRUE(waitUntil([&] { return logged("event", "typing:start").size() == 2; }, 15s));
  sendMarker();
  const auto sent = logged("event", "typing:start");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["args"][0]["n"], 2);
  EXPECT_EQ(sent[1]["args"][0]["n"], 3);
  EXPECT_TRUE(seen.logged(QStringLiteral("dropped the oldest")));
}

TEST_F(Relay, APingTimeoutThroughABlackHoledLinkDropsAndRecovers) {
  // Set before connecting, as the server announces its ping times in the handshake. A client
  // hearing no ping for interval plus timeout, here 500 + 500 ms, gives the connection up after
  // about a second.
  service().control(QStringLiteral("relayPing"), {{"pingInterval", 500}, {"pingTimeout", 500}});
  const int port = service().control(QStringLiteral("relayProxy"))["port"].get<int>();
  RelayOptions o = options();
  // The relay is pointed at the proxy instead of the double, so the link between them can be
  // disturbed.
  o.apiHost = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
  o.openTimeout = 2s;  // an attempt into the black hole gives up sooner
  make(o);
  connectUp();
  service().control(QStringLiteral("relayProxyMode"), {{"mode", "blackhole"}});
  ASSERT_TRUE(waitUntil([&] { return seen.disconnects() == 1; }, 10s));
  // The reason tells silence from a closed link: the client found out from the missing pings, not
  // from an end of the transport.
  EXPECT_EQ(relay->lastDisconnectReason(), QStringLiteral("ping timeout"));
  // The link has to work again before the relay can recover; attempts made until then run into the
  // 2 s open limit.
  service().control(QStringLiteral("relayProxyMode"), {{"mode", "pass"}});
  ASSERT_TRUE(waitUntil([&] { return seen.connects() == 2; }, 20s));
  EXPECT_TRUE(authMeRequests().empty());
}

TEST_F(Relay, ALinkCutUnderneathReconnects) {
  const int port = service().control(QStringLiteral("relayProxy"))["port"].get<int>();
  RelayOptions o = options();
  o.apiHost = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
  make(o);
  connectUp();
  service().control(QStringLiteral("relayProxyMode"), {{"mode", "cut"}});
  ASSERT_TRUE(waitUntil([&] { return seen.connects() == 2; }, 15s));
  EXPECT_EQ(seen.connections, (std::vector<bool>{true, false, true}));
  // Which of the two is reported depends on how the cut surfaces in the client, so both are
  // accepted. Either way it is a network fault, and no re-check follows.
  EXPECT_TRUE(relay->lastDisconnectReason() == QLatin1String("transport close") ||
              relay->lastDisconnectReason() == QLatin1String("transport error"))
      << relay->lastDisconnectReason().toStdString();
  EXPECT_TRUE(authMeRequests().empty());
}

TEST_F(Relay, EmitWithAckGivesTheAcknowledgementAsAMap) {
  make();
  connectUp();
  const Json sent = {{"callId", "c1"}, {"sdp", "v=0"}};
  service().control(QStringLiteral("relayScriptAck"),
                    {{"event", "call:answer"}, {"replies", {{{"ack", {{"ok", true}, {"callId", "c1"}}}}}}});
  const Json ack = await(relay->emitWithAck(QStringLiteral("call:answer"), sent));
  EXPECT_EQ(ack.dump(), R"({"ok":true,"callId":"c1"})");
  const auto events = logged("event", "call:answer");
  ASSERT_EQ(events.size(), 1u);
  // The payload travels as the single argument of the event, hence the list around it.
  EXPECT_EQ(events[0]["args"].dump(), Json::array({sent}).dump());
  EXPECT_EQ(events[0]["ack"], true);

  // What the acknowledgement carries -> what emitWithAck gives.
  const std::pair<Json, Json> shapes[] = {
      {{{"args", Json::array({{{"ok", true}, {"n", 2}}})}}, {{"ok", true}, {"n", 2}}},
      {{{"ack", nullptr}}, Json::object()},
      {{{"args", Json::array({Json::array({1, 2})})}}, Json::object()},
      {{{"ack", "text"}}, Json::object()},
      {{{"args", Json::array()}}, Json::object()},
      {{{"args", Json::array({{{"a", 1}}, {{"b", 2}}})}}, Json::object()},  // several values form a list
  };
  // Only a single map is passed on: {"ok":true,"n":2} comes back as it is. Null, a list, a text,
  // no value and two values all give an empty map, so callers can look up fields without testing
  // the type first.
  for (const auto& [reply, expected] : shapes) {
    SCOPED_TRACE(reply.dump());
    service().control(QStringLiteral("relayScriptAck"), {{"event", "message:resend"}, {"replies", {reply}}});
    EXPECT_EQ(await(relay->emitWithAck(QStringLiteral("message:resend"), Json::object())).dump(), expected.dump());
  }
}

TEST_F(Relay, AMissingAcknowledgementFailsAtItsLimitAndALateOneIsIgnored) {
  RelayOptions o = options();
  o.ackTimeout = 300ms;
  make(o);
  connectUp();
  EXPECT_THROW(await(relay->emitWithAck(QStringLiteral("test:never-acked"), Json::object())),
               socketio::AckTimeoutError);

  // The first acknowledgement is held past its limit and comes while the next request waits.
  service().control(
      QStringLiteral("relayScriptAck"),
      {{"event", "message:resend"},
       {"replies", {{{"ack", {{"late", true}}}, {"hold", true}}, {{"ack", {{"second", true}}}, {"hold", true}}}}});
  // This request gives up after 300 ms while its acknowledgement is still held by the double.
  EXPECT_THROW(await(relay->emitWithAck(QStringLiteral("message:resend"), Json::object())), socketio::AckTimeoutError);
  // Options are read when a request is made, so the change applies to the next one, which must
  // outlast the release below.
  relay->options().ackTimeout = 10s;
  auto second = relay->emitWithAck(QStringLiteral("message:resend"), Json::object());
  // Both requests have to be at the server before the release, which then sends the late
  // acknowledgement and the second one together.
  ASSERT_TRUE(waitUntil([&] { return logged("event", "message:resend").size() == 2; }, 10s));
  EXPECT_EQ(service().control(QStringLiteral("relayRelease"))["released"], 2);
  // The late acknowledgement belongs to the first request and must not settle the second; mixing
  // them up would give {"late":true} here.
  EXPECT_EQ(await(std::move(second)).dump(), R"({"second":true})");
  EXPECT_TRUE(relay->connected());
}

TEST_F(Relay, AnUnansweredPingFailsAsNotConnectedAndSendsNothing) {
  RelayOptions o = options();
  o.pingTimeout = 300ms;
  make(o);
  connectUp();
  service().control(QStringLiteral("relayScriptAck"), {{"event", "conn:ping"}, {"replies", {{{"noAck", true}}}}});
  try {
    // The last argument asks for a guard: a conn:ping must be answered before the event itself is
    // sent. An unanswered ping gives the same error as being offline, so callers need to handle
    // one case only.
    await(relay->emitWithAck(QStringLiteral("group-call:join"), {{"groupId", "g1"}}, true));
    ADD_FAILURE() << "the guarded emit succeeded";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("Not connected"));
  }
  sendMarker();
  ASSERT_EQ(logged("event", "conn:ping").size(), 1u);
  EXPECT_EQ(logged("event", "conn:ping")[0]["args"].dump(), "[{}]");
  EXPECT_TRUE(logged("event", "group-call:join").empty());
  // A failed guard fails its own request but does not end the connection.
  EXPECT_TRUE(relay->connected());

  // Answered, the ping goes first and the event follows.
  relay->options().pingTimeout = 10s;
  service().control(QStringLiteral("relayScriptAck"),
                    {{"event", "group-call:join"}, {"replies", {{{"ack", {{"ok", true}}}}}}});
  // Clears the earlier ping from the log, so the entries below start with the new one.
  service().control(QStringLiteral("relayLog"), {{"clear", true}});
  const Json ack = await(relay->emitWithAck(QStringLiteral("group-call:join"), {{"groupId", "g1"}}, true));
  EXPECT_EQ(ack.dump(), R"({"ok":true})");
  const auto events = logged("event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "conn:ping");
  EXPECT_EQ(events[1]["event"], "group-call:join");
  EXPECT_EQ(events[1]["args"].dump(), R"([{"groupId":"g1"}])");
}

TEST_F(Relay, EventBatchesAreAnsweredWithTheirIds) {
  make();
  answerBatchesWithTheirIds();
  connectUp();
  // Non-map elements are skipped; the ids come back as the hook gave them.
  const Json batch = Json::array({{{"id", "e1"}, {"type", "message:delivered"}}, 5, "x", {{"id", "e2"}}});
  Json out = emitToPc({{"event", "events"}, {"payload", batch}, {"ack", true}});
  ASSERT_TRUE(out.contains("responses")) << out.dump();
  // The hook's ids come back in one map under "ids". The 5 and the "x" were dropped before the
  // hook ran, so nothing stands for them in the answer.
  EXPECT_EQ(out["responses"].dump(), R"([{"ids":["e1","e2"]}])");
  ASSERT_EQ(seen.batches.size(), 1u);
  EXPECT_EQ(seen.batches[0].dump(), R"([{"id":"e1","type":"message:delivered"},{"id":"e2"}])");

  // Two values and no acknowledgement: the list itself is the batch.
  emitToPc({{"event", "events"}, {"args", Json::array({{{"id", "e3"}}, "not a function"})}});
  ASSERT_TRUE(waitUntil([&] { return seen.batches.size() == 2; }, 10s));
  // The two arguments, a map and a text, are read together as one list. The text is then skipped
  // like the other elements that are not maps, which leaves e3.
  EXPECT_EQ(seen.batches[1].dump(), R"([{"id":"e3"}])");

  // A batch that is no list is not handled and not acknowledged.
  out = emitToPc({{"event", "events"}, {"payload", {{"id", "e4"}}}, {"ack", true}, {"timeoutMs", 1500}});
  // The double waits 1.5 s and then reports a timeout, which is how a missing acknowledgement
  // shows here.
  EXPECT_EQ(out.value("timeout", false), true) << out.dump();
  EXPECT_EQ(seen.batches.size(), 2u);
}

TEST_F(Relay, AFailingBatchHookLeavesTheBatchUnacknowledged) {
  make();
  relay->onEvents = [](Json) -> QCoro::Task<QStringList> {
    throw std::runtime_error("engine down");
    // Never reached, but co_return is what makes this lambda a coroutine. Without it the exception
    // would leave the call itself instead of being kept in the task and thrown on await.
    co_return QStringList{};
  };
  connectUp();
  const Json out =
      emitToPc({{"event", "events"}, {"payload", Json::array({{{"id", "e1"}}})}, {"ack", true}, {"timeoutMs", 1500}});
  EXPECT_EQ(out.value("timeout", false), true) << out.dump();
  ASSERT_TRUE(waitUntil([&] { return seen.logged(QStringLiteral("relay: events hook failed | engine down")); }, 10s));
  EXPECT_TRUE(relay->connected());
}

TEST_F(Relay, AMessageRowIsAcknowledgedOnceEvenWhenTheEngineAcksTwice) {
  make();
  // The hook holds this by reference, so the test can change the number of acknowledgements
  // between deliveries.
  int acksToGive = 0;  // the first delivery goes unacknowledged
  relay->onMessageNew = [&](const Json& row, std::function<void()> acknowledge) {
    seen.rows.push_back(row);
    seen.order.push_back(QStringLiteral("row"));
    for (int i = 0; i < acksToGive; ++i) acknowledge();
  };
  connectUp();
  const Json row = {{"id", "r1"}, {"from", "u-2"}, {"envelope", "AAEC"}};
  service().control(QStringLiteral("relayDeliverRow"), {{"row", row}});
  ASSERT_TRUE(waitUntil([&] { return seen.rows.size() == 1; }, 10s));
  EXPECT_EQ(seen.rows[0].dump(), row.dump());
  // Row hook first, then the server-event hook, with an empty map since an ack came attached.
  ASSERT_TRUE(waitUntil([&] { return seen.order.size() == 2; }, 10s));
  EXPECT_EQ(seen.order, (std::vector<QString>{"row", "server:message:new"}));
  EXPECT_EQ(seen.serverEvents[0].second.dump(), "{}");

  // Unacknowledged, the row comes again at the next connection; now the engine acks it twice.
  acksToGive = 2;
  // A dropped link, not a new relay: the double delivers the row again to the same relay once it
  // reconnects.
  service().control(QStringLiteral("relayDrop"));
  ASSERT_TRUE(waitUntil([&] { return seen.rows.size() == 2; }, 15s));
  ASSERT_TRUE(waitUntil([&] { return !service().control(QStringLiteral("relayRows"))["acked"].empty(); }, 10s));
  sendMarker();
  const Json rows = service().control(QStringLiteral("relayRows"));
  EXPECT_EQ(rows["acked"].dump(), R"(["r1"])");
  // The row has left the queue for pc-1, the id given in pairing(), so it would not be delivered a
  // third time.
  EXPECT_TRUE(rows["waiting"]["pc-1"].empty());
  const auto ackPackets = logged("ackPacket");
  // Two calls of acknowledge, one packet: the repeat is swallowed on the computer and never
  // reaches the server. The packet's only argument is null.
  ASSERT_EQ(ackPackets.size(), 1u);
  EXPECT_TRUE(ackPackets[0]["data"].get<std::string>().ends_with("[null]")) << ackPackets[0].dump();
}

TEST_F(Relay, MessageRowShapes) {
  make();
  // Keeps the callbacks instead of calling them, so they can be run after the payloads have been
  // checked.
  std::vector<std::function<void()>> acks;
  relay->onMessageNew = [&](const Json& row, std::function<void()> acknowledge) {
    seen.rows.push_back(row);
    acks.push_back(std::move(acknowledge));
  };
  connectUp();
  // Without an acknowledgement the row itself also reaches the server-event hook.
  emitToPc({{"event", "message:new"}, {"payload", {{"id", "r2"}}}});
  // A row that is no map is ignored; the server-event hook gets an empty map.
  emitToPc({{"event", "message:new"}, {"payload", "text"}});
  // A list's first element is the row.
  emitToPc({{"event", "message:new"}, {"payload", Json::array({{{"id", "r3"}}, 7})}});
  sendMarker();
  // Three events but two rows: the text gave none, and from the list only r3 was taken, not the 7.
  ASSERT_EQ(seen.rows.size(), 2u);
  EXPECT_EQ(seen.rows[0].dump(), R"({"id":"r2"})");
  EXPECT_EQ(seen.rows[1].dump(), R"({"id":"r3"})");
  ASSERT_GE(seen.serverEvents.size(), 3u);
  EXPECT_EQ(seen.serverEvents[0].second.dump(), R"({"id":"r2"})");
  EXPECT_EQ(seen.serverEvents[1].second.dump(), "{}");
  // The list was good enough for the row hook, but it is no map itself, so the server-event hook
  // gets an empty one.
  EXPECT_EQ(seen.serverEvents[2].second.dump(), "{}");
  for (const auto& acknowledge : acks) acknowledge();  // nothing to acknowledge: harmless
  sendMarker();
  EXPECT_TRUE(logged("ackPacket").empty());
}

TEST_F(Relay, EventsReachTheirHooksInRegistrationOrder) {
  make();
  connectUp();
  const Json sequence = Json::array({
      {{"event", "group-call:ended"}, {"payload", {{"groupId", "g1"}}}},
      {{"event", "call:incoming"}, {"payload", {{"callId", "c1"}}}},
      {{"event", "call:signal"}, {"payload", "not a map"}},
      {{"event", "group-call:key"}, {"args", Json::array({{{"k", 1}}, {{"k", 2}}})}},
      {{"event", "session:reset-request"}, {"payload", {{"from", "u-2"}}}},
      {{"event", "message:resend-request"}, {"payload", "not a map"}},
      {{"event", "presence:changed"}, {"payload", {{"userId", "u-2"}, {"online", true}}}},
      {{"event", "not:an-event-of-ours"}, {"payload", {{"x", 1}}}},
  });
  emitToPc({{"sequence", sequence}});
  sendMarker();
  // A group call's end goes to the server hook first and then to the group-call hook. The session
  // events go to a hook that order does not record, and the unknown event reaches none.
  EXPECT_EQ(seen.order, (std::vector<QString>{"server:group-call:ended", "group-call:group-call:ended",
                                              "call:call:incoming", "call:call:signal", "group-call:group-call:key",
                                              "server:presence:changed", "server:pairing:renamed"}));
  EXPECT_EQ(seen.serverEvents[0].second.dump(), R"({"groupId":"g1"})");
  EXPECT_EQ(seen.groupCallEvents[0].second.dump(), R"({"groupId":"g1"})");
  EXPECT_EQ(seen.callEvents[0].second.dump(), R"({"callId":"c1"})");
  // Call hooks still run when the payload is unusable, with an empty map in its place: here for a
  // text, and below for an event carrying two values.
  EXPECT_EQ(seen.callEvents[1].second.dump(), "{}");
  EXPECT_EQ(seen.groupCallEvents[1].second.dump(), "{}");
  // Session requests are stricter than calls: message:resend-request came with a text and was
  // dropped, so only the reset request is left.
  ASSERT_EQ(seen.sessionRequests.size(), 1u);
  EXPECT_EQ(seen.sessionRequests[0].first, QStringLiteral("session:reset-request"));
  EXPECT_EQ(seen.sessionRequests[0].second.dump(), R"({"from":"u-2"})");
  EXPECT_EQ(seen.serverEvents[1].second.dump(), R"({"userId":"u-2","online":true})");
}

TEST_F(Relay, AThrowingHookIsLoggedAndTheConnectionStays) {
  make();
  relay->onCallEvent = [](const QString&, const Json&) { throw std::runtime_error("call state broke"); };
  // Throws an int, which a handler for std::exception would miss; the relay has to catch this as
  // well.
  relay->onGroupCallEvent = [](const QString&, const Json&) { throw 42; };
  relay->onMessageNew = [](const Json&, std::function<void()>) { throw std::runtime_error("engine broke"); };
  connectUp();
  emitToPc({{"sequence", Json::array({{{"event", "call:ended"}, {"payload", Json::object()}},
                                      {{"event", "group-call:state"}, {"payload", Json::object()}},
                                      {{"event", "message:new"}, {"payload", {{"id", "r9"}}}}})}});
  sendMarker();
  EXPECT_TRUE(seen.logged(QStringLiteral("call state broke")));
  EXPECT_TRUE(seen.logged(QStringLiteral("engine broke")));
  // One line for each of the three failing hooks, the int included, although that one has no text
  // to show.
  EXPECT_GE(std::count_if(seen.logs.begin(), seen.logs.end(),
                          [](const QString& l) { return l.startsWith(QLatin1String("relay: a handler failed")); }),
            3);
  // The row's server-event handler still ran after the row hook failed.
  EXPECT_TRUE(std::any_of(seen.serverEvents.begin(), seen.serverEvents.end(),
                          [](const auto& e) { return e.first == "message:new"; }));
  EXPECT_TRUE(relay->connected());
  EXPECT_EQ(seen.connections, std::vector<bool>{true});
  // A throwing connection hook does not end it either.
  relay->onConnection = [](bool) { throw std::runtime_error("state broke"); };
  relay->disconnect();
  // The connection object is gone even though the hook threw while disconnect was reporting the
  // change.
  EXPECT_EQ(relay->socket(), nullptr);
}

TEST_F(Relay, PairingRevokedUnpairsButNotFromAReplacedConnection) {
  make();
  connectUp();
  // The hook of the first event connects anew; the revocation behind it belongs to the old connection.
  bool reconnected = false;
  relay->onServerEvent = [&](const QString& event, const Json& payload) {
    seen.serverEvents.emplace_back(event, payload);
    // The flag limits this to one reconnect. Connecting from inside the hook replaces the
    // connection while its next event is still on the way.
    if (event == "typing" && !reconnected) {
      reconnected = true;
      relay->connect(pairing());
    }
  };
  emitToPc({{"sequence", Json::array({{{"event", "typing"}, {"payload", {{"userId", "u-2"}}}},
                                      {{"event", "pairing:revoked"}, {"payload", Json::object()}}})}});
  ASSERT_TRUE(waitUntil([&] { return seen.connects() == 2; }, 10s));
  sendMarker();
  EXPECT_EQ(seen.unpaired, 0);

  // The same event on the current connection does unpair, so the zero above was due to the
  // replaced connection and not to the event being ignored.
  emitToPc({{"event", "pairing:revoked"}, {"payload", Json::object()}});
  ASSERT_TRUE(waitUntil([&] { return seen.unpaired == 1; }, 10s));
}

TEST_F(Relay, TheScriptedDevicesMeetTheComputerThroughTheRelay) {
  make();
  answerBatchesWithTheirIds();
  connectUp();
  // The device has to exist before it can send events or receive the notice below.
  service().control(QStringLiteral("deviceMake"), {{"userId", "u-bob"}});

  // A device's event batch comes back acknowledged by its ids.
  const Json events = service().control(
      QStringLiteral("deviceEvents"),
      {{"items", Json::array({{{"id", "e-1"}, {"type", "delivered"}, {"payload", {{"to", "u-bob"}}}}})}});
  EXPECT_EQ(events["delivered"], true);
  EXPECT_EQ(events["ack"].dump(), R"([{"ids":["e-1"]}])");
  ASSERT_EQ(seen.batches.size(), 1u);

  // A device's resend request reaches the session-request hook.
  const Json asked =
      service().control(QStringLiteral("deviceResendRequest"), {{"userId", "u-bob"}, {"messageId", "m-1"}});
  ASSERT_TRUE(waitUntil([&] { return seen.sessionRequests.size() == 1; }, 10s));
  EXPECT_EQ(seen.sessionRequests[0].first, QStringLiteral("message:resend-request"));
  // The payload reaches the hook exactly as the device sent it, with the fields in the same order.
  EXPECT_EQ(seen.sessionRequests[0].second.dump(), asked["payload"].dump());

  // The computer's plain notice reaches the device; an acked copy gets the device's answer.
  relay->emitEvent(QStringLiteral("message:resend-unavailable"), {{"recipientId", "u-bob"}, {"messageId", "m-1"}});
  // A refusal by the other side is an ordinary acknowledgement: it comes back as a map with an
  // error field and does not throw, so callers must look at the content.
  const Json refused = await(relay->emitWithAck(QStringLiteral("message:send"), {{"content", "x"}}));
  EXPECT_EQ(refused.dump(), R"({"error":"Invalid payload"})");
  const Json inbox = service().control(QStringLiteral("deviceInbox"), {{"userId", "u-bob"}})["messages"];
  // Only the notice is in the inbox; the refused message was not passed on to the device.
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["event"], "message:resend-unavailable");
  EXPECT_EQ(inbox[0]["from"]["deviceId"], "pc-1");
}

}  // namespace
}  // namespace bw
