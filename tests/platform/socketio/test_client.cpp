// The client against the real socket.io server (tests/socketio_server), with a loopback proxy in
// front of it for cut and black-holed links.

#include <gtest/gtest.h>

#include <optional>

#include <QElapsedTimer>

#include "platform/socketio/client.h"
#include "tests/platform/socketio/node_server.h"
#include "tests/support/qt_test.h"

namespace bw::socketio {
namespace {

using namespace std::chrono_literals;
using bw::test::await;
using bw::test::spin;
using bw::test::waitUntil;
using test::NodeServer;

// One server for the whole program, started on first use and always ended at exit.
class ServerEnvironment : public ::testing::Environment {
 public:
  static NodeServer& server() {
    if (!instance_) {
      instance_ = std::make_unique<NodeServer>();
      instance_->start();
    }
    return *instance_;
  }
  void TearDown() override { instance_.reset(); }

 private:
  static inline std::unique_ptr<NodeServer> instance_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// What the hooks saw, in order.
struct Seen {
  int connects = 0;
  std::vector<QString> disconnects;
  std::vector<ConnectError> connectErrors;
  std::vector<std::pair<int, std::chrono::milliseconds>> reconnects;
  std::vector<QString> errors;
  std::vector<QString> logs;
};

class SocketIoClient : public ::testing::Test {
 protected:
  NodeServer& server() { return ServerEnvironment::server(); }

  void SetUp() override { server().call({{"cmd", "reset"}}); }
  void TearDown() override {
    if (!client) return;
    // Hooks may capture a test body's locals, which are gone by now.
    client->onConnect({});
    client->onDisconnect({});
    client->onConnectError({});
    client->onReconnectScheduled({});
    client->disconnect();
    client.reset();
  }

  // Fast reconnection so drops recover within a test's time.
  ClientOptions options(QUrl url = {}) {
    ClientOptions o;
    o.url = url.isEmpty() ? server().url() : url;
    o.auth = Json::object({{"token", "secret-token"}, {"clientType", "pc"}, {"pcVersion", "2.0.4"}});
    o.reconnect.delay = 40ms;
    o.reconnect.delayMax = 160ms;
    o.openTimeout = 2s;
    return o;
  }

  Client& make(ClientOptions o) {
    client = std::make_unique<Client>(std::move(o));
    client->onConnect([this] { ++seen.connects; });
    client->onDisconnect([this](const QString& reason) { seen.disconnects.push_back(reason); });
    client->onConnectError([this](const ConnectError& e) { seen.connectErrors.push_back(e); });
    client->onReconnectScheduled(
        [this](int attempt, std::chrono::milliseconds delay) { seen.reconnects.emplace_back(attempt, delay); });
    client->setErrorReporter([this](const QString& text) { seen.errors.push_back(text); });
    client->setLogger([this](const QString& text) { seen.logs.push_back(text); });
    return *client;
  }

  Client& connected(ClientOptions o) {
    Client& c = make(std::move(o));
    c.connect();
    EXPECT_TRUE(waitUntil([&] { return c.connected(); })) << "no connect";
    return c;
  }

  Json records(const std::string& type) {
    Json out = Json::array();
    for (const Json& r : server().call({{"cmd", "records"}}))
      if (r["type"] == type) out.push_back(r);
    return out;
  }
  Json events() { return records("event"); }

  int clients() { return server().call({{"cmd", "clients"}}).get<int>(); }

  std::unique_ptr<Client> client;
  Seen seen;
};

TEST_F(SocketIoClient, ConnectsWithTheAuthPayloadAndExchangesEvents) {
  Client& c = connected(options());
  EXPECT_EQ(seen.connects, 1);
  EXPECT_FALSE(c.id().empty());
  // The auth payload arrives as sent, key order included.
  const Json handshakes = records("handshake");
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0]["auth"].dump(), R"({"token":"secret-token","clientType":"pc","pcVersion":"2.0.4"})");

  c.emitEvent("presence:subscribe", Json::object({{"userIds", {"u1", "u2"}}}));
  c.emitArgs("typing:start", Json::array({"u1", 2}));
  ASSERT_TRUE(waitUntil([&] { return events().size() == 2; }));
  const Json got = events();
  EXPECT_EQ(got[0]["event"], "presence:subscribe");
  EXPECT_EQ(got[0]["args"].dump(), R"([{"userIds":["u1","u2"]}])");
  EXPECT_FALSE(got[0]["ack"].get<bool>());
  EXPECT_EQ(got[1]["args"].dump(), R"(["u1",2])");

  // Handlers of one event run in the order they were added; off() removes them.
  std::vector<std::string> calls;
  Json firstArgs;
  const auto first = c.on("message:read", [&](const Json& args, const Ack& ack) {
    calls.push_back("first");
    firstArgs = args;
    EXPECT_FALSE(ack);
  });
  c.on("message:read", [&](const Json&, const Ack&) { calls.push_back("second"); });
  c.on("other", [&](const Json&, const Ack&) { calls.push_back("other"); });
  server().call(
      {{"cmd", "emit"}, {"event", "message:read"}, {"args", {Json::object({{"b", 1}, {"a", nullptr}}), "x"}}});
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(firstArgs.dump(), R"([{"b":1,"a":null},"x"])");

  c.off(first);
  server().call({{"cmd", "emit"}, {"event", "message:read"}, {"args", Json::array()}});
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
  EXPECT_EQ(calls.back(), "second");
  EXPECT_TRUE(seen.errors.empty());
  // The token never reaches a log line.
  for (const QString& line : seen.logs) EXPECT_FALSE(line.contains(QLatin1String("secret-token")));
}

TEST_F(SocketIoClient, RefusalsReportTheServersMessageAndDoNotRetry) {
  struct Case {
    Json refuse;
    const char* message;
    const char* data;
  };
  const Case cases[] = {
      {"Device unpaired", "Device unpaired", "null"},
      {"Re-pair required", "Re-pair required", "null"},
      {Json::object({{"message", "Update required"}, {"data", {{"minVersion", "2.1.0"}}}}), "Update required",
       R"({"minVersion":"2.1.0"})"},
      {"Something else went wrong", "Something else went wrong", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server().call({{"cmd", "reset"}});
    server().call({{"cmd", "set"}, {"refuse", c.refuse}});
    seen = {};
    Client& cl = make(options());
    cl.connect();
    ASSERT_TRUE(waitUntil([&] { return !seen.connectErrors.empty(); }));
    EXPECT_TRUE(seen.connectErrors[0].refused);
    EXPECT_EQ(seen.connectErrors[0].message, QString::fromUtf8(c.message));
    EXPECT_EQ(seen.connectErrors[0].data.dump(), c.data);
    EXPECT_FALSE(cl.active());
    // Well past several reconnect delays: no second attempt.
    spin(300ms);
    EXPECT_EQ(records("handshake").size(), 1u);
    EXPECT_EQ(seen.connects, 0);
    EXPECT_TRUE(seen.reconnects.empty());
    EXPECT_TRUE(seen.disconnects.empty());
    // A later connect() tries again and succeeds once the server accepts.
    server().call({{"cmd", "set"}, {"refuse", nullptr}});
    cl.connect();
    ASSERT_TRUE(waitUntil([&] { return cl.connected(); }));
    cl.disconnect();
  }
}

TEST_F(SocketIoClient, ServerDisconnectEndsWithoutReconnecting) {
  Client& c = connected(options());
  bool pendingFailed = false;
  auto pending = c.emitWithAck("noack", Json::object(), 5s);
  auto watcher = [&]() -> QCoro::Task<> {
    try {
      co_await std::move(pending);
    } catch (const NotConnectedError&) {
      pendingFailed = true;
    }
  };
  auto watch = watcher();
  server().call({{"cmd", "disconnect"}});
  ASSERT_TRUE(waitUntil([&] { return !seen.disconnects.empty(); }));
  EXPECT_EQ(seen.disconnects, (std::vector<QString>{QStringLiteral("io server disconnect")}));
  EXPECT_FALSE(c.connected());
  EXPECT_FALSE(c.active());
  EXPECT_TRUE(waitUntil([&] { return pendingFailed; }));
  spin(300ms);
  EXPECT_EQ(seen.connects, 1);
  EXPECT_TRUE(seen.reconnects.empty());
  EXPECT_EQ(clients(), 0);
}

TEST_F(SocketIoClient, ClientDisconnectReportsDuringTheCallAndTellsTheServer) {
  Client& c = connected(options());
  c.disconnect();
  // Reported before disconnect() returned.
  EXPECT_EQ(seen.disconnects, (std::vector<QString>{QStringLiteral("io client disconnect")}));
  EXPECT_FALSE(c.active());
  ASSERT_TRUE(waitUntil([&] { return records("disconnect").size() == 1; }));
  EXPECT_EQ(records("disconnect")[0]["reason"], "client namespace disconnect");
  spin(300ms);
  EXPECT_EQ(seen.connects, 1);
  EXPECT_TRUE(seen.reconnects.empty());
  // A second disconnect reports nothing more.
  c.disconnect();
  EXPECT_EQ(seen.disconnects.size(), 1u);
}

TEST_F(SocketIoClient, TransportDropReconnectsAfterADelayWithinItsBounds) {
  ClientOptions o = options();
  o.reconnect.delay = 100ms;
  o.reconnect.delayMax = 400ms;
  Client& c = connected(o);
  QElapsedTimer sinceDrop;
  int connectsAtDisconnect = -1;
  std::optional<QCoro::Task<Json>> ackedWhileDown;
  c.onDisconnect([&](const QString& reason) {
    seen.disconnects.push_back(reason);
    connectsAtDisconnect = seen.connects;
    sinceDrop.start();
    // While down: the plain emit waits for the reconnect, the acked one fails and is not kept.
    c.emitEvent("presence:foreground", Json::object());
    ackedWhileDown = c.emitWithAck("message:send", Json::object(), 2s);
  });
  qint64 downFor = -1;
  c.onConnect([&] {
    ++seen.connects;
    if (sinceDrop.isValid()) downFor = sinceDrop.elapsed();
  });
  server().call({{"cmd", "drop"}});
  ASSERT_TRUE(waitUntil([&] { return seen.connects == 2; }));
  EXPECT_EQ(connectsAtDisconnect, 1);
  EXPECT_EQ(seen.disconnects, (std::vector<QString>{QStringLiteral("transport close")}));
  ASSERT_EQ(seen.reconnects.size(), 1u);
  EXPECT_EQ(seen.reconnects[0].first, 1);
  const auto [low, high] = Backoff::bounds(o.reconnect, 0);
  EXPECT_GE(seen.reconnects[0].second, low);
  EXPECT_LE(seen.reconnects[0].second, high);
  // The link stayed down for at least the scheduled delay.
  EXPECT_GE(downFor, seen.reconnects[0].second.count());
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(seen.connectErrors.empty());

  ASSERT_TRUE(ackedWhileDown);
  EXPECT_THROW(await(std::move(*ackedWhileDown), 1ms), NotConnectedError);
  ASSERT_TRUE(waitUntil([&] { return events().size() == 1; }));
  spin(50ms);
  const Json got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["event"], "presence:foreground");
}

TEST_F(SocketIoClient, FailedAttemptsBackOffWithinTheirBoundsAndResetAfterConnecting) {
  const int proxyPort = server().call({{"cmd", "proxy"}}).get<int>();
  ClientOptions o = options(server().urlOnPort(proxyPort));
  o.reconnect.delay = 20ms;
  o.reconnect.delayMax = 200ms;
  o.openTimeout = 100ms;  // a black-holed link never opens
  connected(o);
  seen = {};  // a loaded machine may have needed retries to get here
  server().call({{"cmd", "proxy-mode"}, {"mode", "blackhole"}});
  server().call({{"cmd", "proxy-mode"}, {"mode", "cut"}});
  ASSERT_TRUE(waitUntil([&] { return seen.reconnects.size() >= 5; }, 15s));
  server().call({{"cmd", "proxy-mode"}, {"mode", "pass"}});
  ASSERT_TRUE(waitUntil([&] { return seen.connects == 1; }, 15s));

  EXPECT_EQ(seen.disconnects.front(), QStringLiteral("transport close"));
  for (std::size_t i = 0; i < seen.reconnects.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen.reconnects[i].first, int(i) + 1);
    const auto [low, high] = Backoff::bounds(o.reconnect, int(i));
    EXPECT_GE(seen.reconnects[i].second, low);
    EXPECT_LE(seen.reconnects[i].second, high);
  }
  // Every failed attempt was an open time-out, reported as a connect error that is not a refusal.
  ASSERT_FALSE(seen.connectErrors.empty());
  for (const ConnectError& e : seen.connectErrors) {
    EXPECT_FALSE(e.refused);
    EXPECT_EQ(e.message, QStringLiteral("timeout"));
  }
  // After a connect the delays start from the first again.
  const std::size_t before = seen.reconnects.size();
  server().call({{"cmd", "drop"}});
  ASSERT_TRUE(waitUntil([&] { return seen.connects == 2; }));
  ASSERT_GT(seen.reconnects.size(), before);
  EXPECT_EQ(seen.reconnects[before].first, 1);
  EXPECT_LE(seen.reconnects[before].second, Backoff::bounds(o.reconnect, 0).second);
}

TEST_F(SocketIoClient, AnsweredPingsKeepTheLinkAndABlackHoleEndsItWithAPingTimeout) {
  server().call({{"cmd", "set"}, {"pingInterval", 100}, {"pingTimeout", 250}});
  const int proxyPort = server().call({{"cmd", "proxy"}}).get<int>();
  ClientOptions o = options(server().urlOnPort(proxyPort));
  o.openTimeout = 300ms;
  Client& c = connected(o);
  // Several ping periods: the server would drop a client that does not answer.
  spin(700ms);
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(seen.disconnects.empty());

  // Half-open: the link stays up but nothing comes through.
  server().call({{"cmd", "proxy-mode"}, {"mode", "blackhole"}});
  ASSERT_TRUE(waitUntil([&] { return !seen.disconnects.empty(); }, 3s));
  EXPECT_EQ(seen.disconnects.front(), QStringLiteral("ping timeout"));
  server().call({{"cmd", "proxy-mode"}, {"mode", "pass"}});
  EXPECT_TRUE(waitUntil([&] { return c.connected() && seen.connects == 2; }));
}

TEST_F(SocketIoClient, AcknowledgementsBothWays) {
  Client& c = connected(options());
  // We ask.
  EXPECT_EQ(await(c.emitWithAck("echo", Json::object({{"n", 1}, {"m", "é"}}), 2s)).dump(), R"([{"n":1,"m":"é"}])");
  EXPECT_EQ(await(c.emitArgsWithAck("echo", Json::array({1, "two"}), 2s)).dump(), R"([1,"two"])");
  EXPECT_EQ(await(c.emitWithAck("ack-null", Json::object(), 2s)).dump(), "[null]");
  EXPECT_EQ(await(c.emitWithAck("ack-twice", Json::object(), 2s)).dump(), R"(["first"])");
  // Several in flight complete independently.
  auto a = c.emitWithAck("echo", "a", 2s);
  auto b = c.emitWithAck("echo", "b", 2s);
  EXPECT_EQ(await(std::move(b)).dump(), R"(["b"])");
  EXPECT_EQ(await(std::move(a)).dump(), R"(["a"])");

  // The server asks: the first answer counts, later calls do nothing.
  c.on("events", [](const Json& args, const Ack& ack) {
    ASSERT_TRUE(ack);
    Json ids = Json::array();
    for (const Json& item : args[0]) ids.push_back(item["id"]);
    ack(Json::object({{"ids", ids}}));
    ack(Json::object({{"ids", "again"}}));
  });
  const Json answer = server().call({{"cmd", "emit"},
                                     {"event", "events"},
                                     {"args", {Json::array({{{"id", "e1"}}, {{"id", "e2"}}})}},
                                     {"ack", true},
                                     {"timeout", 2000}});
  EXPECT_EQ(answer.dump(), R"({"responses":[{"ids":["e1","e2"]}]})");

  // A handler that keeps the ack leaves the server waiting until its own limit.
  c.on("ignored", [](const Json&, const Ack&) {});
  EXPECT_EQ(server().call({{"cmd", "emit"}, {"event", "ignored"}, {"ack", true}, {"timeout", 150}}).dump(),
            R"({"timeout":true})");
  EXPECT_TRUE(c.connected());
}

TEST_F(SocketIoClient, ACoroutineResumedByAnAckMayDeleteTheClient) {
  connected(options());
  Json got;
  bool done = false;
  auto user = [&]() -> QCoro::Task<> {
    auto reply = client->emitWithAck("echo", "bye", 2s);
    got = co_await std::move(reply);
    client.reset();  // resumed from inside the client's frame handling
    done = true;
  };
  auto running = user();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(got.dump(), R"(["bye"])");
  spin(50ms);  // the retired socket goes away on the loop
  ASSERT_TRUE(waitUntil([&] { return clients() == 0; }));
}

TEST_F(SocketIoClient, AckedEmitsFailWhenNoAnswerOrNoConnection) {
  Client& c = make(options());
  // Down: fails at once and nothing is kept for later.
  EXPECT_THROW(await(c.emitWithAck("message:send", Json::object({{"n", 1}}), 2s), 1ms), NotConnectedError);
  c.emitEvent("presence:foreground", Json::object());  // plain emits wait for the connect
  c.connect();
  ASSERT_TRUE(waitUntil([&] { return c.connected(); }));
  ASSERT_TRUE(waitUntil([&] { return events().size() == 1; }));
  EXPECT_EQ(events()[0]["event"], "presence:foreground");

  // No answer: fails at its limit, not before, and the link stays up.
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(await(c.emitWithAck("noack", Json::object(), 150ms)), AckTimeoutError);
  EXPECT_GE(clock.elapsed(), 150);
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(await(c.emitWithAck("echo", 7, 2s)).dump(), "[7]");

  // An answer after the limit is ignored and does not complete a later emit.
  // The delays are far apart so a stalled test machine cannot swap their order.
  EXPECT_THROW(await(c.emitWithAck("slow-ack", 1000, 30ms)), AckTimeoutError);
  auto next = c.emitWithAck("slow-ack", 1500, 5s);
  EXPECT_EQ(await(std::move(next)).dump(), R"(["late"])");
  EXPECT_TRUE(c.connected());

  // Lost before the answer: fails with NotConnectedError, before its limit.
  auto lost = c.emitWithAck("noack", Json::object(), 10s);
  server().call({{"cmd", "drop"}});
  EXPECT_THROW(await(std::move(lost), 5s), NotConnectedError);
  // The lost emit is not sent again after the reconnect.
  ASSERT_TRUE(waitUntil([&] { return c.connected(); }));
  spin(100ms);
  EXPECT_EQ(events().size(), 6u);  // presence:foreground, noack, echo, slow-ack twice, noack
}

TEST_F(SocketIoClient, BinaryPacketsAreRefusedAndTheLinkStays) {
  Client& c = connected(options());
  int binaryCalls = 0;
  std::vector<std::string> after;
  c.on("bin", [&](const Json&, const Ack&) { ++binaryCalls; });
  c.on("after", [&](const Json& args, const Ack&) { after.push_back(args.dump()); });
  server().call({{"cmd", "emit"}, {"event", "bin"}, {"args", {"label"}}, {"binary", true}});
  server().call({{"cmd", "emit"}, {"event", "after"}, {"args", {1}}});
  ASSERT_TRUE(waitUntil([&] { return !after.empty(); }));
  EXPECT_EQ(binaryCalls, 0);
  EXPECT_EQ(after, (std::vector<std::string>{"[1]"}));
  EXPECT_TRUE(c.connected());
  ASSERT_FALSE(seen.logs.empty());
  EXPECT_TRUE(seen.logs.back().contains(QLatin1String("binary")));

  // A binary acknowledgement fails that one emit only.
  EXPECT_THROW(await(c.emitWithAck("binary-ack", Json::object(), 2s)), ProtocolError);
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(await(c.emitWithAck("echo", "still", 2s)).dump(), R"(["still"])");
  EXPECT_TRUE(seen.disconnects.empty());
}

TEST_F(SocketIoClient, AnUnreadablePacketIsLoggedAndTheLinkStays) {
  Client& c = connected(options());
  std::vector<std::string> texts;
  c.on("text", [&](const Json& args, const Ack&) { texts.push_back(args[0].get<std::string>()); });
  server().call({{"cmd", "raw"}, {"data", "2not json"}});
  // A text cut inside an emoji, as a server's serializer writes it: a lone surrogate escape.
  server().call({{"cmd", "raw"}, {"data", R"(2["text","cut \ud83d","\ude00 end","pair \ud83d\ude00"])"}});
  ASSERT_TRUE(waitUntil([&] { return !texts.empty(); }));
  EXPECT_EQ(texts, std::vector<std::string>{"cut \xEF\xBF\xBD"});
  EXPECT_EQ(seen.connects, 1);
  EXPECT_TRUE(seen.disconnects.empty());
  EXPECT_TRUE(c.connected());
  ASSERT_FALSE(seen.logs.empty());
  EXPECT_TRUE(seen.logs.front().contains(QLatin1String("unreadable")));
  EXPECT_EQ(await(c.emitWithAck("echo", "still", 2s)).dump(), R"(["still"])");
}

TEST_F(SocketIoClient, AnEmitOverTheServersMaxPayloadIsRefusedAlone) {
  Client& c = connected(options());
  // The server takes frames up to 1 MB; a larger one would close the transport.
  auto waiting = c.emitWithAck("noack", Json::object(), 10s);
  const std::string big(1100000, 'x');
  EXPECT_THROW(await(c.emitWithAck("echo", big, 2s)), PayloadTooLargeError);
  c.emitEvent("plain", big);
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(await(c.emitWithAck("echo", "small", 2s)).dump(), R"(["small"])");
  EXPECT_TRUE(seen.disconnects.empty());
  EXPECT_TRUE(std::any_of(seen.logs.begin(), seen.logs.end(),
                          [](const QString& line) { return line.contains(QLatin1String("larger than")); }));
  c.disconnect();
  EXPECT_THROW(await(std::move(waiting)), NotConnectedError);
}

TEST_F(SocketIoClient, PlainEmitsWhileDownAreBoundedAndKeepTheNewest) {
  ClientOptions o = options();
  o.emitBufferLimit = 3;
  Client& c = make(o);
  for (int i = 0; i < 5; ++i) c.emitEvent("e", i);
  EXPECT_EQ(c.bufferedCount(), 3u);
  EXPECT_EQ(seen.logs.size(), 2u);  // one line per dropped emit
  c.connect();
  ASSERT_TRUE(waitUntil([&] { return events().size() == 3; }));
  const Json got = events();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i]["args"].dump(), "[" + std::to_string(i + 2) + "]");
  EXPECT_EQ(c.bufferedCount(), 0u);
  for (const QString& line : seen.logs) EXPECT_FALSE(line.contains(QLatin1String("secret-token")));
}

TEST_F(SocketIoClient, ThrowingHandlersAreReportedAndDispatchGoesOn) {
  Client& c = make(options());
  c.onConnect([] { throw std::runtime_error("connect hook broke"); });
  c.connect();
  ASSERT_TRUE(waitUntil([&] { return c.connected(); }));
  std::vector<std::string> got;
  c.on("typing", [](const Json&, const Ack&) { throw std::runtime_error("handler broke"); });
  c.on("typing", [](const Json&, const Ack&) { throw 42; });
  c.on("typing", [&](const Json& args, const Ack&) { got.push_back(args.dump()); });
  server().call({{"cmd", "emit"}, {"event", "typing"}, {"args", {1}}});
  server().call({{"cmd", "emit"}, {"event", "typing"}, {"args", {2}}});
  ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::string>{"[1]", "[2]"}));
  ASSERT_EQ(seen.errors.size(), 5u);
  EXPECT_TRUE(seen.errors[0].contains(QLatin1String("connect hook broke")));
  EXPECT_TRUE(seen.errors[1].contains(QLatin1String("\"typing\"")));
  EXPECT_TRUE(seen.errors[1].contains(QLatin1String("handler broke")));
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(seen.disconnects.empty());
}

TEST_F(SocketIoClient, UnreachableServerIsRetriedUpToTheAttemptLimit) {
  // A port with nothing behind it: each attempt fails at the transport and is retried.
  ClientOptions o = options(server().urlOnPort(1));
  o.reconnect.maxAttempts = 2;
  Client& c = make(o);
  c.connect();
  ASSERT_TRUE(waitUntil([&] { return !c.active(); }));
  EXPECT_EQ(seen.connectErrors.size(), 3u);  // the first try and two retries
  for (const ConnectError& e : seen.connectErrors) {
    EXPECT_FALSE(e.refused);
    EXPECT_EQ(e.message, QStringLiteral("websocket error"));
  }
  EXPECT_EQ(seen.reconnects.size(), 2u);
  EXPECT_EQ(seen.connects, 0);
}

}  // namespace
}  // namespace bw::socketio
