/*
 * Checks the text, ticks, sort time and unread count of a chat list row, for direct chats and
 * groups alike. Small builders make messages, calls and previews whose times differ only by a
 * minute number, so each case shows which event should win. The row picks the event, and the label
 * functions then word it in the current language. Tables list the expected results, and the
 * fixture puts English back after each test because the language is shared by the whole process.
 */
#include "app/models/chat_list_row.h"

#include "model_test_support.h"

namespace bw {
namespace {

using test::Lang;
using test::q;

const QString kMe = QStringLiteral("me");

// Minutes are added to one fixed UTC instant, so at(2) is 120,000,000 microseconds after at(0).
// Only the order and equality of these times matter to the tests.
Instant at(int minute) { return Instant::fromMicros(1'714'550'400'000'000LL + minute * 60'000'000LL, true); }

ZevovoDoze user(const char* id, const char* username) { return ZevovoDoze({.id = id, .username = username}); }

QString nameOf(const ZevovoDoze& u) { return u.displayName(); }

// Sender and time always come from the arguments and overwrite whatever extra holds for them.
LastMessageMeta last(const QString& sender, int minute, LastMessageMeta::Fields extra = {}) {
  extra.senderId = sender;
  extra.createdAt = at(minute);
  return LastMessageMeta(std::move(extra));
}

// The defaults describe an incoming audio call that ended normally.
LastCallMeta call(int minute, const char* status = "ENDED", bool outgoing = false, const char* type = "audio") {
  return LastCallMeta({.type = type, .createdAt = at(minute), .status = status, .outgoing = outgoing});
}

// The id falls back to "m1", the same id the group cases put into groupMessageId when preview and
// last message should be one message.
RerazuRoziviv message(const QString& sender, int minute, RerazuRoziviv::Fields extra = {}) {
  extra.id = extra.id.isEmpty() ? QStringLiteral("m1") : extra.id;
  extra.senderId = sender;
  extra.createdAt = at(minute);
  return RerazuRoziviv(std::move(extra));
}

// The other person is always ana. The unread count of 4 differs from the 9 used for groups, so a
// mixed-up source would be noticed.
RadizoVaroZovaRozez chat(LastMessageMeta lastMessage, std::optional<LastCallMeta> lastCall = std::nullopt,
                         std::optional<RerazuRoziviv> preview = std::nullopt) {
  return RadizoVaroZovaRozez::fromConversation(DazoreRizivividiza(
      {.user = user("ana", "ana"), .lastMessage = std::move(lastMessage), .lastCall = lastCall, .unreadCount = 4,
       .preview = preview}));
}

// Passing {} as the first argument means there is no last message at all. By default the group was
// joined at minute 0, before every other event.
RadizoVaroZovaRozez group(std::optional<LastMessageMeta> lastMessage, std::optional<LastCallMeta> lastCall = std::nullopt,
                          std::optional<RerazuRoziviv> preview = std::nullopt, int joinedMinute = 0,
                          bool removed = false) {
  return RadizoVaroZovaRozez::fromGroup(ZuvevoVovud({.id = "g1",
                                                     .name = "Crew",
                                                     .myRole = "MEMBER",
                                                     .joinedAt = at(joinedMinute),
                                                     .lastMessage = lastMessage,
                                                     .lastCall = lastCall,
                                                     .unreadCount = 9,
                                                     .removed = removed,
                                                     .preview = preview}));
}

// One row with its expected text and ticks as user kMe sees them. Empty ticks mean that none are
// drawn, which is different from the sent status.
struct RowCase {
  const char* what;
  RadizoVaroZovaRozez row;
  const char* text;
  std::optional<DeliveryStatus> ticks;
};

class ChatListRow : public test::InEnglish {};

TEST_F(ChatListRow, ConversationRows) {
  // A call wins over a message of the same minute, and a call row has no ticks. A newer preview
  // takes the row back: call at 2, preview at 3 shows "hi" with its formatting marks removed.
  // Ticks belong only to one's own messages and disappear when the message was deleted or failed
  // to send. View-once is tested before deleted, so a message that is both still reads "View
  // once".
  const RowCase cases[] = {
      {"call after the message", chat(last(kMe, 1), call(2)), "📞 Call", std::nullopt},
      {"call at the message's instant", chat(last(kMe, 2), call(2)), "📞 Call", std::nullopt},
      {"preview newer than the call", chat(last(kMe, 1), call(2), message(kMe, 3, {.text = "*hi*"})), "hi",
       DeliveryStatus::sent},
      {"read preview", chat(last(kMe, 1), {}, message(kMe, 3, {.text = "x", .readAt = at(4)})), "x",
       DeliveryStatus::read},
      {"delivered preview", chat(last(kMe, 1), {}, message(kMe, 3, {.text = "x", .deliveredAt = at(4)})), "x",
       DeliveryStatus::delivered},
      {"deleted own preview", chat(last(kMe, 1), {}, message(kMe, 3, {.deleted = true})), "Message deleted",
       std::nullopt},
      {"own preview that failed to send", chat(last(kMe, 1), {}, message(kMe, 3, {.text = "x", .sendFailed = true})),
       "x", std::nullopt},
      {"preview from the other", chat(last(kMe, 1), {}, message("ana", 3, {.text = "yo"})), "yo", std::nullopt},
      {"view-once last message", chat(last("ana", 1, {.viewOnce = true, .deleted = true})), "🔥 View once",
       std::nullopt},
      {"deleted last message", chat(last(kMe, 1, {.deleted = true, .readAt = at(2)})), "Message deleted",
       std::nullopt},
      {"voice last message", chat(last(kMe, 1, {.mediaType = "VOICE", .deliveredAt = at(2)})), "🎤 Voice message",
       DeliveryStatus::delivered},
      {"read last message", chat(last(kMe, 1, {.readAt = at(3), .deliveredAt = at(2)})), "New message",
       DeliveryStatus::read},
      {"unknown kind", chat(last("ana", 1, {.mediaType = "HOLOGRAM"})), "New message", std::nullopt},
  };
  for (const RowCase& c : cases) {
    EXPECT_EQ(c.row.previewText(nameOf, kMe), q(c.text)) << c.what;
    EXPECT_EQ(c.row.previewDeliveryStatus(kMe), c.ticks) << c.what;
    // Without a known own id no message can count as one's own, so no row gets ticks.
    EXPECT_EQ(c.row.previewDeliveryStatus(std::nullopt), std::nullopt) << c.what;
  }
}

TEST_F(ChatListRow, GroupRows) {
  // Carries the sender object as well as the id; the name in front of the text can come only from
  // that object.
  const LastMessageMeta fromAna = last("ana", 5, {.mediaType = "IMAGE", .sender = user("ana", "Ana")});
  // Removal hides everything else, even a newer preview. When the preview's id equals
  // groupMessageId, the last message's status decides: read wins over the preview's own
  // deliveredAt, and a missing status gives sent even though deliveredAt is set. Without a match
  // the preview's own times count. System messages get neither "You:" nor ticks. Another member's
  // preview is named only if the last message came from the same sender and included the sender
  // object, so a preview from bo after one from ana stays without a name.
  const RowCase cases[] = {
      {"removed", group(last(kMe, 5), {}, message(kMe, 6), 0, true), "You're no longer a member", std::nullopt},
      {"only a call, joined after it", group({}, call(1), {}, 10), "📞 Call", std::nullopt},
      {"call at the message's instant", group(last(kMe, 5), call(5)), "📞 Call", std::nullopt},
      {"nothing at all", group({}), "No new messages", std::nullopt},
      {"own preview", group(last(kMe, 5), {}, message(kMe, 6, {.text = "_hey_"})), "You: hey",
       DeliveryStatus::sent},
      {"own preview, delivered", group({}, {}, message(kMe, 6, {.text = "a", .deliveredAt = at(7)})), "You: a",
       DeliveryStatus::delivered},
      {"own preview matching the last message",
       group(last(kMe, 5, {.groupMessageId = "m1", .deliveryStatus = DeliveryStatus::read}), {},
             message(kMe, 6, {.text = "a", .deliveredAt = at(7)})),
       "You: a", DeliveryStatus::read},
      {"own preview matching a last message without status",
       group(last(kMe, 5, {.groupMessageId = "m1"}), {}, message(kMe, 6, {.text = "a", .deliveredAt = at(7)})),
       "You: a", DeliveryStatus::sent},
      {"own system message", group({}, {}, message(kMe, 6, {.mediaType = "SYSTEM"})), "Group update", std::nullopt},
      {"own preview that failed to send", group({}, {}, message(kMe, 6, {.text = "a", .sendFailed = true})), "You: a",
       std::nullopt},
      {"other's media with a known sender", group(fromAna), "Ana: 📷 Photo", std::nullopt},
      {"other's message without a sender object", group(last("bo", 5)), "New message", std::nullopt},
      {"other's preview, sender known from the last message", group(fromAna, {}, message("ana", 6, {.text = "hi"})),
       "Ana: hi", std::nullopt},
      {"other's preview, a different last sender", group(fromAna, {}, message("bo", 6, {.text = "hi"})), "hi",
       std::nullopt},
      {"own view-once last message", group(last(kMe, 5, {.viewOnce = true})), "You: 🔥 View once",
       DeliveryStatus::sent},
      {"own last message with status",
       group(last(kMe, 5, {.deliveryStatus = DeliveryStatus::delivered})), "You: New message",
       DeliveryStatus::delivered},
      {"own system last message", group(last(kMe, 5, {.mediaType = "SYSTEM"})), "Group update", std::nullopt},
  };
  // The description is printed on failure, since a row has no readable form of its own.
  for (const RowCase& c : cases) {
    EXPECT_EQ(c.row.previewText(nameOf, kMe), q(c.text)) << c.what;
    EXPECT_EQ(c.row.previewDeliveryStatus(kMe), c.ticks) << c.what;
  }
}

TEST_F(ChatListRow, SortTimeAndUnreadCount) {
  // The newest of last message, call and preview sets the time: with message 5, call 3 and preview
  // 6 the result is minute 6.
  EXPECT_EQ(chat(last(kMe, 1), call(2)).sortTime(), at(2));
  EXPECT_EQ(chat(last(kMe, 3), call(2)).sortTime(), at(3));
  EXPECT_EQ(chat(last(kMe, 1), {}, message(kMe, 4)).sortTime(), at(4));
  // With no events at all, a group is sorted by the time it was joined.
  EXPECT_EQ(group({}, {}, {}, 7).sortTime(), at(7));
  EXPECT_EQ(group(last(kMe, 5), call(9)).sortTime(), at(9));
  EXPECT_EQ(group(last(kMe, 5), call(3), message(kMe, 6)).sortTime(), at(6));
  EXPECT_EQ(chat(last(kMe, 1)).unreadCount(), 4);
  EXPECT_EQ(group({}).unreadCount(), 9);
  EXPECT_TRUE(group({}).isGroup());
  EXPECT_FALSE(chat(last(kMe, 1)).isGroup());
}

TEST_F(ChatListRow, YouPrefixInSerbian) {
  // Built while English is active and read after the switch, which proves that a row stores no
  // finished text.
  const RadizoVaroZovaRozez row = group({}, {}, message(kMe, 6, {.text = "a"}));
  test::useLanguage(Lang::Sr);
  EXPECT_EQ(row.previewText(nameOf, kMe), q("Ti: a"));
  EXPECT_EQ(group({}).previewText(nameOf, kMe), q("Nema novih poruka"));
  EXPECT_EQ(group({}, {}, {}, 0, true).previewText(nameOf, kMe), q("Više nisi član"));
  EXPECT_EQ(chat(last("ana", 1)).previewText(nameOf, kMe), q("Nova poruka"));
  test::useLanguage(Lang::SrCyrl);
  EXPECT_EQ(row.previewText(nameOf, kMe), q("Ти: a"));
  EXPECT_EQ(group({}).previewText(nameOf, kMe), q("Нема нових порука"));
  EXPECT_EQ(group({}, {}, {}, 0, true).previewText(nameOf, kMe), q("Више ниси члан"));
  EXPECT_EQ(chat(last("ana", 1, {.viewOnce = true})).previewText(nameOf, kMe), q("🔥 Једнократна порука"));
}

// One direct call, given by status, direction and type, with its label in each language.
struct CallCase {
  const char* status;
  bool outgoing;
  const char* type;
  const char* en;
  const char* sr;
  const char* srCyrl;
};

TEST_F(ChatListRow, DirectCallLabelsInTheThreeLanguages) {
  // Status and type are matched in either letter case, and cancelled is treated like missed.
  // Direction chooses the wording: an unanswered outgoing call is "No answer", an incoming one
  // names the caller. In the outgoing form the video type changes only the icon. An empty status
  // falls through to the plain call label, just as ENDED does.
  const CallCase cases[] = {
      {"MISSED", true, "audio", "📞 No answer", "📞 Bez odgovora", "📞 Без одговора"},
      {"cancelled", true, "VIDEO", "🎥 No answer", "🎥 Bez odgovora", "🎥 Без одговора"},
      {"MISSED", false, "audio", "📞 Ana's missed call", "📞 Propušten poziv · Ana", "📞 Пропуштен позив · Ana"},
      {"Cancelled", false, "video", "🎥 Ana's missed video call", "🎥 Propušten video poziv · Ana",
       "🎥 Пропуштен видео позив · Ana"},
      {"DECLINED", true, "audio", "📞 Ana declined your call", "📞 Odbijen poziv · Ana", "📞 Одбијен позив · Ana"},
      {"declined", true, "video", "🎥 Ana declined your video call", "🎥 Odbijen video poziv · Ana",
       "🎥 Одбијен видео позив · Ana"},
      {"DECLINED", false, "audio", "📞 Declined", "📞 Odbijen", "📞 Одбијен"},
      {"DECLINED", false, "video", "🎥 Declined", "🎥 Odbijen", "🎥 Одбијен"},
      {"ENDED", false, "audio", "📞 Call", "📞 Poziv", "📞 Позив"},
      {"", true, "video", "🎥 Video call", "🎥 Video poziv", "🎥 Видео позив"},
  };
  for (const CallCase& c : cases) {
    const LastCallMeta meta = call(1, c.status, c.outgoing, c.type);
    // The first pair spells out its type so that the list's element type can be deduced; the other
    // two braces are converted to it.
    for (const auto& [lang, expected] : {std::pair{Lang::En, c.en}, {Lang::Sr, c.sr}, {Lang::SrCyrl, c.srCyrl}}) {
      test::useLanguage(lang);
      EXPECT_EQ(directCallPreviewLabel(meta, q("Ana")), q(expected)) << c.status << " " << c.type;
    }
  }
}

TEST_F(ChatListRow, GroupCallLabelsInTheThreeLanguages) {
  const LastCallMeta missedVideo(
      {.type = "Video", .createdAt = at(1), .missed = true, .initiator = user("bo", "Bo")});
  // No type is given, and the expected label shows that it is taken as audio.
  const LastCallMeta missedAudio({.createdAt = at(1), .missed = true, .initiator = user("bo", "Bo")});
  // A missed call without an initiator has nobody to name and gets the plain label.
  const LastCallMeta missedUnknown({.createdAt = at(1), .missed = true});
  // Group labels follow the missed flag, not the status: the text "MISSED" alone still gives the
  // plain call label.
  const LastCallMeta answered({.createdAt = at(1), .status = "MISSED", .initiator = user("bo", "Bo")});
  const std::tuple<const LastCallMeta*, const char*, const char*, const char*> cases[] = {
      {&missedVideo, "🎥 Bo's missed video call", "🎥 Propušten video poziv · Bo", "🎥 Пропуштен видео позив · Bo"},
      {&missedAudio, "📞 Bo's missed call", "📞 Propušten poziv · Bo", "📞 Пропуштен позив · Bo"},
      {&missedUnknown, "📞 Call", "📞 Poziv", "📞 Позив"},
      {&answered, "📞 Call", "📞 Poziv", "📞 Позив"},
  };
  for (const auto& [meta, en, sr, srCyrl] : cases) {
    for (const auto& [lang, expected] : {std::pair{Lang::En, en}, {Lang::Sr, sr}, {Lang::SrCyrl, srCyrl}}) {
      test::useLanguage(lang);
      EXPECT_EQ(groupCallPreviewLabel(*meta, nameOf), q(expected));
    }
  }
  // The loop above ends in Cyrillic, so English has to be set again before the row is read.
  test::useLanguage(Lang::En);
  // The call at minute 1 is older than joining at minute 10, yet it is shown because the group has
  // nothing else.
  EXPECT_EQ(group({}, missedVideo, {}, 10).previewText(nameOf, kMe), q("🎥 Bo's missed video call"));
}

}  // namespace
}  // namespace bw
