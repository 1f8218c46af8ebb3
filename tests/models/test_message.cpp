/*
 * Pins how a message is read from a JSON item, written back, copied and turned into display text,
 * along with poll parsing and vote grouping. Items enter through fromItem, which fills defaults or
 * throws a RecordError carrying a kind, and leave through toItem in a fixed key order. State that
 * belongs only to this device, such as pending or upload progress, must be lost on that trip. The
 * label and preview tests depend on the current language, so it has to be set before the text is
 * asked for.
 */
#include "app/models/message.h"

#include <set>

#include <QRegularExpression>

#include "app/models/poll.h"
#include "app/models/record_error.h"
#include "model_test_support.h"

namespace bw {
namespace {

using test::json;
using test::Lang;
using test::q;

// A full item as toItem writes it: twenty-two keys in order.
constexpr const char* kFullItem =
    R"({"id":"m1","senderId":"u1","recipientId":"u2","groupId":null,"createdAt":"2024-05-01T09:30:00.000001Z",)"
    R"("text":null,"mediaType":"IMAGE","sticker":null,)"
    R"("media":{"mediaUrl":"/media/x","key":"a2V5","segmented":true,"mimeType":"image/jpeg","albumId":"ab#2",)"
    R"("waveform":[1,2,3],"extra":{"kept":true}},)"
    R"("viewOnce":false,"viewed":false,"deleted":false,"deletedByAdmin":false,"failed":false,)"
    R"("editedAt":null,"readAt":"2024-05-01T09:31:00.000Z","deliveredAt":"2024-05-01T09:30:30.000Z",)"
    R"("replyToId":"m0","pinned":true,"reactions":{"u2":"👍","u1":"❤️"},"poll":null,)"
    R"("pollVotes":{"u3":["b","a"],"u2":[]}})";

TEST(Message, ItemRoundTripKeepsKeyOrderByteForByte) {
  const Json item = json(kFullItem);
  const RerazuRoziviv m = RerazuRoziviv::fromItem(item);
  // Comparing dumps catches a moved key, a dropped null or a rewritten time: createdAt keeps its
  // six fraction digits while readAt keeps three. The unknown "extra" object inside media has to
  // survive as well.
  EXPECT_EQ(m.toItem().dump(), item.dump());
  EXPECT_EQ(RerazuRoziviv::fromItem(m.toItem()), m);
  EXPECT_EQ(m.albumId(), q("ab#2"));
  // The position is the number after the '#' in the album id, so "ab#2" gives 2, while albumId
  // still returns the whole string.
  EXPECT_EQ(m.albumPos(), 2);
  EXPECT_TRUE(m.isMedia());
}

TEST(Message, EngineItemWithMissingKeysReadsDefaults) {
  // The item lacks most keys and carries two, _secret and unread, that toItem does not write. Both
  // must be ignored rather than refused or passed on.
  const RerazuRoziviv m = RerazuRoziviv::fromItem(
      json(R"({"id":"m1","senderId":"u1","createdAt":"2024-05-01T09:30:00Z","_secret":{"text":"x"},"unread":true})"));
  EXPECT_EQ(m.recipientId(), QString());
  EXPECT_FALSE(m.viewOnce() || m.viewed() || m.deleted() || m.deletedByAdmin() || m.failed() || m.pinned());
  EXPECT_TRUE(m.reactions().isEmpty());
  EXPECT_TRUE(m.pollVotes().isEmpty());
  // A missing recipientId is written as an empty string, but a missing groupId as null. The
  // whole-second createdAt gains ".000" on the way out, so this item does not round trip byte for
  // byte.
  EXPECT_EQ(m.toItem().dump(),
            R"({"id":"m1","senderId":"u1","recipientId":"","groupId":null,"createdAt":"2024-05-01T09:30:00.000Z",)"
            R"("text":null,"mediaType":null,"sticker":null,"media":null,"viewOnce":false,"viewed":false,)"
            R"("deleted":false,"deletedByAdmin":false,"failed":false,"editedAt":null,"readAt":null,)"
            R"("deliveredAt":null,"replyToId":null,"pinned":false,"reactions":{},"poll":null,"pollVotes":{}})");
}

TEST(Message, BadItemsFailOrFallBack) {
  const std::string base = R"("id":"m1","senderId":"u1","createdAt":"2024-05-01T09:30:00Z")";
  struct Case {
    std::string extra;
    // Empty means the item must be read without an error.
    std::optional<RecordError::Kind> error;
  };
  // The container decides how strict the reading is. Reactions or pollVotes that are not an object
  // are tolerated, but once they are an object, a wrong value inside it is a Type error. A string
  // that is no valid time gives Format, while a number in the same place gives Type.
  const Case cases[] = {
      {R"(,"media":5)", RecordError::Kind::Type},
      {R"(,"media":[])", RecordError::Kind::Type},
      {R"(,"media":null)", std::nullopt},
      {R"(,"text":5)", RecordError::Kind::Type},
      {R"(,"viewOnce":"true")", RecordError::Kind::Type},
      {R"(,"recipientId":null,"groupId":null)", std::nullopt},
      {R"(,"recipientId":7)", RecordError::Kind::Type},
      {R"(,"editedAt":"later")", RecordError::Kind::Format},
      {R"(,"readAt":12)", RecordError::Kind::Type},
      {R"(,"reactions":["👍"])", std::nullopt},
      {R"(,"reactions":"👍")", std::nullopt},
      {R"(,"reactions":{"u2":1})", RecordError::Kind::Type},
      {R"(,"pollVotes":[["a"]])", std::nullopt},
      {R"(,"pollVotes":{"u2":"a"})", RecordError::Kind::Type},
      {R"(,"pollVotes":{"u2":["a",1]})", RecordError::Kind::Type},
      {R"(,"poll":{"q":"?"})", RecordError::Kind::Type},
  };
  for (const Case& c : cases) {
    const std::string text = "{" + base + c.extra + "}";
    // Declared inside the loop so that a kind caught for one case cannot carry over to the next.
    std::optional<RecordError::Kind> got;
    try {
      RerazuRoziviv::fromItem(json(text.c_str()));
    } catch (const RecordError& e) {
      got = e.kind();
    }
    EXPECT_EQ(got, c.error) << text;
  }
  // The id, senderId and createdAt keys are required, and the root must be an object. Only the
  // exception type is checked here, not its kind.
  for (const char* missing : {R"({"senderId":"u","createdAt":"2024-05-01T09:30:00Z"})",
                              R"({"id":"m","createdAt":"2024-05-01T09:30:00Z"})", R"({"id":"m","senderId":"u"})",
                              R"({"id":"m","senderId":"u","createdAt":"1 May"})", "[]", "null"}) {
    EXPECT_THROW(RerazuRoziviv::fromItem(json(missing)), RecordError) << missing;
  }
}

TEST(Message, DeeplyNestedMediaIsRefusedBeforeItIsCopied) {
  // Depth counts the objects in media: nested(1) gives {} and nested(3) gives {"a":{"a":{}}},
  // which is why both loops start at 1.
  auto nested = [](int depth) {
    std::string text = R"({"id":"m","senderId":"u","createdAt":"2024-05-01T09:30:00Z","media":)";
    for (int i = 1; i < depth; ++i) text += R"({"a":)";
    text += "{}";
    for (int i = 1; i < depth; ++i) text += "}";
    return json((text + "}").c_str());
  };
  // Sixteen levels is the deepest media accepted and seventeen the first refused, so the pair
  // fixes the limit exactly.
  EXPECT_NO_THROW(RerazuRoziviv::fromItem(nested(16)));
  try {
    RerazuRoziviv::fromItem(nested(17));
    FAIL() << "deep media was accepted";
  } catch (const RecordError& e) {
    EXPECT_EQ(e.kind(), RecordError::Kind::Nesting);
  }
  // The check itself walks without recursion.
  const int depth = 100'000;
  // A recursive walk over this many levels could exhaust the stack and crash instead of returning
  // false.
  const Json deep = Json::parse(std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_FALSE(jsonNestingWithin(deep, 64));
  // Each array or object adds one level and a scalar adds none. The outer object is level 1 and
  // waveform level 2, so a limit of 2 passes and 1 fails, while a bare 5 fits a limit of 0.
  EXPECT_TRUE(jsonNestingWithin(json(R"({"waveform":[1,2],"k":"v"})"), 2));
  EXPECT_FALSE(jsonNestingWithin(json(R"({"waveform":[1,2],"k":"v"})"), 1));
  EXPECT_TRUE(jsonNestingWithin(json("5"), 0));
}

TEST(Message, CopyWithKeepsUngivenFieldsButNeverUploadProgress) {
  const RerazuRoziviv base = RerazuRoziviv::fromItem(json(kFullItem));
  const RerazuRoziviv uploading = base.copyWith({.pending = true, .uploadProgress = 0.5});
  EXPECT_TRUE(uploading.pending());
  EXPECT_EQ(uploading.uploadProgress(), 0.5);

  // Copied from uploading, not base, to show the difference: pending is carried over, but progress
  // is dropped unless the same call gives it again.
  const RerazuRoziviv pinned = uploading.copyWith({.pinned = false});
  EXPECT_FALSE(pinned.pinned());
  EXPECT_FALSE(pinned.uploadProgress());
  EXPECT_TRUE(pinned.pending());
  EXPECT_EQ(pinned.readAt(), base.readAt());  // no read time given: the old one stays

  const Instant edited = *Instant::parse(q("2024-05-02T00:00:00Z"));
  // Designated initializers must follow the declaration order of the fields, so an added field
  // goes in its declared place, not at the end.
  const RerazuRoziviv changed = base.copyWith({.editedAt = edited,
                                               .reactions = Reactions{{q("u9"), q("😂")}},
                                               .sendFailed = true,
                                               .text = q("new"),
                                               .viewed = true});
  EXPECT_EQ(changed.editedAt(), edited);
  EXPECT_EQ(changed.text(), q("new"));
  EXPECT_TRUE(changed.sendFailed() && changed.viewed());
  // Given reactions replace the old map instead of merging into it; base had two entries and the
  // copy has one.
  EXPECT_EQ(changed.reactions().size(), 1);
  EXPECT_EQ(changed.id(), base.id());
  EXPECT_EQ(changed.media(), base.media());
  EXPECT_EQ(changed.pollVotes(), base.pollVotes());

  // The local-only fields never reach the item, and read back as their defaults.
  const RerazuRoziviv back = RerazuRoziviv::fromItem(uploading.copyWith({.sendFailed = true}).toItem());
  EXPECT_FALSE(back.pending() || back.sendFailed());
  EXPECT_FALSE(back.uploadProgress());
  // Equality with base holds only if pending, sendFailed and the progress were all left out of the
  // item, since the copy that was written had them set.
  EXPECT_EQ(back, base);
}

TEST(Message, KindsAndAlbumPositions) {
  // Both arguments are pasted in as raw JSON, so a string needs its own quotes and null can be
  // passed as it is.
  auto withMedia = [](const char* mediaType, const char* media) {
    std::string text = std::string(R"({"id":"m","senderId":"u","createdAt":"2024-05-01T09:30:00Z","mediaType":)") +
                       mediaType + R"(,"media":)" + media + "}";
    return RerazuRoziviv::fromItem(json(text.c_str()));
  };
  EXPECT_TRUE(withMedia(R"("VIDEO")", "null").isMedia());
  // An unknown type still counts as media. The exceptions are a null type and STICKER, SYSTEM and
  // POLL.
  EXPECT_TRUE(withMedia(R"("HOLOGRAM")", "null").isMedia());
  EXPECT_FALSE(withMedia("null", "null").isMedia());
  for (const char* kind : {R"("STICKER")", R"("SYSTEM")", R"("POLL")"}) EXPECT_FALSE(withMedia(kind, "null").isMedia());
  EXPECT_TRUE(withMedia(R"("SYSTEM")", "null").isSystem());
  EXPECT_TRUE(withMedia(R"("POLL")", "null").isPoll());

  // The part after the last '#' must be a number as a whole: "a#b#7" gives 7, but "a#x1" gives 0.
  // Without a '#' the entire id is tried, so "12" gives 12 and a plain hex id gives 0. A missing
  // or non-string albumId also gives 0.
  const std::pair<const char*, int> positions[] = {
      {"null", 0},
      {R"({})", 0},
      {R"({"albumId":5})", 0},
      {R"({"albumId":"0f1e2d3c4b5a69788796a5b4c3d2e1f0#3"})", 3},
      {R"({"albumId":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"})", 0},
      {R"({"albumId":"12"})", 12},
      {R"({"albumId":"a#b#7"})", 7},
      {R"({"albumId":"a#"})", 0},
      {R"({"albumId":"a#x1"})", 0},
  };
  for (const auto& [media, pos] : positions) EXPECT_EQ(withMedia(R"("IMAGE")", media).albumPos(), pos) << media;
}

TEST(Message, NewAlbumIdsAre32HexDigitsAndDiffer) {
  std::set<QString> seen;
  for (int i = 0; i < 20; ++i) {
    const QString id = newAlbumId();
    // Checked apart from the pattern because $ also matches just before a final newline.
    EXPECT_EQ(id.size(), 32);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  // A repeated id would be stored once and leave the set smaller than 20.
  EXPECT_EQ(seen.size(), 20u);
}

// An empty kind, mime or poll stands for an absent argument, and an empty language column means
// that no label is expected.
struct LabelCase {
  std::optional<const char*> kind, mime, poll;
  std::optional<const char*> en, sr, srCyrl;
};

// Keeps an absent text apart from an empty one, which a plain QString comparison would treat as
// equal.
std::optional<QString> opt(const std::optional<const char*>& text) {
  return text ? std::optional<QString>(q(*text)) : std::nullopt;
}

// PreviewAndSnippet expects English texts without choosing a language itself, so it relies on this
// base class.
class MessageText : public test::InEnglish {};

TEST_F(MessageText, MediaLabelsInTheThreeLanguages) {
  const char* poll = R"({"q":"Pizza?","o":[{"id":"a","t":"Yes"},{"id":"b","t":"No"}]})";
  // A poll with a single option does not parse, so its label falls back to the one without the
  // question. Kinds match by exact case, which is why "image" has no label, and image/gif is the
  // one mime type here that changes the label of an IMAGE.
  const LabelCase cases[] = {
      {"POLL", {}, poll, "📊 Poll: Pizza?", "📊 Anketa: Pizza?", "📊 Анкета: Pizza?"},
      {"POLL", {}, {}, "📊 Poll", "📊 Anketa", "📊 Анкета"},
      {"POLL", {}, R"({"q":"?","o":[{"id":"a","t":"only"}]})", "📊 Poll", "📊 Anketa", "📊 Анкета"},
      {"IMAGE", "image/gif", {}, "\U0001F39E\uFE0F GIF", "\U0001F39E\uFE0F GIF", "\U0001F39E\uFE0F GIF"},
      {"IMAGE", "image/png", {}, "📷 Photo", "📷 Slika", "📷 Слика"},
      {"IMAGE", {}, {}, "📷 Photo", "📷 Slika", "📷 Слика"},
      {"VIDEO", {}, {}, "🎥 Video", "🎥 Video", "🎥 Видео"},
      {"VOICE", {}, {}, "🎤 Voice message", "🎤 Glasovna poruka", "🎤 Гласовна порука"},
      {"DOCUMENT", {}, {}, "📄 Document", "📄 Dokument", "📄 Документ"},
      {"STICKER", {}, {}, "😊 Sticker", "😊 Stiker", "😊 Стикер"},
      {"SYSTEM", {}, {}, "Group update", "Promena u grupi", "Промена у групи"},
      {"image", {}, {}, {}, {}, {}},
      {"HOLOGRAM", {}, {}, {}, {}, {}},
      {{}, {}, {}, {}, {}, {}},
  };
  for (const LabelCase& c : cases) {
    // Only the first entry spells out std::pair; the element type of the list is deduced from it.
    for (const auto& [lang, expected] : {std::pair{Lang::En, c.en}, {Lang::Sr, c.sr}, {Lang::SrCyrl, c.srCyrl}}) {
      test::useLanguage(lang);
      EXPECT_EQ(mediaPreviewLabel(opt(c.kind), opt(c.mime), opt(c.poll)), opt(expected)) << c.kind.value_or("none");
    }
  }
}

// A message from an item's extra keys; the base keys are always set.
RerazuRoziviv msg(const std::string& extra) {
  // The extra text lands right before the closing brace, so it must be empty or begin with a
  // comma.
  const std::string text = R"({"id":"m","senderId":"u","createdAt":"2024-05-01T09:30:00Z")" + extra + "}";
  return RerazuRoziviv::fromItem(json(text.c_str()));
}

TEST_F(MessageText, PreviewAndSnippet) {
  struct Case {
    std::string extra;
    const char* preview;
    const char* snippet;
  };
  // The rows show which state wins. Deleted beats viewOnce, and failed hides the text in the
  // preview but not in the snippet, which also ignores deletedByAdmin. The identity-changed notice
  // is recognised only when the text is valid JSON; the bare word gives the general group label.
  // The snippet turns a line break into a space and empty text into "...", while the preview keeps
  // both. "**" encloses nothing, so it stays as typed.
  const Case cases[] = {
      {R"(,"deleted":true,"viewOnce":true)", "Message deleted", "Message deleted"},
      {R"(,"deleted":true,"deletedByAdmin":true)", "Message deleted by admin", "Message deleted"},
      {R"(,"failed":true,"text":"hidden")", "Message unavailable", "hidden"},
      {R"(,"viewOnce":true,"mediaType":"IMAGE")", "🔥 View once", "🔥 View once"},
      {R"(,"mediaType":"SYSTEM","text":"{\"type\":\"identity-changed\"}")", "Safety code changed", "Group update"},
      {R"(,"mediaType":"SYSTEM","text":"identity-changed")", "Group update", "Group update"},
      {R"(,"mediaType":"IMAGE","media":{"mimeType":"image/gif"})", "\U0001F39E\uFE0F GIF", "\U0001F39E\uFE0F GIF"},
      {R"(,"mediaType":"POLL","poll":"{\"q\":\"Lunch?\",\"o\":[{\"id\":\"1\",\"t\":\"a\"},{\"id\":\"2\",\"t\":\"b\"}]}")",
       "📊 Poll: Lunch?", "📊 Poll: Lunch?"},
      {R"(,"text":"*hello* world")", "hello world", "hello world"},
      {R"(,"text":"first\n_second_")", "first\nsecond", "first second"},
      {R"(,"text":"")", "", "..."},
      {R"(,"text":"**")", "**", "**"},
      {"", "", "..."},
      {R"(,"mediaType":"HOLOGRAM","text":"odd")", "odd", "odd"},
  };
  for (const Case& c : cases) {
    const RerazuRoziviv m = msg(c.extra);
    EXPECT_EQ(m.previewText(), q(c.preview)) << c.extra;
    EXPECT_EQ(m.snippet(), q(c.snippet)) << c.extra;
  }
}

TEST_F(MessageText, PreviewTextsInSerbian) {
  struct Case {
    std::string extra;
    const char* sr;
    const char* srCyrl;
  };
  // Here identity-changed is a quoted JSON string instead of an object with a type, and it is
  // recognised too. A SYSTEM message with no text gets the general label.
  const Case cases[] = {
      {R"(,"deleted":true)", "Poruka je obrisana", "Порука је обрисана"},
      {R"(,"deleted":true,"deletedByAdmin":true)", "Administrator je obrisao poruku", "Администратор је обрисао поруку"},
      {R"(,"failed":true)", "Poruka nije dostupna", "Порука није доступна"},
      {R"(,"viewOnce":true)", "🔥 Jednokratna poruka", "🔥 Једнократна порука"},
      {R"(,"mediaType":"SYSTEM","text":"\"identity-changed\"")", "Sigurnosni kod se promenio",
       "Сигурносни код се променио"},
      {R"(,"mediaType":"SYSTEM")", "Promena u grupi", "Промена у групи"},
  };
  for (const Case& c : cases) {
    // The language is switched before previewText runs, because the text is picked for the
    // language current at that moment.
    test::useLanguage(Lang::Sr);
    EXPECT_EQ(msg(c.extra).previewText(), q(c.sr)) << c.extra;
    test::useLanguage(Lang::SrCyrl);
    EXPECT_EQ(msg(c.extra).previewText(), q(c.srCyrl)) << c.extra;
  }
}

TEST(Poll, TryParse) {
  // The 7 and the option without "t" are skipped instead of failing the poll. Options a and c
  // remain, which meets the minimum of two.
  const auto p = PollData::tryParse(
      q(R"({"q":"When?","o":[{"id":"a","t":"Now"},7,{"id":"b"},{"id":"c","t":"Later"}],"m":true})"));
  // Stops the test here on failure, since the lines below dereference p.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->question, q("When?"));
  EXPECT_EQ(p->options, (QList<PollOption>{{q("a"), q("Now")}, {q("c"), q("Later")}}));
  EXPECT_TRUE(p->multiple);

  // Only a JSON true makes a poll multiple; the string "true" leaves it single.
  const char* single = R"({"q":"?","o":[{"id":"a","t":"1"},{"id":"b","t":"2"}],"m":"true"})";
  ASSERT_TRUE(PollData::tryParse(q(single)));
  EXPECT_FALSE(PollData::tryParse(q(single))->multiple);

  // In the last text the second option has a number for "t", so it is dropped and one option is
  // left, too few for a poll.
  for (const char* bad : {R"({"q":"?","o":[{"id":"a","t":"1"}]})", R"({"o":[{"id":"a","t":"1"},{"id":"b","t":"2"}]})",
                          R"({"q":1,"o":[{"id":"a","t":"1"},{"id":"b","t":"2"}]})", R"({"q":"?","o":{}})",
                          R"([1,2])", "not json", "", R"({"q":"?","o":[{"id":"a","t":"1"},{"id":"b","t":2}]})"}) {
    EXPECT_FALSE(PollData::tryParse(q(bad))) << bad;
  }
}

TEST(Poll, VotersByOptionCountsEachUserOncePerOption) {
  // u1 names "a" twice but is listed once under it, and u3 has an empty list and appears nowhere.
  // Voters of one option keep the order of the votes map, so "b" gives u1, then u2.
  const PollVotes votes{{q("u1"), {q("a"), q("a"), q("b")}}, {q("u2"), {q("b")}}, {q("u3"), {}}};
  const OrderedMap<QStringList> voters = votersByOption(votes);
  EXPECT_EQ(voters, (OrderedMap<QStringList>{{q("a"), {q("u1")}}, {q("b"), {q("u1"), q("u2")}}}));
  EXPECT_TRUE(votersByOption({}).isEmpty());
}

}  // namespace
}  // namespace bw
