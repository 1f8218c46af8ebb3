// The media browser over the real central state: a long group history paged in to full tabs, the
// pager's stops, subtitles, links and the grid opening the viewer; and the index under it.
#include <QTest>

#include "app/screens/media/history_pager.h"
#include "app/screens/media/image_viewer_screen.h"
#include "app/screens/media/media_index.h"
#include "app/screens/media/media_screen.h"
#include "app/screens/media/media_screen_views.h"
#include "app/screens/media/viewer_page.h"
#include "tests/screens/media/media_screens_fixture.h"
#include "tests/state/live_fixture.h"

namespace bw::test {
namespace {

// Checks which messages the media browser lists, in what order, and how it reaches older ones. The
// index tests hand whole message lists to MediaIndex::update and read the tabs back, with no
// screen or state involved. The screen tests seed a chat first and then open a MediaScreen over
// the shared state, whose pager loads the older pages. Times are built from minutes counted from 1
// February 2026, so a higher number is a newer message: minute 1991 becomes day 2, 09:11.
std::string minuteAt(int minute) {
  char at[40];
  std::snprintf(at, sizeof at, "2026-02-%02dT%02d:%02d:00.000Z", 1 + minute / 1440, (minute / 60) % 24, minute % 60);
  return at;
}

// Builds a message from Bob the way the state does, from a stored item, so that the index sees
// parsed fields. What a case needs beyond sender, recipient and time goes in extra.
RerazuRoziviv message(const char* id, int minute, Json extra = Json::object()) {
  Json item = storedItem(id, "u-bob", "u-me", minuteAt(minute), extra);
  return RerazuRoziviv::fromItem(item);
}

TEST(MediaIndex, ListsEachKindNewestFirstAndLeavesOutWhatIsNoLongerThere) {
  const Json picture = {{"mediaUrl", "/media/p"}};
  struct Case {
    const char* name;
    Json extra;
    MediaIndex::Tab tab;
    bool listed;
  };
  // The listed cases cover all four tabs. Each case that is left out differs from a listed one by
  // a single trait, such as the missing URL or the deleted mark, so a failure points at that
  // trait.
  const Case cases[] = {
      {"a picture", {{"mediaType", "IMAGE"}, {"media", picture}}, MediaIndex::Tab::media, true},
      {"a video", {{"mediaType", "VIDEO"}, {"media", {{"mediaUrl", "/media/v"}}}}, MediaIndex::Tab::media, true},
      {"a document", {{"mediaType", "DOCUMENT"}, {"media", {{"mediaUrl", "/media/d"}}}}, MediaIndex::Tab::docs, true},
      {"a voice note", {{"mediaType", "VOICE"}, {"media", {{"mediaUrl", "/media/n"}}}}, MediaIndex::Tab::voice, true},
      {"a link", {{"text", "see https://a.example/x"}}, MediaIndex::Tab::links, true},
      {"a picture without its URL", {{"mediaType", "IMAGE"}, {"media", Json::object()}}, MediaIndex::Tab::media, false},
      {"view-once", {{"mediaType", "IMAGE"}, {"media", picture}, {"viewOnce", true}}, MediaIndex::Tab::media, false},
      {"deleted", {{"mediaType", "IMAGE"}, {"media", picture}, {"deleted", true}}, MediaIndex::Tab::media, false},
      {"undecryptable", {{"text", "https://b.example"}, {"failed", true}}, MediaIndex::Tab::links, false},
  };
  for (const Case& c : cases) {
    MediaIndex index;
    // A fresh index for each case keeps an entry of an earlier case from being counted here.
    index.update({message("m", 1, c.extra)});
    EXPECT_EQ(index.list(c.tab).size(), c.listed ? 1u : 0u) << c.name;
  }
  // Unsent: still being sent.
  RerazuRoziviv::Fields sending;
  // Built from Fields and not from a stored item, because pending is set directly on the message.
  // The text has a valid link, so only the pending mark can keep it out.
  sending.id = QStringLiteral("s");
  sending.text = QStringLiteral("https://c.example");
  sending.pending = true;
  MediaIndex unsent;
  unsent.update({RerazuRoziviv(sending)});
  EXPECT_TRUE(unsent.list(MediaIndex::Tab::links).empty());

  // Pages arrive newest first and older after; each lands in order, a link written twice twice.
  MediaIndex index;
  index.update({message("m5", 5, {{"text", "www.x.org and www.x.org"}}), message("m4", 4, {{"mediaType", "IMAGE"}, {"media", picture}})});
  // Each update gets the whole history known so far, not just the new page. Here m2 is older and
  // m9 newer than the first page, and m9 stands last in the input, so the expected order m9, m5,
  // m5, m2 can come only from the times.
  index.update({message("m5", 5, {{"text", "www.x.org and www.x.org"}}), message("m4", 4, {{"mediaType", "IMAGE"}, {"media", picture}}),
                message("m2", 2, {{"text", "http://old.example"}}), message("m9", 9, {{"text", "https://new.example"}})});
  QStringList links;
  for (const auto& e : index.list(MediaIndex::Tab::links)) links << e.link;
  EXPECT_EQ(links, (QStringList{"https://new.example", "www.x.org", "www.x.org", "http://old.example"}));
  // Deleted later, or gone from the history: out of the lists.
  index.update({message("m5", 5, {{"text", "www.x.org and www.x.org"}, {"deleted", true}}), message("m9", 9, {{"text", "https://new.example"}})});
  links.clear();
  for (const auto& e : index.list(MediaIndex::Tab::links)) links << e.link;
  EXPECT_EQ(links, QStringList{"https://new.example"});
  EXPECT_TRUE(index.list(MediaIndex::Tab::media).empty());
}

TEST(MediaIndex, AChangedMessageKeepsItsPlaceOrMovesWithWhatChanged) {
  // The keys in more are laid over the basic picture, so a test can send the same id and minute
  // again with just one thing changed.
  const auto picture = [](const char* id, int minute, Json more = Json::object()) {
    Json extra = {{"mediaType", "IMAGE"}, {"media", {{"mediaUrl", std::string("/media/") + id}}}};
    extra.update(more);
    return message(id, minute, extra);
  };
  // Names the entries in list order. The links tab is read by link text, because one message can
  // give several entries there: t4 starts with two.
  const auto ids = [](const MediaIndex& index, MediaIndex::Tab tab) {
    QStringList out;
    for (const auto& e : index.list(tab)) out << (tab == MediaIndex::Tab::links ? e.link : e.message.id());
    return out;
  };
  MediaIndex index;
  std::vector<RerazuRoziviv> chat = {picture("p1", 1), picture("p2", 2), picture("p3", 3),
                                     message("t4", 4, {{"text", "https://a.example https://b.example"}})};
  index.update(chat);
  // A reaction: the entry holds the new state in its old place.
  chat[1] = picture("p2", 2, {{"reactions", {{"u-bob", "👍"}}}});
  // The result of update tells whether anything changed. A reaction counts, though the set and
  // order of the entries stay the same.
  EXPECT_TRUE(index.update(chat));
  EXPECT_EQ(ids(index, MediaIndex::Tab::media), (QStringList{"p3", "p2", "p1"}));
  // Newest first the list is p3, p2, p1, so position 1 is p2. The reaction must be found in the
  // entry itself, or the index would still hold the old copy of the message.
  EXPECT_EQ(index.list(MediaIndex::Tab::media)[1].message.reactions().size(), 1);
  // An edited text lists its new links in place of the old ones.
  chat[3] = message("t4", 4, {{"text", "now https://c.example"}});
  EXPECT_TRUE(index.update(chat));
  EXPECT_EQ(ids(index, MediaIndex::Tab::links), QStringList{"https://c.example"});
  // A picture deleted and one gone from the history, while a new one comes: each list right.
  chat[0] = picture("p1", 1, {{"deleted", true}});
  // Position 2 is p3, so what is left is the deleted p1, then p2, t4 and the new p5. One update
  // has to handle a deletion, a removal and an addition together.
  chat.erase(chat.begin() + 2);
  chat.push_back(picture("p5", 5));
  EXPECT_TRUE(index.update(chat));
  EXPECT_EQ(ids(index, MediaIndex::Tab::media), (QStringList{"p5", "p2"}));
  // The same list a second time must answer false, so a caller can tell a real change from a
  // repeated one.
  EXPECT_FALSE(index.update(chat)) << "nothing changed";
}

TEST(MediaIndex, OpensOnlyWhatParsesStrictlyAsAWebAddress) {
  // An empty expectation means the link must be refused. A bare www address is accepted and gets
  // https in front, while a scheme already written is kept, http included.
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"www.x.org", "https://www.x.org"},
      {"https://a.example/path?q=1", "https://a.example/path?q=1"},
      {"http://a.example", "http://a.example"},
      {"https://", std::nullopt},
      {"http://exa mple.org", std::nullopt},
      {"www.", std::nullopt},
  };
  for (const auto& [link, expected] : cases) {
    const std::optional<QUrl> url = MediaIndex::linkAddress(QString::fromUtf8(link));
    if (expected) {
      // Has to be an ASSERT, since the next line reads the address out of the optional.
      ASSERT_TRUE(url) << link;
      EXPECT_EQ(url->toString(), QString::fromUtf8(*expected)) << link;
    } else {
      EXPECT_FALSE(url) << link << " -> " << (url ? url->toString().toStdString() : "");
    }
  }
  // The pattern never takes anything but http, https and www.
  EXPECT_EQ(MediaIndex::linksIn(QStringLiteral("javascript:alert(1) ftp://x.org file:///etc https://ok.example")),
            QStringList{"https://ok.example"});
}

// Adds a MediaScreen of its own to the shared fixture and puts back the two process-wide settings
// the tests change: the pager's default scheduler and the function that opens links.
class MediaScreenTest : public MediaScreensTest {
 protected:
  // A test may have pointed the scheduler at a local object and the link opener at a lambda
  // holding local references, and neither may reach the next test. The screen goes before the base
  // teardown because it was built on a plain pointer to the state.
  void TearDown() override {
    HistoryPager::setDefaultScheduler(nullptr);
    MediaScreen::openLink() = savedOpen;
    screen.reset();
    MediaScreensTest::TearDown();
  }
  // Callers give either the other person or the group, never both. A second call builds the new
  // screen before the unique_ptr destroys the old one.
  void openScreen(std::optional<QString> other, std::optional<QString> group) {
    screen = std::make_unique<MediaScreen>(state.get(), other, group);
    // The fixed size bounds how many tiles fit in view, which the limit on painted cells relies
    // on.
    screen->resize(900, 700);
    screen->show();
  }
  std::unique_ptr<MediaScreen> screen;
  // Read when the fixture is constructed, before a test body can replace the opener.
  std::function<bool(const QUrl&)> savedOpen = MediaScreen::openLink();
};

TEST_F(MediaScreenTest, ALongGroupHistoryPagesInToFullTabs) {
  seedGroupG1();
  // 2,000 messages: a tenth each pictures, videos, documents and voice notes, a fifth with a link,
  // and among them view-once, deleted and undecryptable ones that no tab lists.
  std::size_t expected[4] = {};
  // The position i sets everything: i % 10 the kind, i % 3 the sender, and i itself the minute, so
  // the expected counts and the newest entry follow from arithmetic.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "g-" + std::to_string(i);
    const std::string sender = i % 3 == 0 ? "u-me" : "u-bob";
    Json extra = {{"groupId", "g1"}, {"recipientId", nullptr}};
    const Json media = {{"mediaUrl", "/media/" + id}};
    // Stays -1 for remainders 6 to 9, plain messages that count for no tab. Otherwise it is the
    // position of the tab in MediaIndex::Tab: 0 media, 1 links, 2 documents, 3 voice notes.
    int tab = -1;
    switch (i % 10) {
      case 0: extra.update({{"mediaType", "IMAGE"}, {"media", media}}); tab = 0; break;
      case 1: extra.update({{"mediaType", "VIDEO"}, {"media", media}}); tab = 0; break;
      case 2: extra.update({{"mediaType", "DOCUMENT"}, {"media", media}}); tab = 2; break;
      case 3: extra.update({{"mediaType", "VOICE"}, {"media", media}}); tab = 3; break;
      case 4: case 5: extra["text"] = "look https://site.example/" + id; tab = 1; break;
      default: break;
    }
    // Only a message that gets none of the three marks is counted. Message 0 is a picture but also
    // a multiple of 97, so it becomes view-once and is left out of expected[0].
    if (i % 97 == 0) extra["viewOnce"] = true;
    else if (i % 89 == 0) extra["deleted"] = true;
    else if (i % 83 == 0) extra["failed"] = true;
    else if (tab >= 0) ++expected[tab];
    state->messageStore->put(QStringLiteral("group:g1"), storedItem(id, sender, "", minuteAt(i), extra));
  }
  ASSERT_TRUE(await(state->openGroup(QStringLiteral("g1")), 20s));
  // Without older pages left, the pager would have nothing to do and the rest of the test would
  // prove nothing about paging.
  ASSERT_TRUE(state->hasOlder(QStringLiteral("g1"))) << "the chat opens with its newest page only";
  openScreen(std::nullopt, QStringLiteral("g1"));
  ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }, 120s));
  EXPECT_FALSE(state->hasOlder(QStringLiteral("g1")));
  // More than one load shows that the pager went on by itself after the first page.
  EXPECT_GT(screen->pager()->loads(), 1);
  // Lets events still queued after the last load run before the lists are read.
  QCoreApplication::processEvents();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(screen->index().list(MediaIndex::Tab(t)).size(), expected[t]) << "tab " << t;
  // Newest first.
  const auto& media = screen->index().list(MediaIndex::Tab::media);
  // 1992 to 1999 end in digits that give no picture or video. 1991 ends in 1, a video, and is no
  // multiple of 97, 89 or 83, so it is the newest entry of the tab.
  EXPECT_EQ(media.front().message.id(), QStringLiteral("g-1991"));
  EXPECT_TRUE(media.front().message.createdAt() > media.back().message.createdAt());
  // The grid shows as many tiles and paints only those on screen.
  EXPECT_EQ(screen->grid()->count(), int(expected[0]));
  // repaint paints at once, so the count read next belongs to this paint. Fewer than 400 tiles
  // exist, and a grid that painted them all would go far past the limit of 60.
  screen->grid()->viewport()->repaint();
  EXPECT_LT(screen->grid()->lastPaintedCells(), 60);
  // Subtitles in a group: "You" or the sender.
  screen->setTab(1);
  const auto& links = screen->index().list(MediaIndex::Tab::links);
  const auto own = std::find_if(links.begin(), links.end(), [](const auto& e) { return e.message.senderId() == u"u-me"; });
  ASSERT_NE(own, links.end());
  EXPECT_TRUE(screen->subtitle(own->message).startsWith(QStringLiteral("You · "))) << screen->subtitle(own->message).toStdString();
  const auto other = std::find_if(links.begin(), links.end(), [](const auto& e) { return e.message.senderId() == u"u-bob"; });
  ASSERT_NE(other, links.end());
  EXPECT_FALSE(screen->subtitle(other->message).startsWith(QStringLiteral("You")));
  EXPECT_TRUE(screen->subtitle(other->message).contains(QStringLiteral(" · ")));
}

TEST_F(MediaScreenTest, AFullyLoadedChatStartsNoLoadAndAnUnloadedOneStopsAfterTwentyFruitlessLoads) {
  ManualScheduler scheduler(Instant::fromMillis(1'700'000'000'000, true));
  // Set before the screen is opened, so the pager's waits run on the hand-moved clock and no real
  // time has to pass.
  HistoryPager::setDefaultScheduler(&scheduler);
  state->messageStore->put(QStringLiteral("dm:u-bob"), storedItem("only", "u-bob", "u-me", minuteAt(1), {{"text", "www.x.org"}}));
  ASSERT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  // Overrides what the state worked out, so the chat counts as fully loaded whatever the page size
  // is.
  state->hasOlderByChat[QStringLiteral("u-bob")] = false;
  openScreen(QStringLiteral("u-bob"), std::nullopt);
  EXPECT_FALSE(screen->loading());
  EXPECT_EQ(screen->pager()->loads(), 0);
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
  // In a one-to-one chat the subtitle is the time alone.
  const auto& links = screen->index().list(MediaIndex::Tab::links);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(screen->subtitle(links.front().message), MediaScreen::when(links.front().message));
  EXPECT_FALSE(screen->subtitle(links.front().message).contains(QStringLiteral(" · ")));

  // Marked as having older history but never loaded: each load brings nothing.
  state->hasOlderByChat[QStringLiteral("u-zed")] = true;
  openScreen(QStringLiteral("u-zed"), std::nullopt);
  // The first load comes without any step of the clock. Waiting for the pending timer as well
  // makes sure that the first advance has something to fire.
  ASSERT_TRUE(waitUntil([&] { return screen->pager()->loads() == 1 && scheduler.pendingTimers() == 1; }, 5s));
  // Each round shows both sides of the 300 ms wait. With n = 2, the count is still 1 after 299 ms
  // and becomes 2 after one more.
  for (int n = 2; n <= HistoryPager::kMaxFruitless; ++n) {
    scheduler.advance(std::chrono::milliseconds(299));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->pager()->loads(), n - 1) << "not before 300 ms";
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return screen->pager()->loads() == n; }, 5s));
  }
  ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }, 5s));
  EXPECT_EQ(screen->pager()->fruitless(), HistoryPager::kMaxFruitless);
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
  // Far longer than the wait between loads, so a timer still alive would show up as one load too
  // many.
  scheduler.advance(std::chrono::seconds(5));
  EXPECT_EQ(screen->pager()->loads(), HistoryPager::kMaxFruitless);
}

TEST_F(MediaScreenTest, ALinkIsListedAsWrittenAndOpenedWithItsScheme) {
  std::vector<QUrl> opened;
  // Records the address and opens nothing on the machine that runs the test. TearDown puts the
  // real opener back.
  MediaScreen::openLink() = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  state->messageStore->put(QStringLiteral("dm:u-bob"),
                           storedItem("l1", "u-bob", "u-me", minuteAt(2), {{"text", "<b>see</b> www.x.org"}}));
  ASSERT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  openScreen(QStringLiteral("u-bob"), std::nullopt);
  screen->setTab(1);
  MediaList* list = screen->list(MediaIndex::Tab::links);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(screen->index().list(MediaIndex::Tab::links).front().link, QStringLiteral("www.x.org"));
  // Lets pending layout run first, because the click is aimed by the row's rectangle.
  QCoreApplication::processEvents();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center().toPoint());
  ASSERT_EQ(opened.size(), 1u);
  // The https scheme is added only on opening. The entry checked above still holds the link as Bob
  // wrote it.
  EXPECT_EQ(opened.front(), QUrl(QStringLiteral("https://www.x.org")));
  // Empty tabs say so.
  EXPECT_EQ(screen->emptyText(MediaIndex::Tab::docs), QStringLiteral("No documents yet"));
}

TEST_F(MediaScreenTest, ATileOpensTheViewerOverThePicturesOldestFirstAndARightClickSaves) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  std::vector<Json> pictures;
  // The video is sent between the first and second picture, so the grid gets four tiles while the
  // viewer must leave one out of the middle.
  for (int i = 0; i < 3; ++i) {
    pictures.push_back(putMedia("tile-" + std::to_string(i), pngOf(200, 200, QColor(60 * i, 90, 140)), "image/png"));
    bobSends("m-tile-" + std::to_string(i), "IMAGE", pictures.back());
    if (i == 0) bobSends("m-tile-video", "VIDEO", mediaNamed("tile-video", QByteArray(32, 'v'), "video/mp4"));
  }
  page->openMedia();
  MediaScreen* shown = shownScreen<MediaScreen>();
  ASSERT_TRUE(shown);
  MediaGrid* grid = shown->grid();
  ASSERT_EQ(grid->count(), 4);
  // The tiles load their pictures once painted.
  ASSERT_TRUE(waitUntil([&] {
    // Repainted on each poll, so that tiles still without their bytes get another chance to ask
    // for them.
    grid->viewport()->repaint();
    for (const Json& p : pictures) {
      if (!MediaViews::instance().bytesAtHand(p)) return false;
    }
    return true;
  }, 20s));
  const auto& items = shown->index().list(MediaIndex::Tab::media);
  ASSERT_EQ(mediaUrlOf(*items.front().message.media()), mediaUrlOf(pictures[2])) << "newest first";
  // Tile 0 is the newest picture, tile-2. The viewer's gallery runs tile-0, tile-1, tile-2, so the
  // same picture stands at index 2 there.
  grid->open(0);
  ImageViewerScreen* viewer = shownScreen<ImageViewerScreen>();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->count(), 3) << "the pictures, not the video";
  EXPECT_EQ(viewer->index(), 2) << "the newest is the last of the oldest-first gallery";
  // Two steps back from index 2 reach index 0, the oldest picture.
  viewer->go(-2);
  EXPECT_EQ(mediaUrlOf(viewer->current()), mediaUrlOf(pictures[0]));
  closeMediaPage(viewer);
  // Deferred deletions otherwise wait for the event loop. Running them now makes sure that a
  // closed viewer waiting for deletion is gone before the save is tried.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  saveTo = testRoot() + QStringLiteral("/tile.png");
  // Calls the grid's handler directly, with no mouse event. saveTo has to be set before this, as
  // the path where the file is expected.
  grid->onMoreAt(0);
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(*saveTo); }, 20s));
  EXPECT_EQ(saveDialogs, 1);
}

}  // namespace
}  // namespace bw::test
