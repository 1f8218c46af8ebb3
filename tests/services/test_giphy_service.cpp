// GIF search and download through the proxy of the service double.

#include "app/services/api/giphy_service.h"
#include "app/services/api/network_errors.h"
#include "tests/services/api_test_fixture.h"

namespace bw::test {
namespace {

// Drives GIF search and download against a scripted local service and checks both ends: the
// request the service recorded and the value or exception the caller receives. SetUp builds a new
// GiphyService on that service's host for each fixture test, and a test scripts a reply before
// making the call that will consume it. Search results carry full addresses, so the download test
// feeds one straight back in, with the same bearer token. The header test at the end needs no
// service at all.
class GiphyTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // giphy belongs to the derived class, so at destruction it goes before the inherited network
    // whose raw pointer it was given.
    giphy = std::make_unique<GiphyService>(network.get(), service().apiHost());
  }
  QString base() const { return service().apiHost().toString() + QStringLiteral("/giphy/media/"); }
  std::unique_ptr<GiphyService> giphy;
};

TEST_F(GiphyTest, SearchSendsTheTrimmedQueryOrNoneAtAll) {
  // "a&b+c" has to arrive as one value: an unescaped & would split it into two pairs, and an
  // unescaped + is commonly read as a blank. Blank and null queries expect no pair at all.
  const std::pair<QString, Json> cases[] = {
      {QStringLiteral("  hello  "), Json::parse(R"([["q","hello"]])")},
      {QStringLiteral("a&b+c"), Json::parse(R"([["q","a&b+c"]])")},
      {QStringLiteral("   "), Json::array()},
      {QString(), Json::array()},
  };
  for (const auto& [query, sent] : cases) {
    SCOPED_TRACE(query.toStdString());
    // Each case starts with an empty request log, because onlyRequest below expects exactly one
    // entry.
    service().reset();
    await(giphy->fetchGifs(QStringLiteral("test-token"), query));
    const Json r = service().onlyRequest();
    EXPECT_EQ(r["path"], "/giphy/search");
    EXPECT_EQ(r["query"], sent);
    // The raw text must be empty exactly when no pair is expected, so a blank query leaves nothing
    // behind in the address, not even a bare "q=".
    EXPECT_EQ(r["rawQuery"].get<std::string>().empty(), sent.empty());
    EXPECT_EQ(header(r, "authorization"), "Bearer test-token");
  }
}

TEST_F(GiphyTest, ResultsKeepTheirOrderAndTitles) {
  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"json", Json::parse(R"({"gifs": [
      {"id": "a1", "title": "Wave", "width": 10, "height": 20},
      {"id": "b2", "title": null},
      {"id": "c3", "title": ""},
      {"id": "d 4"}
    ]})")}});
  const auto gifs = await(giphy->fetchGifs(QStringLiteral("test-token"), QStringLiteral("x")));
  // A missing or null title becomes "GIF", while an empty title stays empty. Ids are
  // percent-encoded into the path, so "d 4" gives "d%204". The comparison is by position, so a
  // changed order fails too.
  const std::vector<GiphyGif> expected = {
      {QStringLiteral("Wave"), base() + QStringLiteral("a1/preview"), base() + QStringLiteral("a1/original")},
      {QStringLiteral("GIF"), base() + QStringLiteral("b2/preview"), base() + QStringLiteral("b2/original")},
      {QString(), base() + QStringLiteral("c3/preview"), base() + QStringLiteral("c3/original")},
      {QStringLiteral("GIF"), base() + QStringLiteral("d%204/preview"), base() + QStringLiteral("d%204/original")},
  };
  EXPECT_EQ(gifs, expected);
}

TEST_F(GiphyTest, SearchFailuresArePlainErrors) {
  int unpaired = 0;
  // The 401 reply below carries the text "Device unpaired", yet a search must not raise the
  // unpaired callback; the counter proves that it stayed silent.
  api->onDeviceUnpaired = [&] { ++unpaired; };
  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"status", 401}, {"json", {{"error", "Device unpaired"}}}});
  try {
    await(giphy->fetchGifs(QStringLiteral("test-token"), QStringLiteral("x")));
    ADD_FAILURE() << "succeeded";
  } catch (const GiphyError& e) {
    EXPECT_STREQ(e.what(), "GIF search 401");
  }
  EXPECT_EQ(unpaired, 0);

  // The entry has no id, and the JSON library's own type_error reaches the caller unwrapped. The
  // same holds below for a body that is not JSON, even with status 200.
  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"json", {{"gifs", {{{"title", "no id"}}}}}}});
  EXPECT_THROW(await(giphy->fetchGifs(QStringLiteral("test-token"), QStringLiteral("x"))), Json::type_error);
  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"status", 200}, {"body", "<html>"}});
  EXPECT_THROW(await(giphy->fetchGifs(QStringLiteral("test-token"), QStringLiteral("x"))), Json::parse_error);
}

TEST_F(GiphyTest, DownloadGivesTheBytesOfTheOriginal) {
  const auto gifs = await(giphy->fetchGifs(QStringLiteral("test-token"), QString()));
  ASSERT_FALSE(gifs.empty());
  const QByteArray bytes = await(giphy->downloadGif(gifs[0].originalUrl, QStringLiteral("test-token")));
  EXPECT_TRUE(bytes.startsWith("GIF89a"));
  // Request 0 is the search that supplied the address, so the download is request 1.
  const Json r = service().requests()[1];
  EXPECT_EQ(r["path"], "/giphy/media/gif1/original");
  EXPECT_EQ(header(r, "authorization"), "Bearer test-token");

  try {
    await(giphy->downloadGif(base() + QStringLiteral("missing/original"), QStringLiteral("test-token")));
    ADD_FAILURE() << "succeeded";
  } catch (const GiphyError& e) {
    EXPECT_STREQ(e.what(), "GIF download failed (404)");
    EXPECT_EQ(e.status, 404);
  }
}

TEST_F(GiphyTest, TimeLimitsBoundTheWholeRequest) {
  // A reply whose bytes keep trickling in is still cut at the limit.
  giphy->searchLimit = std::chrono::milliseconds(300);
  giphy->downloadLimit = std::chrono::milliseconds(300);
  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"stall", "before"}});
  // The five seconds given to await are only an outer bound, far above the 300 ms limit that has
  // to end the request.
  EXPECT_THROW(await(giphy->fetchGifs(QStringLiteral("test-token"), QStringLiteral("x")), std::chrono::seconds(5)),
               TimeoutError);
  service().scriptOne(QStringLiteral("GET /giphy/media/gif1/original"),
                      {{"status", 200}, {"stall", "middle"}, {"body", std::string(1000, 'x')}});
  EXPECT_THROW(await(giphy->downloadGif(base() + QStringLiteral("gif1/original"), QStringLiteral("test-token")),
                     std::chrono::seconds(5)),
               TimeoutError);
}

TEST(GiphyHeaders, CarryTheBearerTokenOnly) {
  const auto headers = GiphyService::gifHeaders(QStringLiteral("tok"));
  // A fatal check, because the lines below index into the list.
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].first, "Authorization");
  EXPECT_EQ(headers[0].second, "Bearer tok");
}

}  // namespace
}  // namespace bw::test
