// The OpenGraph reader over pages as they are written in the wild.
#include <gtest/gtest.h>

#include "app/utils/og_tags.h"

namespace bw {
namespace {

// ogTag takes the property without its "og:" prefix. A case with no title expects no value, which
// is not the same as an empty one.
TEST(OgTags, ReadsThePropertyWhereverItStands) {
  struct Case {
    const char* name;
    const char* page;
    std::optional<const char*> title;
  };
  // Names match in either case but must match whole, so "og:title:alt" does not count. Known
  // references are decoded, &#8211; to an en dash and &#x41; to A, while an unknown one stays as
  // written. Markup inside a comment, a script or the title element is text, so its meta tags are
  // skipped, and the "<" of "a<b" must not swallow the tag after the script. A quoted value cut
  // off by the end of the page keeps what was there.
  const std::vector<Case> cases = {
      {"property first", R"(<head><meta property="og:title" content="Hello"></head>)", "Hello"},
      {"content first", R"(<meta content='Hello' property='og:title'/>)", "Hello"},
      {"either case", R"(<META Property="OG:Title" CONTENT="Hello">)", "Hello"},
      {"unquoted", R"(<meta property=og:title content=Hello>)", "Hello"},
      {"an apostrophe inside double quotes belongs to the value", R"(<meta property="og:title" content="Don't panic">)",
       "Don't panic"},
      {"white space kept", R"(<meta property="og:title" content="  two  spaces ">)", "  two  spaces "},
      {"references decoded", R"(<meta property="og:title" content="Tom &amp; Jerry &#8211; &#x41;&lt;3 &bogus;">)",
       "Tom & Jerry \u2013 A<3 &bogus;"},
      {"the first tag wins", R"(<meta property="og:title" content="one"><meta property="og:title" content="two">)", "one"},
      {"a name attribute is not a property", R"(<meta name="og:title" content="no">)", std::nullopt},
      {"a longer property is another one", R"(<meta property="og:title:alt" content="no">)", std::nullopt},
      {"no content attribute", R"(<meta property="og:title">)", std::nullopt},
      {"inside a comment", R"(<!-- <meta property="og:title" content="no"> -->)", std::nullopt},
      {"inside a script", R"(<script>var s = '<meta property="og:title" content="no">';</script>)", std::nullopt},
      {"after a script", R"(<script>if (a<b) x()</script><meta property="og:title" content="yes">)", "yes"},
      {"inside the title element", R"(<title><meta property="og:title" content="no"></title>)", std::nullopt},
      {"a > inside a quoted value", R"(<meta property="og:title" content="a > b">)", "a > b"},
      {"an unterminated tag at the end", R"(<meta property="og:title" content="cut)", "cut"},
      {"nothing", "", std::nullopt},
      {"a lone <", "<", std::nullopt},
  };
  for (const Case& c : cases) {
    const QString page = QString::fromUtf8(c.page);
    const auto got = ogTag(page, u"title");
    if (c.title) {
      EXPECT_EQ(got, QString::fromUtf8(*c.title)) << c.name;
    } else {
      // value_or keeps the failure message printable, since it is read only when a value turned up
      // that should not have.
      EXPECT_FALSE(got) << c.name << ": " << got.value_or(QString()).toStdString();
    }
  }
}

TEST(OgTags, TheThreePreviewPropertiesInOnePass) {
  // The order is chosen to catch loose matching: "og:image:width" comes before "og:image", so a
  // prefix match would return 640 as the picture. The second title, in the body, must lose to the
  // first.
  const QString page = QStringLiteral(
      "<!doctype html><html><head><meta charset=utf-8>"
      "<meta property=\"og:image:width\" content=\"640\">"
      "<meta property=\"og:image\" content=\"/pics/a.png\">"
      "<meta property=\"og:description\" content=\"About it\">"
      "<meta property=\"og:title\" content=\"It\">"
      "</head><body><meta property=\"og:title\" content=\"later\"></body></html>");
  const OgTags tags = readOgTags(page);
  EXPECT_EQ(tags.title, QStringLiteral("It"));
  EXPECT_EQ(tags.description, QStringLiteral("About it"));
  // The address comes back as the page wrote it, still relative.
  EXPECT_EQ(tags.image, QStringLiteral("/pics/a.png"));
  // A plain title element does not stand in for og:title, so the result counts as empty.
  EXPECT_TRUE(readOgTags(QStringLiteral("<html><head><title>x</title></head></html>")).empty());
}

}  // namespace
}  // namespace bw
