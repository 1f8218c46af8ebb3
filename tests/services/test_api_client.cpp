// The REST client's frame against the service double: headers, the decode rule with the unpaired
// hook, path and query building, time-outs and network failures, and the engine-first routing.

#include <QNetworkAccessManager>

#include "app/l10n/server_text.h"
#include "app/l10n/tr.h"
#include "app/utils/errors.h"
#include "app/models/record_error.h"
#include "app/services/api/http_transport.h"
#include "app/services/api/network_errors.h"
#include "tests/services/api_test_fixture.h"

namespace bw::test {
namespace {

// The service double is registered while static objects are built, before main() runs, since
// GoogleTest sets up global environments at the start of the run. GoogleTest takes ownership of
// the pointer, so nothing here deletes it. The variable exists just to make the call happen, hence
// maybe_unused.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// ---- decode ---------------------------------------------------------------------------------

struct DecodeCase {
  // Goes to SCOPED_TRACE, so a failure inside the loop names the row it came from.
  const char* name;
  Json reply;              // the scripted reply for GET /groups
  const char* outcome;     // "value", "api", "format"
  Json value = nullptr;    // for "value"
  // Compared with ApiException::message, the raw text, not with the localized toString().
  const char* message = "";
  int status = 0;
  // How often the hook must have run for this reply; a row that leaves it out demands zero calls.
  int unpairedCalls = 0;
};

TEST_F(ApiTest, DecodeFollowsTheOneRuleForEveryReply) {
  // The rows pin the order of the decode steps. An empty body counts as an empty map, so an empty
  // 500 still gives "Error (500)". A non-empty body is parsed before the status is judged, so the
  // 502 HTML page ends as a parse error and not as an ApiException. Statuses up to 299 succeed and
  // 300 fails. The service's own words are used when "error" is a string; a number, a map or a
  // list reply falls back to "Error (status)".
  const DecodeCase cases[] = {
      {"empty 204 is an empty map", {{"status", 204}}, "value", Json::object()},
      {"empty 200 is an empty map", {{"status", 200}}, "value", Json::object()},
      {"a list", {{"status", 200}, {"body", "[1,2]"}}, "value", Json::array({1, 2})},
      {"a plain value", {{"status", 201}, {"body", "42"}}, "value", 42},
      {"299 is a success", {{"status", 299}, {"json", {{"a", 1}}}}, "value", {{"a", 1}}},
      {"300 is a failure", {{"status", 300}, {"json", Json::object()}}, "api", nullptr, "Error (300)", 300},
      {"a redirect is not followed",
       {{"status", 302}, {"headers", {{"Location", "/auth/me"}}}},
       "api",
       nullptr,
       "Error (302)",
       302},
      {"error text", {{"status", 404}, {"json", {{"error", "Group not found"}}}}, "api", nullptr, "Group not found", 404},
      {"numeric error", {{"status", 400}, {"json", {{"error", 5}}}}, "api", nullptr, "Error (400)", 400},
      {"map error", {{"status", 403}, {"json", {{"error", {{"a", 1}}}}}}, "api", nullptr, "Error (403)", 403},
      {"error list reply", {{"status", 409}, {"body", "[\"x\"]"}}, "api", nullptr, "Error (409)", 409},
      {"empty 500", {{"status", 500}}, "api", nullptr, "Error (500)", 500},
      {"other 401 keeps the pairing", {{"status", 401}, {"json", {{"error", "Unauthorized"}}}}, "api", nullptr,
       "Unauthorized", 401, 0},
      {"401 device unpaired", {{"status", 401}, {"json", {{"error", "Device unpaired"}}}}, "api", nullptr,
       "Device unpaired", 401, 1},
      {"device unpaired on another status", {{"status", 403}, {"json", {{"error", "Device unpaired"}}}}, "api",
       nullptr, "Device unpaired", 403, 0},
      {"HTML error page", {{"status", 502}, {"body", "<html>bad gateway</html>"}}, "format"},
      {"HTML success page", {{"status", 200}, {"body", "<html>"}}, "format"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log and the script of the previous row; without it the count of one request below
    // would fail from the second row on.
    service().reset();
    service().scriptOne(QStringLiteral("GET /groups"), c.reply);
    int unpaired = 0;
    // The lambda holds a reference to this pass's counter, so the hook has to be set again in each
    // pass. Keeping the one from an earlier pass would write to a counter that no longer exists.
    api->onDeviceUnpaired = [&] { ++unpaired; };
    // Made a std::string so that the comparisons below compare text. Two char pointers would be
    // compared by address.
    const std::string outcome = c.outcome;
    // Each way out of this block checks the expected outcome, so a reply that ends in the wrong
    // one fails even though its exception was caught. An exception of another type leaves the test
    // and is reported by GoogleTest.
    try {
      const Json value = await(api->getJson());
      EXPECT_EQ(outcome, "value");
      EXPECT_EQ(value, c.value);
    } catch (const ApiException& e) {
      EXPECT_EQ(outcome, "api");
      EXPECT_EQ(e.message.toStdString(), c.message);
      EXPECT_EQ(e.status, c.status);
    } catch (const Json::parse_error&) {
      EXPECT_EQ(outcome, "format");
    }
    // Checked after both success and failure: just the 401 whose text is exactly "Device unpaired"
    // may count. A 401 "Unauthorized" and a 403 "Device unpaired" both leave it at zero.
    EXPECT_EQ(unpaired, c.unpairedCalls);
    EXPECT_EQ(service().requests().size(), 1u) << "one request, no retry, no redirect";
  }
}

TEST_F(ApiTest, UnpairedTokenRunsTheHookOncePerReplyAndStillFails) {
  // Marks the fixture's own token as unpaired in the service double, so the refusal comes from its
  // token check and not from a scripted reply.
  service().seed({{"unpaired", {"test-token"}}});
  int unpaired = 0;
  api->onDeviceUnpaired = [&] { ++unpaired; };
  // Two rounds show that the hook is not a one-time latch: the count is 1 after the first refusal
  // and 2 after the second, and the exception still reaches the caller in both.
  for (int i = 1; i <= 2; ++i) {
    try {
      await(api->fetchMe());
      ADD_FAILURE() << "fetchMe succeeded";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.message, QStringLiteral("Device unpaired"));
      EXPECT_EQ(e.status, 401);
    }
    EXPECT_EQ(unpaired, i);
  }
}

TEST_F(ApiTest, HookMayDropTheClientThatCalledIt) {
  service().seed({{"unpaired", {"test-token"}}});
  // The hook is a member of the client it destroys, so the client and this closure are gone when
  // the call returns. Code that runs after the hook must work from what the coroutine itself
  // holds, not from the client's members.
  api->onDeviceUnpaired = [this] { api.reset(); };
  EXPECT_THROW(await(api->fetchMe()), ApiException);
  // Shows that the hook ran; the exception alone would also come from a client that skipped it.
  EXPECT_EQ(api, nullptr);
}

TEST_F(ApiTest, ClientDroppedWhileARequestIsInFlightStillAnswersItsCaller) {
  // The delay of 150 ms keeps the reply away until the client has been dropped below. It carries
  // the one text that would run the hook on a live client.
  service().scriptOne(QStringLiteral("GET /auth/me"),
                      {{"status", 401}, {"delayMs", 150}, {"json", {{"error", "Device unpaired"}}}});
  int unpaired = 0;
  api->onDeviceUnpaired = [&] { ++unpaired; };
  // A QCoro task starts running when it is created, so the request is already on its way when the
  // client is reset on the next line.
  auto task = api->fetchMe();
  api.reset();
  try {
    // The task can be moved but not copied, so it is handed over to the wait.
    await(std::move(task));
    ADD_FAILURE() << "succeeded";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.status, 401);
  }
  EXPECT_EQ(unpaired, 0) << "a dropped client calls no hook";
}

TEST_F(ApiTest, AReplyWhoseManagerIsDeletedEndsItsAwaitWithANetworkError) {
  service().scriptOne(QStringLiteral("GET /auth/me"), {{"status", 200}, {"json", Json::object()}, {"hold", true}});
  // A manager of the test's own, since it is destroyed in the middle of a request; the fixture's
  // manager has to stay usable.
  auto owned = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(QUrl(service().apiHost().toString() + QStringLiteral("/auth/me")));
  auto task = awaitReply(owned->get(request));
  // Waits until the service has logged the request. Deleting the manager sooner could end a
  // request that never left, which is a different case from a reply in flight.
  ASSERT_TRUE(waitUntil([&] { return !service().requests().empty(); }, 10s));
  // Deleting the manager deletes the reply without a finish: the await must still end.
  owned.reset();
  try {
    // The limit of ten seconds turns an await that does not end into a test failure instead of a
    // stuck run.
    await(std::move(task), 10s);
    ADD_FAILURE() << "succeeded";
  } catch (const NetworkError&) {
  }
  // Lets the held reply go before the next one is scripted on the same route.
  service().control(QStringLiteral("release"));

  // An owner that aborts first ends the await with the abort's own error, while the manager is whole.
  service().scriptOne(QStringLiteral("GET /auth/me"), {{"status", 200}, {"json", Json::object()}, {"hold", true}});
  owned = std::make_unique<QNetworkAccessManager>();
  auto aborted = awaitReply(owned->get(request));
  // The log has not been reset since the first half, so it already holds one entry; the second
  // request is there once the size reaches 2.
  ASSERT_TRUE(waitUntil([&] { return service().requests().size() >= 2; }, 10s));
  abortReplies(owned.get());
  // The error type tells the two endings apart: an abort on a living manager gives TimeoutError,
  // while deleting the manager gave a NetworkError.
  EXPECT_THROW(await(std::move(aborted), 10s), TimeoutError);
  owned.reset();
  service().control(QStringLiteral("release"));
}

TEST_F(ApiTest, ExceptionTextIsTheServiceTextInTheCurrentLanguage) {
  service().scriptOne(QStringLiteral("GET /users/u9"), {{"status", 404}, {"json", {{"error", "User not found"}}}});
  // The locale is application-wide state and not part of the fixture, so the test switches it back
  // to English before its last check.
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  try {
    await(api->fetchUserById(QStringLiteral("u9")));
    ADD_FAILURE() << "succeeded";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.message, QStringLiteral("User not found"));
    EXPECT_EQ(e.status, 404);
    // Without this check the next one would also pass if the text had no Serbian translation,
    // because both sides would then be the same English words.
    EXPECT_NE(e.toString(), e.message);
    EXPECT_EQ(e.toString(), localizeServerText(e.message));
  }
  applyAppLocale(resolveAppLocale(QStringLiteral("en")));
  // A text with no known translation comes out as it went in, so a new service message still
  // reaches the user.
  EXPECT_EQ(ApiException(QStringLiteral("Something new"), 500).toString(), QStringLiteral("Something new"));
}

TEST_F(ApiTest, MissingOrMistypedMemberFailsWithATypeError) {
  // Four ways for "user" to be unreadable: absent, null, a string in place of a map, and a reply
  // that is a list and so has no members.
  const Json replies[] = {Json::object(), {{"user", nullptr}}, {{"user", "u-me"}}, Json::array()};
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    service().scriptOne(QStringLiteral("GET /auth/me"), {{"status", 200}, {"json", reply}});
    EXPECT_THROW(await(api->fetchMe()), Json::type_error);
  }
  // Here "user" is a map, so the first check passes and the failure comes from reading the record:
  // an id of 5 is not text. The error type is therefore RecordError and not Json::type_error.
  service().scriptOne(QStringLiteral("GET /auth/me"), {{"status", 200}, {"json", {{"user", {{"id", 5}}}}}});
  EXPECT_THROW(await(api->fetchMe()), RecordError);
}

// ---- headers, paths and queries ---------------------------------------------------------------

TEST_F(ApiTest, EveryJsonRequestCarriesBothHeadersBodilessOnesIncluded) {
  await(api->fetchMe());                                   // GET
  await(api->unblockUser(QStringLiteral("u2")));           // DELETE
  await(api->blockUser(QStringLiteral("u-me")));           // POST, no body
  await(api->setShowLastSeen(false));                      // PUT with a body
  const Json requests = service().requests();
  // ASSERT and not EXPECT, because requests[3] is read below and a shorter log would have no such
  // entry.
  ASSERT_EQ(requests.size(), 4u);
  for (const Json& r : requests) {
    SCOPED_TRACE(r["method"].get<std::string>());
    EXPECT_EQ(header(r, "authorization"), "Bearer test-token");
    EXPECT_EQ(header(r, "content-type"), "application/json");
  }
  // The log keeps the order of the awaits, so entry 3 is the PUT. The body is compared as text,
  // which also pins the compact form without spaces.
  EXPECT_EQ(requests[3]["body"], "{\"showLastSeen\":false}");
}

TEST_F(ApiTest, QueryValuesAreEscapedAsOneParameter) {
  // The values hold characters with a meaning inside a query: & ends a parameter, = splits name
  // from value, % starts an escape, and + is read as a space by form decoding. The lookups find u2
  // and u3 just when the service decodes exactly these texts.
  service().seed({{"users",
                   {{"u2", {{"id", "u2"}, {"username", "a&b c+d=%"}}},
                    {"u3", {{"id", "u3"}, {"phone", "+381 60 123"}}}}}});
  EXPECT_EQ(await(api->lookupByUsername(QStringLiteral("a&b c+d=%"))).id(), QStringLiteral("u2"));
  EXPECT_EQ(await(api->lookupByPhone(QStringLiteral("+381 60 123"))).id(), QStringLiteral("u3"));
  const Json requests = service().requests();
  // One pair in the list is the point: with a raw & the value would have been cut to "a" and a
  // second parameter would follow.
  EXPECT_EQ(requests[0]["query"], Json::parse(R"([["username","a&b c+d=%"]])"));
  EXPECT_EQ(requests[1]["query"], Json::parse(R"([["phone","+381 60 123"]])"));
  EXPECT_EQ(requests[1]["path"], "/users/lookup");
}

TEST_F(ApiTest, PathIdentifiersAreOneEncodedSegment) {
  // The scripted route is written in decoded form. Unescaped, the ? would start a query and the #
  // a fragment, and the path would end at "a b".
  service().scriptOne(QStringLiteral("GET /users/a b?c#d%e"), {{"status", 200}, {"json", {{"user", {{"id", "x"}}}}}});
  EXPECT_EQ(await(api->fetchUserById(QStringLiteral("a b?c#d%e"))).id(), QStringLiteral("x"));
  const Json r = service().onlyRequest();
  EXPECT_EQ(r["segments"], Json::parse(R"(["users","a b?c#d%e"])"));
  // An empty raw query confirms that the ? of the identifier was sent as part of the path.
  EXPECT_EQ(r["rawQuery"], "");
}

TEST_F(ApiTest, UnsafeIdentifiersAreRefusedBeforeAnythingIsSent) {
  // An empty identifier would shorten the path, and a slash or ".." could lead it to another
  // resource. "x..y" shows that two dots are refused inside a longer name as well.
  const QString ids[] = {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("x..y"),
                         QStringLiteral("/")};
  for (const QString& id : ids) {
    SCOPED_TRACE(id.toStdString());
    // Four operations cover different positions: the sole identifier of a path, the second one
    // after a valid "g1", a DELETE, and a path that is followed by a query.
    EXPECT_THROW(await(api->fetchUserById(id)), InvalidIdentifier);
    EXPECT_THROW(await(api->kickGroupMember(QStringLiteral("g1"), id)), InvalidIdentifier);
    EXPECT_THROW(await(api->deleteCall(id)), InvalidIdentifier);
    EXPECT_THROW(await(api->fetchDeviceBundles(id, QStringLiteral("phone"))), InvalidIdentifier);
  }
  // The media name is the part after the last slash. This address ends in a slash, so the name is
  // empty and is refused like the empty identifier above.
  EXPECT_THROW(await(api->deleteUploadedMedia(QStringLiteral("https://media.example/media/"))), InvalidIdentifier);
  // The log is not reset in the loop, so this one check covers the refused calls of the whole
  // test.
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(ApiTest, RequestsInFlightCompleteInAnyOrder) {
  service().scriptOne(QStringLiteral("GET /auth/me"), {{"delayMs", 400}, {"json", {{"user", {{"id", "late"}}}}}});
  // Both requests are started before either is awaited, so they overlap. Awaiting the first at
  // once would put them in sequence and prove nothing about order.
  auto slow = api->fetchMe();
  auto fast = api->fetchSelfName();
  EXPECT_EQ(await(std::move(fast)), QStringLiteral("Test computer"));
  EXPECT_FALSE(slow.isReady()) << "the slow reply did not hold up the fast one";
  EXPECT_EQ(await(std::move(slow)).id(), QStringLiteral("late"));
}

// ---- network failures and time-outs -------------------------------------------------------------

TEST_F(ApiTest, StalledServerEndsInATimeOutNotAHang) {
  api->transferTimeout = std::chrono::milliseconds(300);
  // One fault sends nothing, the other stops part-way through the body. The 4000 blanks before
  // "{}" are valid JSON whitespace, so the text would parse if it arrived whole and the stall is
  // the sole reason to fail.
  const Json faults[] = {
      {{"stall", "before"}},
      {{"status", 200}, {"stall", "middle"}, {"body", std::string(4000, ' ') + "{}"}},
  };
  for (const Json& fault : faults) {
    SCOPED_TRACE(fault.dump().substr(0, 40));
    service().scriptOne(QStringLiteral("GET /auth/me"), fault);
    // The outer limit of 5 s lies far above the 300 ms of the client, leaving the client's own
    // time-out ample room to act first.
    EXPECT_THROW(await(api->fetchMe(), std::chrono::seconds(5)), TimeoutError);
  }
}

TEST_F(ApiTest, SlowButMovingReplyIsNotCutByTheTransferTimeOut) {
  api->transferTimeout = std::chrono::milliseconds(2000);
  service().scriptOne(QStringLiteral("GET /auth/me"), {{"delayMs", 300}, {"json", {{"user", {{"id", "slow"}}}}}});
  EXPECT_EQ(await(api->fetchMe()).id(), QStringLiteral("slow"));
}

TEST_F(ApiTest, BrokenConnectionsFailWithANetworkError) {
  // The second body is 22 characters long and is cut after 5, so the status line has arrived and
  // the failure comes while the body is being read.
  const Json faults[] = {{{"drop", true}}, {{"status", 200}, {"body", R"({"user":{"id":"u-me"}})"}, {"cutAfter", 5}}};
  for (const Json& fault : faults) {
    SCOPED_TRACE(fault.dump());
    // Qt sends a request again once when a kept-alive connection closes before any reply byte.
    service().script(QStringLiteral("GET /auth/me"), Json::array({fault, fault, fault}));
    try {
      await(api->fetchMe());
      ADD_FAILURE() << "succeeded";
    } catch (const TimeoutError&) {
      ADD_FAILURE() << "a broken connection is not a time-out";
    } catch (const NetworkError& e) {
      EXPECT_TRUE(e.text().startsWith(QStringLiteral("Network error: ")));
      EXPECT_FALSE(e.text().contains(QStringLiteral("127.0.0.1"))) << "no address in the text";
    }

  }
}

TEST_F(ApiTest, UnreachableHostFailsWithANetworkError) {
  // Port 1 on loopback: nothing listens there.
  ApiClient unreachable(network.get(), QStringLiteral("test-token"), QUrl(QStringLiteral("http://127.0.0.1:1")),
                        QUrl(QStringLiteral("http://127.0.0.1:1")));
  try {
    await(unreachable.fetchMe());
    ADD_FAILURE() << "succeeded";
  } catch (const NetworkError& e) {
    // The text after the prefix is the name of Qt's error code, which does not depend on language
    // and holds no host or port.
    EXPECT_EQ(e.text(), QStringLiteral("Network error: ConnectionRefusedError"));
  }
  // reportViewed ignores a refusal by the service, but with no connection there is no reply to
  // ignore, so its caller still gets the error.
  EXPECT_THROW(await(unreachable.reportViewed(QStringLiteral("m1"), QStringLiteral("u2"))), NetworkError);
}

TEST_F(ApiTest, UnexaminedRequestsIgnoreRefusalsButNotBrokenConnections) {
  const std::function<QCoro::Task<>(ApiClient&)> operations[] = {
      [](ApiClient& a) { return a.reportViewed(QStringLiteral("m1"), QStringLiteral("u2")); },
      [](ApiClient& a) { return a.markGroupRead(QStringLiteral("g1"), true); },
      [](ApiClient& a) { return a.deleteUploadedMedia(QStringLiteral("http://x/media/m1")); },
  };
  for (const auto& run : operations) {
    const Json drop = {{"drop", true}};
    // Each route gets one refusal and then three drops. The first run uses up the refusal; the
    // second meets a drop, with spares for the repeat that Qt may send.
    service().script(QStringLiteral("* /messages/viewed"),
                     Json::array({{{"status", 500}, {"body", "<html>"}}, drop, drop, drop}));
    service().script(QStringLiteral("* /groups/g1/read"), Json::array({{{"status", 404}}, drop, drop, drop}));
    service().script(QStringLiteral("* /media/m1"),
                     Json::array({{{"status", 401}, {"json", {{"error", "Device unpaired"}}}}, drop, drop, drop}));
    int unpaired = 0;
    api->onDeviceUnpaired = [&] { ++unpaired; };
    // The refusals are an HTML 500, a 404 and a 401. Parsing the HTML would have thrown, so the
    // body is not decoded for these operations.
    EXPECT_NO_THROW(await(run(*api)));
    EXPECT_THROW(await(run(*api)), NetworkError);
    // The media route answers "Device unpaired" with 401, which runs the hook for a decoded
    // request. Here the reply is not looked at, so the pairing is left alone.
    EXPECT_EQ(unpaired, 0);
    // Each pass scripts three routes but uses one; the reset drops the unused replies before the
    // next operation.
    service().reset();
  }
}

// ---- the engine first, while the phone is storeless --------------------------------------------

struct EngineCase {
  const char* name;
  // The first argument askPhone must receive. It is not unique: the history of one user and the
  // full history both use "calls" and differ in their arguments.
  const char* kind;
  Json arguments;
  const char* restRoute;       // the REST request on none
  Json engineReply;            // what the engine answers when it answers
  std::function<QCoro::Task<Json>(ApiClient&)> run;  // the operation, its result as JSON
  Json engineResult;           // the operation's result from engineReply
};

// Going through a vector makes the result an array whatever it holds. A braced list given straight
// to Json can turn into an object when its items look like key and value pairs.
Json list(std::vector<Json> items) { return Json(std::move(items)); }

// These overloads let asJson treat different record types alike. A conversation is known by the id
// of the other user, and a plain map stands for itself, so fetchAllCalls is compared with the full
// entry.
Json idOf(const DazoreRizivividiza& c) { return c.user().id().toStdString(); }
Json idOf(const ZuvevoVovud& g) { return g.id().toStdString(); }
Json idOf(const TimelineCall& c) { return c.id.toStdString(); }
Json idOf(const Json& map) { return map; }

std::vector<EngineCase> engineCases() {
  const Json conv = Json::parse(
      R"({"user": {"id": "u2"}, "lastMessage": {"senderId": "u2", "createdAt": "2024-05-01T09:30:00.000Z"}})");
  const Json group = Json::parse(R"({"id": "g1", "name": "G", "myRole": "ADMIN", "joinedAt": "2024-01-01T00:00:00Z"})");
  const Json call = Json::parse(R"({"id": "c1", "createdAt": "2024-05-01T09:30:00.000Z", "type": "AUDIO", "status": "MISSED"})");
  const Json groupCall = Json::parse(
      R"({"id": "gc1", "createdAt": "2024-05-01T09:30:00.000Z", "type": "AUDIO", "initiator": {"id": "u2"}})");
  // The results as JSON: the ids of records, maps as they are.
  auto asJson = [](auto task) -> QCoro::Task<Json> {
    // Starts as an array, so an empty result compares equal to [] and not to null.
    Json out = Json::array();
    for (const auto& item : co_await std::move(task)) out.push_back(idOf(item));
    co_return out;
  };
  auto asDone = [](QCoro::Task<> task) -> QCoro::Task<Json> {
    // These operations return nothing, so the fixed word records that the task finished without
    // throwing.
    co_await std::move(task);
    co_return Json("done");
  };
  // The lambdas capture by value because they outlive this function: the helpers are copied into
  // each row, and a reference to them would dangle once the table is returned.
  return {
      {"conversations", "conversations", Json::object(), "GET /conversations", {{"conversations", {conv}}},
       [=](ApiClient& a) { return asJson(a.fetchConversations()); }, list({"u2"})},
      {"groups", "groups", Json::object(), "GET /groups", {{"groups", {group}}},
       [=](ApiClient& a) { return asJson(a.fetchGroups()); }, list({"g1"})},
      {"group read", "group-read", {{"groupId", "g1"}}, "POST /groups/g1/read", Json::object(),
       [=](ApiClient& a) { return asDone(a.markGroupRead(QStringLiteral("g1"), true)); }, "done"},
      {"group read marks", "group-read-marks", {{"groupId", "g1"}}, "GET /groups/g1/read-receipts",
       {{"readUpTo", {{"u2", "2024-05-01T09:30:00.000Z"}}}},
       [=](ApiClient& a) -> QCoro::Task<Json> {
         auto marks = co_await a.fetchGroupReadReceipts(QStringLiteral("g1"));
         Json out = Json::object();
         for (const auto& [user, at] : marks) out[user.toStdString()] = at.toIso8601().toStdString();
         co_return out;
       },
       {{"u2", "2024-05-01T09:30:00.000Z"}}},
      {"direct calls", "calls", {{"otherUserId", "u2"}}, "GET /calls/history", {{"history", {call}}},
       [=](ApiClient& a) { return asJson(a.fetchDirectCalls(QStringLiteral("u2"))); }, list({"c1"})},
      {"all calls", "calls", Json::object(), "GET /calls/history", {{"history", {call}}},
       [=](ApiClient& a) { return asJson(a.fetchAllCalls()); }, list({call})},
      {"call delete", "call-delete", {{"id", "c1"}}, "DELETE /calls/c1", Json::object(),
       [=](ApiClient& a) { return asDone(a.deleteCall(QStringLiteral("c1"))); }, "done"},
      {"group calls", "group-calls", {{"groupId", "g1"}}, "GET /groups/g1/calls", {{"calls", {groupCall}}},
       [=](ApiClient& a) { return asJson(a.fetchGroupCalls(QStringLiteral("g1"))); }, list({"gc1"})},
      {"group calls, an empty answer", "group-calls", {{"groupId", "g1"}}, "GET /groups/g1/calls",
       {{"calls", Json::array()}}, [=](ApiClient& a) { return asJson(a.fetchGroupCalls(QStringLiteral("g1"))); },
       Json::array()},
      {"all group calls", "group-calls", Json::object(), "GET /groups/calls/history", {{"calls", Json::array()}},
       [=](ApiClient& a) { return asJson(a.fetchAllGroupCalls()); }, Json::array()},
      {"group call delete", "group-call-delete", {{"id", "gc1"}}, "DELETE /groups/calls/gc1", Json::object(),
       [=](ApiClient& a) { return asDone(a.deleteGroupCall(QStringLiteral("gc1"))); }, "done"},
  };
}

// The REST replies for the fall-through, whatever the world holds.
void scriptRest(const EngineCase& c) {
  Json reply = c.engineReply;
  // REST gets the same reply the engine would give, so engineResult is the expected value
  // whichever of the two answered.
  ServiceDouble::instance().scriptOne(QString::fromUtf8(c.restRoute), {{"status", 200}, {"json", reply}});
}

// The query is left out, so both call history operations give "GET /calls/history".
Json routeOf(const Json& request) { return request["method"].get<std::string>() + " " + request["path"].get<std::string>(); }

TEST_F(ApiTest, EngineIsNeverAskedUnlessThePhoneIsStoreless) {
  // The hook has three answers. Both "no" and "not known" must lead to REST; just a definite true
  // may ask the engine.
  for (const std::optional<bool> storeless : {std::optional<bool>(false), std::optional<bool>()}) {
    for (const EngineCase& c : engineCases()) {
      SCOPED_TRACE(c.name);
      service().reset();
      scriptRest(c);
      int asked = 0;
      api->phoneIsStoreless = [storeless]() -> QCoro::Task<std::optional<bool>> { co_return storeless; };
      api->askPhone = [&asked](const QString&, const Json&) -> QCoro::Task<std::optional<Json>> {
        // The counter is what proves the rule. It would show a call to the engine even if its
        // answer were thrown away and REST used after all.
        ++asked;
        co_return Json::object();
      };
      EXPECT_EQ(await(c.run(*api)), c.engineResult);
      EXPECT_EQ(asked, 0);
      EXPECT_EQ(routeOf(service().onlyRequest()), c.restRoute);
    }
  }
}

TEST_F(ApiTest, WithoutAStorelessHookTheEngineIsNotAsked) {
  const EngineCase c = engineCases()[0];
  scriptRest(c);
  int asked = 0;
  // phoneIsStoreless stays unset in this test, so a usable askPhone alone must not switch the
  // routing.
  api->askPhone = [&asked](const QString&, const Json&) -> QCoro::Task<std::optional<Json>> {
    ++asked;
    co_return Json::object();
  };
  EXPECT_EQ(await(c.run(*api)), c.engineResult);
  EXPECT_EQ(asked, 0);
}

TEST_F(ApiTest, StorelessPhoneAsksTheEngineFirst) {
  for (const EngineCase& c : engineCases()) {
    SCOPED_TRACE(c.name);
    // Declared outside the phases below, so its size grows across them: 1 after the answer, 2
    // after the empty answer.
    std::vector<std::pair<QString, Json>> asked;
    api->phoneIsStoreless = []() -> QCoro::Task<std::optional<bool>> { co_return true; };

    // An answer from the engine is taken and the REST API is not contacted.
    service().reset();
    const Json answer = c.engineReply;
    api->askPhone = [&asked, answer](const QString& kind, const Json& args) -> QCoro::Task<std::optional<Json>> {
      asked.emplace_back(kind, args);
      co_return answer;
    };
    EXPECT_EQ(await(c.run(*api)), c.engineResult);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first.toStdString(), c.kind);
    EXPECT_EQ(asked[0].second, c.arguments);
    EXPECT_TRUE(service().requests().empty());

    // No answer falls through to REST.
    service().reset();
    scriptRest(c);
    api->askPhone = [&asked](const QString& kind, const Json& args) -> QCoro::Task<std::optional<Json>> {
      asked.emplace_back(kind, args);
      co_return std::nullopt;
    };
    EXPECT_EQ(await(c.run(*api)), c.engineResult);
    // One call from the first phase and one from this phase: the engine was asked once more before
    // REST was used.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(routeOf(service().onlyRequest()), c.restRoute);

    // A failure of the engine reaches the caller; REST is not tried.
    service().reset();
    api->askPhone = [](const QString&, const Json&) -> QCoro::Task<std::optional<Json>> {
      // The co_return after the throw is not reached, but it makes this lambda a coroutine. The
      // exception is then stored in the task and appears when the client awaits it, like a real
      // failure, and not at the call itself.
      throw StateError("Link this computer again");
      co_return std::nullopt;
    };
    try {
      await(c.run(*api));
      ADD_FAILURE() << "succeeded";
    } catch (const StateError& e) {
      EXPECT_EQ(e.text(), QStringLiteral("Link this computer again"));
    }
    EXPECT_TRUE(service().requests().empty());
  }
}

TEST_F(ApiTest, GetJsonAlwaysAsksTheRestApi) {
  api->phoneIsStoreless = []() -> QCoro::Task<std::optional<bool>> { co_return true; };
  api->askPhone = [](const QString&, const Json&) -> QCoro::Task<std::optional<Json>> {
    co_return Json{{"groups", Json::array()}};
  };
  service().scriptOne(QStringLiteral("GET /groups"), {{"json", {{"groups", {{{"id", "rest"}}}}}}});
  // The engine would have given an empty list and REST gives an entry with the id "rest", so the
  // value itself shows which side answered.
  EXPECT_EQ(await(api->getJson())["groups"][0]["id"], "rest");
}

}  // namespace
}  // namespace bw::test
