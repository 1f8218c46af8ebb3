// Every REST operation against the service double: the exact request (method, host, path, query,
// body text with its key order) and the reading of the reply.

#include <QCryptographicHash>

#include "app/models/record_error.h"
#include "app/services/api/network_errors.h"
#include "tests/services/api_test_fixture.h"

namespace bw::test {
namespace {

// The world the operations run against.
Json world() {
  // Parsed anew on each call, so a caller may change its copy. The rows below lean on its details:
  // u5 is in no group, u4 waits for approval in g1, u3 is blocked and has a null read mark, "inv0"
  // opens g1, and the device "pc1" of u2 has no one-time key.
  return Json::parse(R"({
    "users": {
      "u2": {"id": "u2", "username": "ana", "phone": "+381611111111"},
      "u3": {"id": "u3", "username": "bora"},
      "u5": {"id": "u5", "username": "cveta"}
    },
    "blocked": {"u-me": ["u3"]},
    "conversations": [{"user": {"id": "u2"}, "lastMessage": {"senderId": "u2", "createdAt": "2024-05-01T09:30:00.000Z"},
                       "unreadCount": 2}],
    "groups": {
      "g1": {
        "group": {"id": "g1", "name": "Team", "myRole": "ADMIN", "joinedAt": "2024-01-01T00:00:00.000Z",
                  "inviteCode": "inv0", "autoApprove": true},
        "members": [
          {"user": {"id": "u-me"}, "role": "ADMIN", "joinedAt": "2024-01-01T00:00:00.000Z"},
          {"user": {"id": "u2"}, "role": "MEMBER", "joinedAt": "2024-01-01T00:00:00.000Z"},
          {"user": {"id": "u3"}, "role": "ADMIN", "joinedAt": "2024-01-01T00:00:00.000Z"}
        ],
        "pending": [{"user": {"id": "u4"}, "requestedAt": "2024-01-02T00:00:00.000Z"}],
        "readUpTo": {"u2": "2024-05-01T09:30:00.000Z", "u3": null},
        "background": null
      }
    },
    "calls": [
      {"id": "c1", "createdAt": "2024-05-01T09:30:00.000Z", "type": "VIDEO", "status": "MISSED", "user": {"id": "u2"}},
      {"id": "c2", "createdAt": "2024-05-02T09:30:00.000Z", "type": "AUDIO", "status": "ENDED", "user": {"id": "u3"}}
    ],
    "groupCallHistory": [
      {"id": "gc1", "groupId": "g1", "createdAt": "2024-05-03T09:30:00.000Z", "type": "AUDIO",
       "initiator": {"id": "u2"}}
    ],
    "deviceBundles": {
      "u2": [
        {"deviceId": "phone", "identityKey": "ik", "oneTimePreKey": {"keyId": 1}},
        {"deviceId": "pc1", "identityKey": "ik2"}
      ]
    },
    "preKeyCount": 7,
    "backup": {"exists": true, "sizeBytes": 1234, "updatedAt": "2024-05-01T09:30:00.000Z"},
    "media": {}
  })");
}

// The members after path have defaults, so a row for a plain API request without a body or a query
// stops at its path.
struct OperationCase {
  const char* name;
  // The check of the result sits inside the function because each operation returns its own type;
  // the loop that runs the table deals with the request alone.
  std::function<void(ApiClient&)> run;  // runs the operation and checks its result
  const char* method;
  const char* path;
  // Kept as text and not as JSON, so a change in the order of keys or in the spacing fails the
  // row.
  std::optional<const char*> body = std::nullopt;  // the exact body text; none: an empty body
  // A list of name and value pairs, as the service logs it, so the order of the parameters is
  // compared as well.
  Json query = Json::array();
  // The client has two base addresses. This is the name the service double gives the one that was
  // contacted, "api" or "media".
  const char* host = "api";
};

// The functions capture nothing and get the client as an argument, so the table can be built anew
// and run against whichever client the fixture made.
std::vector<OperationCase> operationCases() {
  return {
      // Own account and privacy settings.
      {"fetchMe", [](ApiClient& a) { EXPECT_EQ(await(a.fetchMe()).id(), QStringLiteral("u-me")); }, "GET", "/auth/me"},
      {"setUsername", [](ApiClient& a) { EXPECT_EQ(await(a.setUsername(QStringLiteral("neo"))).username(), QStringLiteral("neo")); },
       "PUT", "/auth/me/username", R"({"username":"neo"})"},
      {"removeAvatar", [](ApiClient& a) { EXPECT_EQ(await(a.removeAvatar()).avatarUrl(), std::nullopt); }, "DELETE",
       "/auth/me/avatar"},
      {"setRestrictUnknownCalls",
       [](ApiClient& a) { EXPECT_EQ(await(a.setRestrictUnknownCalls(true)).restrictUnknownCalls(), true); }, "PUT",
       "/auth/me/restrict-unknown-calls", R"({"restrictUnknownCalls":true})"},
      {"setAvatarContactsOnly",
       [](ApiClient& a) { EXPECT_EQ(await(a.setAvatarContactsOnly(true)).avatarContactsOnly(), true); }, "PUT",
       "/auth/me/avatar-visibility", R"({"avatarContactsOnly":true})"},
      {"setShowLastSeen", [](ApiClient& a) { EXPECT_EQ(await(a.setShowLastSeen(false)).showLastSeen(), false); },
       "PUT", "/auth/me/show-last-seen", R"({"showLastSeen":false})"},
      {"setDiscoverable", [](ApiClient& a) { EXPECT_EQ(await(a.setDiscoverable(false)).discoverable(), false); },
       "PUT", "/auth/me/discoverable", R"({"discoverable":false})"},
      // This computer's device entry.
      {"fetchSelfName", [](ApiClient& a) { EXPECT_EQ(await(a.fetchSelfName()), QStringLiteral("Test computer")); },
       "GET", "/pairing/devices/self"},
      {"unpairSelf", [](ApiClient& a) { await(a.unpairSelf()); }, "DELETE", "/pairing/devices/self"},
      // Other users and blocking.
      {"fetchUserById", [](ApiClient& a) { EXPECT_EQ(await(a.fetchUserById(QStringLiteral("u2"))).username(), QStringLiteral("ana")); },
       "GET", "/users/u2"},
      {"lookupByUsername",
       [](ApiClient& a) { EXPECT_EQ(await(a.lookupByUsername(QStringLiteral("ana"))).id(), QStringLiteral("u2")); }, "GET",
       "/users/lookup", std::nullopt, Json::parse(R"([["username","ana"]])")},
      {"lookupByPhone", [](ApiClient& a) { EXPECT_EQ(await(a.lookupByPhone(QStringLiteral("+381611111111"))).id(), QStringLiteral("u2")); },
       "GET", "/users/lookup", std::nullopt, Json::parse(R"([["phone","+381611111111"]])")},
      {"fetchBlockedUsers",
       [](ApiClient& a) {
         const auto blocked = await(a.fetchBlockedUsers());
         // A failed ASSERT returns from this lambda and not from the test. It guards the index
         // below, and the checks of the request still run afterwards.
         ASSERT_EQ(blocked.size(), 1u);
         EXPECT_EQ(blocked[0].id(), QStringLiteral("u3"));
       },
       "GET", "/users/blocked"},
      {"blockUser", [](ApiClient& a) { await(a.blockUser(QStringLiteral("u2"))); }, "POST", "/users/u2/block"},
      {"unblockUser", [](ApiClient& a) { await(a.unblockUser(QStringLiteral("u3"))); }, "DELETE", "/users/u3/block"},
      // Conversations, receipts, reports, media host.
      {"fetchConversations",
       [](ApiClient& a) {
         const auto list = await(a.fetchConversations());
         ASSERT_EQ(list.size(), 1u);
         EXPECT_EQ(list[0].user().id(), QStringLiteral("u2"));
         // The count stands beside "user" in the entry and not inside it, so this checks a member
         // of the conversation itself.
         EXPECT_EQ(list[0].unreadCount(), 2);
       },
       "GET", "/conversations"},
      {"reportViewed", [](ApiClient& a) { await(a.reportViewed(QStringLiteral("m1"), QStringLiteral("u2"))); }, "POST",
       "/messages/viewed", R"({"messageId":"m1","senderId":"u2"})"},
      {"reportViewed in a group",
       [](ApiClient& a) { await(a.reportViewed(QStringLiteral("m1"), QStringLiteral("u2"), QStringLiteral("g1"))); },
       "POST", "/messages/viewed", R"({"messageId":"m1","senderId":"u2","groupId":"g1"})"},
      {"reportMessage, every member",
       [](ApiClient& a) {
         // The values are given by position in the order user, context, group, content, media
         // type, media address, reason. The expected body has the same order, so two swapped
         // members would show up.
         await(a.reportMessage({QStringLiteral("u2"), QStringLiteral("group"), QStringLiteral("g1"),
                                QStringLiteral("hi"), QStringLiteral("IMAGE"), QStringLiteral("http://m/x"),
                                QStringLiteral("spam")}));
       },
       "POST", "/reports",
       R"({"reportedUserId":"u2","context":"group","groupId":"g1","messageContent":"hi","mediaType":"IMAGE","mediaUrl":"http://m/x","reason":"spam"})"},
      {"reportMessage, only the required members",
       [](ApiClient& a) { await(a.reportMessage({.reportedUserId = QStringLiteral("u2"), .context = QStringLiteral("direct"),
                                                   .messageContent = QStringLiteral("hi")})); },
       "POST", "/reports", R"({"reportedUserId":"u2","context":"direct","messageContent":"hi"})"},
      {"deleteUploadedMedia takes the last segment, on the media host",
       [](ApiClient& a) { await(a.deleteUploadedMedia(QStringLiteral("https://elsewhere.example/a/b/m77"))); },
       "DELETE", "/media/m77", std::nullopt, Json::array(), "media"},
      // Groups.
      {"fetchGroups",
       [](ApiClient& a) {
         const auto groups = await(a.fetchGroups());
         ASSERT_EQ(groups.size(), 1u);
         // The seeded entry wraps the record in "group" beside its member lists; the name is
         // readable here because the reply lists the inner records.
         EXPECT_EQ(groups[0].name(), QStringLiteral("Team"));
       },
       "GET", "/groups"},
      {"getJson", [](ApiClient& a) { EXPECT_EQ(await(a.getJson())["groups"][0]["id"], "g1"); }, "GET", "/groups"},
      {"createGroup", [](ApiClient& a) { EXPECT_EQ(await(a.createGroup(QStringLiteral("New"))).name(), QStringLiteral("New")); },
       "POST", "/groups", R"({"name":"New"})"},
      {"joinGroup", [](ApiClient& a) { EXPECT_EQ(await(a.joinGroup(QStringLiteral("inv0")))["status"], "JOINED"); },
       "POST", "/groups/join", R"({"code":"inv0"})"},
      {"fetchGroupMembers",
       [](ApiClient& a) { EXPECT_EQ(await(a.fetchGroupMembers(QStringLiteral("g1"))).size(), 3u); }, "GET",
       "/groups/g1/members"},
      {"addGroupMember",
       [](ApiClient& a) { EXPECT_TRUE(await(a.addGroupMember(QStringLiteral("g1"), QStringLiteral("u5")))); }, "POST",
       "/groups/g1/members", R"({"userId":"u5"})"},
      {"leaveGroup", [](ApiClient& a) { await(a.leaveGroup(QStringLiteral("g1"))); }, "DELETE", "/groups/g1/members/me"},
      {"kickGroupMember", [](ApiClient& a) { await(a.kickGroupMember(QStringLiteral("g1"), QStringLiteral("u2"))); },
       "DELETE", "/groups/g1/members/u2"},
      {"stepDownAsAdmin", [](ApiClient& a) { await(a.stepDownAsAdmin(QStringLiteral("g1"))); }, "POST",
       "/groups/g1/members/me/step-down"},
      {"makeGroupAdmin", [](ApiClient& a) { await(a.makeGroupAdmin(QStringLiteral("g1"), QStringLiteral("u2"))); },
       "POST", "/groups/g1/members/u2/make-admin"},
      {"approveGroupMember",
       [](ApiClient& a) { await(a.approveGroupMember(QStringLiteral("g1"), QStringLiteral("u4"))); }, "POST",
       "/groups/g1/members/u4/approve"},
      {"rejectGroupMember", [](ApiClient& a) { await(a.rejectGroupMember(QStringLiteral("g1"), QStringLiteral("u4"))); },
       "POST", "/groups/g1/members/u4/reject"},
      {"fetchPendingRequests",
       [](ApiClient& a) { EXPECT_EQ(await(a.fetchPendingRequests(QStringLiteral("g1")))[0].user().id(), QStringLiteral("u4")); },
       "GET", "/groups/g1/pending"},
      {"rotateInvite", [](ApiClient& a) { EXPECT_FALSE(await(a.rotateInvite(QStringLiteral("g1"))).isEmpty()); },
       "POST", "/groups/g1/invite/rotate"},
      {"updateGroupSettings",
       [](ApiClient& a) { await(a.updateGroupSettings(QStringLiteral("g1"), Json{{"autoApprove", false}})); }, "PUT",
       "/groups/g1/settings", R"({"autoApprove":false})"},
      {"removeGroupAvatar", [](ApiClient& a) { await(a.removeGroupAvatar(QStringLiteral("g1"))); }, "DELETE",
       "/groups/g1/avatar"},
      {"setGroupBackgroundPreset",
       [](ApiClient& a) { await(a.setGroupBackgroundPreset(QStringLiteral("g1"), QStringLiteral("dusk"))); }, "POST",
       "/groups/g1/background/preset", R"({"presetId":"dusk"})"},
      {"clearGroupBackground", [](ApiClient& a) { await(a.clearGroupBackground(QStringLiteral("g1"))); }, "DELETE",
       "/groups/g1/background"},
      // Group read marks.
      {"markGroupRead", [](ApiClient& a) { await(a.markGroupRead(QStringLiteral("g1"), false)); }, "POST",
       "/groups/g1/read", R"({"announceRead":false})"},
      {"postGroupRead",
       [](ApiClient& a) {
         // The time goes into the body as the same text, after announceRead. The markGroupRead row
         // above has no such argument and sends no "upTo" at all.
         await(a.postGroupRead(QStringLiteral("g1"), true, QStringLiteral("2024-05-01T10:00:00.000Z")));
       },
       "POST", "/groups/g1/read", R"({"announceRead":true,"upTo":"2024-05-01T10:00:00.000Z"})"},
      {"fetchGroupReadReceipts leaves out users at null",
       [](ApiClient& a) {
         const auto marks = await(a.fetchGroupReadReceipts(QStringLiteral("g1")));
         // Two members are seeded, u2 with a time and u3 with null. The null entry is left out and
         // does not fail the read, so one mark remains.
         ASSERT_EQ(marks.size(), 1u);
         // Instant::parse gives an optional, hence the dereference. The seeded text has ".000" and
         // this one has not; they are equal because instants are compared and not their spelling.
         EXPECT_EQ(marks.at(QStringLiteral("u2")), *Instant::parse(QStringLiteral("2024-05-01T09:30:00Z")));
       },
       "GET", "/groups/g1/read-receipts"},
      // Calls.
      {"fetchDirectCalls",
       [](ApiClient& a) {
         const auto calls = await(a.fetchDirectCalls(QStringLiteral("u2")));
         // The history holds c1 with u2 and c2 with u3, so the one result also shows that the
         // query for u2 took effect.
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0].id, QStringLiteral("c1"));
         EXPECT_TRUE(calls[0].isVideo);
         EXPECT_FALSE(calls[0].isGroup());
         // Besides its parsed members the record keeps the entry as it was received, and it must
         // equal the seeded map in full.
         EXPECT_EQ(calls[0].json, world()["calls"][0]);
       },
       "GET", "/calls/history", std::nullopt, Json::parse(R"([["otherUserId","u2"]])")},
      {"fetchAllCalls gives the entries as maps",
       [](ApiClient& a) {
         const auto calls = await(a.fetchAllCalls());
         ASSERT_EQ(calls.size(), 2u);
         // No query is sent, so both calls come back, in the seeded order. This operation gives
         // plain maps, so the entry is compared as JSON and not through a record.
         EXPECT_EQ(calls[1], world()["calls"][1]);
       },
       "GET", "/calls/history"},
      {"deleteCall", [](ApiClient& a) { await(a.deleteCall(QStringLiteral("c1"))); }, "DELETE", "/calls/c1"},
      {"fetchGroupCalls", [](ApiClient& a) { EXPECT_TRUE(await(a.fetchGroupCalls(QStringLiteral("g1"))).at(0).isGroup()); },
       "GET", "/groups/g1/calls"},
      {"fetchAllGroupCalls", [](ApiClient& a) { EXPECT_EQ(await(a.fetchAllGroupCalls()).at(0).initiator->id(), QStringLiteral("u2")); }, "GET",
       "/groups/calls/history"},
      {"deleteGroupCall", [](ApiClient& a) { await(a.deleteGroupCall(QStringLiteral("gc1"))); }, "DELETE",
       "/groups/calls/gc1"},
      {"fetchTurnCredentials", [](ApiClient& a) { EXPECT_EQ(await(a.fetchTurnCredentials())["username"], "turn-user"); },
       "GET", "/calls/turn"},
      // Keys.
      {"fetchDeviceBundles",
       [](ApiClient& a) {
         const auto devices = await(a.fetchDeviceBundles(QStringLiteral("u2"), QStringLiteral("phone")));
         // u2 has two devices and "phone" is asked for, so one bundle is left.
         ASSERT_EQ(devices.size(), 1u);
         // The bundle carries the one-time key by default; the row below shows the flag that
         // leaves it out.
         EXPECT_TRUE(devices[0].contains("oneTimePreKey"));
       },
       "GET", "/keys/devices/u2", std::nullopt, Json::parse(R"([["device","phone"]])")},
      {"fetchDeviceBundles without prekey",
       [](ApiClient& a) {
         const auto devices = await(a.fetchDeviceBundles(QStringLiteral("u2"), QStringLiteral("phone"), true));
         ASSERT_EQ(devices.size(), 1u);
         // The seeded bundle does hold such a key, so its absence comes from the noPrekey
         // parameter. The third argument adds that parameter after "device".
         EXPECT_FALSE(devices[0].contains("oneTimePreKey"));
       },
       "GET", "/keys/devices/u2", std::nullopt, Json::parse(R"([["device","phone"],["noPrekey","1"]])")},
      {"fetchDeviceIds",
       [](ApiClient& a) {
         // The ids keep the order of the reply, since the lists are compared item by item.
         EXPECT_EQ(await(a.fetchDeviceIds(QStringLiteral("u2"))), QStringList({QStringLiteral("phone"), QStringLiteral("pc1")}));
       },
       "GET", "/keys/device-ids/u2"},
      {"uploadDeviceBundle",
       [](ApiClient& a) {
         // The one-time keys are the second argument and the signed key the third, but the body
         // has them the other way round. The expected text catches a mix-up of the two.
         await(a.uploadDeviceBundle(QStringLiteral("IK"), Json::parse(R"([{"keyId":1,"publicKey":"a"}])"),
                                    Json::parse(R"({"keyId":5,"publicKey":"b","signature":"s"})")));
       },
       "PUT", "/keys/device-bundle",
       R"({"identityKeyPublic":"IK","signedPreKey":{"keyId":5,"publicKey":"b","signature":"s"},"oneTimePreKeys":[{"keyId":1,"publicKey":"a"}]})"},
      {"fetchPreKeyCount", [](ApiClient& a) { EXPECT_EQ(await(a.fetchPreKeyCount()), 7); }, "GET", "/keys/prekey-count"},
      // Backup.
      {"fetchBackupStatus",
       [](ApiClient& a) {
         const BackupStatus status = await(a.fetchBackupStatus());
         EXPECT_TRUE(status.exists);
         EXPECT_EQ(status.sizeBytes, 1234);
         // Both sides are optionals and are compared as such. A missing time would fail the check,
         // because the parsed side holds a value.
         EXPECT_EQ(status.updatedAt, Instant::parse(QStringLiteral("2024-05-01T09:30:00.000Z")));
       },
       "GET", "/backup/status"},
      {"deleteBackup, on the media host", [](ApiClient& a) { await(a.deleteBackup()); }, "DELETE", "/backup",
       std::nullopt, Json::array(), "media"},
  };
}

TEST_F(ApiTest, EveryOperationSendsItsExactRequestAndReadsTheReply) {
  for (const OperationCase& c : operationCases()) {
    SCOPED_TRACE(c.name);
    // The reset comes before the seed and both run for each row, so a row cannot see what an
    // earlier one changed. Without this, leaving g1 or deleting c1 would spoil the rows that
    // follow.
    service().reset();
    service().seed(world());
    // The operation runs to its end in here, so the log is complete when the next line reads it.
    c.run(*api);
    // Also holds the operation to a single request; a repeated or extra call would not pass as the
    // only one.
    const Json r = service().onlyRequest();
    EXPECT_EQ(r["method"], c.method);
    EXPECT_EQ(r["path"], c.path);
    EXPECT_EQ(r["host"], c.host);
    EXPECT_EQ(r["query"], c.query);
    // A row without a body demands an empty one, so sending "{}" or "null" would fail it.
    EXPECT_EQ(r["body"], c.body.value_or(""));
    EXPECT_EQ(header(r, "authorization"), "Bearer test-token");
    // Checked for requests without a body as well, so the rule for both headers holds across the
    // whole table.
    EXPECT_EQ(header(r, "content-type"), "application/json");
  }
}

struct UploadCase {
  const char* name;
  // The bytes are passed in by the loop, so the rows send the same content and the size and hash
  // checks below can be shared.
  std::function<void(ApiClient&, QByteArray)> run;
  const char* method;
  const char* path;
  const char* field;
  // The name sent in the part. The avatar and background uploads take no name from the caller and
  // send a fixed one; uploadReportMedia passes on its own argument.
  const char* fileName;
  const char* contentType;
  const char* host = "api";
};

TEST_F(ApiTest, UploadsAreOneFilePartWithOnlyTheAuthorizationHeader) {
  const UploadCase cases[] = {
      {"uploadAvatar", [](ApiClient& a, QByteArray b) { EXPECT_NE(await(a.uploadAvatar(b)).avatarUrl(), std::nullopt); },
       "PUT", "/auth/me/avatar", "avatar", "avatar.jpg", "image/jpeg"},
      {"uploadGroupAvatar", [](ApiClient& a, QByteArray b) { await(a.uploadGroupAvatar(QStringLiteral("g1"), b)); },
       "POST", "/groups/g1/avatar", "avatar", "avatar.jpg", "image/jpeg"},
      {"uploadGroupBackground",
       [](ApiClient& a, QByteArray b) { await(a.uploadGroupBackground(QStringLiteral("g1"), b)); }, "POST",
       "/groups/g1/background/image", "image", "background.jpg", "image/jpeg"},
      {"uploadReportMedia",
       [](ApiClient& a, QByteArray b) {
         // The result is the address of the stored file. Just its path is checked, as the name
         // after "/media/" is chosen by the service.
         EXPECT_TRUE(await(a.uploadReportMedia(b, QStringLiteral("clip.mp4"))).contains(QStringLiteral("/media/")));
       },
       "POST", "/reports/media", "file", "clip.mp4", "application/octet-stream", "media"},
  };
  QByteArray bytes;
  // The values run 0, 31, 62 and so on, modulo 256. As 31 is odd, they reach all 256 byte values,
  // among them zero, line breaks and quotes, which would expose a body handled as text. The length
  // of 70000 also exceeds 65536, so a 16-bit length or a single 64 KiB buffer would not do.
  for (int i = 0; i < 70000; ++i) bytes.append(static_cast<char>(i * 31));
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    service().reset();
    service().seed(world());
    c.run(*api, bytes);
    const Json r = service().onlyRequest();
    EXPECT_EQ(r["method"], c.method);
    EXPECT_EQ(r["path"], c.path);
    EXPECT_EQ(r["host"], c.host);
    EXPECT_EQ(header(r, "authorization"), "Bearer test-token");
    // rfind with start 0 can match just at the beginning, so this tests for a prefix. The boundary
    // after it is not fixed. The JSON type of the other requests must not appear here, because the
    // service could not split the body without the boundary.
    EXPECT_EQ(header(r, "content-type").rfind("multipart/form-data; boundary=", 0), 0u) << header(r, "content-type");
    // Stops the test before parts[0] is read from an empty list, and rules out additional form
    // fields.
    ASSERT_EQ(r["parts"].size(), 1u);
    const Json& part = r["parts"][0];
    EXPECT_EQ(part["field"], c.field);
    EXPECT_EQ(part["fileName"], c.fileName);
    EXPECT_EQ(part["contentType"], c.contentType);
    EXPECT_EQ(part["size"], bytes.size());
    // The equal size above does not show a changed byte; the hash does, and a failure prints two
    // short texts and not 70000 bytes.
    EXPECT_EQ(part["sha256"],
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
  }
}

TEST_F(ApiTest, ReportFileNameCannotChangeThePartHeaders) {
  // The quote would end the quoted file name and the line break would start a new header line. The
  // two quotes, the carriage return and the line feed each become one underscore, which gives "a_;
  // name=_other__X: y.bin". The semicolon, the colon and the blanks stay, being harmless inside
  // quotes.
  await(api->uploadReportMedia("x", QStringLiteral("a\"; name=\"other\r\nX: y.bin")));
  const Json part = service().onlyRequest()["parts"][0];
  // Had the quote come through, the part could have been read as the field "other".
  EXPECT_EQ(part["field"], "file");
  EXPECT_EQ(part["fileName"], "a_; name=_other__X: y.bin");
}

TEST_F(ApiTest, ReportContentIsCutToItsFirst4000Characters) {
  struct Case {
    QString content;
    QString sent;
  };
  // QString counts UTF-16 units, so this one visible character takes two places of the limit of
  // 4000.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  // The first two rows lie on either side of the limit: 4000 pass whole, 4001 lose one. In the
  // third, 3999 + 2 = 4001 and a cut at 4000 would keep half of the emoji, so 3999 are sent. In
  // the fourth, 3998 + 2 = 4000 fits exactly and just the "e" goes.
  const Case cases[] = {
      {QString(4000, QLatin1Char('a')), QString(4000, QLatin1Char('a'))},
      {QString(4001, QLatin1Char('b')), QString(4000, QLatin1Char('b'))},
      // The cut never splits a surrogate pair into an invalid text.
      {QString(3999, QLatin1Char('c')) + emoji, QString(3999, QLatin1Char('c'))},
      {QString(3998, QLatin1Char('d')) + emoji + QStringLiteral("e"), QString(3998, QLatin1Char('d')) + emoji},
  };
  for (const Case& c : cases) {
    service().reset();
    await(api->reportMessage(
        {.reportedUserId = QStringLiteral("u2"), .context = QStringLiteral("direct"), .messageContent = c.content}));
    const Json body = service().onlyRequest()["json"];
    // The text went out as UTF-8 and is read back into UTF-16, so the comparison uses the units in
    // which the cut was made.
    EXPECT_EQ(QString::fromStdString(body["messageContent"].get<std::string>()), c.sent);
  }
}

TEST_F(ApiTest, AddGroupMemberIsFalseOnlyForPendingOrANonMapReply) {
  // The check is for the exact text "PENDING": lower case, a number or a missing status counts as
  // added. A list reply has no status to read and gives false and not an error.
  const std::pair<Json, bool> cases[] = {
      {{{"status", "PENDING"}}, false}, {{{"status", "ADDED"}}, true}, {{{"status", "pending"}}, true},
      {Json::object(), true},           {Json::array({1}), false},    {{{"status", 3}}, true},
  };
  for (const auto& [reply, added] : cases) {
    SCOPED_TRACE(reply.dump());
    // The scripted reply comes before the service's own logic, so the outcome depends on the reply
    // alone and no group has to be seeded.
    service().scriptOne(QStringLiteral("POST /groups/g1/members"), {{"json", reply}});
    EXPECT_EQ(await(api->addGroupMember(QStringLiteral("g1"), QStringLiteral("u2"))), added);
  }
}

TEST_F(ApiTest, SelfNameIsNoneWithoutAName) {
  // An empty body is decoded as an empty map, so the first two replies end in the same way: the
  // name is absent. A null name is treated like an absent one.
  const Json replies[] = {{{"status", 200}}, {{"json", Json::object()}}, {{"json", {{"name", nullptr}}}}};
  for (const Json& reply : replies) {
    service().scriptOne(QStringLiteral("GET /pairing/devices/self"), reply);
    EXPECT_EQ(await(api->fetchSelfName()), std::nullopt);
  }
}

TEST_F(ApiTest, MalformedTimesFailTheirRead) {
  service().scriptOne(QStringLiteral("GET /groups/g1/read-receipts"),
                      {{"json", {{"readUpTo", {{"u2", "yesterday"}}}}}});
  // Expects the common base of the JSON errors, so the test does not depend on which of them is
  // thrown for a bad time.
  EXPECT_THROW(await(api->fetchGroupReadReceipts(QStringLiteral("g1"))), Json::exception);
  service().scriptOne(QStringLiteral("GET /backup/status"), {{"json", {{"exists", true}, {"updatedAt", "soon"}}}});
  EXPECT_THROW(await(api->fetchBackupStatus()), Json::exception);
  // The counterpart to the failure above: a time that is absent is allowed and gives no value,
  // while one that is present must be readable.
  service().scriptOne(QStringLiteral("GET /backup/status"), {{"json", {{"exists", false}}}});
  const BackupStatus none = await(api->fetchBackupStatus());
  EXPECT_FALSE(none.exists);
  // A missing size stays empty and does not become 0, so a caller can tell "not known" from an
  // empty backup.
  EXPECT_EQ(none.sizeBytes, std::nullopt);
  EXPECT_EQ(none.updatedAt, std::nullopt);
}

TEST_F(ApiTest, ListMembersMustHoldObjects) {
  // The list has the right type but holds numbers, so the failure must come from a check of the
  // items. fetchAllCalls hands out plain maps, and no record would catch this later.
  service().scriptOne(QStringLiteral("GET /calls/history"), {{"json", {{"history", {1, 2}}}}});
  EXPECT_THROW(await(api->fetchAllCalls()), Json::type_error);
  // The first item is a valid id and the second is not. The whole read fails; the good part is not
  // returned.
  service().scriptOne(QStringLiteral("GET /keys/device-ids/u2"), {{"json", {{"devices", {"a", 2}}}}});
  EXPECT_THROW(await(api->fetchDeviceIds(QStringLiteral("u2"))), Json::type_error);
  // The JSON library would convert 2.5 to 2 without complaint, so the client has to check for a
  // whole number itself.
  service().scriptOne(QStringLiteral("GET /keys/prekey-count"), {{"json", {{"count", 2.5}}}});
  EXPECT_THROW(await(api->fetchPreKeyCount()), Json::type_error);
}

TEST_F(ApiTest, RecordsThatCannotBeReadFailTheWholeRead) {
  // One member is wrong in each record: no lastMessage, an unreadable joinedAt, a numeric user id,
  // a group call without its initiator, and a call without its status. The rest is well formed, so
  // the error can be traced to that member.
  const std::pair<const char*, Json> cases[] = {
      {"GET /conversations", {{"conversations", {{{"user", {{"id", "u2"}}}}}}}},  // no lastMessage
      {"GET /groups", {{"groups", {{{"id", "g1"}, {"name", "G"}, {"myRole", "ADMIN"}, {"joinedAt", "never"}}}}}},
      {"GET /groups/g1/members", {{"members", {{{"user", {{"id", 7}}}, {"role", "MEMBER"}}}}}},
      {"GET /groups/g1/calls", {{"calls", {{{"id", "gc1"}, {"createdAt", "2024-05-01T09:30:00Z"}, {"type", "AUDIO"}}}}}},
      {"GET /calls/history", {{"history", {{{"id", "c1"}, {"createdAt", "2024-05-01T09:30:00Z"}, {"type", "AUDIO"}}}}}},
  };
  for (const auto& [route, reply] : cases) {
    SCOPED_TRACE(route);
    // The routes differ, so the replies can be scripted together and each waits for its own call
    // below. The order of those calls does not matter.
    service().scriptOne(QString::fromUtf8(route), {{"json", reply}});
  }
  EXPECT_THROW(await(api->fetchConversations()), RecordError);
  EXPECT_THROW(await(api->fetchGroups()), RecordError);
  EXPECT_THROW(await(api->fetchGroupMembers(QStringLiteral("g1"))), RecordError);
  EXPECT_THROW(await(api->fetchGroupCalls(QStringLiteral("g1"))), RecordError);
  // Uses the same route as fetchAllCalls but builds records, so an entry that is a proper map can
  // still fail here, and with RecordError.
  EXPECT_THROW(await(api->fetchDirectCalls(QStringLiteral("u2"))), RecordError);
}

TEST_F(ApiTest, ServiceRefusalsReachTheCaller) {
  // The refusals below come from the service's own rules applied to this world, not from scripted
  // replies.
  service().seed(world());
  try {
    // "bora" is the user name of u3 in the seeded world, so the service answers with 409.
    await(api->setUsername(QStringLiteral("bora")));
    ADD_FAILURE() << "succeeded";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.message, QStringLiteral("Username taken"));
    EXPECT_EQ(e.status, 409);
  }
  // The one group of this world has the code "inv0", so this code matches nothing.
  EXPECT_THROW(await(api->joinGroup(QStringLiteral("nope"))), ApiException);
  // The seeded backup exists, so the first delete succeeds. It must not throw here, or the test
  // would end before the second one.
  await(api->deleteBackup());
  try {
    // Nothing is reset in between, so the service remembers the first delete. The 404 reaches the
    // caller, and deleting a backup twice is not quietly taken as success.
    await(api->deleteBackup());
    ADD_FAILURE() << "a second delete succeeded";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.message, QStringLiteral("No backup found"));
    EXPECT_EQ(e.status, 404);
  }
}

}  // namespace
}  // namespace bw::test
