// Link previews against pages served on loopback: what is read, what is refused, what the request
// carries, and how a card changes from chip to placeholder to card.
#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include "app/widgets/link_preview_card.h"
#include "tests/support/page_server.h"
#include "tests/support/png_bytes.h"
#include "tests/support/qt_test.h"

namespace bw::test {
namespace {

using Kind = LinkPreviewLayout::Kind;

QByteArray png(QSize size = {40, 20}) { return pngBytes(size, Qt::darkCyan); }

// Builds a card for this one call and keeps only the kind of its layout. With mine set, laying out
// a link that has no result yet also starts its fetch, so a call can add to the server's request
// count.
Kind kindOf(const QString& url, bool mine, double width) { return LinkPreviewCard{url, mine}.layout(width).kind; }

QByteArray page(const QByteArray& head) { return "<!doctype html><html><head>" + head + "</head><body>hi</body></html>"; }

// Gives each test its own page server and drives the one shared store through it. The helpers turn
// the store's asynchronous work into plain calls by running the event loop until a result is
// there.
class LinkPreviewTest : public ::testing::Test {
 protected:
  // The store is a single instance that remembers results by address, so it is reset on both sides
  // of a test; otherwise a remembered result could answer without a request and upset the counts.
  void SetUp() override { store().resetForTests(); }
  void TearDown() override { store().resetForTests(); }
  static LinkPreviewStore& store() { return LinkPreviewStore::instance(); }
  std::optional<_OgData> fetch(const QString& url) { return await(store()._fetchOg(url)); }
  // Waits until the picture's one load has ended.
  LinkPreviewStore::Picture pictureOf(const QString& url) {
    // The first call starts the load and its return value is dropped. Later calls read the state,
    // and the last one gives the final state, or still loading if the wait ran out.
    store().picture(url);
    waitUntil([&] { return store().picture(url) != LinkPreviewStore::Picture::loading; });
    return store().picture(url);
  }
  // GoogleTest builds a new fixture for every test, so the recorded requests and the prepared
  // answers start empty.
  PageServer server;
};

TEST(OgDataFromReply, StatusTypeAndPictureAddress) {
  const QUrl pageUrl(QStringLiteral("https://site.example/blog/post.html?x=1"));
  const auto reply = [](int status, QByteArray type, QByteArray body) {
    return LimitedReply{status, std::move(type), std::move(body), false, {}};
  };
  // Has a usable tag, so in the refusals that use it the status or the type must be the reason,
  // not the content.
  const QByteArray titled = page(R"(<meta property="og:title" content="T">)");
  EXPECT_FALSE(ogDataFromReply(reply(404, "text/html", titled), pageUrl));
  EXPECT_FALSE(ogDataFromReply(reply(200, "text/plain", titled), pageUrl));
  EXPECT_FALSE(ogDataFromReply(reply(200, "TEXT/HTML", titled), pageUrl)) << "the type is compared as written";
  EXPECT_FALSE(ogDataFromReply(reply(200, "", titled), pageUrl));
  EXPECT_FALSE(ogDataFromReply(reply(200, "text/html", page("")), pageUrl)) << "no tags";
  const auto onlyDescription = ogDataFromReply(reply(200, "text/html", page(R"(<meta property="og:description" content="D">)")), pageUrl);
  ASSERT_TRUE(onlyDescription);
  // One tag is enough for a result. A tag that is absent leaves its field without a value rather
  // than with an empty string.
  EXPECT_FALSE(onlyDescription->title);

  struct Case {
    const char* image;
    const char* absolute;
  };
  // Addresses resolve against pageUrl as in a browser: "a.png" replaces "post.html?x=1" and stays
  // under /blog/, "/img/a.png" replaces the whole path, and "//cdn.example/a.png" takes over just
  // the https scheme.
  for (const Case& c : std::vector<Case>{
           {"/img/a.png", "https://site.example/img/a.png"},
           {"a.png", "https://site.example/blog/a.png"},
           {"//cdn.example/a.png", "https://cdn.example/a.png"},
           {"https://other.example/a.png", "https://other.example/a.png"},
           {"file:///etc/hostname", "file:///etc/hostname"},  // kept, and refused when loaded
       }) {
    // The raw string opens the content attribute and the last literal closes it around c.image.
    // The type carries a charset here, which must not stop it from counting as HTML.
    const auto og = ogDataFromReply(
        reply(200, "text/html; charset=utf-8", page(QByteArray(R"(<meta property="og:image" content=")") + c.image + "\">")),
        pageUrl);
    ASSERT_TRUE(og) << c.image;
    EXPECT_EQ(og->image, QString::fromLatin1(c.absolute)) << c.image;
  }
  // Malformed UTF-8 is replaced, not a failure.
  const auto broken = ogDataFromReply(reply(200, "text/html", page("<meta property=\"og:title\" content=\"a\xff" "b\">")), pageUrl);
  // The literal is split after \xff because b is a hex digit and would otherwise join the escape.
  // The single bad byte becomes one U+FFFD, so three bytes read back as three characters.
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->title, QStringLiteral("a\uFFFDb"));
}

TEST(FirstUrlIn, LowerCaseSchemeUpToWhiteSpace) {
  // The match runs to the next white space, so the full stop stays in the address, and the second
  // address is ignored.
  EXPECT_EQ(firstUrlIn(QStringLiteral("see https://a.example/x. and http://b.example")), QStringLiteral("https://a.example/x."));
  // The opening bracket comes before the scheme and is left out; the closing one is not white
  // space and is kept.
  EXPECT_EQ(firstUrlIn(QStringLiteral("(http://a.example/y)")), QStringLiteral("http://a.example/y)"));
  // Neither an upper-case scheme nor ftp counts, so there is no value at all.
  EXPECT_FALSE(firstUrlIn(QStringLiteral("HTTPS://a.example ftp://b.example")));
}

TEST_F(LinkPreviewTest, TitleDescriptionAndPictureOfAServedPage) {
  server.html("/post", page(R"(<meta property="og:title" content="A long enough title to need a second line, and more">
      <meta property="og:description" content="What the page is about">
      <meta property="og:image" content="/pic.png">)"));
  // The last field decides whether the server stays silent; false makes it send the answer.
  server.answers["/pic.png"] = {200, {"Content-Type: image/png"}, png(), false};
  const QString url = server.url(QStringLiteral("/post"));
  const auto og = fetch(url);
  ASSERT_TRUE(og);
  EXPECT_EQ(og->description, QStringLiteral("What the page is about"));
  // The fetch has already made "/pic.png" absolute, so the address can go straight to the store's
  // picture lookup.
  EXPECT_EQ(og->image, server.url(QStringLiteral("/pic.png")));
  // The picture has to be ready before the layout below, since the strip it checks belongs to a
  // card whose picture loaded.
  EXPECT_EQ(pictureOf(*og->image), LinkPreviewStore::Picture::ready);

  // The link counts as received, yet no chip appears, because the fetch above has already stored a
  // result for it.
  const LinkPreviewLayout card = LinkPreviewCard{url, false}.layout(400);
  EXPECT_EQ(card.kind, Kind::card);
  EXPECT_EQ(card.size.width(), 280) << "at most 280 wide";
  // The strip has a fixed height: a 40 by 20 picture scaled to 280 wide would be 140 high, but the
  // strip stays at 130.
  EXPECT_EQ(card.pictureRect, QRectF(0, 0, 280, 130));
  EXPECT_EQ(card.titleLines.size(), 2);
  EXPECT_EQ(card.descriptionLines, QStringList{QStringLiteral("What the page is about")});
  EXPECT_EQ(card.host, QStringLiteral("127.0.0.1"));

  // The request carries the preview's User-Agent and nothing of the user's.
  ASSERT_GE(server.requests.size(), 1u);
  // Header names may come in any case, so the whole head is lowered and the expected texts are
  // written in lower case. The page was asked for first, so front() is its request.
  const QByteArray head = server.requests.front().toLower();
  EXPECT_TRUE(head.contains("user-agent: mozilla/5.0 (compatible; brindlewiklinkpreview/1.0)")) << head.toStdString();
  EXPECT_FALSE(head.contains("cookie")) << head.toStdString();
  EXPECT_FALSE(head.contains("authorization"));
  // The header may be absent; if it is sent, its value must be the wildcard. trimmed() removes the
  // carriage return that splitting at the line feed leaves behind.
  for (const QByteArray& line : head.split('\n')) {
    if (line.startsWith("accept-language:")) EXPECT_EQ(line.trimmed(), "accept-language: *");
  }
}

TEST_F(LinkPreviewTest, EachAddressIsFetchedOncePerRunWhateverItsResult) {
  // This page and the next both hold a usable tag, so they are refused for the type and for the
  // status alone. The third has a title element but no og tag.
  server.answers["/plain"] = {200, {"Content-Type: text/plain"}, "<meta property=\"og:title\" content=\"x\">", false};
  server.answers["/missing"] = {404, {"Content-Type: text/html"}, page(R"(<meta property="og:title" content="x">)"), false};
  server.html("/bare", page("<title>No tags here</title>"));
  for (const char* path : {"/plain", "/missing", "/bare"}) {
    const QString url = server.url(QString::fromLatin1(path));
    EXPECT_FALSE(fetch(url)) << path;
    // The second call must be answered from the remembered failure, which the request count of 1
    // confirms.
    EXPECT_FALSE(fetch(url)) << path;
    EXPECT_EQ(server.requestsFor(path), 1) << path;
    // An own link without a result would start a fetch and show a placeholder; the remembered
    // failure gives no card instead.
    EXPECT_EQ(kindOf(url, true, 300), Kind::none) << "no card: " << path;
  }
}

TEST_F(LinkPreviewTest, APageOverOneMebibyteIsReadForItsFirstMebibyteOnly) {
  // 3 << 20 is 3,145,728 bytes, well past the limit. One page puts its tag before this filler and
  // the other after it.
  const QByteArray filler(3 << 20, 'x');
  server.html("/big-head", page(R"(<meta property="og:title" content="Big">)") + filler);
  server.html("/big-tail", "<html><head><!-- " + filler + " --><meta property=\"og:title\" content=\"Late\"></head>");
  // Asks for the raw reply, because fetch() returns parsed tags and would not show that the body
  // was cut. Being cut is no failure: the same page still gives its title below.
  const auto reply = await(store().fetchLimited(QUrl(server.url(QStringLiteral("/big-head")))));
  EXPECT_TRUE(reply.truncated);
  EXPECT_EQ(reply.body.size(), LinkPreviewStore::kMaxBytes);
  const auto head = fetch(server.url(QStringLiteral("/big-head")));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->title, QStringLiteral("Big"));
  EXPECT_FALSE(fetch(server.url(QStringLiteral("/big-tail")))) << "tags past the first MiB are never read";
}

TEST_F(LinkPreviewTest, RedirectsOnlyToHttpAndOnlyAFew) {
  server.html("/final", page(R"(<meta property="og:title" content="Arrived"><meta property="og:image" content="p.png">)"));
  // Two hops, one to a relative and one to an absolute address, stay within the limit.
  server.redirect("/hop1", "/hop2", 301);
  server.redirect("/hop2", server.url(QStringLiteral("/final")).toLatin1(), 307);
  const auto og = fetch(server.url(QStringLiteral("/hop1")));
  ASSERT_TRUE(og);
  EXPECT_EQ(og->title, QStringLiteral("Arrived"));
  EXPECT_EQ(og->image, server.url(QStringLiteral("/p.png"))) << "relative to where the page came from";

  struct Case {
    const char* path;
    const char* location;
  };
  for (const Case& c : std::vector<Case>{{"/to-file", "file:///etc/passwd"},
                                         {"/to-data", "data:text/html,<meta property=og:title content=x>"},
                                         {"/to-ftp", "ftp://127.0.0.1/x"},
                                         {"/to-unc", "\\\\server\\share\\page.html"}}) {
    // The first request is ordinary http in each case, so the refusal has to come from the
    // redirect's target.
    server.redirect(c.path, c.location);
    EXPECT_FALSE(fetch(server.url(QString::fromLatin1(c.path)))) << c.path;
  }
  // Four hops are one too many.
  server.redirect("/loop1", "/loop2");
  // The chain is loop1, loop2, loop3, loop4, final: four redirects, where three would still be
  // followed.
  server.redirect("/loop2", "/loop3");
  server.redirect("/loop3", "/loop4");
  server.redirect("/loop4", "/final");
  EXPECT_FALSE(fetch(server.url(QStringLiteral("/loop1"))));
  // The one request is from the hop1 chain above, so the longer chain stopped before it reached
  // the page.
  EXPECT_EQ(server.requestsFor("/final"), 1);
}

TEST_F(LinkPreviewTest, PicturesFromOtherSchemesAreNeverLoaded) {
  server.html("/file-pic", page(R"(<meta property="og:title" content="T"><meta property="og:image" content="file:///etc/hostname">)"));
  server.html("/data-pic", page(R"(<meta property="og:title" content="T"><meta property="og:image" content="data:image/png;base64,iVBORw0KGgo=">)"));
  server.html("/text-pic", page(R"(<meta property="og:title" content="T"><meta property="og:image" content="/not-a-picture">)"));
  // The header claims PNG but the body is SVG text, so the load must end as failed despite the
  // declared type.
  server.answers["/not-a-picture"] = {200, {"Content-Type: image/png"}, "<svg xmlns='http://www.w3.org/2000/svg'/>", false};
  for (const char* path : {"/file-pic", "/data-pic", "/text-pic"}) {
    const QString url = server.url(QString::fromLatin1(path));
    const auto og = fetch(url);
    // The address is still reported by the page fetch; the refusal comes later, when the picture
    // is asked for.
    ASSERT_TRUE(og && og->image) << path;
    EXPECT_EQ(pictureOf(*og->image), LinkPreviewStore::Picture::failed) << path;
    const LinkPreviewLayout card = LinkPreviewCard{url, true}.layout(300);
    EXPECT_EQ(card.kind, Kind::card) << path;
    EXPECT_FALSE(card.image) << "the card goes without its picture strip: " << path;
    EXPECT_TRUE(card.pictureRect.isNull());
  }
  EXPECT_EQ(server.requests.size(), 4u) << "three pages and the one http picture";
}

TEST_F(LinkPreviewTest, ASilentPageEndsAtTheTimeOut) {
  server.answers["/silent"] = {200, {}, {}, true};
  // Shortens the wait for the silent server. The store is shared between tests, so the longer time
  // is put back at the end.
  store().timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(fetch(server.url(QStringLiteral("/silent"))));
  store().timeout = std::chrono::milliseconds(6000);
}

TEST_F(LinkPreviewTest, AReceivedLinkWaitsForTheClickAnOwnOneFetchesAtOnce) {
  server.html("/p", page(R"(<meta property="og:title" content="Shared">)"));
  const QString url = server.url(QStringLiteral("/p"));
  int changes = 0;
  QObject::connect(&store(), &LinkPreviewStore::changed, &store(), [&] { ++changes; });

  // Laying out a received link must not contact the server, as this would tell the sender's site
  // that the message was seen.
  const LinkPreviewLayout chip = LinkPreviewCard{url, false}.layout(400);
  EXPECT_EQ(chip.kind, Kind::chip);
  EXPECT_EQ(chip.chipText, QStringLiteral("Click to load preview · 127.0.0.1"));
  EXPECT_LE(chip.size.width(), 280);
  // Runs the event loop for a while, so that a request wrongly started by the layout would have
  // time to arrive.
  spin(std::chrono::milliseconds(50));
  EXPECT_TRUE(server.requests.empty()) << "nothing is sent before the click";

  // click() is static and works from the layout it is given, so the chip's layout must carry what
  // is needed to start the fetch.
  LinkPreviewCard::click(chip);
  EXPECT_GE(changes, 1) << "the cards look again at once";
  EXPECT_EQ(kindOf(url, false, 400), Kind::placeholder);
  // resolved() gives null until the fetch has ended, which makes it the signal to wait for.
  ASSERT_TRUE(waitUntil([&] { return store().resolved(url) != nullptr; }));
  EXPECT_EQ(kindOf(url, false, 400), Kind::card);
  // An own message with the same link shows the finished card at once.
  EXPECT_EQ(kindOf(url, true, 400), Kind::card);
  EXPECT_EQ(server.requestsFor("/p"), 1);

  server.html("/own", page(R"(<meta property="og:title" content="Mine">)"));
  const QString own = server.url(QStringLiteral("/own"));
  // No click and no explicit fetch: this layout call starts the request by itself. The 200 offered
  // is below the 280 limit, so the placeholder takes the full width.
  const LinkPreviewLayout placeholder = LinkPreviewCard{own, true}.layout(200);
  EXPECT_EQ(placeholder.kind, Kind::placeholder);
  EXPECT_EQ(placeholder.size, QSizeF(200, 176));
  ASSERT_TRUE(waitUntil([&] { return store().resolved(own) != nullptr; }));
  EXPECT_EQ(server.requestsFor("/own"), 1);
}

TEST(LinkPreviewHost, TheHostOrTheWholeText) {
  EXPECT_EQ(LinkPreviewCard::hostOf(QStringLiteral("https://www.example.org/a?b")), QStringLiteral("www.example.org"));
  // With nothing after the scheme the host is empty, so the text is returned whole and the card
  // still has something to show.
  EXPECT_EQ(LinkPreviewCard::hostOf(QStringLiteral("https://")), QStringLiteral("https://"));
}

}  // namespace
}  // namespace bw::test
