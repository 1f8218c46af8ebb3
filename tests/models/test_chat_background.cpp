/*
 * Checks how a chat background is read from JSON, written back, labelled and painted. Reading has
 * three results: a background, nothing for an unknown or incomplete form, and a FormatError for a
 * member of the wrong type. The painting tests draw into an image and compare pixels, and the last
 * test checks only the arithmetic that crops a picture.
 */
#include "app/models/chat_background.h"

#include "app/l10n/tr.h"
#include "app/utils/errors.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

TEST(ChatBackground, ReadsItsTwoFormsAndRefusesMistypedMembers) {
  // Writing back gives type first whatever the order read, as the mint case shows. A missing or
  // null type yields no background, as does a preset id that is not known.
  const struct {
    const char* json;
    const char* expected;  // the form written back, or "" for none
  } cases[] = {
      {R"({"type":"preset","id":"dusk"})", R"({"type":"preset","id":"dusk"})"},
      {R"({"id":"mint","type":"preset"})", R"({"type":"preset","id":"mint"})"},
      {R"({"type":"preset","id":"plaid"})", ""},
      {R"({"type":"preset"})", ""},
      {R"({"type":"custom","path":"/home/u/bg.jpg"})", R"({"type":"custom","path":"/home/u/bg.jpg"})"},
      {R"({"type":"custom","path":"https://api/bg/1"})", R"({"type":"custom","path":"https://api/bg/1"})"},
      {R"({"type":"custom"})", ""},
      {R"({"type":"video","path":"x"})", ""},
      {R"({"path":"x"})", ""},
      {R"({"type":null,"id":"dusk"})", ""},
  };
  for (const auto& c : cases) {
    const auto background = chatBackgroundFromJson(Json::parse(c.json));
    const std::string written = background ? chatBackgroundToJson(*background).dump() : "";
    EXPECT_EQ(written, c.expected) << c.json;
  }
  // A wrong type is an error even where an unknown value would just give nothing: a type of
  // "video" reads as none, a type of 1 throws.
  for (const char* bad : {R"({"type":1})", R"({"type":"preset","id":7})", R"({"type":"custom","path":["x"]})"}) {
    EXPECT_THROW(chatBackgroundFromJson(Json::parse(bad)), FormatError) << bad;
  }
  EXPECT_FALSE(chatBackgroundFromJson(Json::array()));
}

TEST(ChatBackground, NetworkPathsAndPresetLabels) {
  EXPECT_TRUE(CustomChatBackground{QStringLiteral("http://x/y")}.isNetwork());
  EXPECT_TRUE(CustomChatBackground{QStringLiteral("https://x/y")}.isNetwork());
  // The scheme counts only at the start of the path.
  EXPECT_FALSE(CustomChatBackground{QStringLiteral("/tmp/https://x")}.isNetwork());

  ASSERT_EQ(ChatBackgroundPresets::all().size(), 8u);
  EXPECT_EQ(ChatBackgroundPresets::all().front().id, QStringLiteral("slate"));
  EXPECT_FALSE(ChatBackgroundPresets::byId(std::nullopt));
  const auto sunrise = *ChatBackgroundPresets::byId(QStringLiteral("sunrise"));
  // The preset was fetched before the switch, so its label has to be looked up on each call.
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  EXPECT_EQ(sunrise.localizedLabel(), QStringLiteral("Zalazak"));
  applyAppLocale(resolveAppLocale(QStringLiteral("sr_cyrl")));
  EXPECT_EQ(sunrise.localizedLabel(), QStringLiteral("Залазак"));
  applyAppLocale(resolveAppLocale(QStringLiteral("en")));
  EXPECT_EQ(sunrise.localizedLabel(), QStringLiteral("Sunrise"));
  // An id without a translation falls back to the label stored in the preset.
  EXPECT_EQ((ChatBackgroundPreset{QStringLiteral("new"), QStringLiteral("New one"), {Qt::black}}.localizedLabel()),
            QStringLiteral("New one"));
}

TEST(ChatBackground, PresetsPaintTheirColourOrCornerToCornerGradient) {
  QImage canvas(100, 100, QImage::Format_ARGB32);
  QPainter painter(&canvas);
  paintChatBackground(painter, canvas.rect(), PresetChatBackground{*ChatBackgroundPresets::byId(QStringLiteral("sand"))},
                      nullptr);
  // Opposite corners match exactly because this preset is one flat colour. It has to be checked
  // before the next preset is painted over it.
  EXPECT_EQ(canvas.pixel(0, 0), 0xFFE8DFCFu);
  EXPECT_EQ(canvas.pixel(99, 99), 0xFFE8DFCFu);

  paintChatBackground(painter, canvas.rect(), PresetChatBackground{*ChatBackgroundPresets::byId(QStringLiteral("ocean"))},
                      nullptr);
  painter.end();
  const QColor topLeft = canvas.pixelColor(0, 0);
  const QColor bottomRight = canvas.pixelColor(99, 99);
  // A pixel lies slightly inside the gradient's end and colours are rounded, so a small difference
  // is allowed.
  EXPECT_NEAR(topLeft.red(), 0x12, 3);
  EXPECT_NEAR(topLeft.green(), 0x3C, 3);
  EXPECT_NEAR(bottomRight.red(), 0x1E, 3);
  EXPECT_NEAR(bottomRight.green(), 0x6B, 3);
}

TEST(ChatBackground, PicturesCoverTheAreaCentredAndCropped) {
  // The larger of the scales 100/400 and 100/200 is 0.5, so 100 target pixels show 200 source
  // pixels. Centring leaves (400 - 200) / 2 = 100 on the left.
  EXPECT_EQ(coverSourceRect(QSizeF(400, 200), QSizeF(100, 100)), QRectF(100, 0, 200, 200));
  EXPECT_EQ(coverSourceRect(QSizeF(200, 400), QSizeF(100, 100)), QRectF(0, 100, 200, 200));
  // Equal proportions crop nothing, even when the picture is enlarged four times.
  EXPECT_EQ(coverSourceRect(QSizeF(100, 50), QSizeF(400, 200)), QRectF(0, 0, 100, 50));
}

}  // namespace
}  // namespace bw
