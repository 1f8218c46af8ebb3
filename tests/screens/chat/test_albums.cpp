// Album runs, the grid bubble, the shared progress of a large own album and the album page.
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/album_bubble.h"
#include "app/screens/chat/bubbles/album_page.h"
#include "app/widgets/navigator.h"
#include "tests/screens/chat/album_tiles.h"
#include "tests/screens/chat/media_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;

// Makes an album message, with `albumId` written as batch, "#" and place, such as "B#2". Unless it
// is pending or brings its own, it gets a URL ending in its id, and that URL is the key under
// which a test scripts the picture's load. The type is IMAGE unless `extra` names one. All items
// carry the same time, so their order in a test comes from the list alone.
RerazuRoziviv item(const QString& id, const QString& sender, const QString& albumId, F extra = {}) {
  Json media = extra.media.value_or(Json::object());
  media["albumId"] = albumId.toStdString();
  if (!media.contains("mediaUrl") && !extra.pending) media["mediaUrl"] = ("http://127.0.0.1:9/media/" + id).toStdString();
  extra.media = media;
  if (!extra.mediaType) extra.mediaType = QStringLiteral("IMAGE");
  return msg(id, sender, "2026-03-02T10:00:00Z", extra);
}

// Each case turns a mixed list into timeline items and compares the runs and the hidden ids. A
// message left alone, such as a3 after the call, must appear in neither result.
TEST(AlbumRuns, RunsFollowSenderAndBatchAndBreakOnAnythingElse) {
  const TimelineCall call = TimelineCall::direct({{"id", "c1"}, {"callerId", "u-bob"}, {"calleeId", "u-me"},
                                                     {"status", "ended"}, {"type", "AUDIO"}, {"createdAt", "2026-03-02T10:00:00Z"}});
  struct Case {
    const char* what;
    std::vector<std::variant<RerazuRoziviv, const TimelineCall*>> list;
    // The key is the row the album is drawn on, which need not be the album's first picture: B#2
    // before B#1 gives the key b2 with the order b1, b2, and b1 is hidden.
    std::map<std::string, std::vector<std::string>> runs;  // first id -> ids in album order
    std::set<std::string> hidden;
  };
  const QString bob = QStringLiteral("u-bob"), me = QStringLiteral("u-me");
  const std::vector<Case> cases = {
      {"a call entry splits a batch",
       {item("a1", bob, "A#1"), item("a2", bob, "A#2"), &call, item("a3", bob, "A#3")},
       {{"a1", {"a1", "a2"}}},
       {"a2"}},
      {"out of order: drawn at the first row, in album order",
       {item("b2", bob, "B#2"), item("b1", bob, "B#1")},
       {{"b2", {"b1", "b2"}}},
       {"b1"}},
      {"two batches one after the other",
       {item("b1", bob, "B#1"), item("b2", bob, "B#2"), item("c1", bob, "C#1"), item("c2", bob, "C#2")},
       {{"b1", {"b1", "b2"}}, {"c1", {"c1", "c2"}}},
       {"b2", "c2"}},
      {"another sender ends the run",
       {item("d1", bob, "D#1"), item("d2", me, "D#2"), item("d3", me, "D#3")},
       {{"d2", {"d2", "d3"}}},
       {"d3"}},
      {"a reply, a view-once and a deleted message cannot join",
       {item("e1", bob, "E#1"), item("e2", bob, "E#2", F{.replyToId = QStringLiteral("x")}), item("e3", bob, "E#3", F{.viewOnce = true}),
        item("e4", bob, "E#4", F{.deleted = true}), item("e5", bob, "E#5"), item("e6", bob, "E#6")},
       {{"e5", {"e5", "e6"}}},
       {"e6"}},
      {"documents and stickers never join; pending and failed sends do",
       {item("f1", me, "F#1", F{.mediaType = QStringLiteral("DOCUMENT")}), item("f2", me, "F#2", F{.pending = true}),
        item("f3", me, "F#3", F{.sendFailed = true}), item("f4", me, "F#4", F{.mediaType = QStringLiteral("VIDEO")})},
       {{"f2", {"f2", "f3", "f4"}}},
       {"f3", "f4"}},
  };
  for (const Case& c : cases) {
    // Timeline items point into `held`, so every message is stored before the second loop takes an
    // address; growing the vector later would leave those pointers dangling.
    std::vector<RerazuRoziviv> held;
    held.reserve(c.list.size());
    std::vector<TimelineItem> items;
    for (const auto& entry : c.list) {
      if (const auto* m = std::get_if<RerazuRoziviv>(&entry)) held.push_back(*m);
    }
    // Counts messages only, so a call does not shift it: a1, a2, call, a3 become held[0], held[1],
    // the call's own pointer and held[2].
    std::size_t at = 0;
    for (const auto& entry : c.list) {
      if (std::holds_alternative<RerazuRoziviv>(entry)) items.emplace_back(&held[at++]);
      else items.emplace_back(std::get<const TimelineCall*>(entry));
    }
    const AlbumRuns runs = AlbumRuns::of(items);
    // Ids are turned into std::string so that the maps compare directly with the table and print
    // readably when a case fails.
    std::map<std::string, std::vector<std::string>> got;
    for (const auto& [first, run] : runs.runs) {
      for (const auto& m : run) got[first.toStdString()].push_back(m.id().toStdString());
    }
    EXPECT_EQ(got, c.runs) << c.what;
    std::set<std::string> hidden;
    for (const QString& id : runs.hidden) hidden.insert(id.toStdString());
    EXPECT_EQ(hidden, c.hidden) << c.what;
  }
}

// Checks the tile rectangles for two, three and four items to the fraction of a pixel, then that
// larger albums keep four tiles.
TEST(AlbumBubble, GridsForTwoToTenItems) {
  struct Case {
    int n;
    std::vector<QRectF> tiles;
  };
  // Two cells of 157 with a gap of 2 make the full width: 157 + 2 + 157 = 316. The second column
  // therefore starts at 159, and under the 158 high top tile of three items the next row starts at
  // 160.
  const double c = 157, W = 316;
  for (const Case& k : std::vector<Case>{
           {2, {{0, 0, c, 195.92}, {159, 0, c, 195.92}}},
           {3, {{0, 0, W, 158}, {0, 160, c, c}, {159, 160, c, c}}},
           {4, {{0, 0, c, c}, {159, 0, c, c}, {0, 159, c, c}, {159, 159, c, c}}},
       }) {
    const std::vector<QRectF> got = AlbumBubble::gridRects(k.n);
    ASSERT_EQ(got.size(), k.tiles.size()) << k.n;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x(), k.tiles[i].x(), 1e-9) << k.n << " " << i;
      EXPECT_NEAR(got[i].y(), k.tiles[i].y(), 1e-9) << k.n << " " << i;
      EXPECT_NEAR(got[i].width(), k.tiles[i].width(), 1e-9) << k.n << " " << i;
      EXPECT_NEAR(got[i].height(), k.tiles[i].height(), 1e-9) << k.n << " " << i;
    }
  }
  // From five items on there is no further rectangle; the fourth tile stands for the rest.
  for (int n = 4; n <= 10; ++n) EXPECT_EQ(AlbumBubble::gridRects(n).size(), 4u) << n;
  // With a place after "#" the album id names the tile; a bare "B" would be the same for the whole
  // batch, so the message's own id is used.
  EXPECT_EQ(AlbumBubble::tileId(item("x", "u-bob", "B#3")), QStringLiteral("B#3"));
  EXPECT_EQ(AlbumBubble::tileId(item("x", "u-bob", "B")), QStringLiteral("x"));
}

// Five own items in three states: s1 and s2 are up, s3 is halfway, s4 and s5 are pending without
// any progress yet. Clicks then go straight to the bubble's layout, with no page or window.
TEST(AlbumBubble, ALargeOwnAlbumBeingSentSharesOneProgressAndOneCancel) {
  std::vector<RerazuRoziviv> items;
  for (int i = 1; i <= 5; ++i) {
    const bool up = i <= 2;
    items.push_back(item(QStringLiteral("s%1").arg(i), QStringLiteral("u-me"), QStringLiteral("S#%1").arg(i),
                         F{.pending = !up, .uploadProgress = i == 3 ? std::optional<double>(0.5) : std::nullopt}));
  }
  EXPECT_TRUE(AlbumBubble::sharedProgressOn(items, true));
  EXPECT_FALSE(AlbumBubble::sharedProgressOn(items, false)) << "only own albums";
  // The same items less the last one: four is still below the size at which progress is shared.
  EXPECT_FALSE(AlbumBubble::sharedProgressOn({items.begin(), items.begin() + 4}, true)) << "four items: a ring per tile";
  // Finished items count as 1 and items without progress as 0, so the sum is 2.5 / 5 = 0.5.
  EXPECT_DOUBLE_EQ(AlbumBubble::sharedProgress(items), (1 + 1 + 0.5 + 0 + 0) / 5.0);
  EXPECT_EQ(AlbumBubble::uploadedCount(items), 2);

  std::vector<QString> cancelled, retried;
  MessageBubble b{.message = items.front(), .mine = true};
  b.albumItems = items;
  b.onItemCancelUpload = [&](const RerazuRoziviv& m) { cancelled.push_back(m.id()); };
  b.onItemRetry = [&](const RerazuRoziviv& m) { retried.push_back(m.id()); };
  const BubbleLayout L = layoutBubble(b, 900);
  ASSERT_EQ(L.content, BubbleLayout::Content::album);
  // The 316 px grid with 2 px on each side.
  EXPECT_EQ(L.contentRect.size(), QSizeF(320, 320));
  // The centre holds the shared button: every item still being sent is cancelled, the others stay.
  EXPECT_TRUE(clickBubble(b, L, L.contentRect.center() - QPointF(0, 10), Qt::LeftButton, {}));
  // s1 and s2 are no longer pending, so the shared button must leave them out.
  EXPECT_EQ(cancelled, (std::vector<QString>{"s3", "s4", "s5"}));

  // A failed item is retried from its tile, even when it is not the last visible one.
  items[0] = item("s1", "u-me", "S#1", F{.sendFailed = true});
  // The album still has five items and so the same grid, which is why the earlier layout L serves
  // for this click too.
  b.albumItems = items;
  // 20 px in from the corner lies within the first tile, which spans 2 to 159 px on both axes.
  EXPECT_TRUE(clickBubble(b, L, L.contentRect.topLeft() + QPointF(20, 20), Qt::LeftButton, {}));
  EXPECT_EQ(retried, (std::vector<QString>{"s1"}));
}

// Follows one album from the chat list to its own page: one visible row, a click on the fourth
// tile, the title in two languages, the grid on a navigator, a live change and closing by key.
TEST_F(MediaPageTest, AnAlbumOfSixIsOneRowWhoseFourthTileOpensTheAlbumPage) {
  std::vector<RerazuRoziviv> history;
  for (int i = 1; i <= 6; ++i) {
    const QString id = QStringLiteral("al%1").arg(i);
    history.push_back(item(id, QStringLiteral("u-bob"), QStringLiteral("AL#%1").arg(i),
                           F{.mediaType = QString::fromLatin1(i == 2 ? "VIDEO" : "IMAGE")}));
    // Answers stored before the page opens are found at once by the scripted load, so no picture
    // waits for a signal.
    loads.answers[QStringLiteral("http://127.0.0.1:9/media/") + id] = {ScriptedLoads::Outcome::bytes, pngOf(80, 60, QColor(20, 160, 60))};
  }
  setHistory(history);
  open({760, 800});
  std::size_t drawn = 0, hidden = 0;
  // Album members keep their rows in the list: one row draws all six and the other five are there
  // as hidden ones.
  for (const ChatRow& row : list().rows()) {
    if (row.kind == ChatRow::Kind::hidden) ++hidden;
    if (row.kind == ChatRow::Kind::message) ++drawn;
  }
  EXPECT_EQ(drawn, 1u);
  EXPECT_EQ(hidden, 5u);
  // Copied, because layoutOf returns a pointer to the fixture's single `last`, which its next call
  // overwrites.
  const BubbleLayout L = *layoutOf(QStringLiteral("al1"));
  ASSERT_EQ(L.content, BubbleLayout::Content::album);
  // Refers to the bubble held by the list's row, so it is used only before the history is set
  // again below.
  const MessageBubble& b = *bubbleOf(QStringLiteral("al1"));
  ASSERT_EQ(b.albumItems.size(), 6u);

  // The fourth tile shows "+2" and opens the page with every item.
  const QPointF fourth = L.contentRect.topLeft() + QPointF(2 + 159 + 80, 2 + 159 + 80);
  // The fourth tile starts at 2 + 159 = 161 and is 157 wide, so 161 + 80 = 241 lands near its
  // middle on both axes.
  EXPECT_TRUE(clickBubble(b, L, fourth, Qt::LeftButton, {}));
  // The fixture's showPage hook keeps the page in `pages` instead of showing it.
  ASSERT_EQ(pages.size(), 1u);
  auto* album = qobject_cast<AlbumGalleryScreen*>(pages.front().get());
  ASSERT_TRUE(album);
  // The video al2 is counted among the photos.
  EXPECT_EQ(album->title(), QStringLiteral("6 photos"));
  // Serbian has different plural forms for 6 and 3, so both are asked for. The page already open
  // must change too, which shows that its title is made at each call.
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  EXPECT_EQ(album->title(), QStringLiteral("6 fotografija"));
  EXPECT_EQ(AlbumGalleryScreen({history.begin(), history.begin() + 3}, state.get()).title(), QStringLiteral("3 fotografije"));
  // The locale holds for the whole application, so English is put back for the checks and tests
  // that follow.
  applyAppLocale({QStringLiteral("en"), QString()});

  // On a navigator: cells at most 220 px wide in the fewest columns, only the ones on screen painted.
  Navigator navigator;
  navigator.resize(700, 420);
  // A page underneath, so that closing the album leaves a depth of 1.
  navigator.push(new QWidget);
  // Ownership is given up before the push; otherwise the fixture and the navigator would both
  // delete the page.
  pages.front().release();
  navigator.push(album);
  navigator.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&navigator));
  // repaint draws at once, so paintedCells is filled in by the time it is read.
  album->grid()->repaint();
  // 700 / 3 is about 233, over the limit, while 700 / 4 is 175.
  EXPECT_EQ(album->grid()->columns(), 4) << "700 px: three columns would be over 220 px";
  EXPECT_LE(album->grid()->cellSide(), 220.0);
  EXPECT_GT(album->grid()->paintedCells, 0);

  // Items changed after it opened show on it: a reaction arrives on the third.
  history[2] = item("al3", "u-bob", "AL#3", F{.reactions = [] {
                      Reactions r;
                      r.insert(QStringLiteral("u-me"), QStringLiteral("👍"));
                      return r;
                    }()});
  setHistory(history);
  // current() follows the state, while `items` stays as it was when the page opened; the pair of
  // checks tells the two apart.
  EXPECT_FALSE(album->current()[2].reactions().isEmpty());
  EXPECT_TRUE(album->items[2].reactions().isEmpty());

  // Escape closes it.
  ASSERT_TRUE(waitUntil([&] { return album->hasFocus(); }));
  // Sent only once the album has the focus, as a key press from the user would need it.
  QTest::keyClick(album, Qt::Key_Escape);
  EXPECT_EQ(navigator.depth(), 1);
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

// A chat with an album, a document and a sending card, written when BW_SCREENSHOT_DIR names a folder.
TEST_F(MediaPageTest, ScreenshotOfAChatWithMedia) {
  // The test runs and checks the colours with or without a folder; only the saving at the end
  // depends on it.
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  const std::vector<QColor> colours = {QColor(64, 132, 196), QColor(232, 176, 64), QColor(88, 168, 96), QColor(200, 84, 72),
                                       QColor(140, 100, 180)};
  std::vector<RerazuRoziviv> history;
  for (int i = 1; i <= 5; ++i) {
    const QString id = QStringLiteral("al%1").arg(i);
    RerazuRoziviv::Fields f{.mediaType = QStringLiteral("IMAGE")};
    if (i == 2) f.reactions.insert(QStringLiteral("u-me"), QStringLiteral("❤️"));
    // item always stamps 10:00, so it serves here just to build the media, and msg makes the
    // message again with the evening time.
    RerazuRoziviv m = item(id, QStringLiteral("u-bob"), QStringLiteral("HIKE#%1").arg(i), f);
    // Each tile has a colour of its own, which lets the wait below recognise it on screen.
    loads.answers[QStringLiteral("http://127.0.0.1:9/media/") + id] = {ScriptedLoads::Outcome::bytes, pngOf(400, 300, colours[i - 1])};
    history.push_back(msg(id, "u-bob", "2026-03-02T17:40:00Z", RerazuRoziviv::Fields{.mediaType = m.mediaType(), .media = m.media(),
                                                                                    .reactions = f.reactions}));
  }
  history.push_back(msg("doc", "u-bob", "2026-03-02T17:41:00Z",
                        F{.mediaType = QStringLiteral("DOCUMENT"),
                          .media = Json{{"mediaUrl", "http://127.0.0.1:9/media/doc"}, {"fileName", "trail-map.pdf"}, {"sizeBytes", 2516582}}}));
  history.push_back(msg("up", "u-me", "2026-03-02T17:42:00Z",
                        F{.mediaType = QStringLiteral("DOCUMENT"), .media = Json{{"fileName", "packing-list.xlsx"}, {"sizeBytes", 48213}},
                          .pending = true, .uploadProgress = 0.42}));
  history.push_back(msg("pic", "u-me", "2026-03-02T17:43:00Z",
                        F{.mediaType = QStringLiteral("IMAGE"), .media = Json::object(), .pending = true, .uploadProgress = 0.68}));
  // The unsent picture has no URL to load from, so its preview comes from these bytes, kept under
  // the message id.
  state->pendingBytes[QStringLiteral("pic")] = pngOf(400, 300, QColor(70, 150, 210));
  // Null entries list both messages as uploads although no transfer runs.
  state->uploads[QStringLiteral("up")] = nullptr;
  state->uploads[QStringLiteral("pic")] = nullptr;
  setHistory(history);
  ConversationDetailScreen& p = open({760, 1060});
  ASSERT_TRUE(waitUntil([&] { return p.area() == ConversationDetailScreen::Area::timeline; }));
  // Every picture loaded and decoded before the picture is taken.
  EXPECT_TRUE(waitUntil([&] {
    // Loads, decoding and repaints need the event loop, so it is turned before each grab.
    QCoreApplication::processEvents();
    // A tile counts as drawn when enough pixels have its colour: 70 % of 157 * 157 is about
    // 17,254. (100, 42, 36) is half of the fourth colour (200, 84, 72), since with five items that
    // tile is darkened. (52, 111, 155) is the preview's (70, 150, 210) times 0.74.
    const QImage shown = list().viewport()->grab().toImage();
    // The first tile, and the preview under its veil of 26 % black.
    return pixelsNear(shown, colours[0]) > 157 * 157 * 0.7 && pixelsNear(shown, QColor(100, 42, 36)) > 157 * 157 * 0.5 &&
           pixelsNear(shown, QColor(52, 111, 155)) > 300 * 225 * 0.3;
  }));
  // The wait above is an EXPECT, so after a timeout the picture is still taken and shows what was
  // missing.
  const QImage image = p.grab().toImage();
  EXPECT_FALSE(image.isNull());
  // The hand-made entries are removed before TearDown destroys the page and the state.
  state->uploads.clear();
  state->pendingBytes.clear();
  if (!out.isEmpty()) image.save(QDir(out).filePath(QStringLiteral("chat_media_light.png")));
}

// The menu of one picture of an album, opened by a right click on its tile; the popup is a
// window of its own, painted onto the page.
TEST_F(MediaPageTest, ScreenshotOfTheMenuOfAnAlbumPicture) {
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  // Unlike the test before, this one has no use without a folder, so it is skipped.
  if (out.isEmpty()) GTEST_SKIP() << "BW_SCREENSHOT_DIR names no folder";
  const std::vector<QColor> colours = {QColor(64, 132, 196), QColor(232, 176, 64), QColor(88, 168, 96), QColor(200, 84, 72)};
  std::vector<RerazuRoziviv> history = {msg("t0", "u-bob", "2026-03-02T17:39:00Z", F{.text = QStringLiteral("Four from the top")})};
  for (int i = 1; i <= 4; ++i) {
    const QString id = QStringLiteral("al%1").arg(i);
    // Used for its media only; msg below sets the time.
    const RerazuRoziviv m = item(id, QStringLiteral("u-bob"), QStringLiteral("HIKE#%1").arg(i));
    loads.answers[QStringLiteral("http://127.0.0.1:9/media/") + id] = {ScriptedLoads::Outcome::bytes, pngOf(400, 300, colours[i - 1])};
    history.push_back(msg(id, "u-bob", "2026-03-02T17:40:00Z", F{.mediaType = m.mediaType(), .media = m.media()}));
  }
  // Later words, so that the menu opens inside the page.
  history.push_back(msg("t1", "u-me", "2026-03-02T17:41:00Z", F{.text = QStringLiteral("The third one is my favourite")}));
  history.push_back(msg("t2", "u-bob", "2026-03-02T17:42:00Z", F{.text = QStringLiteral("Mine too")}));
  history.push_back(msg("t3", "u-bob", "2026-03-02T17:42:30Z", F{.text = QStringLiteral("Same trail next month?")}));
  history.push_back(msg("t4", "u-me", "2026-03-02T17:43:00Z", F{.text = QStringLiteral("Count me in")}));
  setHistory(history);
  ConversationDetailScreen& p = open({760, 960});
  ASSERT_TRUE(waitUntil([&] { return p.area() == ConversationDetailScreen::Area::timeline; }));
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    // With exactly four items the last tile is not darkened, so its plain colour is looked for.
    return pixelsNear(list().viewport()->grab().toImage(), colours[3]) > 157 * 157 * 0.7;
  }));
  // The index counts from 0, so 2 is the third picture; the key is al1 because the album is drawn
  // on its first message's row.
  const std::optional<QPoint> at = albumTileCentre(list(), QStringLiteral("al1"), 2);
  ASSERT_TRUE(at) << "the third tile is on screen";
  // A press without a release is enough here; the wait below picks up the popup it opens.
  QTest::mousePress(list().viewport(), Qt::RightButton, {}, *at);
  QMenu* menu = nullptr;
  // The assignment inside the condition leaves `menu` set once the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
  QCoreApplication::processEvents();
  QImage image = p.grab().toImage();
  {
    // The painter has a block of its own so that it has finished with the image before the image
    // is saved.
    QPainter painter(&image);
    // A popup's position is in screen coordinates and must be mapped to the page's, or the menu
    // would be drawn in the wrong place.
    painter.drawImage(p.mapFromGlobal(menu->pos()), menu->grab().toImage());
  }
  // TearDown rejects open dialogs but not menus, so the popup is closed here, after its picture is
  // taken.
  menu->close();
  image.save(QDir(out).filePath(QStringLiteral("chat_album_menu_light.png")));
}

}  // namespace
}  // namespace bw::test
