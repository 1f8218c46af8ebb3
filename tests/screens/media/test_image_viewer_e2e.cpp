// The picture viewer over a chat Bob filled with pictures: paging through the chat's pictures
// only, the broken icon for one that cannot be had, quick reactions that reach Bob's phone, and
// "Save as" writing the picture's bytes.
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <qcoro/qcorotimer.h>

#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/media/image_viewer_screen.h"
#include "app/screens/media/video_viewer_screen.h"
#include "app/screens/media/zoom_view.h"
#include "app/services/core/detached.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/media/media_screens_fixture.h"

namespace bw::test {

// Registered while globals are initialised, before the tests run, so the service double is up for
// the whole program. GoogleTest owns the environment and deletes it; the pointer is here only to
// make the call happen.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

namespace {

// Adds the two steps these tests repeat: opening a picture from the chat page, and reading the own
// user's reaction back from the state.
class ImageViewerTest : public MediaScreensTest {
 protected:
  // Opens the picture through the road a bubble's click takes.
  ImageViewerScreen* open(const Json& media, ConversationDetailScreen* page) {
    // Not awaited, so the test goes on while the viewer is open. shownScreen polls for the page
    // and gives null after 10 seconds, which is why callers assert the result.
    detached(openPicture(page, media, std::nullopt, state.get()));
    return shownScreen<ImageViewerScreen>();
  }
  // Answers nullopt both when no loaded message has this picture and when the message has no
  // reaction of u-me. The emoji is copied out because the found pointer leads into the local
  // message.
  std::optional<QString> myReaction(const Json& media) {
    const auto m = state->findByMediaUrl(mediaUrlOf(media));
    const QString* emoji = m ? m->reactions().find(QStringLiteral("u-me")) : nullptr;
    return emoji ? std::optional<QString>(*emoji) : std::nullopt;
  }
};

// Four pictures, one video and a fifth picture without a blob are sent, so the viewer has to count
// five pages out of six messages.
TEST_F(ImageViewerTest, PagesThroughTheChatsPicturesOnlyAndStopsAtBothEnds) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  std::vector<Json> sent;
  for (int i = 0; i < 4; ++i) {
    // The red part is 0, 40, 80 and 120 in turn, so no two pictures have the same content.
    sent.push_back(putMedia("pic-" + std::to_string(i), pngOf(320, 240, QColor(40 * i, 120, 200)), "image/png"));
    bobSends("m-pic-" + std::to_string(i), "IMAGE", sent.back());
    // The video goes between the second and third picture, where it would shift the pages after it
    // if it were counted.
    if (i == 1) bobSends("m-video", "VIDEO", mediaNamed("clip", QByteArray(32, 'k'), "video/mp4"));
  }
  // The last picture's blob is not on the host: its page shows the broken icon.
  sent.push_back(mediaNamed("pic-missing", QByteArray(32, 'm'), "image/png"));
  bobSends("m-pic-4", "IMAGE", sent.back());

  const std::vector<Json> gallery = state->galleryAround(mediaUrlOf(sent[2]));
  ASSERT_EQ(gallery.size(), 5u) << "the video is no page of the viewer";
  ImageViewerScreen* viewer = open(gallery[2], page);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(navigator->currentWidget(), viewer) << "over the whole window";
  EXPECT_EQ(viewer->title(), QStringLiteral("3 / 5"));
  // The page can be in the picture state before anything is decoded, so the wait also asks for a
  // decoded width.
  ASSERT_TRUE(waitUntil([&] { return viewer->page()->state() == ZoomView::State::picture && viewer->page()->decodedWidth() > 0; }, 20s));
  EXPECT_TRUE(viewer->leftArrow()->isEnabled());
  EXPECT_TRUE(viewer->rightArrow()->isEnabled());

  // Two steps lead from index 2 to 0; the third press below tries to go past the start.
  QTest::keyClick(viewer, Qt::Key_Left);
  QTest::keyClick(viewer, Qt::Key_Left);
  EXPECT_EQ(viewer->index(), 0);
  EXPECT_EQ(viewer->title(), QStringLiteral("1 / 5"));
  EXPECT_FALSE(viewer->leftArrow()->isEnabled()) << "inert at the first";
  QTest::keyClick(viewer, Qt::Key_Left);
  EXPECT_EQ(viewer->index(), 0) << "no wrap-around";
  // A disabled arrow is not painted; the enabled one is.
  const auto painted = [](QWidget* arrow) {
    QImage image(arrow->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The empty flags leave out the window background and the children, so on the transparent
    // image only the arrow's own painting can give the centre pixel any alpha.
    arrow->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.pixelColor(24, 24).alpha() > 0;
  };
  EXPECT_FALSE(painted(viewer->leftArrow()));
  EXPECT_TRUE(painted(viewer->rightArrow()));

  // Four clicks lead from index 0 to 4, the last page.
  for (int i = 0; i < 4; ++i) QTest::mouseClick(viewer->rightArrow(), Qt::LeftButton);
  EXPECT_EQ(viewer->index(), 4);
  EXPECT_FALSE(viewer->rightArrow()->isEnabled());
  QTest::keyClick(viewer, Qt::Key_Right);
  EXPECT_EQ(viewer->index(), 4);
  // The picture whose blob is missing shows the broken icon; the others stay reachable.
  const auto missing = std::find_if(gallery.begin(), gallery.end(), [&](const Json& m) { return mediaUrlOf(m) == mediaUrlOf(sent[4]); });
  // The missing picture is looked up by its URL, not by an assumed place in the gallery. The
  // viewer stands at the last index, so stepping back is enough to reach it.
  ASSERT_NE(missing, gallery.end());
  while (viewer->index() > int(missing - gallery.begin())) viewer->go(-1);
  ASSERT_EQ(mediaUrlOf(viewer->current()), mediaUrlOf(sent[4]));
  EXPECT_TRUE(waitUntil([&] { return viewer->page()->state() == ZoomView::State::broken; }, 20s));
  viewer->go(viewer->index() == 0 ? +1 : -1);
  EXPECT_TRUE(waitUntil([&] { return viewer->page()->state() == ZoomView::State::picture; }, 20s));

  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_TRUE(closed<ImageViewerScreen>());
  EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(ImageViewerTest, OnePictureOrOneOutsideTheGalleryHasNoTitleAndNoArrows) {
  // This blob is never put on the host, so a picture can only come from the bytes handed to the
  // viewer.
  const Json lone = mediaNamed("lone", QByteArray(32, 'l'), "image/png");
  const QByteArray bytes = pngOf(200, 100, Qt::red);
  // An empty gallery and one that lacks the opened picture must end alike, with that picture as
  // the only page.
  for (const std::vector<Json>& gallery : {std::vector<Json>{}, std::vector<Json>{mediaNamed("other", QByteArray(32, 'o'), "image/png")}}) {
    ImageViewerScreen viewer(bytes, lone, gallery, state.get());
    viewer.resize(800, 600);
    EXPECT_EQ(viewer.count(), 1);
    EXPECT_EQ(viewer.title(), QString());
    // The viewer is never shown, so isVisible() would be false in any case. isVisibleTo() asks
    // whether the arrow would show along with the viewer.
    EXPECT_FALSE(viewer.leftArrow()->isVisibleTo(&viewer));
    EXPECT_FALSE(viewer.rightArrow()->isVisibleTo(&viewer));
    // The opener's bytes show at once, without a download.
    EXPECT_EQ(viewer.page()->state(), ZoomView::State::picture);
  }
}

// Deletes each viewer in the middle of its load, then lets the load finish. The answer must not
// reach the deleted widget.
TEST_F(ImageViewerTest, ABlobArrivingAfterItsViewerClosedIsDropped) {
  // The download ends when the test says so, after the viewer has gone.
  QTimer gate;
  gate.setSingleShot(true);
  int answered = 0;
  MediaViews& views = MediaViews::instance();
  // Makes a loader that hangs on the gate, counts its answer and then returns the given bytes.
  // Both viewers load through such a loader, so one gate and one counter serve both cases.
  const auto slow = [&](QByteArray bytes) {
    return [&gate, &answered, bytes](Json) -> QCoro::Task<QByteArray> {
      // An hour stands for "until the test says so". The timer has to run before the wait begins,
      // because a QCoro wait on an inactive timer ends at once.
      gate.start(std::chrono::hours(1));
      auto opened = qCoro(gate).waitForTimeout();
      co_await std::move(opened);
      ++answered;
      co_return bytes;
    };
  };
  const auto savedLoader = views.loader;
  const auto savedFile = views.fileLoader;
  const auto savedElements = missingVideoElements;
  // Reports no missing elements, so the video case does not depend on what is installed on the
  // machine.
  missingVideoElements = [] { return QStringList(); };
  views.loader = slow(pngOf(64, 64, Qt::red));
  const QString clip = testRoot() + QStringLiteral("/none.mp4");
  // Waits at the same gate as the picture loader and then names a file that the test never makes,
  // as only the late answer matters.
  views.fileLoader = [load = slow({}), clip](Json media) -> QCoro::Task<QString> {
    auto loading = load(std::move(media));
    co_await std::move(loading);
    co_return clip;
  };
  const Json media = mediaNamed("late", QByteArray(32, 'l'), "image/png");
  struct Case {
    const char* name;
    std::function<QWidget*()> open;
  };
  const Case cases[] = {
      {"picture viewer", [&]() -> QWidget* { return new ImageViewerScreen(std::nullopt, media, {}, state.get()); }},
      {"video viewer", [&]() -> QWidget* { return new VideoViewerScreen(media); }},
  };
  for (const Case& c : cases) {
    // The counter runs on across the cases, so each one compares with its own start.
    const int before = answered;
    QWidget* viewer = c.open();
    viewer->resize(640, 480);
    viewer->show();
    // Deleting before the load has begun would prove nothing, so the test first waits until the
    // gate is running.
    ASSERT_TRUE(waitUntil([&] { return gate.isActive(); }, 10s)) << c.name << " asks for its bytes";
    delete viewer;
    // Restarting with 0 replaces the hour and ends the wait on the next turn of the event loop.
    gate.start(0);
    // The load runs to its end; its answer finds no viewer and touches nothing.
    EXPECT_TRUE(waitUntil([&] { return answered == before + 1; }, 10s)) << c.name;
    // The count rises before the loader returns, so whatever waits for its answer may still have
    // to run. This gives it time to do so.
    spin(20ms);
  }
  views.loader = savedLoader;
  views.fileLoader = savedFile;
  missingVideoElements = savedElements;
}

TEST_F(ImageViewerTest, QuickReactionsReachBobsPhoneAndTheSameEmojiRemovesIt) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  const Json first = putMedia("r-0", pngOf(300, 200, Qt::darkGreen), "image/png");
  bobSends("m-r-0", "IMAGE", first);
  // The second picture gives the viewer a page to move to at the end of the test.
  const Json second = putMedia("r-1", pngOf(300, 200, Qt::darkBlue), "image/png");
  bobSends("m-r-1", "IMAGE", second);
  ImageViewerScreen* viewer = open(first, page);
  ASSERT_TRUE(viewer);
  ReactionArea* area = viewer->reactionArea();
  EXPECT_EQ(area->mode(), ReactionArea::Mode::none) << "no reactions yet";

  // A right click opens the bar; a cell reacts and closes it.
  QTest::mouseClick(viewer->page(), Qt::RightButton, {}, viewer->page()->rect().center());
  ASSERT_EQ(area->mode(), ReactionArea::Mode::bar);
  EXPECT_TRUE(area->isVisible());
  const QString heart = quickReactions()[1];
  // Cell 1 belongs to entry 1 of the quick reactions, the heart read above. The bar closes at
  // once, while the reaction itself is waited for.
  QTest::mouseClick(area, Qt::LeftButton, {}, area->cellRect(1).center().toPoint());
  EXPECT_FALSE(viewer->picking());
  ASSERT_TRUE(waitUntil([&] { return myReaction(first) == heart; }, 10s));
  ASSERT_TRUE(waitUntil([&] {
    const auto inbox = bobInbox();
    // A message without an emoji gives a null value here, which equals no text, so other messages
    // in the inbox do not end the wait.
    return !inbox.empty() && Json::parse(inbox.back()).value("emoji", Json()) == heart.toStdString();
  }, 20s)) << "the reaction reached Bob's phone";
  EXPECT_EQ(Json::parse(bobInbox().back())["targetMessageId"], "m-r-0");
  ASSERT_TRUE(waitUntil([&] { return area->mode() == ReactionArea::Mode::pills; }, 5s)) << "the pills follow the state";

  // The pills open the bar; the own emoji again removes it.
  QTest::mouseClick(area, Qt::LeftButton, {}, area->rect().center());
  ASSERT_EQ(area->mode(), ReactionArea::Mode::bar);
  QTest::mouseClick(area, Qt::LeftButton, {}, area->cellRect(1).center().toPoint());
  // The own state and Bob's phone are waited for separately, since the removal can show here
  // before it arrives there.
  ASSERT_TRUE(waitUntil([&] { return !myReaction(first); }, 10s));
  ASSERT_TRUE(waitUntil([&] {
    const auto inbox = bobInbox();
    return !inbox.empty() && Json::parse(inbox.back()).value("action", std::string()) == "remove";
  }, 20s));

  // Moving closes the bar.
  QTest::mouseClick(viewer->page(), Qt::RightButton, {}, viewer->page()->rect().center());
  ASSERT_TRUE(viewer->picking());
  viewer->go(viewer->index() == 0 ? +1 : -1);
  EXPECT_FALSE(viewer->picking());
  // The other picture has its own reactions or none, so the test asks only that the bar is gone.
  EXPECT_NE(area->mode(), ReactionArea::Mode::bar);
}

TEST_F(ImageViewerTest, APictureOfNoLoadedMessageShowsNoReactionsAndCtrlSSavesItsBytes) {
  const QByteArray plain = pngOf(240, 180, Qt::magenta);
  // The blob is on the host but no message carries it, so the picture loads while the state has
  // nothing to react to.
  const Json media = putMedia("loose", plain, "image/png");
  ImageViewerScreen viewer(std::nullopt, media, {}, state.get());
  viewer.resize(900, 700);
  viewer.show();
  ASSERT_TRUE(waitUntil([&] { return viewer.page()->state() == ZoomView::State::picture; }, 20s)) << "loaded through the media store";
  QTest::mouseClick(viewer.page(), Qt::RightButton, {}, viewer.page()->rect().center());
  EXPECT_FALSE(viewer.picking());
  EXPECT_EQ(viewer.reactionArea()->mode(), ReactionArea::Mode::none);

  // Set before the key press because the replaced save dialog answers with this path.
  saveTo = testRoot() + QStringLiteral("/saved-picture.png");
  QTest::keyClick(&viewer, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(*saveTo); }, 20s));
  ASSERT_TRUE(currentNotice(&viewer));
  // The notice gives the file name alone, without its folder.
  EXPECT_EQ(currentNotice(&viewer)->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text(), QStringLiteral("saved-picture.png"));
  QFile saved(*saveTo);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Equal bytes show that the file is the decrypted original and not a picture encoded again.
  EXPECT_EQ(saved.readAll(), plain);
  EXPECT_EQ(saveDialogs, 1);
}

TEST_F(ImageViewerTest, TheWheelZoomsAboutThePointerBetweenItsBoundsAndDecodesSharperPastTheShownSize) {
  const QByteArray plain = pngOf(2400, 1600, Qt::darkCyan);
  ImageViewerScreen viewer(plain, mediaNamed("big", QByteArray(32, 'b'), "image/png"), {}, state.get());
  viewer.resize(900, 700);
  viewer.show();
  ZoomView* zoom = viewer.page();
  ASSERT_TRUE(waitUntil([&] { return zoom->decodedWidth() > 0; }, 20s));
  const int fitted = zoom->decodedWidth();
  EXPECT_LT(fitted, 2400) << "decoded at the shown size, not in full";
  EXPECT_EQ(fitted, zoom->wantedWidth()) << "the first decode is at the size shown";
  // The picture's point under the pointer stays under it.
  const QPointF at(zoom->width() * 0.7, zoom->height() * 0.4);
  const QRectF before = zoom->pictureRect();
  // The pointer's place as a share of the picture. If the picture starts at 0 and is 900 wide, x =
  // 630 gives 0.7; at twice the size it is 1800 wide and has to start at -630, since -630 + 0.7 *
  // 1800 = 630.
  const QPointF share((at.x() - before.left()) / before.width(), (at.y() - before.top()) / before.height());
  zoom->zoomAt(at, 2);
  const QRectF after = zoom->pictureRect();
  EXPECT_NEAR(after.left() + share.x() * after.width(), at.x(), 1.0);
  EXPECT_NEAR(after.top() + share.y() * after.height(), at.y(), 1.0);
  // The sharper decode arrives later than the zoom, so until then the old one is shown larger.
  ASSERT_TRUE(waitUntil([&] { return zoom->decodedWidth() >= zoom->wantedWidth(); }, 20s));
  EXPECT_GT(zoom->decodedWidth(), fitted) << "decoded again once zoomed past it";
  // Bounds: never below half the fitted size.
  for (int i = 0; i < 20; ++i) zoom->zoomAt(at, 0.5);
  // From scale 2 two halvings reach 0.5, and the other eighteen must change nothing. Without the
  // bound the scale would end near 0.000002.
  EXPECT_DOUBLE_EQ(zoom->scale(), 0.5);
}

}  // namespace
}  // namespace bw::test
