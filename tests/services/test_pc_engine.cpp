// The engine's read-side and settings requests against a store and a service double prepared by
// each test.

#include <sodium.h>

#include "app/zq_e2ee/src/fingerprint.h"
#include "tests/services/pc_engine_fixture.h"

namespace bw::test {
namespace {

// Registered while statics are initialised, so the environment is in place before main runs the
// first test. The pointer is kept merely to have a static initialiser to hang the call on;
// GoogleTest owns the object and deletes it, so nothing here may free it.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// The phone is built from the id, so distinct ids give distinct phones: "u-bob" gets "+3816u-bob".
// It is an identifier for comparisons and not a dialable number.
Json userJson(const std::string& id) {
  return {{"id", id}, {"phone", "+3816" + id}, {"username", id}, {"avatarUrl", nullptr}, {"isDeleted", false}};
}

// Wraps the same profile that userJson gives, so a member and a seeded user with one id agree in
// their fields.
Json member(const std::string& id, const std::string& role = "MEMBER") {
  return {{"user", userJson(id)}, {"role", role}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
}

// Turns a second count into a time within one fixed hour, so tests can order messages by small
// numbers: at(100) is 09:01:40 and at(149) is 09:02:29. Keep the argument within 0 to 3599; 3600
// would print minute 60, which is no valid time.
std::string at(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-03-01T09:%02d:%02d.000Z", second / 60, second % 60);
  return text;
}

// Keeps the order of the items, so a comparison with a list checks order as well as content. An
// item needs a text "id": the const lookup has no fallback for a missing key, and get throws for
// another type.
std::vector<std::string> idsOf(const Json& items) {
  std::vector<std::string> ids;
  for (const Json& i : items) ids.push_back(i["id"].get<std::string>());
  return ids;
}

TEST_F(EngineTest, UnknownKindsAndMissingRequiredFields) {
  // The refusal quotes the kind as it was sent. Kinds are matched with their case: "Hello" is
  // unknown although "hello" is answered in the loop below.
  EXPECT_EQ(failure("frobnicate"), "engine: frobnicate not done yet");
  EXPECT_EQ(failure("Hello"), "engine: Hello not done yet");
  // Every kind the central state and the REST client put to the engine is answered.
  for (const char* kind :
       {"hello", "previews", "group-previews", "history", "group-history", "conversations", "groups", "chat-prefs",
        "group-mutes", "names", "chat-read", "group-read", "group-read-marks", "calls", "call-delete", "group-calls",
        "group-call-delete", "set-read-receipts", "viewonce-open", "group-viewonce-open", "media-part", "send",
        "group-send", "react", "group-react", "edit", "group-edit", "delete", "group-delete", "pin", "group-pin",
        "chat-unread-mark", "chat-mute", "group-mute", "chat-delete", "group-clear", "safety-number", "safety-verify",
        "contacts", "group-poll-vote"}) {
    // With start position 0, rfind can match at the front of the text and nowhere else, so npos
    // means the text does not begin with the refusal prefix. The kinds are sent without fields, so
    // other failures are expected here and do not matter.
    EXPECT_EQ(failure(kind).rfind("engine: ", 0), std::string::npos) << kind;
  }
  // Some of the kinds above may have run to their end and left pushes or events behind. Without
  // clearing them, the two emptiness checks at the end would not speak for the refused requests
  // alone.
  pushes.clear();
  emitted.clear();
  // Every required text field: missing and of another type.
  const std::vector<std::pair<const char*, const char*>> required = {
      {"history", "otherUserId"},    {"group-history", "groupId"},     {"chat-read", "otherUserId"},
      {"group-read", "groupId"},     {"group-read-marks", "groupId"},  {"viewonce-open", "id"},
      {"group-viewonce-open", "id"}, {"chat-mute", "otherUserId"},     {"group-mute", "groupId"},
      {"chat-delete", "otherUserId"}, {"group-clear", "groupId"},      {"safety-number", "userId"},
      {"safety-verify", "userId"},   {"chat-unread-mark", "key"}};
  // Runs 14 kinds with three bodies each: the field absent, a number, and null. All 42 requests
  // must give the same error text, so null is treated like a missing field and a number is not
  // converted to text.
  for (const auto& [kind, field] : required) {
    for (const Json& body : {Json::object(), Json{{field, 42}}, Json{{field, nullptr}}}) {
      // A request that passes by mistake records a failure with its kind and body, and the loop
      // goes on, so one run shows each kind that accepts a bad body. An exception of another type
      // still ends the test.
      try {
        request(kind, body);
        ADD_FAILURE() << kind << " accepted " << body.dump();
      } catch (const EngineTypeError& e) {
        EXPECT_EQ(e.what(), std::string(field) + " must be text") << kind;
      }
    }
  }
  // A request with a bad field has to be refused before it has any effect, so the 42 refusals may
  // not have left a push or an event.
  EXPECT_TRUE(pushes.empty());
  EXPECT_TRUE(emitted.empty());
}

TEST_F(EngineTest, FixedRepliesAndReadReceiptsSetting) {
  // Nothing has been stored yet, so the true here is the default for read receipts, not a saved
  // choice.
  EXPECT_EQ(request("hello"), (Json{{"userId", "u-me"}, {"readReceiptsEnabled", true}, {"storeless", true}}));
  EXPECT_EQ(request("contacts"), (Json{{"items", Json::array()}, {"permission", false}}));
  for (const char* kind : {"calls", "call-delete", "group-calls", "group-call-delete"}) {
    // The answer must be null itself; an empty object, as other kinds give on success, would fail
    // the check.
    EXPECT_TRUE(request(kind, {{"id", "c1"}, {"otherUserId", "u-bob"}}).is_null()) << kind;
  }
  EXPECT_EQ(failure("media-part", {{"url", "x"}, {"offset", 0}}), "not_found");

  EXPECT_EQ(request("set-read-receipts", {{"enabled", false}}), (Json{{"readReceiptsEnabled", false}}));
  EXPECT_EQ(request("hello")["readReceiptsEnabled"], false);
  // Only a real true enables them.
  EXPECT_EQ(request("set-read-receipts", {{"enabled", "yes"}}), (Json{{"readReceiptsEnabled", false}}));
  // The text "yes" before this gave false, so this step shows that the setting can be turned on
  // again and the next line that the value reaches the store.
  EXPECT_EQ(request("set-read-receipts", {{"enabled", true}}), (Json{{"readReceiptsEnabled", true}}));
  EXPECT_EQ(*messages->pref(QStringLiteral("readReceipts")), true);
  EXPECT_TRUE(pushes.empty());
}

TEST_F(EngineTest, HistoryPages) {
  // One message a second, m0 to m149, so that an id and its time carry the same number and page
  // bounds can be read off the ids.
  for (int i = 0; i < 150; ++i) put("dm:u-bob", item("m" + std::to_string(i), "u-bob", "u-me", at(i)));
  // A failed item is never shown; a chat of another user is not mixed in.
  put("dm:u-bob", item("failed", "u-bob", "u-me", at(149), {{"failed", true}}));
  put("dm:u-eve", item("eve", "u-eve", "u-me", at(10)));

  // first and last are the ids of the oldest and newest item on the page. They are ignored when
  // count is 0, where the page has no ends to compare.
  struct Case {
    Json body;
    std::string first, last;
    size_t count;
    bool hasMore;
  };
  // A page takes the newest items before the bound and lists them oldest first. The default is 60,
  // so m90 to m149, and a limit is held within 1 to 100: 0 and -5 give 1, 500 gives 100. In the
  // last row 10:00:10 at +01:00 is 09:00:10 UTC, which is at(10), so the newest earlier item is
  // m9.
  const std::vector<Case> cases = {
      {{}, "m90", "m149", 60, true},
      {{{"limit", 0}}, "m149", "m149", 1, true},
      {{{"limit", -5}}, "m149", "m149", 1, true},
      {{{"limit", 500}}, "m50", "m149", 100, true},
      {{{"limit", 150}}, "m50", "m149", 100, true},
      {{{"limit", "20"}}, "m90", "m149", 60, true},  // not a number: the default
      {{{"before", at(10)}}, "m0", "m9", 10, false},  // exclusive
      {{{"before", at(100)}, {"limit", 30}}, "m70", "m99", 30, true},
      {{{"before", at(0)}}, "", "", 0, false},
      {{{"before", "not a time"}, {"limit", 2}}, "m148", "m149", 2, true},
      {{{"before", "2026-03-01T10:00:10.000+01:00"}, {"limit", 1}}, "m9", "m9", 1, true},  // an offset counts
  };
  for (const Case& c : cases) {
    // The case is const, so the user id goes into a copy. The first case's body is null and not an
    // object; the assignment on the next line turns it into one.
    Json body = c.body;
    body["otherUserId"] = "u-bob";
    const Json page = request("history", body);
    const auto ids = idsOf(page["items"]);
    // Fatal on purpose: front and back below are undefined on an empty vector, so the test must
    // stop if a page that should have items came back empty.
    ASSERT_EQ(ids.size(), c.count) << body.dump();
    if (c.count) {
      EXPECT_EQ(ids.front(), c.first) << body.dump();
      EXPECT_EQ(ids.back(), c.last) << body.dump();
    }
    EXPECT_EQ(page["hasMore"], c.hasMore) << body.dump();
  }

  // Group histories page the same way, in the public form.
  put("group:g1", item("g-a", "u-bob", "u-me", at(1), {{"groupId", "g1"}, {"_deliveredTo", {"x"}}}));
  // An own view-once message in a group. Its text has to be missing from the page below although
  // this user wrote it.
  put("group:g1", item("g-b", "u-me", "u-me", at(2), {{"groupId", "g1"}, {"viewOnce", true}}));
  const Json group = request("group-history", {{"groupId", "g1"}});
  EXPECT_EQ(idsOf(group["items"]), (std::vector<std::string>{"g-a", "g-b"}));
  // Keys with a leading underscore are the store's own bookkeeping; the form given to callers
  // leaves this one out.
  EXPECT_FALSE(group["items"][0].contains("_deliveredTo"));
  EXPECT_FALSE(group["items"][1].contains("text"));
  // A chat without messages is an empty page with nothing further to load, not an error.
  EXPECT_EQ(request("history", {{"otherUserId", "u-nobody"}}), (Json{{"items", Json::array()}, {"hasMore", false}}));
}

TEST_F(EngineTest, PreviewsAndConversationsSkipFailedNewestMessages) {
  // u-gone is left out of the users on purpose; its message further down then belongs to a sender
  // whose profile cannot be fetched.
  service().seed({{"users", {{"u-bob", userJson("u-bob")}, {"u-eve", userJson("u-eve")}, {"u-ann", userJson("u-ann")}}}});
  put("dm:u-bob", item("b1", "u-bob", "u-me", at(5)));
  // The newest message of the chat that did not fail. b3 at at(9) is later but failed, so previews
  // and conversations have to fall back to this one.
  put("dm:u-bob", item("b2", "u-me", "u-bob", at(7), {{"deliveredAt", at(8)}, {"readAt", at(9)}}));
  put("dm:u-bob", item("b3", "u-bob", "u-me", at(9), {{"failed", true}}));
  put("dm:u-eve", item("e1", "u-eve", "u-me", at(3), {{"failed", true}}));  // only failed: its last shows
  put("dm:u-ann", item("a1", "u-ann", "u-me", at(20),
                       {{"mediaType", "IMAGE"}, {"viewOnce", true}, {"_secret", {{"media", {{"k", 1}}}}}}));
  put("dm:u-gone", item("x1", "u-gone", "u-me", at(30)));  // the double has no such user
  put("group:g1", item("g1", "u-bob", "u-me", at(2), {{"groupId", "g1"}}));
  put("group:g1", item("g2", "u-bob", "u-me", at(4), {{"groupId", "g1"}, {"failed", true}}));
  // The count is set by hand and does not match the number of stored messages, so the 3 expected
  // below can come from the stored counter alone.
  messages->setUnread(QStringLiteral("dm:u-bob"), 3);

  const Json previews = request("previews")["items"];
  std::map<std::string, Json> byOther;
  // Indexed by user because the order of the previews is not part of this check. The size is
  // asserted next, since looking up an absent user would insert a null and go on.
  for (const Json& p : previews) byOther[p["otherUserId"].get<std::string>()] = p;
  ASSERT_EQ(byOther.size(), 4u);
  EXPECT_EQ(byOther["u-bob"]["id"], "b2");
  EXPECT_EQ(byOther["u-eve"]["id"], "e1");
  EXPECT_FALSE(byOther["u-ann"].contains("_secret"));
  // "g1" is the id of a message here, the older of the two in the group that is also called g1;
  // the newer g2 failed and is passed over.
  EXPECT_EQ(idsOf(request("group-previews")["items"]), (std::vector<std::string>{"g1"}));

  const Json conversations = request("conversations")["conversations"];
  // Previews gave four chats, conversations give three: a preview needs no profile, while a
  // conversation whose profile fetch fails is dropped without failing the request.
  ASSERT_EQ(conversations.size(), 3u);  // u-gone left out
  EXPECT_EQ(conversations[0]["user"]["id"], "u-ann");  // newest first
  EXPECT_EQ(conversations[1]["user"]["id"], "u-bob");
  EXPECT_EQ(conversations[2]["user"]["id"], "u-eve");
  // The whole object is compared, so an additional key, such as the message text or id, would fail
  // the test. The user part is copied from the reply itself and is therefore not checked here; its
  // id was compared above.
  EXPECT_EQ(conversations[1],
            (Json{{"user", conversations[1]["user"]},
                  {"lastMessage",
                   {{"senderId", "u-me"}, {"createdAt", at(7)}, {"mediaType", nullptr}, {"viewOnce", false},
                    {"deletedAt", nullptr}, {"readAt", at(9)}, {"deliveredAt", at(8)}}},
                  {"lastCall", nullptr},
                  {"unreadCount", 3},
                  {"isPendingRequest", false}}));
  EXPECT_EQ(conversations[0]["lastMessage"]["mediaType"], "IMAGE");
  EXPECT_EQ(conversations[0]["lastMessage"]["viewOnce"], true);

  // Profiles are fetched once per engine; a failed one is tried again.
  service().requests(true);
  // The user appears at the service now. The three profiles fetched earlier are remembered, so the
  // next request should ask for u-gone and nobody else, which the request log confirms.
  service().seed({{"users", {{"u-gone", userJson("u-gone")}}}});
  EXPECT_EQ(request("conversations")["conversations"].size(), 4u);
  const Json fetched = service().requests();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["path"], "/users/u-gone");

  // A deleted last message shows its time as the deletion time.
  messages->update(QStringLiteral("b2"), [](Json& m) { m["deleted"] = true; });
  // Deleting b2 does not make an older message the last one: the chat keeps b2 and shows its
  // creation time at(7) as deletedAt, while the other three chats keep null.
  const Json again = request("conversations")["conversations"];
  for (const Json& c : again) {
    EXPECT_EQ(c["lastMessage"]["deletedAt"], c["user"]["id"] == "u-bob" ? Json(at(7)) : Json(nullptr));
  }
}

class EngineGroupsTest : public EngineTest {
 protected:
  // Gives both groups the same members: the own user plus u-m0, u-m1 and so on. The service's last
  // message is dated at(50), later than the local ones in these tests, so it would stand out if it
  // were passed through. Calling this again replaces the member list, which the cache test uses to
  // let someone join.
  void seedGroups(int otherMembers) {
    Json members = Json::array({member("u-me", "ADMIN")});
    for (int i = 0; i < otherMembers; ++i) members.push_back(member("u-m" + std::to_string(i)));
    Json restLast = {{"groupMessageId", "server"}, {"senderId", "u-x"}, {"createdAt", at(50)}};
    service().seed({{"groups",
                     {{"g1", {{"group", {{"id", "g1"}, {"name", "One"}, {"lastMessage", restLast}}},
                              {"members", members}, {"pending", Json::array()}, {"readUpTo", Json::object()}}},
                      {"g2", {{"group", {{"id", "g2"}, {"name", "Two"}, {"lastMessage", restLast}}},
                              {"members", members}, {"pending", Json::array()}, {"readUpTo", Json::object()}}}}}});
  }
  // Sends a complete "groups" request on each call, so it goes through the engine's member-count
  // lookup again. Tests that count fetches rely on that. A missing group records a failure and
  // gives null.
  Json lastOf(const char* groupId) {
    const Json groups = request("groups")["groups"];
    for (const Json& g : groups) {
      if (g["id"] == groupId) return g["lastMessage"];
    }
    ADD_FAILURE() << "no group " << groupId;
    return nullptr;
  }
  // Replaces the stored marks of g1 as a whole, so marks from an earlier case do not linger.
  void readMarks(const Json& marks) { messages->setPref(QStringLiteral("readmarks:g1"), marks); }
};

TEST_F(EngineGroupsTest, GroupListCombinesTheServiceWithLocalMessages) {
  seedGroups(3);
  // The message expected in the list. The one after it, at at(12), is newer but failed and must
  // not take its place.
  put("group:g1", item("own", "u-me", "u-me", at(10), {{"groupId", "g1"}, {"deliveredAt", at(11)}}));
  put("group:g1", item("bad", "u-m0", "u-me", at(12), {{"groupId", "g1"}, {"failed", true}}));
  messages->setUnread(QStringLiteral("group:g1"), 2);

  const Json groups = request("groups")["groups"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["name"], "One");  // the service's order and keys
  // The last message is rebuilt from the local one, under the key "groupMessageId". It is
  // "delivered" because deliveredAt is set and no read mark has been stored.
  EXPECT_EQ(groups[0]["lastMessage"],
            (Json{{"groupMessageId", "own"}, {"senderId", "u-me"}, {"createdAt", at(10)}, {"mediaType", nullptr},
                  {"viewOnce", false}, {"deletedAt", nullptr}, {"deliveryStatus", "delivered"}}));
  EXPECT_EQ(groups[0]["unreadCount"], 2);
  // No local message: the service's last message is replaced by null, even when the only local one failed.
  EXPECT_TRUE(groups[1]["lastMessage"].is_null());
  EXPECT_EQ(groups[1]["unreadCount"], 0);
  // Differs from previews, where u-eve's lone failed message is shown: in the group list a chat
  // with nothing but failed messages has no last message.
  put("group:g2", item("only-bad", "u-m0", "u-me", at(12), {{"groupId", "g2"}, {"failed", true}}));
  EXPECT_TRUE(lastOf("g2").is_null());

  // Profiles and member counts may fail quietly, but without the group list there is nothing to
  // combine, so the service's error must reach the caller with its own text.
  service().scriptOne(QStringLiteral("GET /groups"), {{"status", 500}, {"json", {{"error", "Boom"}}}});
  try {
    request("groups");
    ADD_FAILURE() << "a failed group list must fail the request";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.message, QStringLiteral("Boom"));
  }
}

TEST_F(EngineGroupsTest, DeliveryStatusOfTheOwnLastMessage) {
  seedGroups(3);
  // extra is laid over an own message dated at(10) and may replace its fields, as the case with
  // another sender does. status is what the list should give, null meaning that the message has no
  // delivery status.
  struct Case {
    const char* label;
    Json extra;
    Json marks;
    Json status;
  };
  const Json delivered = {{"deliveredAt", at(11)}};
  // "read" needs a mark at or after at(10) from all three other members. In the second case three
  // marks exist, but one is the own user's and does not count. In the third, at(10) itself is
  // enough, and 10:09:10 at +01:00 is 09:09:10 UTC, well after 09:00:10. A mark at at(9) or one
  // that cannot be parsed counts as not read.
  const std::vector<Case> cases = {
      {"not delivered", Json::object(), Json::object(), "sent"},
      {"two of three read", delivered, {{"u-m0", at(10)}, {"u-m1", at(30)}, {"u-me", at(40)}}, "delivered"},
      {"all three read", delivered, {{"u-m0", at(10)}, {"u-m1", at(30)}, {"u-m2", "2026-03-01T10:09:10.000+01:00"}}, "read"},
      {"one read earlier", delivered, {{"u-m0", at(9)}, {"u-m1", at(30)}, {"u-m2", at(30)}}, "delivered"},
      {"unparsable mark", delivered, {{"u-m0", at(10)}, {"u-m1", at(30)}, {"u-m2", "soon"}}, "delivered"},
      {"another's message", {{"senderId", "u-m0"}, {"deliveredAt", at(11)}}, Json::object(), nullptr},
      {"deleted", {{"deleted", true}, {"deliveredAt", at(11)}}, Json::object(), nullptr},
      {"system", {{"mediaType", "SYSTEM"}, {"deliveredAt", at(11)}}, Json::object(), nullptr},
  };
  for (const Case& c : cases) {
    Json extra = c.extra;
    extra["groupId"] = "g1";
    // The same id and time are used in each case, so the difference in status comes from the extra
    // fields and the marks alone.
    put("group:g1", item("m", "u-me", "u-me", at(10), extra));
    readMarks(c.marks);
    EXPECT_EQ(lastOf("g1")["deliveryStatus"], c.status) << c.label;
  }
}

TEST_F(EngineGroupsTest, MemberCountIsCachedForSixtySecondsFailuresIncluded) {
  seedGroups(1);
  put("group:g1", item("m", "u-me", "u-me", at(10), {{"groupId", "g1"}, {"deliveredAt", at(11)}}));
  // With one other member, this single mark makes the message read. Whether the status stays
  // "read" later therefore depends on the member count the engine believes in.
  readMarks({{"u-m0", at(20)}});
  const std::string path = "/groups/g1/members";

  service().requests(true);
  EXPECT_EQ(lastOf("g1")["deliveryStatus"], "read");
  EXPECT_EQ(lastOf("g1")["deliveryStatus"], "read");
  EXPECT_EQ(requestsTo("GET", path).size(), 1u);

  // A second member joins; the cached count holds for 60 s.
  seedGroups(2);
  // At an age of 59 s the old count of 1 still applies, so one mark is enough although the group
  // has two other members by now.
  now = now.addMicros(59'000'000);
  EXPECT_EQ(lastOf("g1")["deliveryStatus"], "read");
  EXPECT_EQ(requestsTo("GET", path).size(), 1u);
  // The age is now exactly 60 s, which already counts as expired. The new fetch gives two others,
  // and with one mark between them the status falls back to "delivered".
  now = now.addMicros(1'000'000);
  EXPECT_EQ(lastOf("g1")["deliveryStatus"], "delivered");
  EXPECT_EQ(requestsTo("GET", path).size(), 2u);

  // A failed fetch is kept as well, and reads as delivered.
  now = now.addMicros(61'000'000);
  // Answers the next member fetch with an error, once; later fetches get the real list again.
  service().scriptOne(QStringLiteral("GET ") + QString::fromStdString(path), {{"status", 500}, {"json", {{"error", "x"}}}});
  // Both other members have read the message now, so a correct count would give "read". The
  // "delivered" below can then come from the failed fetch alone.
  readMarks({{"u-m0", at(20)}, {"u-m1", at(20)}});
  EXPECT_EQ(lastOf("g1")["deliveryStatus"], "delivered");
  EXPECT_EQ(lastOf("g1")["deliveryStatus"], "delivered");
  // Two lists were requested since the failure but just one more fetch was made: the second list
  // used the remembered failure and did not ask the service again.
  EXPECT_EQ(requestsTo("GET", path).size(), 3u);
  // The failure expires after the same 60 s as a good count, so the status recovers without any
  // other step.
  now = now.addMicros(60'000'000);
  EXPECT_EQ(lastOf("g1")["deliveryStatus"], "read");

  // Callers within the lifetime share one fetch, also while it is in flight.
  now = now.addMicros(60'000'000);
  service().requests(true);
  // Both tasks are created before either is awaited, so the second call finds the first fetch
  // still running. The answer 2 leaves the own user out of the three members.
  auto first = engine->_otherMembers(QStringLiteral("g1"));
  auto second = engine->_otherMembers(QStringLiteral("g1"));
  EXPECT_EQ(await(std::move(first)), 2);
  EXPECT_EQ(await(std::move(second)), 2);
  EXPECT_EQ(requestsTo("GET", path).size(), 1u);
}

TEST_F(EngineTest, ChatReadAndGroupRead) {
  put("dm:u-bob", item("b1", "u-bob", "u-me", at(5)));
  put("dm:u-bob", item("b2", "u-bob", "u-me", at(6), {{"failed", true}}));  // counts for the read position
  messages->setUnread(QStringLiteral("dm:u-bob"), 4);
  // Reading still has to be reported with receipts off, but marked so that it is not announced to
  // the sender; see announceRead in the payload below.
  messages->setPref(QStringLiteral("readReceipts"), false);

  EXPECT_EQ(request("chat-read", {{"otherUserId", "u-bob"}}), Json::object());
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 0);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, QStringLiteral("message:read"));
  // upTo is the time of the failed b2, at(6), and not that of b1 at at(5). The comparison is made
  // on the text form.
  EXPECT_EQ(emitted[0].payload.dump(), Json({{"otherUserId", "u-bob"}, {"announceRead", false}, {"upTo", at(6)}}).dump());
  // An empty chat reads up to now; without the hook nothing is emitted and the request still works.
  engine->emitEvent = nullptr;
  EXPECT_EQ(request("chat-read", {{"otherUserId", "u-new"}}), Json::object());

  service().seed({{"groups", {{"g1", {{"group", {{"id", "g1"}}}, {"members", Json::array()}, {"readUpTo", Json::object()}}}}}});
  messages->setUnread(QStringLiteral("group:g1"), 2);
  // A null preference counts as receipts enabled, so the report below carries announceRead true,
  // unlike the direct chat above. The group has no messages, and upTo is therefore the test
  // clock's current time.
  messages->setPref(QStringLiteral("readReceipts"), nullptr);
  service().requests(true);
  EXPECT_EQ(request("group-read", {{"groupId", "g1"}}), Json::object());
  const Json posted = service().onlyRequest();
  EXPECT_EQ(posted["path"], "/groups/g1/read");
  EXPECT_EQ(posted["json"], (Json{{"announceRead", true}, {"upTo", "2026-03-01T12:00:00.000Z"}}));

  // A failed report gives null, after the count went to 0.
  messages->setUnread(QStringLiteral("group:g1"), 2);
  service().scriptOne(QStringLiteral("POST /groups/g1/read"), {{"status", 500}, {"json", {{"error", "down"}}}});
  EXPECT_TRUE(request("group-read", {{"groupId", "g1"}}).is_null());
  EXPECT_EQ(messages->unread(QStringLiteral("group:g1")), 0);

  // chatRead serves the central state's server events too.
  messages->setUnread(QStringLiteral("group:g1"), 2);
  // Called directly and not awaited: the unread count has to be 0 as soon as the call returns.
  engine->chatRead({{"groupId", "g1"}});
  EXPECT_EQ(messages->unread(QStringLiteral("group:g1")), 0);
  EXPECT_TRUE(pushes.empty());
}

TEST_F(EngineTest, GroupReadMarksOnlyMoveForward) {
  EXPECT_EQ(request("group-read-marks", {{"groupId", "g1"}}), (Json{{"readUpTo", Json::object()}}));
  const QString g = QStringLiteral("g1");
  // Three notes for one user, at 20, 10 and 20 seconds. The earlier one and the repeated one must
  // leave the mark at at(20), since read notices can arrive late or twice.
  engine->noteGroupRead(g, QStringLiteral("u-bob"), *Instant::parse(QString::fromStdString(at(20))));
  engine->noteGroupRead(g, QStringLiteral("u-bob"), *Instant::parse(QString::fromStdString(at(10))));
  engine->noteGroupRead(g, QStringLiteral("u-bob"), *Instant::parse(QString::fromStdString(at(20))));
  // A local time is written as UTC.
  engine->noteGroupRead(g, QStringLiteral("u-eve"), Instant::fromMillis(1772355600000, false));
  EXPECT_EQ(request("group-read-marks", {{"groupId", "g1"}}),
            (Json{{"readUpTo", {{"u-bob", at(20)}, {"u-eve", "2026-03-01T09:00:00.000Z"}}}}));
  // An unparsable stored mark is replaced.
  messages->setPref(QStringLiteral("readmarks:g1"), {{"u-bob", "garbage"}});
  // The stored garbage cannot be compared with a time, so it does not block the new mark, however
  // early that is.
  engine->noteGroupRead(g, QStringLiteral("u-bob"), *Instant::parse(QString::fromStdString(at(1))));
  EXPECT_EQ(request("group-read-marks", {{"groupId", "g1"}})["readUpTo"]["u-bob"], at(1));
}

TEST_F(EngineTest, ChatPreferencesMutesAndUnreadMarks) {
  EXPECT_EQ(request("chat-prefs"), (Json{{"unread", Json::array()}, {"muted", Json::object()}}));
  EXPECT_EQ(request("group-mutes"), (Json{{"muted", Json::object()}}));

  // The steps run in order on one store, so each expected value includes what the earlier steps
  // left behind. Moving or removing a step changes the expectations after it.
  struct Step {
    const char* kind;
    Json body;
    Json prefs;  // expected "chat-prefs" afterwards
  };
  const std::vector<Step> steps = {
      {"chat-unread-mark", {{"key", "dm:u-bob"}, {"marked", true}}, {{"unread", {"dm:u-bob"}}, {"muted", Json::object()}}},
      {"chat-unread-mark", {{"key", "group:g1"}, {"marked", true}},
       {{"unread", {"dm:u-bob", "group:g1"}}, {"muted", Json::object()}}},
      {"chat-unread-mark", {{"key", "dm:u-bob"}, {"marked", true}},
       {{"unread", {"dm:u-bob", "group:g1"}}, {"muted", Json::object()}}},
      {"chat-unread-mark", {{"key", "dm:u-bob"}, {"marked", false}}, {{"unread", {"group:g1"}}, {"muted", Json::object()}}},
      // Unmarking a key that is not marked stores and pushes the same preferences.
      {"chat-unread-mark", {{"key", "dm:u-zed"}}, {{"unread", {"group:g1"}}, {"muted", Json::object()}}},
      {"chat-mute", {{"otherUserId", "u-bob"}, {"until", "2026-04-01T00:00:00.000Z"}},
       {{"unread", {"group:g1"}}, {"muted", {{"u-bob", "2026-04-01T00:00:00.000Z"}}}}},
      {"chat-mute", {{"otherUserId", "u-eve"}, {"until", "2099-01-01T00:00:00.000Z"}},
       {{"unread", {"group:g1"}}, {"muted", {{"u-bob", "2026-04-01T00:00:00.000Z"}, {"u-eve", "2099-01-01T00:00:00.000Z"}}}}},
      {"chat-mute", {{"otherUserId", "u-bob"}}, {{"unread", {"group:g1"}}, {"muted", {{"u-eve", "2099-01-01T00:00:00.000Z"}}}}},
  };
  // Each step must push exactly once, and push the complete preferences and not just the change,
  // so a receiver can replace its copy. This holds for steps that change nothing, such as marking
  // u-bob a second time or unmarking u-zed.
  for (const Step& s : steps) {
    pushes.clear();
    EXPECT_EQ(request(s.kind, s.body), Json::object());
    EXPECT_EQ(request("chat-prefs"), s.prefs) << s.body.dump();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].event, QStringLiteral("chat-prefs"));
    EXPECT_EQ(pushes[0].payload, s.prefs);
  }
  // A stored preference with a repeated key is normalised.
  messages->setPref(QStringLiteral("chat-prefs"), {{"unread", {"a", "a", "b"}}});
  // Removing duplicates keeps the first occurrence in place and the new key goes to the end, so a,
  // a, b plus c becomes a, b, c.
  request("chat-unread-mark", {{"key", "c"}, {"marked", true}});
  EXPECT_EQ(request("chat-prefs")["unread"], (Json{"a", "b", "c"}));

  pushes.clear();
  request("group-mute", {{"groupId", "g1"}, {"until", "2026-05-01T00:00:00.000Z"}});
  request("group-mute", {{"groupId", "g2"}, {"until", "2026-06-01T00:00:00.000Z"}});
  // A null "until" ends the mute, as leaving the field out does for a direct chat above. The entry
  // is removed and not stored as null.
  request("group-mute", {{"groupId", "g1"}, {"until", nullptr}});
  const Json mutes = {{"muted", {{"g2", "2026-06-01T00:00:00.000Z"}}}};
  EXPECT_EQ(request("group-mutes"), mutes);
  ASSERT_EQ(pushed("group-mutes").size(), 3u);
  EXPECT_EQ(pushed("group-mutes")[2], mutes);
}

TEST_F(EngineTest, NamesFromThePhone) {
  // "read" tells whether a name list has been stored at all, so a caller can tell "no list yet"
  // from "no name for this number".
  EXPECT_EQ(request("names", {{"phones", {"+1"}}}), (Json{{"read", false}, {"names", Json::object()}}));
  messages->setPref(QStringLiteral("names"), {{"+1", "Ann"}, {"+2", nullptr}, {"+3", "Cy"}});
  // Of the five entries two come back: +2 has a null name, 7 is not text, and +4 is not in the
  // list. None of them makes the request fail.
  EXPECT_EQ(request("names", {{"phones", {"+1", "+2", 7, "+4", "+3"}}}),
            (Json{{"read", true}, {"names", {{"+1", "Ann"}, {"+3", "Cy"}}}}));
  EXPECT_EQ(request("names"), (Json{{"read", true}, {"names", Json::object()}}));
}

TEST_F(EngineTest, ChatDeleteAndGroupClear) {
  put("dm:u-bob", item("b1", "u-bob", "u-me", at(5)));
  put("dm:u-eve", item("e1", "u-eve", "u-me", at(5)));
  put("group:g1", item("g1m", "u-bob", "u-me", at(5), {{"groupId", "g1"}}));
  messages->setUnread(QStringLiteral("dm:u-bob"), 2);
  messages->setUnread(QStringLiteral("group:g1"), 2);

  EXPECT_EQ(request("chat-delete", {{"otherUserId", "u-bob"}}), Json::object());
  EXPECT_EQ(request("group-clear", {{"groupId", "g1"}, {"withCalls", true}}), Json::object());
  EXPECT_TRUE(messages->messages(QStringLiteral("dm:u-bob")).empty());
  EXPECT_TRUE(messages->messages(QStringLiteral("group:g1")).empty());
  EXPECT_EQ(messages->messages(QStringLiteral("dm:u-eve")).size(), 1u);
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 0);
  EXPECT_EQ(messages->unread(QStringLiteral("group:g1")), 0);
  // Both requests push the same event; the key, otherUserId or groupId, tells which sort of chat
  // was emptied. The time is the test clock's.
  EXPECT_EQ(pushed("chat-deleted"), (std::vector<Json>{{{"otherUserId", "u-bob"}, {"at", "2026-03-01T12:00:00.000Z"}},
                                                       {{"groupId", "g1"}, {"at", "2026-03-01T12:00:00.000Z"}}}));
}

class EngineViewOnceTest : public EngineTest {};

TEST_F(EngineViewOnceTest, OpenRules) {
  const Json secretText = {{"_secret", {{"text", "psst"}}}, {"viewOnce", true}};
  put("dm:u-bob", item("own", "u-me", "u-bob", at(1), {{"viewOnce", true}}));
  put("dm:u-bob", item("plain", "u-bob", "u-me", at(2)));
  put("dm:u-bob", item("deleted", "u-bob", "u-me", at(3), {{"viewOnce", true}, {"deleted", true}}));
  put("dm:u-bob", item("empty", "u-bob", "u-me", at(4), {{"viewOnce", true}}));
  put("dm:u-bob", item("seen", "u-bob", "u-me", at(5), {{"viewOnce", true}, {"viewed", true}, {"_secret", {{"text", "x"}}}}));
  // The refusals also fix which reason is given when a message could match several. An own message
  // is "not_view_once" despite its flag, and "seen" is "already_opened" although its secret is
  // still stored.
  const struct {
    const char* kind;
    const char* id;
    const char* failure;
  } refusals[] = {
      {"viewonce-open", "own", "not_view_once"},      {"viewonce-open", "plain", "not_view_once"},
      {"group-viewonce-open", "nope", "not_view_once"}, {"viewonce-open", "deleted", "unavailable"},
      {"viewonce-open", "empty", "unavailable"},      {"viewonce-open", "seen", "already_opened"},
  };
  for (const auto& r : refusals) EXPECT_EQ(failure(r.kind, {{"id", r.id}}), r.failure) << r.id;
  EXPECT_TRUE(pushes.empty());

  Json text = item("t", "u-bob", "u-me", at(6), secretText);
  // The text is taken out of the item so that the secret part is its sole source; an answer of
  // "psst" below must have come from there.
  text.erase("text");
  put("dm:u-bob", text);
  Json photo = item("p", "u-bob", "u-me", at(7),
                    {{"groupId", "g1"}, {"mediaType", "IMAGE"}, {"viewOnce", true}, {"_secret", {{"media", {{"mediaUrl", "/m/1"}}}}}});
  photo.erase("text");
  put("group:g1", photo);
  service().requests(true);

  EXPECT_EQ(request("viewonce-open", {{"id", "t"}}), (Json{{"text", "psst"}}));
  const Json* stored = messages->byId(QStringLiteral("t"));
  // Opening marks the message as viewed and removes its secret in the store, so the reply is the
  // one place where the content appears. The push that follows carries the new state but not the
  // text.
  EXPECT_EQ((*stored)["viewed"], true);
  EXPECT_FALSE(stored->contains("_secret"));
  ASSERT_EQ(pushed("msg").size(), 1u);
  EXPECT_EQ(pushed("msg")[0]["viewed"], true);
  EXPECT_FALSE(pushed("msg")[0].contains("text"));
  // The secret is gone by now, yet the answer is not "unavailable": the viewed mark is checked
  // before the missing secret.
  EXPECT_EQ(failure("viewonce-open", {{"id", "t"}}), "already_opened");

  // Either form opens either chat's message.
  EXPECT_EQ(request("viewonce-open", {{"id", "p"}}), (Json{{"mediaType", "IMAGE"}, {"media", {{"mediaUrl", "/m/1"}}}}));
  // The view reports go out beside the requests, which do not wait for them, so the test has to
  // wait until both have reached the service before it reads them.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/messages/viewed").size() == 2; }));
  const Json reports = requestsTo("POST", "/messages/viewed");
  EXPECT_EQ(reports[0]["json"], (Json{{"messageId", "t"}, {"senderId", "u-bob"}}));
  EXPECT_EQ(reports[1]["json"], (Json{{"messageId", "p"}, {"senderId", "u-bob"}, {"groupId", "g1"}}));

  // A failed view report does not fail the opening.
  Json other = item("q", "u-bob", "u-me", at(8), secretText);
  put("dm:u-bob", other);
  service().scriptOne(QStringLiteral("POST /messages/viewed"), {{"status", 500}, {"json", {{"error", "x"}}}});
  // The service answers the report with 500, but the content has already been taken from the
  // store, so refusing it here would lose it for the reader.
  EXPECT_EQ(request("viewonce-open", {{"id", "q"}}), (Json{{"text", "psst"}}));
}

// Gives the tests an expected hash that does not come from the engine. Each byte becomes two
// lower-case digits, high half first: 0x0f gives "0" from the shift and "f" from the mask, so
// leading zeros are kept.
std::string sha256Hex(const Bytes& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

TEST_F(EngineTest, SafetyNumberNeverSameChangedAndNotReady) {
  seedBundles();
  // Before the own phone's key is known.
  EXPECT_EQ(failure("safety-number", {{"userId", "u-bob"}}), "not_ready");
  // Stores the own phone's key, the half of the safety number that comes from this side. The same
  // request that gave "not_ready" before can now get as far as looking up the other user.
  await(e2ee->saveMyPhoneIdentity());
  EXPECT_EQ(failure("safety-number", {{"userId", "u-nobody"}}), "not_found");

  const Bytes myKey = myPhone.identity.publicKey33();
  const Bytes bobKey = bobPhone.identity.publicKey33();
  // The key hash covers the own key followed by the other user's, in that order. Swapping them
  // would give another hash, unlike the digits, which come out the same from both sides.
  Bytes both = myKey;
  both.insert(both.end(), bobKey.begin(), bobKey.end());

  const Json first = request("safety-number", {{"userId", "u-bob"}});
  // Bob's side computes the same digits from the same keys.
  EXPECT_EQ(first["digits"], e2ee::safetyNumber(e2ee::toBytes("u-bob"), bobKey, e2ee::toBytes("u-me"), myKey));
  EXPECT_EQ(first["digits"].get<std::string>().size(), 60u);
  EXPECT_EQ(first["keyHash"], sha256Hex(both));
  EXPECT_EQ(first["status"], "never");
  EXPECT_TRUE(first["verifiedAt"].is_null());
  // No key was stored for Bob before, so the first look at his safety number also stores the key
  // it was computed from.
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-bob")), bobKey);
  // Asked without a one-time prekey.
  const Json fetch = requestsTo("GET", "/keys/devices/u-bob");
  ASSERT_FALSE(fetch.empty());
  EXPECT_EQ(fetch.back()["query"].dump(), R"([["device","phone"],["noPrekey","1"]])");

  // The caller hands back the hash it was shown, which is stored with the time. Later requests
  // compare it with the current hash: no record gives "never", an equal hash "same", a different
  // one "changed".
  const Json verified = request("safety-verify", {{"userId", "u-bob"}, {"keyHash", first["keyHash"]}});
  EXPECT_EQ(verified, (Json{{"verifiedAt", "2026-03-01T12:00:00.000Z"}}));
  EXPECT_EQ(*messages->pref(QStringLiteral("safety_verified_u-bob")),
            (Json{{"userId", "u-bob"}, {"keyHash", first["keyHash"]}, {"verifiedAt", "2026-03-01T12:00:00.000Z"}}));
  const Json same = request("safety-number", {{"userId", "u-bob"}});
  EXPECT_EQ(same["status"], "same");
  EXPECT_EQ(same["verifiedAt"], "2026-03-01T12:00:00.000Z");

  // Bob's phone was replaced since he was verified.
  SimDevice newBobPhone(30);
  service().seed({{"deviceBundles", {{"u-me", Json::array({myPhone.bundle("phone")})},
                                     {"u-bob", Json::array({newBobPhone.bundle("phone")})}}}});
  const Json changed = request("safety-number", {{"userId", "u-bob"}});
  EXPECT_EQ(changed["status"], "changed");
  // The old verification is kept when the key changes, so the reader can still be told when the
  // earlier key was verified.
  EXPECT_EQ(changed["verifiedAt"], "2026-03-01T12:00:00.000Z");
  EXPECT_NE(changed["keyHash"], first["keyHash"]);
  EXPECT_NE(changed["digits"], first["digits"]);
  // The read shows the new key's number but keeps the stored key: taking in a key change is the
  // session layer's, through its checks.
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-bob")), bobKey);

  // Asked for the own user id, with the service offering another phone key: the pinned key of
  // the own phone stays.
  SimDevice strangerPhone(31);
  service().seed({{"deviceBundles", {{"u-me", Json::array({strangerPhone.bundle("phone")})}}}});
  request("safety-number", {{"userId", "u-me"}});
  EXPECT_EQ(store->peerIdentity(QStringLiteral("u-me")), myKey);
}

TEST_F(EngineTest, SettingsSendDeviceSyncNoticesToTheOwnPhone) {
  adopt();
  connectRelay();
  put("dm:u-bob", item("b1", "u-bob", "u-me", at(5)));
  // The next six requests each cause one notice. Their order matters: "chat-read" has to come
  // before "chat-delete", because its upTo is taken from b1, which the deletion removes.
  request("chat-mute", {{"otherUserId", "u-bob"}, {"until", "2026-04-01T00:00:00.000Z"}});
  request("chat-read", {{"otherUserId", "u-bob"}});
  request("set-read-receipts", {{"enabled", false}});
  request("chat-delete", {{"otherUserId", "u-bob"}});
  request("safety-verify", {{"userId", "u-bob"}, {"keyHash", "ab"}});
  request("group-mute", {{"groupId", "g1"}, {"until", "x"}});
  // The notices are sent after the replies, so the test waits for all six. The exact size also
  // keeps the loop below within the expected list.
  ASSERT_TRUE(waitUntil([&] { return sent.size() == 6; }));

  const std::vector<Json> expected = {
      {{"kind", "chat-prefs"}, {"data", {{"unread", Json::array()}, {"muted", {{"u-bob", "2026-04-01T00:00:00.000Z"}}}}}},
      {{"kind", "read"}, {"data", {{"otherUserId", "u-bob"}, {"upTo", at(5)}}}},
      {{"kind", "read-receipts"}, {"data", {{"enabled", false}}}},
      {{"kind", "chat-deleted"}, {"data", {{"otherUserId", "u-bob"}, {"at", "2026-03-01T12:00:00.000Z"}}}},
      {{"kind", "safety-verified"},
       {"data", {{"userId", "u-bob"}, {"keyHash", "ab"}, {"verifiedAt", "2026-03-01T12:00:00.000Z"}}}},
      {{"kind", "group-mutes"}, {"data", {{"muted", {{"g1", "x"}}}}}},
  };
  for (size_t i = 0; i < sent.size(); ++i) {
    const Json& p = sent[i].payload;
    EXPECT_EQ(sent[i].event, QStringLiteral("message:send"));
    // Only these four keys, in this order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"recipientId", "content", "clientTempId", "mediaType"}));
    EXPECT_EQ(p["recipientId"], "u-me");
    EXPECT_EQ(p["mediaType"], "SYNC");
    // The id is built from the test clock, which stands still here, so the six notices carry the
    // same one.
    EXPECT_EQ(p["clientTempId"], "sync-" + std::to_string(now.microsSinceEpoch()));
    // The content is encrypted for the phone's session, so the simulated phone has to decrypt it
    // before the inner message can be compared.
    const Json plain = Json::parse(myPhone.receive(QString::fromStdString(p["content"].get<std::string>())));
    EXPECT_EQ(plain.dump(), (Json{{"zq_sync", 1}, {"kind", expected[i]["kind"]}, {"data", expected[i]["data"]}}).dump());
  }
}

TEST_F(EngineTest, DeviceSyncWithoutARelayNeverFailsTheRequest) {
  adopt();
  // The session with the phone exists but no relay is connected, so the notice cannot be sent; the
  // mute itself must still succeed.
  EXPECT_EQ(request("chat-mute", {{"otherUserId", "u-bob"}, {"until", "x"}}), Json::object());
  // A refused notice is logged and the request is long done.
  connectRelay();
  acks.push_back({{"error", "Rate limited"}});
  // A remembered device list, put in by hand as a tell-tale: the refused send clears the
  // remembered lists, so the wait below knows when the refusal has been dealt with.
  engine->deviceIds[QStringLiteral("u-bob")] = {now, {QStringLiteral("phone")}};
  EXPECT_EQ(request("chat-mute", {{"otherUserId", "u-bob"}}), Json::object());
  ASSERT_TRUE(waitUntil([&] { return engine->deviceIds.empty(); }));
  // One message in total: the notice from the time without a relay was not kept and sent later,
  // and the refused one has not been repeated.
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace bw::test
