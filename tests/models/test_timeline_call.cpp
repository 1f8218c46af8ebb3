// The call-history record and its two JSON readers.

#include <gtest/gtest.h>

#include "app/models/record_error.h"
#include "app/models/timeline_call.h"

namespace bw {
namespace {

Json parse(const char* text) { return Json::parse(text); }

Instant localAt(const char* iso) { return Instant::parse(QString::fromLatin1(iso))->toLocal(); }

TEST(TimelineCallDirect, ReadsEveryFieldAndKeepsTheObject) {
  const Json entry = parse(R"({
    "id": "c1", "createdAt": "2024-05-01T09:30:00.000Z", "type": "video", "status": "missed",
    "direction": "outgoing", "connectedAt": "2024-05-01T09:30:05Z", "endedAt": "2024-05-01T09:32:10Z",
    "user": {"id": "u2", "username": "ana"},
    "othersUsers": [{"id": "u3"}, "u4", null, {"id": "u5"}],
    "extra": 1
  })");
  const TimelineCall call = TimelineCall::direct(entry);
  EXPECT_EQ(call.id, QStringLiteral("c1"));
  EXPECT_EQ(call.createdAt, localAt("2024-05-01T09:30:00Z"));
  EXPECT_FALSE(call.createdAt.isUtc()) << "times are shown in local time";
  EXPECT_TRUE(call.isVideo);
  EXPECT_EQ(call.status, QStringLiteral("MISSED"));
  EXPECT_TRUE(call.outgoing);
  EXPECT_EQ(call.connectedAt, localAt("2024-05-01T09:30:05Z"));
  EXPECT_EQ(call.endedAt, localAt("2024-05-01T09:32:10Z"));
  ASSERT_TRUE(call.user);
  EXPECT_EQ(call.user->username(), QStringLiteral("ana"));
  ASSERT_EQ(call.others.size(), 2u);
  EXPECT_EQ(call.others[0].id(), QStringLiteral("u3"));
  EXPECT_EQ(call.others[1].id(), QStringLiteral("u5"));
  EXPECT_FALSE(call.isGroup());
  EXPECT_EQ(call.json, entry);
  EXPECT_TRUE(call.anyoneElseJoined);
  EXPECT_TRUE(call.wasRung);
}

TEST(TimelineCallDirect, OptionalValuesOfOtherKindsReadAsNone) {
  const struct {
    const char* json;
    bool outgoing;
  } cases[] = {
      {R"({"id":"c","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","status":"ENDED","direction":"Outgoing",
           "endedAt":17,"connectedAt":null,"user":"u2","othersUsers":null})", false},
      {R"({"id":"c","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","status":"ENDED",
           "user":[1],"othersUsers":"x"})", false},
      {R"({"id":"c","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","status":"ENDED","direction":"outgoing"})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const TimelineCall call = TimelineCall::direct(parse(c.json));
    EXPECT_FALSE(call.isVideo);
    EXPECT_EQ(call.outgoing, c.outgoing);
    EXPECT_EQ(call.endedAt, std::nullopt);
    EXPECT_EQ(call.connectedAt, std::nullopt);
    EXPECT_FALSE(call.user);
    EXPECT_TRUE(call.others.empty());
  }
}

TEST(TimelineCallDirect, UnreadableEntriesFail) {
  const std::pair<const char*, RecordError::Kind> cases[] = {
      {R"({"createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","status":"ENDED"})", RecordError::Kind::Type},
      {R"({"id":5,"createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","status":"ENDED"})", RecordError::Kind::Type},
      {R"({"id":"c","type":"AUDIO","status":"ENDED"})", RecordError::Kind::Type},
      {R"({"id":"c","createdAt":12,"type":"AUDIO","status":"ENDED"})", RecordError::Kind::Type},
      {R"({"id":"c","createdAt":"2024-05-01T09:30:00Z","status":"ENDED"})", RecordError::Kind::Type},
      {R"({"id":"c","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO"})", RecordError::Kind::Type},
      {R"({"id":"c","createdAt":"yesterday","type":"AUDIO","status":"ENDED"})", RecordError::Kind::Format},
      {R"({"id":"c","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","status":"ENDED","endedAt":"soon"})",
       RecordError::Kind::Format},
      {R"({"id":"c","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","status":"ENDED","user":{"id":1}})",
       RecordError::Kind::Type},
      {R"([1])", RecordError::Kind::Type},
  };
  for (const auto& [json, kind] : cases) {
    SCOPED_TRACE(json);
    try {
      TimelineCall::direct(parse(json));
      ADD_FAILURE() << "read";
    } catch (const RecordError& e) {
      EXPECT_EQ(e.kind(), kind);
    }
  }
}

TEST(TimelineCallGroup, ReadsEveryFieldWithItsDefaults) {
  const Json full = parse(R"({
    "id": "gc1", "createdAt": "2024-05-01T09:30:00Z", "type": "VIDEO", "endedAt": "2024-05-01T10:00:00Z",
    "initiator": {"id": "u2"}, "myJoinedAt": "2024-05-01T09:31:00Z", "myLeftAt": "2024-05-01T09:50:00Z",
    "anyoneElseJoined": false, "groupId": "g1", "groupName": "Team", "wasRung": false,
    "status": "MISSED", "direction": "outgoing", "user": {"id": "u9"}
  })");
  const TimelineCall call = TimelineCall::group(full);
  EXPECT_TRUE(call.isGroup());
  EXPECT_EQ(call.initiator->id(), QStringLiteral("u2"));
  EXPECT_TRUE(call.isVideo);
  EXPECT_EQ(call.endedAt, localAt("2024-05-01T10:00:00Z"));
  EXPECT_EQ(call.myJoinedAt, localAt("2024-05-01T09:31:00Z"));
  EXPECT_EQ(call.myLeftAt, localAt("2024-05-01T09:50:00Z"));
  EXPECT_FALSE(call.anyoneElseJoined);
  EXPECT_FALSE(call.wasRung);
  EXPECT_EQ(call.groupId, QStringLiteral("g1"));
  EXPECT_EQ(call.groupName, QStringLiteral("Team"));
  EXPECT_FALSE(call.iDeclined());
  // The one-to-one fields stay absent on a group record.
  EXPECT_EQ(call.status, std::nullopt);
  EXPECT_FALSE(call.outgoing);
  EXPECT_FALSE(call.user);
  EXPECT_EQ(call.json, full);

  for (const char* json : {R"({"id":"g","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","initiator":{"id":"u2"}})",
                           R"({"id":"g","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","initiator":{"id":"u2"},
                               "anyoneElseJoined":null,"wasRung":null,"myLeftAt":"2024-05-01T09:30:09Z"})"}) {
    SCOPED_TRACE(json);
    const TimelineCall minimal = TimelineCall::group(parse(json));
    EXPECT_TRUE(minimal.anyoneElseJoined);
    EXPECT_TRUE(minimal.wasRung);
    EXPECT_EQ(minimal.groupId, std::nullopt);
    EXPECT_EQ(minimal.myJoinedAt, std::nullopt);
    EXPECT_EQ(minimal.iDeclined(), minimal.myLeftAt.has_value());
  }
}

TEST(TimelineCallGroup, UnreadableEntriesFail) {
  const char* cases[] = {
      R"({"id":"g","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO"})",
      R"({"id":"g","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","initiator":"u2"})",
      R"({"id":"g","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","initiator":{"id":"u2"},"wasRung":"no"})",
      R"({"id":"g","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","initiator":{"id":"u2"},"groupId":3})",
      R"({"id":"g","createdAt":"2024-05-01T09:30:00Z","type":"AUDIO","initiator":{"id":"u2"},"myJoinedAt":"x"})",
      R"({"id":"g","type":"AUDIO","initiator":{"id":"u2"}})",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_THROW(TimelineCall::group(parse(json)), RecordError);
  }
}

}  // namespace
}  // namespace bw
