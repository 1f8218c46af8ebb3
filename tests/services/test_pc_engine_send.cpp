// Sending: each copy decrypted by a simulated device of the recipient or of the user, the copy
// order, the relay payloads, the lasting id from the phone's acknowledgement, refusals, the group
// fan-out and the controls about stored messages.

#include <QFile>
#include <qcoro/qcorosignal.h>

#include "app/services/core/app_log.h"
#include "app/utils/paths.h"
#include "app/utils/serial_queue.h"
#include "tests/services/pc_engine_fixture.h"

namespace bw::test {
namespace {

// Each test names a request, and the engine answers it by relaying encrypted copies that land in
// `sent` in the order they went out. Refusals and acknowledgements are queued in `acks` beforehand
// and used up one per copy, so the queue has to follow the sending order; once it is empty, a copy
// is acknowledged with the id srv-1. The device named in a payload then decrypts its content,
// which lets the tests compare real plaintexts. The control tests run on the same setup, with
// stored messages added for the requests to act on.
const std::string kNow = "2026-03-01T12:00:00.000Z";

Json member(const std::string& id) {
  return {{"user", {{"id", id}, {"isDeleted", false}}}, {"role", "MEMBER"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
}

// Gives the names in the order they were written, since this Json keeps insertion order. Comparing
// them checks the order of the payload fields as well as their presence.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Adds simulated devices, seeding helpers and readers for `sent` to the engine fixture. SetUp
// leaves an adopted engine with a connected relay, so a test can send at once.
class EngineSendTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    adopt();
    seedDevices();
    connectRelay();
    devices = {{"u-me/phone", &myPhone},      {"u-bob/phone", &bobPhone}, {"u-bob/laptop", &bobLaptop},
               {"u-bob/tablet", &bobTablet},  {"u-ann/phone", &annPhone},
               {"u-cy/phone", &cyPhone},      {"u-cy/tablet", &cyTablet},
               {"u-ann/laptop", &annLaptop}};
  }

  // Bob has a phone and two devices signed by it; Ann only a phone.
  void seedDevices(Json bob = nullptr, Json extra = Json::object()) {
    // Null stands for the usual three devices. A test that passes its own array replaces Bob's
    // whole list.
    if (bob.is_null()) {
      // The second argument is the phone that signs the device. A bundle made without it is
      // unsigned, which is how a later test gets a tablet that cannot be sent to.
      bob = Json::array({bobPhone.bundle("phone"), bobLaptop.bundle("laptop", &bobPhone),
                         bobTablet.bundle("tablet", &bobPhone)});
    }
    service().seed({{"deviceBundles",
                     {{"u-me", Json::array({myPhone.bundle("phone")})}, {"u-bob", bob},
                      {"u-ann", Json::array({annPhone.bundle("phone")})}}}});
    if (!extra.empty()) {
      // Starts from what was just seeded, so users named in `extra` are added or replaced while
      // the others keep their bundles in the map that is seeded again.
      Json all = service().world()["deviceBundles"];
      for (const auto& [user, bundles] : extra.items()) all[user] = bundles;
      service().seed({{"deviceBundles", all}});
    }
  }
  // The group is g1 on each call, so a second call changes who is in it, as the test with a lone
  // member does.
  void seedGroup(const std::vector<std::string>& memberIds) {
    Json members = Json::array();
    for (const auto& id : memberIds) members.push_back(member(id));
    service().seed({{"groups", {{"g1", {{"group", {{"id", "g1"}}}, {"members", members}, {"readUpTo", Json::object()}}}}}});
  }

  // A copy for a phone carries no recipientDeviceId, so a missing one reads as "phone":
  // {"recipientId": "u-bob"} gives u-bob/phone.
  static std::string deviceOf(const Json& payload) {
    return payload["recipientId"].get<std::string>() + "/" + payload.value("recipientDeviceId", std::string("phone"));
  }
  // The plaintext of a sent copy, read by the device it was for.
  std::string plaintextOf(const Sent& copy) {
    // `at` throws for a device not in the map, so a copy sent to an unexpected device fails the
    // test instead of being skipped.
    SimDevice* device = devices.at(deviceOf(copy.payload));
    return device->receive(QString::fromStdString(copy.payload["content"].get<std::string>()));
  }
  // Fits only copies whose plaintext is JSON, such as wrapped or sync copies; parsing bare message
  // text like "x" would throw.
  Json jsonOf(const Sent& copy) { return Json::parse(plaintextOf(copy)); }
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(deviceOf(s.payload));
    return out;
  }

  // Reads the file afresh on each call and gives an empty string while it cannot be opened, so a
  // poll can begin before the first line is written.
  static std::string logText() {
    QFile file(QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }
  // Polls, because a line may reach the file after the request has already been answered.
  bool logged(const std::string& line) {
    return waitUntil([&] { return logText().find(line) != std::string::npos; });
  }

  // Records the copy first, so a test can see that it went out, and then withholds the
  // acknowledgement. The event and payload are taken by value because the coroutine outlives the
  // call that started it; `release` is a plain pointer and has to stay alive until the coroutine
  // has resumed.
  QCoro::Task<Json> heldRelay(QString event, Json payload, bw::detail::SerialTurn* release) {
    sent.push_back({event, payload});
    // A turn that is already finished would not signal again, so waiting on it without this check
    // would hang.
    if (!release->isDone()) co_await qCoro(release, &bw::detail::SerialTurn::finished);
    co_return Json{{"message", {{"id", "held"}, {"createdAt", kNow}}}};
  }

  SimDevice annPhone{5};
  SimDevice cyPhone{6};
  SimDevice cyTablet{7};
  SimDevice annLaptop{8};
  // Keyed by the "user/device" text that deviceOf builds. The pointers refer to members of the
  // fixture and own nothing.
  std::map<std::string, SimDevice*> devices;
};

// Bob's phone has to come first: its acknowledgement brings the id srv-42, which the copies after
// it carry. The three copies that follow use the default acknowledgement, whose srv-1 must not
// show up anywhere.
TEST_F(EngineSendTest, DirectTextReachesEveryDeviceInOrderWithTheLastingId) {
  // The six fractional digits are deliberate: the time has to come through unchanged into the sync
  // copy and the stored message, not rounded to milliseconds.
  acks.push_back({{"message", {{"id", "srv-42"}, {"createdAt", "2026-03-01T11:59:59.123456Z"}, {"deliveredAt", "2026-03-01T12:00:01.000Z"}}}});
  const Json reply = request("send", {{"otherUserId", "u-bob"}, {"text", " hi ✓ "}, {"replyToId", "r-1"}, {"clientId", "pc-tmp-7"}});

  ASSERT_EQ(order(), (std::vector<std::string>{"u-bob/phone", "u-bob/laptop", "u-bob/tablet", "u-me/phone"}));
  for (const Sent& s : sent) {
    EXPECT_EQ(s.event, QStringLiteral("message:send"));
    EXPECT_EQ(s.payload["clientTempId"], "pc-tmp-7");
    EXPECT_EQ(s.payload["viewOnce"], false);
    EXPECT_EQ(s.payload["replyToId"], "r-1");
    EXPECT_FALSE(s.payload.contains("mediaType"));
  }
  // The phone's copy has no canonicalId, as the lasting id is not known until this copy is
  // acknowledged.
  EXPECT_EQ(keysOf(sent[0].payload), (std::vector<std::string>{"recipientId", "content", "clientTempId", "viewOnce", "replyToId"}));
  EXPECT_EQ(keysOf(sent[1].payload), (std::vector<std::string>{"recipientId", "content", "clientTempId", "viewOnce",
                                                               "replyToId", "recipientDeviceId", "canonicalId"}));
  EXPECT_EQ(sent[1].payload["canonicalId"], "srv-42");
  EXPECT_EQ(sent[2].payload["canonicalId"], "srv-42");
  EXPECT_EQ(sent[3].payload["recipientId"], "u-me");
  EXPECT_FALSE(sent[3].payload.contains("recipientDeviceId"));

  // Three forms of one text: bare for Bob's phone, wrapped with the lasting id for his other
  // devices, and a sync copy for the user's own phone that also names the chat partner and the
  // time. The spaces around the text survive in each.
  EXPECT_EQ(plaintextOf(sent[0]), " hi ✓ ");
  EXPECT_EQ(plaintextOf(sent[1]), R"({"zq_dev":1,"id":"srv-42","body":" hi ✓ "})");
  EXPECT_EQ(plaintextOf(sent[2]), R"({"zq_dev":1,"id":"srv-42","body":" hi ✓ "})");
  EXPECT_EQ(plaintextOf(sent[3]),
            R"({"zq_sync":1,"to":"u-bob","id":"srv-42","at":"2026-03-01T11:59:59.123456Z","body":" hi ✓ "})");

  const Json expected = {{"id", "srv-42"},         {"senderId", "u-me"},    {"recipientId", "u-bob"},
                         {"createdAt", "2026-03-01T11:59:59.123456Z"},   {"viewOnce", false},
                         {"viewed", false},        {"deleted", false},      {"deletedByAdmin", false},
                         {"failed", false},        {"deliveredAt", "2026-03-01T12:00:01.000Z"},
                         {"replyToId", "r-1"},     {"pinned", false},       {"text", " hi ✓ "}};
  // Comparing dumps makes the field order count too, for the stored message and for the reply.
  EXPECT_EQ(messages->byId(QStringLiteral("srv-42"))->dump(), expected.dump());
  EXPECT_EQ(reply.dump(), Json({{"item", expected}}).dump());
  EXPECT_EQ(*messages->chatOf(QStringLiteral("srv-42")), QStringLiteral("dm:u-bob"));
  // The caller gets the new message in the reply, so no push announces it as well.
  EXPECT_TRUE(pushes.empty());
}

// The lasting id comes from the phone's acknowledgement alone. Here the laptop's copy is
// acknowledged too, yet its srv-1 is ignored and the message stays under the local id.
TEST_F(EngineSendTest, WithoutAPhoneInTheListTheMessageKeepsItsTemporaryId) {
  seedDevices(Json::array({bobPhone.bundle("phone"), bobLaptop.bundle("laptop", &bobPhone)}));
  // The phone still has a bundle on the service; it is the list of device ids that leaves it out,
  // and that list decides who gets a copy.
  service().script(QStringLiteral("GET /keys/device-ids/u-bob"), Json::array({{{"json", {{"devices", {"laptop"}}}}}}));
  const Json item = request("send", {{"otherUserId", "u-bob"}, {"text", "x"}})["item"];
  // No clientId was given, so the id is made from the clock: noon on 2026-03-01 gives
  // pc-1772366400000000.
  const std::string tempId = "pc-" + std::to_string(now.microsSinceEpoch());
  EXPECT_EQ(item["id"], tempId);
  EXPECT_EQ(item["createdAt"], kNow);
  EXPECT_FALSE(item.contains("deliveredAt"));
  ASSERT_EQ(order(), (std::vector<std::string>{"u-bob/laptop", "u-me/phone"}));
  EXPECT_FALSE(sent[0].payload.contains("canonicalId"));
  EXPECT_EQ(jsonOf(sent[0]), (Json{{"zq_dev", 1}, {"id", tempId}, {"body", "x"}}));
  EXPECT_EQ(jsonOf(sent[1])["id"], tempId);
}

// The phone's copy decides the fate of the send. Once it is refused, the laptop, the tablet and
// the user's own phone get nothing, and no message is stored.
TEST_F(EngineSendTest, APhoneRefusalFailsTheSendAndNothingElseGoes) {
  acks.push_back({{"error", "You are blocked"}});
  EXPECT_EQ(failure("send", {{"otherUserId", "u-bob"}, {"text", "x"}}), "You are blocked");
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(messages->messages(QStringLiteral("dm:u-bob")).empty());

  // A failed phone copy (here: the relay gone) fails it the same way.
  engine->send = nullptr;
  // Forgets the requests recorded so far, so the check below sees just those of the next send.
  service().requests(true);
  EXPECT_EQ(failure("send", {{"otherUserId", "u-ann"}, {"text", "x"}}), "Not connected");
  EXPECT_TRUE(requestsTo("GET", "/keys/devices/u-ann").empty());  // nothing was encrypted
  EXPECT_TRUE(messages->messages(QStringLiteral("dm:u-ann")).empty());
}

// The acknowledgements go to Bob's phone and then his laptop, so the laptop is the one refused.
// The tablet and the own phone are still served, which makes four copies.
TEST_F(EngineSendTest, ARefusedBestEffortCopyOnlyLogsAndDropsTheDeviceLists) {
  acks.push_back({{"message", {{"id", "m1"}, {"createdAt", kNow}}}});
  acks.push_back({{"error", "Unknown device"}});
  EXPECT_EQ(request("send", {{"otherUserId", "u-bob"}, {"text", "x"}})["item"]["id"], "m1");
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_TRUE(logged("[engine] u-bob/laptop refused: Unknown device"));
  // A refusal may mean that the list of devices is out of date. With the cache emptied, the next
  // send has to fetch it again, which the single request counted below confirms.
  EXPECT_TRUE(engine->deviceIds.empty());
  service().requests(true);
  request("send", {{"otherUserId", "u-bob"}, {"text", "y"}});
  EXPECT_EQ(requestsTo("GET", "/keys/device-ids/u-bob").size(), 1u);
  // A copy that cannot even be encrypted (a device its phone never signed) is logged as failed.
  seedDevices(nullptr, {{"u-cy", Json::array({cyPhone.bundle("phone"), cyTablet.bundle("tablet")})}});
  sent.clear();
  // The tablet's copy fails before it reaches the relay, so it is missing from `sent`, while the
  // phone's copy still makes the send succeed.
  EXPECT_EQ(request("send", {{"otherUserId", "u-cy"}, {"text", "secret words 123"}})["item"]["id"], "srv-1");
  EXPECT_TRUE(logged("[engine] u-cy/tablet failed: UntrustedDeviceException: u-cy/tablet not signed by their phone"));
  EXPECT_EQ(order(), (std::vector<std::string>{"u-cy/phone", "u-me/phone"}));
  // Failures are logged by device and reason; the message text must not get into the log.
  EXPECT_EQ(logText().find("secret words"), std::string::npos);
}

TEST_F(EngineSendTest, DeviceListsAreCachedForFiveMinutesAndStaleOnesServeWhenTheFetchFails) {
  const std::string path = "/keys/device-ids/u-ann";
  service().requests(true);
  request("send", {{"otherUserId", "u-ann"}, {"text", "1"}});
  request("send", {{"otherUserId", "u-ann"}, {"text", "2"}});
  EXPECT_EQ(requestsTo("GET", path).size(), 1u);
  // 299 seconds after the fetch the list is still fresh.
  now = now.addMicros(299'000'000);
  request("send", {{"otherUserId", "u-ann"}, {"text", "3"}});
  EXPECT_EQ(requestsTo("GET", path).size(), 1u);
  // This makes exactly 300 seconds, and the list already counts as expired: the limit itself is
  // outside the cached time.
  now = now.addMicros(1'000'000);
  request("send", {{"otherUserId", "u-ann"}, {"text", "4"}});
  EXPECT_EQ(requestsTo("GET", path).size(), 2u);

  // Ann adds a device, but the fetch fails: the stale list is used.
  now = now.addMicros(400'000'000);
  service().scriptOne(QString::fromStdString("GET " + path), {{"status", 500}, {"json", {{"error", "x"}}}});
  sent.clear();
  request("send", {{"otherUserId", "u-ann"}, {"text", "5"}});
  EXPECT_EQ(order(), (std::vector<std::string>{"u-ann/phone", "u-me/phone"}));
  // The third request shows that a fetch was tried and failed, so the send did fall back on the
  // old list and did not take it for a fresh one.
  EXPECT_EQ(requestsTo("GET", path).size(), 3u);

  // Without any list only the phone is tried.
  service().scriptOne(QStringLiteral("GET /keys/device-ids/u-bob"), {{"status", 500}, {"json", {{"error", "x"}}}});
  // Bob's list has not been fetched in this test, so there is no older one to fall back on.
  sent.clear();
  request("send", {{"otherUserId", "u-bob"}, {"text", "6"}});
  EXPECT_EQ(order(), (std::vector<std::string>{"u-bob/phone", "u-me/phone"}));
}

TEST_F(EngineSendTest, OutgoingChecksAndContentForms) {
  // Rows that expect a failure stop after `failure`; the fields left out stay empty and are not
  // looked at.
  struct Case {
    const char* label;
    Json body;
    std::string failure;       // empty: sent
    std::string bare;          // the phone's plaintext
    Json mediaType, viewOnce;  // of the payload (null: absent)
  };
  // The media rows show how the description is rebuilt: a duration of 1500.7 becomes 1500, the "x"
  // in the waveform is dropped and its numbers become decimals, absent fields are written as null,
  // the unknown `extra` disappears, and albumId appears only where it was given. Blank text is
  // refused, yet a sticker of one space is sent. View once holds for text and the image but is
  // turned off for the sticker and the voice message.
  const std::vector<Case> cases = {
      {"blank text", {{"text", "   \n"}}, "empty"},
      {"missing text", Json::object(), "empty"},
      {"text view once", {{"text", "t"}, {"viewOnce", true}}, "", "t", nullptr, true},
      {"sticker of one space", {{"kind", "sticker"}, {"sticker", " "}, {"viewOnce", true}}, "", " ", "STICKER", false},
      {"empty sticker", {{"kind", "sticker"}}, "empty"},
      {"unknown kind", {{"kind", "gif"}, {"text", "t"}}, "bad kind"},
      {"kind not text", {{"kind", 3}, {"text", "t"}}, "bad kind"},
      {"bad media type", {{"kind", "media"}, {"mediaType", "GIF"}, {"media", Json::object()}}, "bad mediaType"},
      {"media not a map", {{"kind", "media"}, {"mediaType", "IMAGE"}, {"media", "x"}}, "media must be a map"},
      {"voice is never view once",
       {{"kind", "media"}, {"mediaType", "VOICE"}, {"viewOnce", true},
        {"media", {{"durationMs", 1500.7}, {"waveform", {0, 0.5, "x", 1}}, {"key", "k"}, {"mediaUrl", "/m/v"}}}},
       "",
       R"({"mediaUrl":"/m/v","key":"k","mimeType":"application/octet-stream","sizeBytes":null,"durationMs":1500,"fileName":null,"waveform":[0.0,0.5,1.0],"thumbnail":null,"segmented":false})",
       "VOICE", false},
      {"image view once with album",
       {{"kind", "media"}, {"mediaType", "IMAGE"}, {"viewOnce", true},
        {"media", {{"mediaUrl", "/m/i"}, {"key", "k"}, {"mimeType", "image/jpeg"}, {"sizeBytes", 10}, {"fileName", "a.jpg"},
                   {"thumbnail", "data"}, {"segmented", true}, {"albumId", "al"}, {"extra", 1}}}},
       "",
       R"({"mediaUrl":"/m/i","key":"k","mimeType":"image/jpeg","sizeBytes":10,"durationMs":null,"fileName":"a.jpg","waveform":null,"thumbnail":"data","segmented":true,"albumId":"al"})",
       "IMAGE", true},
  };
  for (const Case& c : cases) {
    Json body = c.body;
    // Ann has just a phone, so a successful send makes exactly two copies: hers and the sync copy.
    body["otherUserId"] = "u-ann";
    sent.clear();
    const std::string failed = failure("send", body);
    if (!c.failure.empty()) {
      EXPECT_EQ(failed, c.failure) << c.label;
      EXPECT_TRUE(sent.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(failed, "<none>") << c.label;
    ASSERT_EQ(sent.size(), 2u) << c.label;
    EXPECT_EQ(plaintextOf(sent[0]), c.bare) << c.label;
    // An absent mediaType is read as null, so that plain text can be compared with the null in its
    // row.
    EXPECT_EQ(sent[0].payload.value("mediaType", Json(nullptr)), c.mediaType) << c.label;
    EXPECT_EQ(sent[0].payload["viewOnce"], c.viewOnce) << c.label;
    EXPECT_EQ(jsonOf(sent[1])["body"], c.bare) << c.label;
  }
  // Client temporary ids.
  const std::string own = "pc-" + std::to_string(now.microsSinceEpoch());
  // A client id is kept if it is text, starts with pc-tmp- and has at most 100 characters: 7 + 93
  // = 100 passes, 7 + 94 = 101 does not. Otherwise the engine silently uses its own clock id and
  // the send still goes through.
  const std::vector<std::pair<Json, std::string>> ids = {
      {"pc-tmp-" + std::string(93, 'a'), "pc-tmp-" + std::string(93, 'a')},  // 100 characters
      {"pc-tmp-" + std::string(94, 'a'), own},
      {"tmp-1", own},
      {42, own},
  };
  for (const auto& [clientId, expected] : ids) {
    sent.clear();
    request("send", {{"otherUserId", "u-ann"}, {"text", "t"}, {"clientId", clientId}});
    EXPECT_EQ(sent[0].payload["clientTempId"], expected) << clientId.dump();
  }
}

TEST_F(EngineSendTest, GroupFanOutToEveryOtherMembersDevices) {
  // The user stands in the middle of the member list on purpose: the own phone must still come
  // last, with a sync copy instead of a member's copy.
  seedGroup({"u-bob", "u-me", "u-ann"});
  acks.push_back({{"error", "slow down"}});
  acks.push_back({{"message", {{"id", "x"}, {"createdAt", "2026-03-01T11:00:00.000Z"}}}});
  const Json item = request("group-send", {{"groupId", "g1"}, {"text", "all"}, {"clientId", "pc-tmp-g"}})["item"];

  ASSERT_EQ(order(), (std::vector<std::string>{"u-bob/phone", "u-bob/laptop", "u-bob/tablet", "u-ann/phone", "u-me/phone"}));
  const std::string groupMessageId = item["id"];
  // The group message id is made locally, in the length of a UUID, and not taken from an
  // acknowledgement: the "x" acknowledged above is ignored. It is known before the first copy, so
  // the copies share it and need no canonicalId.
  EXPECT_EQ(groupMessageId.size(), 36u);
  for (const Sent& s : sent) {
    EXPECT_EQ(s.payload["groupId"], "g1");
    EXPECT_EQ(s.payload["groupMessageId"], groupMessageId);
    EXPECT_EQ(s.payload["clientTempId"], "pc-tmp-g");
    EXPECT_FALSE(s.payload.contains("canonicalId"));
  }
  EXPECT_EQ(keysOf(sent[1].payload), (std::vector<std::string>{"recipientId", "content", "clientTempId", "groupId",
                                                               "groupMessageId", "viewOnce", "recipientDeviceId"}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(plaintextOf(sent[i]), "all");  // never wrapped
  // The first acknowledged copy gives the time; the refused one does not count.
  EXPECT_EQ(plaintextOf(sent[4]), R"({"zq_sync":1,"at":"2026-03-01T11:00:00.000Z","body":"all"})");
  EXPECT_EQ(item["createdAt"], "2026-03-01T11:00:00.000Z");
  // In a group the stored message names the user as its own recipient; groupId is what ties it to
  // the chat.
  EXPECT_EQ(item["recipientId"], "u-me");
  EXPECT_EQ(item["groupId"], "g1");
  EXPECT_EQ(*messages->chatOf(QString::fromStdString(groupMessageId)), QStringLiteral("group:g1"));
}

TEST_F(EngineSendTest, GroupSendFailsOnlyWhenNoCopyWentThrough) {
  seedGroup({"u-me", "u-ann"});
  // Ann gets a second device so that there are two refusals, and the test can tell which one is
  // reported.
  seedDevices(nullptr, {{"u-ann", Json::array({annPhone.bundle("phone"), annLaptop.bundle("laptop", &annPhone)})}});
  acks.push_back({{"error", "first"}});
  acks.push_back({{"error", "Not a member"}});
  // Every copy refused: the last refusal fails the send, and the own phone hears nothing of it.
  EXPECT_EQ(failure("group-send", {{"groupId", "g1"}, {"text", "x"}}), "Not a member");
  EXPECT_EQ(order(), (std::vector<std::string>{"u-ann/phone", "u-ann/laptop"}));
  EXPECT_TRUE(messages->messages(QStringLiteral("group:g1")).empty());

  // Alone in the group: no copies, no failure, the local time, and still the sync copy.
  seedGroup({"u-me"});
  sent.clear();
  const Json item = request("group-send", {{"groupId", "g1"}, {"text", "x"}})["item"];
  EXPECT_EQ(item["createdAt"], kNow);
  EXPECT_EQ(order(), (std::vector<std::string>{"u-me/phone"}));
  // No copy was acknowledged, so the sync copy leaves out "at", although the stored message does
  // get the local time.
  EXPECT_EQ(jsonOf(sent[0]), (Json{{"zq_sync", 1}, {"body", "x"}}));

  // A failed member fetch fails the send.
  service().scriptOne(QStringLiteral("GET /groups/g1/members"), {{"status", 404}, {"json", {{"error", "Group not found"}}}});
  EXPECT_EQ(failure("group-send", {{"groupId", "g1"}, {"text", "x"}}), "Group not found");
}

// Stores one message for each rule the controls have to keep: own and foreign, media, view once,
// deleted, and two in a group. A plain stored message has the text "t-" plus its id, for example
// "t-mine".
class EngineControlTest : public EngineSendTest {
 protected:
  void SetUp() override {
    EngineSendTest::SetUp();
    put("dm:u-bob", item("mine", "u-me", "u-bob", "2026-03-01T09:00:00.000Z"));
    put("dm:u-bob", item("theirs", "u-bob", "u-me", "2026-03-01T09:01:00.000Z"));
    put("dm:u-bob", item("photo", "u-me", "u-bob", "2026-03-01T09:02:00.000Z", {{"mediaType", "IMAGE"}}));
    put("dm:u-bob", item("secret", "u-me", "u-bob", "2026-03-01T09:03:00.000Z", {{"viewOnce", true}}));
    put("dm:u-bob", item("gone", "u-bob", "u-me", "2026-03-01T09:04:00.000Z", {{"deleted", true}}));
    // The extra `_secret` field is there to show that deleting the message removes it along with
    // the text.
    put("group:g1", item("g-theirs", "u-ann", "u-me", "2026-03-01T09:05:00.000Z", {{"groupId", "g1"}, {"_secret", {{"text", "s"}}}}));
    // Ann's vote is stored from the start, so the poll test can show that the user's own votes
    // leave it alone.
    put("group:g1", item("poll", "u-ann", "u-me", "2026-03-01T09:06:00.000Z",
                         {{"groupId", "g1"}, {"mediaType", "POLL"}, {"pollVotes", {{"u-ann", {"o2"}}}}}));
    seedGroup({"u-me", "u-ann"});
  }
  // The control a direct copy carried, as the other party's phone reads it, with its payload.
  Json controlTo(size_t index) { return Json::parse(plaintextOf(sent.at(index))); }
};

TEST_F(EngineControlTest, TargetsMustExistAndNotBeDeleted) {
  // One body serves each kind because it carries both an emoji and a text, so the target is the
  // only thing that can be refused.
  for (const char* kind : {"react", "group-react", "edit", "delete", "pin", "group-pin"}) {
    EXPECT_EQ(failure(kind, {{"id", "nope"}, {"emoji", "x"}, {"text", "x"}}), "Message not found") << kind;
    EXPECT_EQ(failure(kind, {{"id", "gone"}, {"emoji", "x"}, {"text", "x"}}), "Message was deleted") << kind;
  }
  // Removing a message only here is refused too once it has been deleted.
  EXPECT_EQ(failure("delete", {{"id", "gone"}, {"everyone", false}}), "Message was deleted");
  EXPECT_TRUE(sent.empty());
}

TEST_F(EngineControlTest, ReactionsChangeLocallyFirst) {
  request("react", {{"id", "theirs"}, {"emoji", "👍"}});
  ASSERT_EQ(order(), (std::vector<std::string>{"u-bob/phone", "u-bob/laptop", "u-bob/tablet", "u-me/phone"}));
  const std::string tempId = "reaction-" + std::to_string(now.microsSinceEpoch());
  // The encrypted content cannot be predicted, so it is copied from the payload itself; the dump
  // then pins the remaining fields and their order. Unlike a message, a reaction carries no
  // viewOnce.
  EXPECT_EQ(sent[0].payload.dump(),
            Json({{"recipientId", "u-bob"}, {"content", sent[0].payload["content"]}, {"clientTempId", tempId}, {"mediaType", "REACTION"}}).dump());
  EXPECT_EQ(plaintextOf(sent[0]), R"({"targetMessageId":"theirs","emoji":"👍","action":"add"})");
  // Linked devices get the control as a string inside the same wrapper as a text, under the id
  // that the phone's acknowledgement gave, here the default srv-1.
  EXPECT_EQ(jsonOf(sent[1]), (Json{{"zq_dev", 1}, {"id", "srv-1"}, {"body", R"({"targetMessageId":"theirs","emoji":"👍","action":"add"})"}}));
  EXPECT_EQ((*messages->byId(QStringLiteral("theirs")))["reactions"], (Json{{"u-me", "👍"}}));
  ASSERT_EQ(pushed("msg").size(), 1u);
  EXPECT_EQ(pushed("msg")[0]["reactions"], (Json{{"u-me", "👍"}}));

  // Removing, with the relay refusing: the local change stays and the request fails.
  sent.clear();
  acks.push_back({{"error", "nope"}});
  // Leaving out the emoji means removal.
  EXPECT_EQ(failure("react", {{"id", "theirs"}}), "nope");
  // The last reaction leaves an empty object behind, not a missing field.
  EXPECT_EQ((*messages->byId(QStringLiteral("theirs")))["reactions"], Json::object());
  EXPECT_EQ(plaintextOf(sent[0]), R"({"targetMessageId":"theirs","emoji":null,"action":"remove"})");

  // In a group the control goes by the group fan-out.
  sent.clear();
  request("group-react", {{"id", "g-theirs"}, {"emoji", "x"}});
  ASSERT_EQ(order(), (std::vector<std::string>{"u-ann/phone", "u-me/phone"}));
  EXPECT_EQ(sent[0].payload["groupId"], "g1");
  EXPECT_EQ(sent[0].payload["mediaType"], "REACTION");
  EXPECT_EQ(plaintextOf(sent[0]), R"({"targetMessageId":"g-theirs","emoji":"x","action":"add"})");
}

TEST_F(EngineControlTest, EditRulesAndTheChangeAfterTheSend) {
  // Refused in turn: someone else's message, a media message, a view once message, a blank text
  // and a missing text. None of them reaches the relay.
  for (const Json& body : {Json{{"id", "theirs"}, {"text", "x"}}, Json{{"id", "photo"}, {"text", "x"}},
                           Json{{"id", "secret"}, {"text", "x"}}, Json{{"id", "mine"}, {"text", "  "}},
                           Json{{"id", "mine"}}}) {
    EXPECT_EQ(failure("edit", body), "Editing not allowed") << body.dump();
  }
  EXPECT_TRUE(sent.empty());

  acks.push_back({{"error", "later"}});
  EXPECT_EQ(failure("edit", {{"id", "mine"}, {"text", "new"}}), "later");
  EXPECT_EQ((*messages->byId(QStringLiteral("mine")))["text"], "t-mine");  // unchanged after a failed send

  sent.clear();
  // Moving the clock by five seconds makes the edit time, 12:00:05, differ from the time of the
  // failed attempt.
  now = now.addMicros(5'000'000);
  // The message is in a direct chat though the request is the group form; the edit goes through
  // all the same. The spaces around the text are kept.
  request("group-edit", {{"id", "mine"}, {"text", " new "}});
  EXPECT_EQ(plaintextOf(sent[0]), R"({"target":"mine","text":" new "})");
  EXPECT_EQ(sent[0].payload["clientTempId"], "edit-" + std::to_string(now.microsSinceEpoch()));
  const Json* edited = messages->byId(QStringLiteral("mine"));
  EXPECT_EQ((*edited)["text"], " new ");
  EXPECT_EQ((*edited)["editedAt"], "2026-03-01T12:00:05.000Z");
  EXPECT_EQ(pushed("msg").back()["text"], " new ");
}

TEST_F(EngineControlTest, DeleteForEveryoneAndHere) {
  // In a direct chat only the sender may delete a message for everyone, and the check comes before
  // anything is sent.
  EXPECT_EQ(failure("delete", {{"id", "theirs"}, {"everyone", true}}), "Not your message");
  EXPECT_TRUE(sent.empty());

  request("delete", {{"id", "mine"}, {"everyone", true}});
  EXPECT_EQ(plaintextOf(sent[0]), R"({"target":"mine"})");
  EXPECT_EQ(sent[0].payload["mediaType"], "DELETE");
  // The entry stays in the store as a deleted marker without its text; only a deletion on this
  // device removes it altogether.
  const Json* deleted = messages->byId(QStringLiteral("mine"));
  EXPECT_EQ((*deleted)["deleted"], true);
  EXPECT_EQ((*deleted)["deletedByAdmin"], false);
  EXPECT_FALSE(deleted->contains("text"));

  // Another member's group message: sent as an admin deletion.
  sent.clear();
  request("group-delete", {{"id", "g-theirs"}, {"everyone", true}});
  EXPECT_EQ(plaintextOf(sent[0]), R"({"target":"g-theirs","byAdmin":true})");
  const Json* byAdmin = messages->byId(QStringLiteral("g-theirs"));
  EXPECT_EQ((*byAdmin)["deletedByAdmin"], true);
  EXPECT_FALSE(byAdmin->contains("_secret"));
  EXPECT_EQ(pushed("msg").back()["deleted"], true);

  // Only here: removed, pushed as removed, nothing sent ("everyone" must be a real true).
  sent.clear();
  request("delete", {{"id", "theirs"}, {"everyone", "yes"}});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(messages->byId(QStringLiteral("theirs")), nullptr);
  EXPECT_EQ(pushed("msg-removed"), (std::vector<Json>{{{"id", "theirs"}}}));
}

TEST_F(EngineControlTest, PinTogglesAndKeepsOnePinnedMessagePerChat) {
  // Set straight in the store, so nothing is sent or pushed for it and the counts below belong to
  // the pin request alone.
  messages->update(QStringLiteral("theirs"), [](Json& m) { m["pinned"] = true; });
  request("pin", {{"id", "mine"}});
  EXPECT_EQ(plaintextOf(sent[0]), R"({"target":"mine","pinned":true})");
  EXPECT_EQ(sent[0].payload["clientTempId"], "pin-" + std::to_string(now.microsSinceEpoch()));
  EXPECT_EQ((*messages->byId(QStringLiteral("theirs")))["pinned"], false);
  EXPECT_EQ((*messages->byId(QStringLiteral("mine")))["pinned"], true);
  // Two pushes for one request: first the message that lost its pin, then the one that gained it.
  const auto msgs = pushed("msg");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["id"], "theirs");
  EXPECT_EQ(msgs[1]["id"], "mine");

  sent.clear();
  pushes.clear();
  // The same request again unpins, since the new state is the opposite of the stored one. No other
  // message changes this time, hence the single push.
  request("pin", {{"id", "mine"}});
  EXPECT_EQ(plaintextOf(sent[0]), R"({"target":"mine","pinned":false})");
  EXPECT_EQ((*messages->byId(QStringLiteral("mine")))["pinned"], false);
  EXPECT_EQ(pushed("msg").size(), 1u);
}

TEST_F(EngineControlTest, PollVotes) {
  // Three ways to miss a poll: no such message, a poll that belongs to another group, and a
  // message that is not a poll. They share one answer.
  for (const Json& body : {Json{{"groupId", "g1"}, {"pollId", "nope"}}, Json{{"groupId", "g2"}, {"pollId", "poll"}},
                           Json{{"groupId", "g1"}, {"pollId", "g-theirs"}}}) {
    EXPECT_EQ(failure("group-poll-vote", body), "not_found") << body.dump();
  }
  EXPECT_EQ(failure("group-poll-vote", {{"groupId", "g1"}}), "pollId must be text");

  // Options that are not text are dropped without failing the vote: o1, 3, o3 is sent and stored
  // as o1, o3.
  request("group-poll-vote", {{"groupId", "g1"}, {"pollId", "poll"}, {"options", {"o1", 3, "o3"}}});
  ASSERT_EQ(order(), (std::vector<std::string>{"u-ann/phone", "u-me/phone"}));
  EXPECT_EQ(plaintextOf(sent[0]), R"({"pollId":"poll","options":["o1","o3"]})");
  EXPECT_EQ(sent[0].payload["mediaType"], "POLL_VOTE");
  EXPECT_EQ(sent[0].payload["clientTempId"], "vote-" + std::to_string(now.microsSinceEpoch()));
  EXPECT_EQ((*messages->byId(QStringLiteral("poll")))["pollVotes"], (Json{{"u-ann", {"o2"}}, {"u-me", {"o1", "o3"}}}));
  // A vote without options withdraws the earlier one: the user's entry is removed, not left as an
  // empty list.
  request("group-poll-vote", {{"groupId", "g1"}, {"pollId", "poll"}});
  EXPECT_EQ((*messages->byId(QStringLiteral("poll")))["pollVotes"], (Json{{"u-ann", {"o2"}}}));
  EXPECT_EQ(pushed("msg").size(), 2u);
}

TEST_F(EngineSendTest, AnOwnMessageSentAfterTheRecipientReadUpToItIsMarkedRead) {
  // This mark was stored before the send. A message acknowledged as created at 11:59:00 lies
  // before it, so it counts as read, and therefore as delivered, from the start.
  messages->setPref(QStringLiteral("readupto:u-ann"), "2026-03-01T12:00:00.000Z");
  acks.push_back({{"message", {{"id", "early"}, {"createdAt", "2026-03-01T11:59:00.000Z"}}}});
  const Json item = request("send", {{"otherUserId", "u-ann"}, {"text", "x"}})["item"];
  EXPECT_EQ(item["readAt"], "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(item["deliveredAt"], "2026-03-01T12:00:00.000Z");
  // An ordinary send pushes nothing, but marking the message as read changes it after it was
  // stored, and that is pushed once.
  EXPECT_EQ(pushed("msg").size(), 1u);
  // A later message is not.
  acks.push_back({{"message", {{"id", "late"}, {"createdAt", "2026-03-01T12:00:01.000Z"}}}});
  EXPECT_FALSE(request("send", {{"otherUserId", "u-ann"}, {"text", "y"}})["item"].contains("readAt"));
}

TEST_F(EngineSendTest, AnEngineDroppedWhileSendingIsNotTouchedAgain) {
  // The relay holds every acknowledgement until the test releases them.
  bw::detail::SerialTurn release;
  // The lambda only passes the call on and is not a coroutine itself: its captures go away with
  // the engine, while the held coroutine has its own copies of the arguments and resumes later.
  engine->send = [this, &release](const QString& event, const Json& payload) -> QCoro::Task<Json> {
    return heldRelay(event, payload, &release);
  };
  auto sending = engine->request(QStringLiteral("send"), Json{{"otherUserId", "u-ann"}, {"text", "x"}});
  request("chat-mute", {{"otherUserId", "u-ann"}, {"until", "x"}});  // its device sync is held too
  // Both copies have to be waiting in the relay before the engine goes; otherwise the test would
  // not cover resuming after its end.
  ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }));
  engine.reset();
  // Wakes both waiting coroutines, now that the engine no longer exists.
  release.finish();
  try {
    // The send has to end in an error. Going on would mean storing the message and sending the
    // sync copy, and the count of two below shows that no further copy left.
    await(std::move(sending));
    ADD_FAILURE() << "the send went on without its engine";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("Engine closed"));
  }
  // The device sync's acknowledgement came too; neither touched the engine again (valgrind shows it).
  EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace bw::test
