/*
 * Checks the chat records that are read from JSON and written back: users, last messages, last
 * calls, chats, groups, members, requests and contacts. Whole texts are compared after a round
 * trip, and a table of short inputs shows which keys are required, which may be absent and which
 * wrong values are quietly dropped. A failed read ends in a RecordError with a kind, which
 * outcomeOf turns into a value that a table can hold. The remaining tests cover what is derived
 * from the records: permissions, display names, avatar addresses, changed copies and the time of
 * the last event.
 */
#include "app/models/chat_records.h"

#include <functional>

#include "app/models/record_error.h"
#include "model_test_support.h"

namespace bw {
namespace {

using test::InEnglish;
using test::json;
using test::q;

// Each record's full form: every key, in the fixed order, as toJson writes it.
constexpr const char* kUser =
    R"({"id":"u1","phone":"+381601234567","username":"ana","avatarUrl":"/avatars/u1.jpg","isDeleted":false,)"
    R"("discoverable":true,"showLastSeen":false,"avatarContactsOnly":null,"restrictUnknownCalls":true,)"
    R"("lastSeenAt":"2024-05-01T09:30:00.123456Z","deletedContactName":null})";
// The opposite of kUser: every optional key is null, and the user is deleted but still has a
// contact name.
constexpr const char* kUserBare =
    R"({"id":"u2","phone":null,"username":null,"avatarUrl":null,"isDeleted":true,"discoverable":null,)"
    R"("showLastSeen":null,"avatarContactsOnly":null,"restrictUnknownCalls":null,"lastSeenAt":null,)"
    R"("deletedContactName":"Mama"})";
// Nested in the chat and group texts below, and its time of May 1 is what the tests of event times
// rely on.
constexpr const char* kLastMessage =
    R"({"groupMessageId":"g-m-1","senderId":"u1","createdAt":"2024-05-01T09:30:00.000Z","mediaType":"IMAGE",)"
    R"("viewOnce":false,"deletedAt":null,"readAt":"2024-05-01T09:31:00.500Z","deliveredAt":"2024-05-01T09:30:01.000Z",)"
    R"("deliveryStatus":"delivered","sender":null})";
// Dated May 2, one day after kLastMessage, so the call is the newest event of the chat built from
// both.
constexpr const char* kLastCall =
    R"({"type":"video","createdAt":"2024-05-02T10:00:00.000Z","status":"MISSED","outgoing":false,"missed":true,)"
    R"("initiator":null})";

// The nested texts are joined as strings, so the inner record appears exactly as it does on its
// own.
std::string member() {
  return std::string(R"({"user":)") + kUser + R"(,"role":"ADMIN","joinedAt":"2023-01-01T00:00:00.000Z"})";
}
std::string conversation() {
  return std::string(R"({"user":)") + kUser + R"(,"lastMessage":)" + kLastMessage + R"(,"lastCall":)" + kLastCall +
         R"(,"unreadCount":3})";
}
// Combines a last message with a null last call, and sets the three member permissions to
// different values so that swapped keys would show.
std::string group() {
  return std::string(R"({"id":"g1","name":"Family","myRole":"MEMBER","avatarUrl":"/g/1.png",)") +
         R"("joinedAt":"2023-01-01T00:00:00.000Z","lastMessage":)" + kLastMessage + R"(,"lastCall":null,)" +
         R"("unreadCount":0,"removedAt":null,"inviteCode":"ABC123","autoApprove":true,"allowMemberRename":false,)" +
         R"("allowMemberAvatarChange":true,"allowMemberBackgroundChange":false,"backgroundType":"preset",)" +
         R"("backgroundValue":"sunset"})";
}

template <typename Record>
std::function<std::string(const Json&)> roundTrip() {
  // Wraps reading and writing of one record type in a common function type, so a single table can
  // hold records of different types.
  return [](const Json& j) { return Record::fromJson(j).toJson().dump(); };
}

TEST(ChatRecords, FullFormsRoundTripByteForByte) {
  const std::pair<std::string, std::function<std::string(const Json&)>> cases[] = {
      {kUser, roundTrip<ZevovoDoze>()},
      {kUserBare, roundTrip<ZevovoDoze>()},
      {kLastMessage, roundTrip<LastMessageMeta>()},
      {kLastCall, roundTrip<LastCallMeta>()},
      {member(), roundTrip<VudidiDuvodIvidev>()},
      {conversation(), roundTrip<DazoreRizivividiza>()},
      {group(), roundTrip<ZuvevoVovud>()},
      {std::string(R"({"user":)") + kUserBare + R"(,"contactName":"Mama"})", roundTrip<ContactEntry>()},
  };
  for (const auto& [text, trip] : cases) {
    const Json original = json(text.c_str());
    // Comparing text instead of parsed values makes key order, explicit nulls and the digits of
    // each time count.
    EXPECT_EQ(trip(original), original.dump());
  }
}

TEST(ChatRecords, ServiceFormsAreWrittenWithEveryKey) {
  // The service leaves out optional keys and writes times without milliseconds.
  const Json service = json(
      R"({"unreadCount":1,"name":"Crew","id":"g9","joinedAt":"2024-03-01T08:00:00Z","myRole":"admin",)"
      R"("extra":"ignored","lastCall":{"createdAt":"2024-03-02T08:00:00+02:00"}})");
  // Keys come out in the fixed order and the unknown one is dropped. Missing flags become false,
  // other missing keys become null, and a call gets type "audio" and an empty status. Times are
  // written in UTC with milliseconds: 08:00 at +02:00 becomes 06:00Z.
  EXPECT_EQ(ZuvevoVovud::fromJson(service).toJson().dump(),
            R"({"id":"g9","name":"Crew","myRole":"admin","avatarUrl":null,"joinedAt":"2024-03-01T08:00:00.000Z",)"
            R"("lastMessage":null,"lastCall":{"type":"audio","createdAt":"2024-03-02T06:00:00.000Z","status":"",)"
            R"("outgoing":false,"missed":false,"initiator":null},"unreadCount":1,"removedAt":null,)"
            R"("inviteCode":null,"autoApprove":false,"allowMemberRename":false,"allowMemberAvatarChange":false,)"
            R"("allowMemberBackgroundChange":false,"backgroundType":null,"backgroundValue":null})");
}

TEST(ChatRecords, DeletedLastMessageKeepsItsCreationTimeAsDeletionTime) {
  const Json service =
      json(R"({"senderId":"u1","createdAt":"2024-05-01T09:30:00Z","deletedAt":"2024-06-01T00:00:00Z"})");
  const LastMessageMeta read = LastMessageMeta::fromJson(service);
  EXPECT_TRUE(read.deleted());
  const Json written = read.toJson();
  // The record keeps only the fact of the deletion, not its time, so June 1 is lost. Any non-null
  // value makes the next reading deleted again, and the creation time serves for that.
  EXPECT_EQ(written["deletedAt"], "2024-05-01T09:30:00.000Z");
  EXPECT_TRUE(LastMessageMeta::fromJson(written).deleted());
  // After the first reading nothing more is lost, so the record read back equals the earlier one.
  EXPECT_EQ(LastMessageMeta::fromJson(written), read);
}

TEST(ChatRecords, LocalTimesStayLocalThroughARoundTrip) {
  // The text has no zone, so the time counts as local and must be written without a Z. Its 250
  // microseconds survive because a non-zero microsecond part is written with six digits.
  const LastCallMeta call = LastCallMeta::fromJson(json(R"({"createdAt":"2024-05-01T09:30:00.000250"})"));
  EXPECT_FALSE(call.createdAt().isUtc());
  EXPECT_EQ(call.toJson()["createdAt"], "2024-05-01T09:30:00.000250");
}

// What reading gives: success, or the kind of the RecordError.
enum class Outcome { Ok, TypeError, FormatError };

// Only a RecordError becomes an outcome. Any other exception leaves the function and fails the
// test.
template <typename Record>
Outcome outcomeOf(const std::string& text) {
  try {
    Record::fromJson(json(text.c_str()));
    return Outcome::Ok;
  } catch (const RecordError& e) {
    return e.kind() == RecordError::Kind::Type ? Outcome::TypeError : Outcome::FormatError;
  }
}

// Holds the reader as a function so that one table can mix all record types.
struct ReadCase {
  std::function<Outcome(const std::string&)> read;
  std::string text;
  Outcome expected;
};

TEST(ChatRecords, RequiredMistypedAndMalformedKeysFailTheWholeRecord) {
  const auto user = outcomeOf<ZevovoDoze>;
  const auto last = outcomeOf<LastMessageMeta>;
  const auto call = outcomeOf<LastCallMeta>;
  const auto chat = outcomeOf<DazoreRizivividiza>;
  const auto grp = outcomeOf<ZuvevoVovud>;
  const auto mem = outcomeOf<VudidiDuvodIvidev>;
  const auto req = outcomeOf<PendingGroupRequest>;
  const auto contact = outcomeOf<ContactEntry>;
  // The smallest texts that still read successfully. The time t includes its JSON quotes, so it is
  // inserted without adding any.
  const std::string lm = R"({"senderId":"u1","createdAt":"2024-05-01T09:30:00Z"})";
  const std::string u = R"({"id":"u1"})";
  const std::string t = R"("2024-05-01T09:30:00Z")";
  // A required key that is missing or null is a type error, as is a value of the wrong JSON type.
  // A string that is not a valid time is a format error, and February 30 counts as invalid. The
  // lastSeenAt key is milder: unreadable text is ignored, though a number still fails. An optional
  // nested record is dropped when its value is not an object, but an object with bad contents
  // fails the outer record. An unread count must be a whole number in range: 4294967296 is 2^32
  // and is refused rather than cut down to 0.
  const ReadCase cases[] = {
      {user, R"([])", Outcome::TypeError},
      {user, R"({})", Outcome::TypeError},
      {user, R"({"id":null})", Outcome::TypeError},
      {user, R"({"id":5})", Outcome::TypeError},
      {user, R"({"id":"u1","phone":5})", Outcome::TypeError},
      {user, R"({"id":"u1","isDeleted":"true"})", Outcome::TypeError},
      {user, R"({"id":"u1","discoverable":1})", Outcome::TypeError},
      {user, R"({"id":"u1","lastSeenAt":5})", Outcome::TypeError},
      {user, R"({"id":"u1","lastSeenAt":"yesterday","phone":null,"discoverable":null})", Outcome::Ok},
      {last, R"({"createdAt":)" + t + "}", Outcome::TypeError},
      {last, R"({"senderId":"u1"})", Outcome::TypeError},
      {last, R"({"senderId":"u1","createdAt":"2024-13-01T00:00:00Z"})", Outcome::FormatError},
      {last, R"({"senderId":"u1","createdAt":)" + t + R"(,"readAt":"soon"})", Outcome::FormatError},
      {last, R"({"senderId":"u1","createdAt":)" + t + R"(,"readAt":1})", Outcome::TypeError},
      {last, R"({"senderId":"u1","createdAt":)" + t + R"(,"deliveryStatus":2})", Outcome::TypeError},
      {last, R"({"senderId":"u1","createdAt":)" + t + R"(,"sender":{"id":7}})", Outcome::TypeError},
      {last, R"({"senderId":"u1","createdAt":)" + t + R"(,"sender":"u1","viewOnce":null})", Outcome::Ok},
      {call, R"({"type":"video"})", Outcome::TypeError},
      {call, R"({"createdAt":)" + t + R"(,"outgoing":"yes"})", Outcome::TypeError},
      {call, R"({"createdAt":)" + t + R"(,"initiator":[1]})", Outcome::Ok},
      {chat, R"({"user":)" + u + "}", Outcome::TypeError},
      {chat, R"({"user":)" + u + R"(,"lastMessage":"x"})", Outcome::TypeError},
      {chat, R"({"user":"u1","lastMessage":)" + lm + "}", Outcome::TypeError},
      {chat, R"({"user":)" + u + R"(,"lastMessage":)" + lm + R"(,"unreadCount":2.5})", Outcome::TypeError},
      {chat, R"({"user":)" + u + R"(,"lastMessage":)" + lm + R"(,"unreadCount":"2"})", Outcome::TypeError},
      {chat, R"({"user":)" + u + R"(,"lastMessage":)" + lm + R"(,"unreadCount":4294967296})", Outcome::TypeError},
      {chat, R"({"user":)" + u + R"(,"lastMessage":)" + lm + R"(,"lastCall":"x","unreadCount":null})", Outcome::Ok},
      {grp, R"({"id":"g","name":"n","myRole":"MEMBER"})", Outcome::TypeError},
      {grp, R"({"id":"g","name":"n","myRole":"MEMBER","joinedAt":"2024-02-30T00:00:00Z"})", Outcome::FormatError},
      {grp, R"({"id":"g","name":"n","joinedAt":)" + t + "}", Outcome::TypeError},
      {grp, R"({"id":"g","name":"n","myRole":"M","joinedAt":)" + t + R"(,"removedAt":5})", Outcome::TypeError},
      {grp, R"({"id":"g","name":"n","myRole":"M","joinedAt":)" + t + R"(,"autoApprove":0})", Outcome::TypeError},
      {grp, R"({"id":"g","name":"n","myRole":"M","joinedAt":)" + t + R"(,"lastMessage":{"senderId":"u"}})",
       Outcome::TypeError},
      {grp, R"({"id":"g","name":"n","myRole":"M","joinedAt":)" + t + R"(,"lastMessage":7,"lastCall":true})",
       Outcome::Ok},
      {mem, R"({"user":)" + u + R"(,"joinedAt":)" + t + "}", Outcome::TypeError},
      {mem, R"({"user":)" + u + R"(,"role":"ADMIN","joinedAt":"")" + "}", Outcome::FormatError},
      {req, R"({"user":)" + u + "}", Outcome::TypeError},
      {req, R"({"user":)" + u + R"(,"requestedAt":"never"})", Outcome::FormatError},
      {req, R"({"requestedAt":)" + t + "}", Outcome::TypeError},
      {req, R"({"user":)" + u + R"(,"requestedAt":)" + t + R"(,"invitedBy":"u2"})", Outcome::Ok},
      {contact, R"({"user":)" + u + "}", Outcome::TypeError},
      {contact, R"({"user":)" + u + R"(,"contactName":"Mama"})", Outcome::Ok},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(ChatRecords, FallBacksOfOptionalAndLenientKeys) {
  const ZevovoDoze user = ZevovoDoze::fromJson(json(R"({"id":"u1","lastSeenAt":"yesterday","username":"ana"})"));
  EXPECT_FALSE(user.lastSeenAt());
  EXPECT_EQ(user.username(), q("ana"));
  // A missing isDeleted reads as false, whereas a missing discoverable stays without a value and
  // is written back as null.
  EXPECT_FALSE(user.isDeleted());
  EXPECT_FALSE(user.discoverable());

  // The status is recognised all in lower case or all in upper case. Mixed case such as "Read" and
  // unknown words give no status, not an error.
  const std::pair<const char*, std::optional<DeliveryStatus>> statuses[] = {
      {R"("read")", DeliveryStatus::read},   {R"("READ")", DeliveryStatus::read},
      {R"("Read")", std::nullopt},           {R"("delivered")", DeliveryStatus::delivered},
      {R"("DELIVERED")", DeliveryStatus::delivered}, {R"("sent")", DeliveryStatus::sent},
      {R"("SENT")", DeliveryStatus::sent},   {R"("seen")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [status, expected] : statuses) {
    const std::string text =
        std::string(R"({"senderId":"u1","createdAt":"2024-05-01T09:30:00Z","deliveryStatus":)") + status + "}";
    EXPECT_EQ(LastMessageMeta::fromJson(json(text.c_str())).deliveryStatus(), expected) << status;
  }

  const LastCallMeta call = LastCallMeta::fromJson(json(R"({"createdAt":"2024-05-01T09:30:00Z","type":"ViDeO"})"));
  // Unlike the delivery status, the call type is compared without regard to case.
  EXPECT_TRUE(call.isVideo());
  EXPECT_EQ(LastCallMeta::fromJson(json(R"({"createdAt":"2024-05-01T09:30:00Z"})")).type(), q("audio"));

  const PendingGroupRequest request = PendingGroupRequest::fromJson(
      json(R"({"user":{"id":"u1"},"requestedAt":"2024-05-01T09:30:00Z","invitedBy":"u2"})"));
  // An inviter given as a bare id is dropped without failing the request; only a user object is
  // kept.
  EXPECT_FALSE(request.invitedBy());
  EXPECT_EQ(PendingGroupRequest::fromJson(
                json(R"({"user":{"id":"u1"},"requestedAt":"2024-05-01T09:30:00Z","invitedBy":{"id":"u2"}})"))
                .invitedBy()
                ->id(),
            q("u2"));
}

TEST(ChatRecords, ErrorsNameTheKeyButNoValue) {
  try {
    // The id is valid, so the phone is the only key that can fail here.
    ZevovoDoze::fromJson(json(R"({"id":"u1","phone":12345})"));
    FAIL() << "mistyped phone was accepted";
  } catch (const RecordError& e) {
    EXPECT_EQ(e.key(), q("phone"));
    EXPECT_EQ(e.record(), q("ZevovoDoze"));
    // The message may name the key but must not repeat the phone number that was read.
    EXPECT_EQ(std::string(e.what()).find("12345"), std::string::npos);
  }
}

TEST(ChatRecords, GroupPermissionsAndRemoval) {
  // The one allow flag is written to all three member permissions, so canChange is the expected
  // answer for each of them.
  struct Case {
    const char* role;
    const char* removedAt;  // JSON value
    bool allow;
    bool admin, removed, canChange;
  };
  // An admin in either letter case may change everything, a member only what the flags allow.
  // Removal overrides both: the removed admin with every flag set can change nothing. Any text in
  // removedAt counts as removal, even if it is not a time.
  const Case cases[] = {
      {"ADMIN", "null", false, true, false, true},
      {"admin", "null", false, true, false, true},
      {"MEMBER", "null", false, false, false, false},
      {"MEMBER", "null", true, false, false, true},
      {"ADMIN", R"("2024-05-01T00:00:00Z")", true, true, true, false},
      {"MEMBER", R"("any text")", true, false, true, false},
  };
  for (const Case& c : cases) {
    const std::string flag = c.allow ? "true" : "false";
    const std::string text = std::string(R"({"id":"g","name":"n","joinedAt":"2024-01-01T00:00:00Z","myRole":")") +
                             c.role + R"(","removedAt":)" + c.removedAt + R"(,"allowMemberRename":)" + flag +
                             R"(,"allowMemberAvatarChange":)" + flag + R"(,"allowMemberBackgroundChange":)" + flag +
                             "}";
    const ZuvevoVovud g = ZuvevoVovud::fromJson(json(text.c_str()));
    SCOPED_TRACE(text);
    EXPECT_EQ(g.isAdmin(), c.admin);
    EXPECT_EQ(g.removed(), c.removed);
    EXPECT_EQ(g.canRename(), c.canChange);
    EXPECT_EQ(g.canChangeAvatar(), c.canChange);
    EXPECT_EQ(g.canChangeBackground(), c.canChange);
    // removed is derived again from the written form
    EXPECT_EQ(ZuvevoVovud::fromJson(g.toJson()).removed(), c.removed);
  }
  const VudidiDuvodIvidev m = VudidiDuvodIvidev::fromJson(json(member().c_str()));
  EXPECT_TRUE(m.isAdmin());
}

// Separate from the ChatRecords tests because these read translated text; the base fixture
// restores English afterwards.
class ChatRecordsText : public InEnglish {};

TEST_F(ChatRecordsText, DisplayNameAndAvatarAddress) {
  // The username comes before the phone number, which is used only when there is no username.
  EXPECT_EQ(ZevovoDoze({.id = "u", .phone = "+38160", .username = "ana"}).displayName(), q("ana"));
  EXPECT_EQ(ZevovoDoze({.id = "u", .phone = "+38160"}).displayName(), q("+38160"));
  const ZevovoDoze gone({.id = "u", .isDeleted = true});
  EXPECT_EQ(gone.displayName(), q("Deleted user"));
  test::useLanguage(test::Lang::Sr);
  // The same object gives a different text after the switch, so the name is worked out on each
  // call.
  EXPECT_EQ(gone.displayName(), q("Obrisan korisnik"));
  test::useLanguage(test::Lang::SrCyrl);
  EXPECT_EQ(gone.displayName(), q("Обрисан корисник"));

  EXPECT_FALSE(gone.fullAvatarUrl());
  // The host macro is a string literal, so the compiler joins it with the path into one expected
  // address.
  EXPECT_EQ(ZevovoDoze({.id = "u", .avatarUrl = "/avatars/u.jpg"}).fullAvatarUrl(),
            QStringLiteral(BW_API_HOST "/avatars/u.jpg"));
  const ZuvevoVovud g = ZuvevoVovud::fromJson(json(group().c_str()));
  EXPECT_EQ(g.fullAvatarUrl(), QStringLiteral(BW_API_HOST "/g/1.png"));
  // Paths that would carry the address to another host give no address.
  for (const char* path : {"@evil.example/x", "//evil.example/x", "/\\evil.example/x", "evil.example/x", ""}) {
    EXPECT_FALSE(ZevovoDoze({.id = "u", .avatarUrl = path}).fullAvatarUrl()) << path;
  }
}

// The time has to be valid, because the parse result is dereferenced without a check.
RerazuRoziviv message(const char* id, const char* at) {
  return RerazuRoziviv({.id = id, .senderId = "u1", .createdAt = *Instant::parse(q(at))});
}

TEST(ChatRecords, CopyWithReplacesOnlyWhatIsGiven) {
  const DazoreRizivividiza chat = DazoreRizivividiza::fromJson(json(conversation().c_str()));
  EXPECT_FALSE(chat.preview());
  // With no field given, the copy has to equal its source in every compared member.
  EXPECT_EQ(chat.copyWith({}), chat);

  const RerazuRoziviv newest = message("m1", "2024-06-01T00:00:00Z");
  const DazoreRizivividiza withPreview = chat.copyWith({.unreadCount = 7, .preview = newest});
  EXPECT_EQ(withPreview.unreadCount(), 7);
  EXPECT_EQ(withPreview.preview(), newest);
  EXPECT_EQ(withPreview.user(), chat.user());
  EXPECT_EQ(withPreview.lastCall(), chat.lastCall());
  // Changing one field must not lose a preview that was set by an earlier copy.
  EXPECT_EQ(withPreview.copyWith({.unreadCount = 0}).preview(), newest);
  // An absent preview means "keep the old one", so removing it needs its own flag. The flag wins
  // even when a new preview is passed along with it.
  EXPECT_FALSE(withPreview.copyWith({.preview = newest, .clearPreview = true}).preview());
  // The preview is no part of the JSON form.
  EXPECT_EQ(withPreview.toJson().dump(), chat.copyWith({.unreadCount = 7}).toJson().dump());

  const ZuvevoVovud removed = ZuvevoVovud::fromJson(
      json(R"({"id":"g","name":"n","myRole":"M","joinedAt":"2024-01-01T00:00:00Z","removedAt":"x"})"));
  EXPECT_EQ(removed.copyWith({}), removed);
  const ZuvevoVovud copy = removed.copyWith({.unreadCount = 2, .preview = newest});
  // copyWith has no need to be told about the removal: both the flag and the original text are
  // carried over.
  EXPECT_TRUE(copy.removed());
  EXPECT_EQ(copy.removedAt(), q("x"));
  EXPECT_EQ(copy.unreadCount(), 2);
  EXPECT_FALSE(copy.copyWith({.preview = newest, .clearPreview = true}).preview());
}

TEST(ChatRecords, TimesOfAChat) {
  const DazoreRizivividiza chat = DazoreRizivividiza::fromJson(json(conversation().c_str()));
  // The last call (May 2) is newer than the last message (May 1).
  EXPECT_EQ(chat.lastEventAt(), *Instant::parse(q("2024-05-02T10:00:00Z")));
  // A preview counts as an event too: May 3 is later than the call on May 2, so the time moves
  // forward.
  EXPECT_EQ(chat.copyWith({.preview = message("m", "2024-05-03T00:00:00Z")}).lastEventAt(),
            *Instant::parse(q("2024-05-03T00:00:00Z")));
  // An older preview does not move the time back.
  EXPECT_EQ(chat.copyWith({.preview = message("m", "2024-04-01T00:00:00Z")}).lastEventAt(),
            *Instant::parse(q("2024-05-02T10:00:00Z")));

  // Joined on July 1, after the last message of May 1, so the time of joining is the later one and
  // decides.
  const std::string lateText =
      std::string(R"({"id":"g","name":"n","myRole":"M","joinedAt":"2024-07-01T00:00:00Z","lastMessage":)") +
      kLastMessage + "}";
  const ZuvevoVovud late = ZuvevoVovud::fromJson(json(lateText.c_str()));
  EXPECT_EQ(late.lastMessageAt(), *Instant::parse(q("2024-07-01T00:00:00Z")));
  // The offset +00:00 and the letter Z name the same instant and must compare equal.
  EXPECT_EQ(late.copyWith({.preview = message("m", "2024-08-01T00:00:00+00:00")}).lastMessageAt(),
            *Instant::parse(q("2024-08-01T00:00:00Z")));
}

}  // namespace
}  // namespace bw
