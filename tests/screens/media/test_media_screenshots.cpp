// Not checks: the pictures of docs/screenshots, written when BW_SCREENSHOT_DIR names a folder
// (run under xvfb-run with QT_QPA_PLATFORM=xcb): the picture viewer with its reaction bar, a video
// playing, a view-once picture, and the media browser's four tabs.
#include <cmath>

#include <QBuffer>
#include <QPainter>
#include <QTest>

#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/media/image_viewer_screen.h"
#include "app/screens/media/media_screen.h"
#include "app/screens/media/media_screen_views.h"
#include "app/screens/media/video_player_view.h"
#include "app/screens/media/video_viewer_screen.h"
#include "app/screens/media/view_once_screen.h"
#include "app/screens/media/viewer_page.h"
#include "app/screens/media/zoom_view.h"
#include "app/services/core/detached.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "tests/screens/media/media_screens_fixture.h"
#include "tests/screens/media/video_clip.h"

namespace bw::test {
namespace {

// Fills a chat with Bob with pictures, a clip, links, documents and voice notes, then opens one
// viewer after another over it and grabs the window each time. Each step waits until the page has
// something decoded or playing, because a grab taken too early would show an empty page. The
// viewers are closed with Esc before the next one opens, while the media browser stays open for
// its four tabs. The checks only make sure that each page is ready to be pictured.
class MediaScreenshots : public MediaScreensTest {
 protected:
  void SetUp() override {
    // Skips before the base fixture starts anything, so an ordinary test run pays nothing for this
    // class. A variable that is set but empty counts as not set.
    if (qEnvironmentVariableIsEmpty("BW_SCREENSHOT_DIR")) GTEST_SKIP();
    MediaScreensTest::SetUp();
    EmojiPixmapCache::instance().setDataDir(QStringLiteral(BW_DATA_DIR));
  }
  // Lets the page settle before the grab, as qWait keeps the event loop running for its 150 ms.
  // The whole navigator is grabbed, so the page on top is what gets pictured. The folder must
  // exist already, because saving a pixmap does not create it.
  void shoot(const char* name) {
    QCoreApplication::processEvents();
    QTest::qWait(150);
    navigator->grab().save(qEnvironmentVariable("BW_SCREENSHOT_DIR") + QLatin1Char('/') + QLatin1String(name));
  }
  // A picture that shows what it is: a sky, a sun and hills.
  static QByteArray landscape() {
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(90, 160, 230));
    sky.setColorAt(1, QColor(250, 210, 160));
    // Painted from back to front: the sky fills everything, and the sun and hills go over it.
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 230, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(860, 260), 90, 90);
    p.setBrush(QColor(60, 130, 80));
    // The centre lies below the 800-pixel edge, so only the cap shows as a hill. Its top is at 900
    // - 330 = 570, and that of the next one at 950 - 360 = 590.
    p.drawEllipse(QPointF(300, 900), 700, 330);
    p.setBrush(QColor(40, 100, 60));
    p.drawEllipse(QPointF(1000, 950), 650, 360);
    // The painter has to be finished before the image is read for saving.
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return out;
  }
};

TEST_F(MediaScreenshots, ViewersAndTheMediaBrowser) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  std::vector<Json> pictures;
  for (int i = 0; i < 3; ++i) {
    // Only the middle picture is the landscape, the one shown large later. The other two are plain
    // colours that fill the grid.
    pictures.push_back(putMedia("shot-" + std::to_string(i), i == 1 ? landscape() : pngOf(400, 300, QColor(70 * i, 120, 170)), i == 1 ? "image/jpeg" : "image/png"));
    bobSends("m-shot-" + std::to_string(i), "IMAGE", pictures.back());
  }
  const QByteArray clip = makeTestClip(testRoot() + QStringLiteral("/shot.avi"), 150);
  const Json video = putMedia("shot-video", clip, "video/x-msvideo");
  bobSends("m-shot-video", "VIDEO", video);
  // Three messages with four links, as the last one holds two, so the Links tab gets four rows.
  for (const char* text : {"The trip photos: https://photos.example/trip-2026", "Tickets at www.rail.example/booking",
                           "Notes: https://docs.example/notes and https://maps.example/route"}) {
    service().control(QStringLiteral("deviceSend"), {{"userId", "u-bob"}, {"body", text}});
  }
  Json plan = mediaNamed("shot-plan", QByteArray(32, 'd'), "application/pdf");
  plan["fileName"] = "Hike plan.pdf";
  // The size shown need not match the content, which is just 32 filler bytes. The documents are
  // listed here but never opened.
  plan["sizeBytes"] = 248'000;
  bobSends("m-shot-plan", "DOCUMENT", plan);
  Json tickets = mediaNamed("shot-tickets", QByteArray(32, 't'), "application/pdf");
  tickets["fileName"] = "Train tickets.pdf";
  tickets["sizeBytes"] = 91'000;
  bobSends("m-shot-tickets", "DOCUMENT", tickets);
  for (int n = 0; n < 2; ++n) {
    Json note = mediaNamed("shot-voice-" + std::to_string(n), QByteArray(32, 'v'), "audio/ogg");
    note["durationMs"] = n == 0 ? 7000 : 23000;
    // Forty bars between 0.15 and 0.95, so none vanishes. The step of the sine is 0.45 for the
    // first note and 0.65 for the second, which makes the two look different.
    for (int i = 0; i < 40; ++i) note["waveform"].push_back(0.15 + 0.8 * std::abs(std::sin(i * (0.45 + 0.2 * n))));
    bobSends("m-shot-voice-" + std::to_string(n), "VOICE", note);
  }
  // Eleven messages were sent: three pictures, a video, three texts, two documents and two voice
  // notes. More rows than that are accepted.
  ASSERT_TRUE(waitUntil([&] { return !page->list()->rows().empty() && page->list()->rows().size() >= 11; }, 20s));

  // The viewer on the landscape, with the reaction bar open.
  detached(openPicture(page, pictures[1], std::nullopt, state.get()));
  ImageViewerScreen* viewer = shownScreen<ImageViewerScreen>();
  ASSERT_TRUE(viewer);
  // A decoded width above zero means that the picture is there to be painted, not just that the
  // page is open.
  ASSERT_TRUE(waitUntil([&] { return viewer->page()->decodedWidth() > 0; }, 20s));
  viewer->setPicking(true);
  shoot("image_viewer.png");
  QTest::keyClick(viewer, Qt::Key_Escape);
  ASSERT_TRUE(closed<ImageViewerScreen>());

  // A video playing.
  openVideo(page, video);
  VideoViewerScreen* player = shownScreen<VideoViewerScreen>();
  ASSERT_TRUE(player);
  // video() may still be null, so it is tested first. Past 1.5 seconds the clip is clearly
  // running, and on a timeout the message tells the error, position and frame count.
  ASSERT_TRUE(waitUntil([&] { return player->video() && player->video()->positionMs() > 1500; }, 30s))
      << "error: " << player->error().value_or(QStringLiteral("none")).toStdString() << ", position "
      << (player->video() ? player->video()->positionMs() : -1) << ", frames " << (player->video() ? player->video()->framesShown() : -1);
  shoot("video_viewer.png");
  QTest::keyClick(player, Qt::Key_Escape);
  ASSERT_TRUE(closed<VideoViewerScreen>());

  // A view-once picture, as the engine released it.
  showOverWindow(page, new ViewOnceScreen(Json{{"mediaType", "IMAGE"}, {"media", pictures[1]}}));
  ViewOnceScreen* once = shownScreen<ViewOnceScreen>();
  ASSERT_TRUE(once);
  // The picture view appears only once there is something to show, so the null test has to come
  // first.
  ASSERT_TRUE(waitUntil([&] { return once->picture() && once->picture()->decodedWidth() > 0; }, 20s));
  shoot("view_once_picture.png");
  QTest::keyClick(once, Qt::Key_Escape);
  ASSERT_TRUE(closed<ViewOnceScreen>());

  // The browser's Media and Links tabs.
  page->openMedia();
  MediaScreen* browser = shownScreen<MediaScreen>();
  ASSERT_TRUE(browser);
  // Repeated repaints let the tiles ask for their pictures, and the wait ends when the bytes of
  // all three are at hand.
  ASSERT_TRUE(waitUntil([&] {
    browser->grid()->viewport()->repaint();
    for (const Json& p : pictures) {
      if (!MediaViews::instance().bytesAtHand(p)) return false;
    }
    return true;
  }, 20s));
  // Having the bytes does not mean that they are painted yet, so the tiles get some time on top of
  // the wait inside shoot.
  QTest::qWait(300);
  shoot("media_browser_media.png");
  browser->setTab(1);
  shoot("media_browser_links.png");
  browser->setTab(2);
  shoot("media_browser_docs.png");
  browser->setTab(3);
  shoot("media_browser_voice.png");
}

}  // namespace
}  // namespace bw::test
