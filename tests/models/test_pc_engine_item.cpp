#include "app/models/pc_engine_item.h"

#include "app/models/message.h"
#include "model_test_support.h"

namespace bw {
namespace {

using test::json;

constexpr const char* kHead = R"("id":"m1","senderId":"u1","recipientId":"me","createdAt":"2024-05-01T09:30:00.000Z")";

std::string item(const std::string& rest) { return std::string("{") + kHead + rest + "}"; }

TEST(PcEngineItem, PublicFormHidesInternalKeysAndWithheldContent) {
  const std::pair<std::string, std::string> cases[] = {
      // A received view-once photo: content waits in "_secret", and neither reaches the public form.
      {item(R"(,"mediaType":"IMAGE","viewOnce":true,"viewed":false,"deleted":false,"_secret":{"media":{"key":"k"}})"),
       item(R"(,"mediaType":"IMAGE","viewOnce":true,"viewed":false,"deleted":false)")},
      // An own view-once text keeps its text for resending, but never hands it out.
      {item(R"(,"viewOnce":true,"text":"secret words","pinned":false)"), item(R"(,"viewOnce":true,"pinned":false)")},
      {item(R"(,"deleted":true,"deletedByAdmin":true,"viewOnce":false)"),
       item(R"(,"deleted":true,"deletedByAdmin":true,"viewOnce":false)")},
      {item(R"(,"failed":true,"mediaType":"STICKER","sticker":"1f600")"), item(R"(,"failed":true,"mediaType":"STICKER")")},
      {item(R"(,"deleted":true,"mediaType":"POLL","poll":"{}","pollVotes":{"u":["a"]})"),
       item(R"(,"deleted":true,"mediaType":"POLL","pollVotes":{"u":["a"]})")},
      // An ordinary text keeps everything but the "_" keys, in order.
      {item(R"(,"text":"hi","replyToId":"m0","_deliveredTo":["u2","u3"],"viewOnce":false,"reactions":{"u2":"👍"})"),
       item(R"(,"text":"hi","replyToId":"m0","viewOnce":false,"reactions":{"u2":"👍"})")},
      // Only a JSON true withholds content.
      {item(R"(,"deleted":"yes","media":{"mediaUrl":"/m"},"_x":1)"), item(R"(,"deleted":"yes","media":{"mediaUrl":"/m"})")},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(pcEngineItemOf(json(stored.c_str())).dump(), expected) << stored;
  EXPECT_EQ(pcEngineItemOf(json("[1]")), Json::object());
}

TEST(PcEngineItem, PublicFormReadsAsAMessage) {
  const Json stored = json(item(R"(,"viewOnce":true,"text":"secret","_secret":{"text":"secret"})").c_str());
  const RerazuRoziviv m = RerazuRoziviv::fromItem(pcEngineItemOf(stored));
  EXPECT_TRUE(m.viewOnce());
  EXPECT_FALSE(m.text());
}

TEST(PcEngineItem, ContentKeyByKind) {
  const std::pair<std::optional<QString>, const char*> cases[] = {
      {std::nullopt, "text"}, {QStringLiteral("SYSTEM"), "text"}, {QStringLiteral("STICKER"), "sticker"},
      {QStringLiteral("POLL"), "poll"}, {QStringLiteral("IMAGE"), "media"}, {QStringLiteral("HOLOGRAM"), "media"},
  };
  for (const auto& [kind, key] : cases) EXPECT_STREQ(itemContentKey(kind), key);
}

}  // namespace
}  // namespace bw
