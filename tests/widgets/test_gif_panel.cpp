// The GIF panel against the GIF proxy of the service double: the first search without a query,
// the debounced search, answers that come too late, failures and the previews.
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/gif_panel.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw::test {
namespace {

// Runs a GifPanel against a local double of the service, registered here with GoogleTest, which
// then owns it and sets it up before the first test. Each test resets and seeds the double, opens
// a panel and compares both ends: what the panel shows and which requests the double received.
// Scripted answers can be held back until a "release", which lets a test decide the order in which
// answers arrive. A script has to be in place before the request it is meant for, in some tests
// even before open().
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

using Json = nlohmann::ordered_json;
using Body = GifPanel::Body;

class GifPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service().reset();
    // The last entry has no title on purpose; the panel must show a text of its own for it.
    service().seed({{"gifs", Json::parse(R"([{"id": "cat1", "title": "Cat wave"}, {"id": "cat2", "title": "Cat nap"},
                                              {"id": "dog1", "title": "Dog"}, {"id": "x1"}])")}});
    // The controller is one per process, so it is created only if nobody has made one yet.
    if (!ThemeController::instance()) theme = std::make_unique<ThemeController>();
    DedaroRarodOptions o;
    o.apiHost = service().apiHost();
    o.mediaHost = service().mediaHost();
    o.keyStorePath = dir.filePath(QStringLiteral("keys"));
    o.messageFolder = dir.filePath(QStringLiteral("messages"));
    o.pairingPath = dir.filePath(QStringLiteral("pairing"));
    o.cachePath = dir.filePath(QStringLiteral("cache"));
    state = std::make_unique<DedaroRarod>(o);
    // Gives the state a client with a known token without any pairing. Client and panel use what
    // `state` holds, so this comes after its creation.
    state->api = std::make_unique<ApiClient>(state->network.get(), QStringLiteral("test-token"), o.apiHost, o.mediaHost);
  }
  void TearDown() override {
    // The panel was given a plain pointer to the state, so it has to go first.
    panel.reset();
    state.reset();
  }
  static ServiceDouble& service() { return ServiceDouble::instance(); }
  GifPanel& open() {
    panel = std::make_unique<GifPanel>(state.get());
    // Read before anything lets the event loop run, because the answer to the first search would
    // change it.
    bodyAtStart = panel->body();  // before the loop has run: the first search is in flight
    panel->onGif = [this](const GiphyGif& gif) { chosen.push_back(gif); };
    panel->resize(600, 300);
    panel->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    return *panel;
  }
  // The searches the double saw, each as its query ("" for none).
  static QStringList searches() {
    QStringList out;
    for (const Json& r : service().requests()) {
      if (r["path"] != "/giphy/search") continue;
      QString q;
      for (const Json& pair : r["query"]) {
        if (pair[0] == "q") q = QString::fromStdString(pair[1].get<std::string>());
      }
      out.append(q);
    }
    return out;
  }
  static QStringList titles(const GifPanel& p) {
    QStringList out;
    for (const GiphyGif& g : p.grid()->gifs()) out.append(g.title);
    return out;
  }

  // Declared first and so destroyed last, after the state whose files lie in it.
  QTemporaryDir dir;
  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<DedaroRarod> state;
  std::unique_ptr<GifPanel> panel;
  std::vector<GiphyGif> chosen;
  // Starts as a value the first test does not accept, so that the test passes only if open() has
  // really set it.
  Body bodyAtStart = Body::grid;
};

TEST_F(GifPanelTest, OpensWithProgressThenTheSearchWithoutQueryAndPreviewsThroughTheProxy) {
  GifPanel& p = open();
  EXPECT_EQ(bodyAtStart, Body::loading);
  ASSERT_TRUE(waitUntil([&] { return p.body() == Body::grid; }));
  // "GIF" stands in for the missing title of the fourth entry.
  EXPECT_EQ(titles(p), (QStringList{"Cat wave", "Cat nap", "Dog", "GIF"}));
  EXPECT_EQ(searches(), QStringList{QString()});
  EXPECT_EQ(p.searchField()->placeholderText(), QStringLiteral("Search GIPHY"));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("gifPoweredBy"))->text(), QStringLiteral("Powered by GIPHY"));
  EXPECT_EQ(p.grid()->tooltipAt(3), QStringLiteral("GIF"));
  // Every preview on screen is fetched from the proxy with the bearer token, and decodes.
  ASSERT_TRUE(waitUntil([&] {
    for (const GiphyGif& g : p.grid()->gifs()) {
      if (!p.grid()->hasPreview(g.previewUrl)) return false;
    }
    return true;
  }));
  for (const Json& r : service().requests()) {
    EXPECT_EQ(r["headers"]["authorization"], "Bearer test-token") << r["path"];
    // rfind with position 0 can match only at the start, so this asks whether the path begins with
    // the prefix.
    EXPECT_TRUE(r["path"].get<std::string>().rfind("/giphy/", 0) == 0) << r["path"];
  }
  QTest::mouseClick(p.grid()->viewport(), Qt::LeftButton, {}, p.grid()->cellRect(1).center().toPoint());
  ASSERT_EQ(chosen.size(), 1u);
  // Cell 1 is the second GIF, cat2.
  EXPECT_EQ(chosen[0], p.grid()->gifs()[1]);
  EXPECT_TRUE(chosen[0].originalUrl.endsWith(QStringLiteral("/giphy/media/cat2/original")));
}

TEST_F(GifPanelTest, TypingSearchesOnceAfterThePauseAndALateAnswerIsDropped) {
  GifPanel& p = open();
  ASSERT_TRUE(waitUntil([&] { return p.body() == Body::grid; }));
  // The next search is held by the double until released.
  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"hold", true}, {"pass", true}});
  QTest::keyClicks(p.searchField(), QStringLiteral("cat"));
  EXPECT_TRUE(p.debouncing());
  // The panel's own count of searches started: still the one from opening, while the pause is
  // running.
  EXPECT_EQ(p.searches(), 1) << "no search per key";
  ASSERT_TRUE(waitUntil([&] { return searches().size() == 2; }));
  EXPECT_EQ(searches().last(), QStringLiteral("cat"));
  // More typing while "cat" is held: its answer arrives after the text changed and is dropped.
  QTest::keyClicks(p.searchField(), QStringLiteral(" w"));
  ASSERT_TRUE(waitUntil([&] { return searches().size() == 3; }));
  // "cat w" fits one title, whereas the held answer for "cat" would bring two. That makes a
  // wrongly accepted answer visible.
  ASSERT_TRUE(waitUntil([&] { return titles(p) == QStringList{"Cat wave"}; }));
  service().control(QStringLiteral("release"));
  // Gives the released answer time to arrive; without it the next check could pass before there
  // was anything to drop.
  spin(200ms);
  EXPECT_EQ(titles(p), QStringList{"Cat wave"});
  EXPECT_EQ(searches(), (QStringList{QString(), QStringLiteral("cat"), QStringLiteral("cat w")}));
}

TEST_F(GifPanelTest, NoResultsAndFailuresShowTheirTextsAndTheNextSearchClearsTheError) {
  GifPanel& p = open();
  ASSERT_TRUE(waitUntil([&] { return p.body() == Body::grid; }));
  p.searchField()->setText(QStringLiteral("nothing like it"));
  ASSERT_TRUE(waitUntil([&] { return p.body() == Body::empty; }));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("gifEmpty"))->text(), QStringLiteral("No GIFs found"));

  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"status", 502}, {"json", {{"error", "upstream"}}}});
  p.searchField()->setText(QStringLiteral("dog"));
  ASSERT_TRUE(waitUntil([&] { return p.body() == Body::error; }));
  auto* error = p.findChild<QLabel*>(QStringLiteral("gifError"));
  EXPECT_EQ(error->text(), QStringLiteral("Could not load GIFs - check your connection."));
  // These are the results of "nothing like it": present but empty, as opposed to no results at
  // all.
  EXPECT_TRUE(p.results().has_value() && p.results()->empty()) << "the results underneath stay";
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Cyrl")});
  QEvent change(QEvent::LanguageChange);
  QApplication::sendEvent(&p, &change);
  EXPECT_EQ(error->text(), QStringLiteral("GIF-ови нису учитани - провери интернет конекцију."));
  // The language is global to the process, so it is set back for the steps and tests that follow.
  applyAppLocale({QStringLiteral("en"), {}});
  QApplication::sendEvent(&p, &change);

  // A failure after a newer search started still shows; the newer results lie beneath it.
  service().script(QStringLiteral("GET /giphy/search"), Json::array({{{"hold", true}, {"status", 500}}, {{"pass", true}}}));
  p.searchField()->setText(QStringLiteral("ca"));
  // The fourth request after the empty query, "nothing like it" and "dog". It must have arrived
  // before the text changes, or the pause would swallow it and "cat" would take the held failure.
  ASSERT_TRUE(waitUntil([&] { return searches().size() == 4; }));
  p.searchField()->setText(QStringLiteral("cat"));
  ASSERT_TRUE(waitUntil([&] { return p.results() && p.results()->size() == 2; }));
  EXPECT_EQ(p.body(), Body::grid);
  service().control(QStringLiteral("release"));
  ASSERT_TRUE(waitUntil([&] { return p.body() == Body::error; }));
  EXPECT_EQ(titles(p), (QStringList{"Cat wave", "Cat nap"}));
}

TEST_F(GifPanelTest, APreviewThatFailsShowsTheIconInItsCellOnly) {
  // Must precede open(), since previews are fetched as soon as the first results are there.
  service().scriptOne(QStringLiteral("GET /giphy/media/cat2/preview"), {{"status", 404}});
  GifPanel& p = open();
  ASSERT_TRUE(waitUntil([&] {
    // hasPreview() also turns true for the preview that failed, so this waits until both fetches
    // have ended.
    return p.body() == Body::grid && p.grid()->hasPreview(p.grid()->gifs()[0].previewUrl) &&
           p.grid()->hasPreview(p.grid()->gifs()[1].previewUrl);
  }));
  const QImage shot = p.grid()->viewport()->grab().toImage();
  const QRect failed = p.grid()->cellRect(1).toRect();
  // The failed cell holds the muted icon on the background box; the loaded one the picture.
  bool iconDrawn = false;
  // A point near the corner gives the colour of the box; one pixel of another colour then proves
  // that something is drawn on it.
  const QColor box = shot.pixelColor(failed.topLeft() + QPoint(10, 10));
  for (int y = failed.top(); y < failed.bottom() && !iconDrawn; ++y) {
    for (int x = failed.left(); x < failed.right(); ++x) {
      if (shot.pixelColor(x, y) != box) {
        iconDrawn = true;
        break;
      }
    }
  }
  EXPECT_TRUE(iconDrawn);
}

TEST_F(GifPanelTest, AnAnimatedPreviewPlaysWhileItIsOnScreen) {
  // Two frames of one pixel, black then white, looping.
  QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
  gif += QByteArray::fromHex("000000ffffff");
  gif += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  // One pass per frame. It takes two frames for the image to count as animated.
  for (const char* pixel : {"\x44\x01", "\x4c\x01"}) {
    gif += QByteArray::fromHex("21f9040005000000");
    gif += QByteArray::fromHex("2c000000000100010000");
    gif += QByteArray("\x02\x02", 2) + QByteArray(pixel, 2) + QByteArray(1, '\0');
  }
  gif += ';';
  service().scriptOne(QStringLiteral("GET /giphy/media/cat1/preview"),
                      {{"status", 200}, {"bodyBase64", gif.toBase64().toStdString()}, {"contentType", "image/gif"}});
  GifPanel& p = open();
  ASSERT_TRUE(waitUntil([&] {
    for (const GiphyGif& g : p.grid()->gifs()) {
      if (!p.grid()->hasPreview(g.previewUrl)) return false;
    }
    return true;
  }));
  ASSERT_TRUE(waitUntil([&] { return p.grid()->playing() == 1; })) << "only the animated one plays";
  // A search whose results leave it out stops it.
  p.searchField()->setText(QStringLiteral("dog"));
  ASSERT_TRUE(waitUntil([&] { return p.grid()->gifs().size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return p.grid()->playing() == 0; }));
}

TEST_F(GifPanelTest, WithoutARestClientEverySearchFails) {
  // Before open(), so that even the first search finds no client. It must end in the error text
  // without a request reaching the double.
  state->api.reset();
  GifPanel& p = open();
  ASSERT_TRUE(waitUntil([&] { return p.body() == Body::error; }));
  EXPECT_TRUE(searches().isEmpty());
}

TEST_F(GifPanelTest, ClosingWhileASearchRunsLeavesNothingBehind) {
  service().scriptOne(QStringLiteral("GET /giphy/search"), {{"hold", true}, {"pass", true}});
  GifPanel& p = open();
  // Starts a pause while the first search is still unanswered, so the panel is closed with both
  // pending.
  QTest::keyClicks(p.searchField(), QStringLiteral("x"));
  ASSERT_TRUE(waitUntil([&] { return searches().size() == 1; }));
  panel.reset();  // the pending debounce goes with the panel
  service().control(QStringLiteral("release"));
  // Time for the held answer to arrive with no panel left, and for a surviving pause to send a
  // second search, which the count would show.
  spin(600ms);
  EXPECT_EQ(searches().size(), 1);
}

}  // namespace
}  // namespace bw::test
