// The video viewer playing a real clip Bob sent, and view-once messages opened once through the
// engine and the double: texts, pictures and videos, stale and gone ones, and a failed download
// that keeps the spent message until "Try again" shows it.
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/media/video_player_view.h"
#include "app/screens/media/video_viewer_screen.h"
#include "app/screens/media/view_once_files.h"
#include "app/screens/media/view_once_screen.h"
#include "app/screens/media/viewer_page.h"
#include "app/screens/media/zoom_view.h"
#include "app/services/core/detached.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/media/media_screens_fixture.h"
#include "tests/screens/media/video_clip.h"
#include "tests/state/live_fixture.h"

namespace bw::test {
namespace {

// Runs the video viewer and the view-once screen against real downloads, with clips generated on
// the spot. The video tests put a clip or a broken file in the media store, open it and follow the
// viewer through download, playback and closing. The view-once tests let Bob send a message, open
// it through its bubble's own callback, and check that it is reported as viewed once and leaves
// nothing behind. Replaced hooks and schedulers are process-wide, so they have to be put back
// after use.
class VideoTest : public MediaScreensTest {
 protected:
  // missingVideoElements is a global function that a test may replace, so it goes back to what it
  // was before the next test runs.
  void TearDown() override {
    missingVideoElements = saved;
    MediaScreensTest::TearDown();
  }
  // The page can be null if no viewer came up, so the callers assert on it before use.
  VideoViewerScreen* open(const Json& media, QWidget* page) {
    openVideo(page, media);
    return shownScreen<VideoViewerScreen>();
  }
  // An ASSERT cannot be used in a method that returns a value. ADD_FAILURE records the cause, and
  // the caller stops on the empty bytes.
  QByteArray clip() {
    const QByteArray bytes = makeTestClip(testRoot() + QStringLiteral("/clip.avi"));
    if (bytes.isEmpty()) ADD_FAILURE() << "GStreamer made no clip (videotestsrc, avenc_mpeg4, avimux)";
    return bytes;
  }
  std::function<QStringList()> saved = missingVideoElements;
};

TEST_F(VideoTest, TheRingCountsASlowDownloadThenFramesPlayAndSpacePausesAndResumes) {
  const QByteArray bytes = clip();
  ASSERT_FALSE(bytes.isEmpty());
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  const Json media = putMedia("clip", bytes, "video/x-msvideo");
  bobSends("m-clip", "VIDEO", media);
  // The viewer's download and the save's own one both trickle.
  const Json lane = {{"bytesPerSec", std::max<qsizetype>(8000, bytes.size() / 2)}};
  // One slow lane for each of the two downloads. The rate is half the clip per second but at least
  // 8000 bytes: a clip of 400,000 bytes takes about two seconds, long enough to see the ring and
  // to press Ctrl+S before the end.
  service().script(QStringLiteral("RANGE /media/clip"), Json::array({lane, lane}));
  VideoViewerScreen* viewer = open(media, page);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(navigator->currentWidget(), viewer);
  ASSERT_TRUE(waitUntil([&] { return viewer->status()->ringLabel().has_value(); }, 20s)) << "the ring counts the download";
  EXPECT_TRUE(viewer->status()->ringLabel()->endsWith(QLatin1Char('%')));
  // Ctrl+S mid-download saves once the bytes are there.
  saveTo = testRoot() + QStringLiteral("/saved-clip.avi");
  QTest::keyClick(viewer, Qt::Key_S, Qt::ControlModifier);

  // Also ends on an error, so a broken player fails on the next line with its text and not after
  // 30 seconds.
  ASSERT_TRUE(waitUntil([&] { return viewer->ready() || viewer->error(); }, 30s));
  ASSERT_FALSE(viewer->error()) << viewer->error()->toStdString();
  VideoPlayerView* video = viewer->video();
  // Both are needed: frames alone could come from a still preview, and a moving position alone
  // could come without a picture.
  ASSERT_TRUE(waitUntil([&] { return video->framesShown() > 2 && video->positionMs() > 300; }, 30s)) << "frames arrive and the position moves";
  EXPECT_GT(video->durationMs(), 0);

  QTest::keyClick(viewer, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return !video->playing(); }, 10s));
  // Read only after playing() has turned false, so it marks where the pause took hold.
  const qint64 held = video->positionMs();
  QTest::keyClick(viewer, Qt::Key_Space);
  // Either sign is enough. A clip that has already run to its end no longer plays, but its
  // position has moved past the held one.
  EXPECT_TRUE(waitUntil([&] { return video->playing() || video->positionMs() > held; }, 10s));

  // The file may exist before it is complete, so the wait is for its full length. Only then are
  // the bytes compared.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(*saveTo).size() == bytes.size(); }, 30s));
  QFile saved(*saveTo);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), bytes);
  EXPECT_EQ(saveDialogs, 1);

  // Esc releases the player and closes the page.
  QTest::keyClick(viewer, Qt::Key_Escape);
  // Checked before closed() waits for the viewer to go away, since the video view belongs to that
  // viewer.
  EXPECT_TRUE(video->released());
  EXPECT_TRUE(closed<VideoViewerScreen>());
}

TEST_F(VideoTest, WhatCannotPlayGivesTheFailureTextNotACrash) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  // Plain text under a video type, so the download succeeds and the failure has to come from
  // playing it.
  const Json notVideo = putMedia("notes", QByteArray("plain words, no video here\n").repeated(40), "video/mp4");
  struct Case {
    const char* name;
    QStringList missing;
    std::string needle;
  };
  for (const Case& c : {Case{"not a video", {}, ""}, Case{"a missing element", {"avdec_h264"}, "avdec_h264"}}) {
    // Captures the case by copy, because the function stays installed after the loop's list of
    // cases is gone, until TearDown.
    missingVideoElements = [c] { return c.missing; };
    VideoViewerScreen* viewer = open(notVideo, page);
    ASSERT_TRUE(viewer) << c.name;
    ASSERT_TRUE(waitUntil([&] { return viewer->error().has_value(); }, 30s)) << c.name;
    const QString shown = viewer->status()->text();
    // Both causes share the same opening words. The second case must also name the missing
    // element, so the user learns what to install.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Could not play this video: "))) << shown.toStdString();
    EXPECT_NE(shown.toStdString().find(c.needle), std::string::npos) << shown.toStdString();
    QTest::keyClick(viewer, Qt::Key_Escape);
    // The viewer must be gone before the next case opens its own, or the old page could be taken
    // for the new one.
    ASSERT_TRUE(closed<VideoViewerScreen>());
  }
}

// Puts the deletion of view-once video files on a clock the test moves by hand, and collects the
// steps shared by the tests: sending, tapping, and looking at what the server and Bob's phone were
// told.
class ViewOnceTest : public MediaScreensTest {
 protected:
  void SetUp() override {
    MediaScreensTest::SetUp();
    view_once_files::setScheduler(&scheduler);
  }
  void TearDown() override {
    // Unset here because the scheduler is a member and is destroyed with the fixture, soon after
    // TearDown.
    view_once_files::setScheduler(nullptr);
    MediaScreensTest::TearDown();
  }
  // Looks through all chats and answers a copy of the message as it is now. Call it again to see a
  // later change such as viewed(), because a copy taken earlier does not follow.
  std::optional<RerazuRoziviv> held(const QString& id) const {
    for (const auto& [chat, list] : state->history) {
      for (const RerazuRoziviv& m : list) {
        if (m.id() == id) return m;
      }
    }
    return std::nullopt;
  }
  // Bob sends a view-once message; answers it as the state holds it.
  RerazuRoziviv sendViewOnce(const std::string& id, std::optional<std::string> mediaType, const Json& body) {
    // The body is plain text for a text message and the media's description for a picture or
    // video. mediaType is left out entirely for a text.
    Json send = {{"userId", "u-bob"}, {"id", id}, {"viewOnce", true}, {"body", body}};
    if (mediaType) send["mediaType"] = *mediaType;
    const Json reply = service().control(QStringLiteral("deviceSend"), send);
    EXPECT_EQ(reply["delivered"], true) << reply.dump();
    const QString key = QString::fromStdString(id);
    EXPECT_TRUE(waitUntil([&] { return held(key).has_value(); }, 20s)) << id;
    // If the message never arrived, an empty one is returned. The failure is already recorded, and
    // the test does not read from an empty optional.
    return held(key).value_or(RerazuRoziviv(RerazuRoziviv::Fields{}));
  }
  // Opens it the way its bubble's tap does.
  void tapViewOnce(ConversationDetailScreen* page, const RerazuRoziviv& message) {
    const MessageBubble* bubble = nullptr;
    // Waits for the row and for its callback, as a row may be listed before it can be opened. A
    // failed ASSERT leaves only this method, and the caller's own check for the screen then stops
    // the test.
    ASSERT_TRUE(waitUntil([&] {
      for (const ChatRow& r : page->list()->rows()) {
        if (r.key == message.id() && r.bubble && r.bubble->onOpenViewOnce) bubble = r.bubble.get();
      }
      return bubble != nullptr;
    }, 10s)) << "the bubble can open it";
    bubble->onOpenViewOnce();
  }
  // Counts all such requests seen so far, so a check for exactly 1 also catches a message reported
  // twice.
  int viewedPosts() { return int(service().requestsTo("POST", "/messages/viewed").size()); }
  // Reading the phone's inbox empties it: what it got is kept here.
  bool phoneToldViewed(const std::string& id) {
    // New messages are moved into phoneGot first and the search runs over all of them, so repeated
    // polling loses nothing that an earlier call took out.
    for (std::string& m : phoneInbox()) phoneGot.push_back(std::move(m));
    for (const std::string& m : phoneGot) {
      if (m.find("viewed") != std::string::npos && m.find(id) != std::string::npos) return true;
    }
    return false;
  }
  // The wait's condition also stores the dialog it found. After ten seconds without one the result
  // is null, which the callers assert on.
  QDialog* notice() {
    QDialog* d = nullptr;
    waitUntil([&] { return (d = currentNotice(navigator.get())) != nullptr; }, 10s);
    return d;
  }
  // The dialog must have a label of that name, as the result is used without a check.
  static QString labelOf(QDialog* d, const char* name) { return d->findChild<QLabel*>(QString::fromLatin1(name))->text(); }

  std::vector<std::string> phoneGot;
  // Starts at a fixed time and moves only on advance, so a file's deletion cannot happen while a
  // test is still looking at it.
  ManualScheduler scheduler{Instant::fromMillis(1'700'000'000'000, true)};
};

TEST_F(ViewOnceTest, ATextShowsAtOnceWithoutADownloadAndASecondOpenIsAlreadyOpened) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  // A copy from before the opening, which never learns that the message was viewed. It is used
  // again below as the stale one.
  const RerazuRoziviv message = sendViewOnce("vo-text", std::nullopt, "only once, <b>plain</b>");
  int fetches = 0;
  auto saved = ViewOnceScreen::fetcher();
  // Counts calls in place of downloading. A text carries no media, so the count must stay at zero.
  ViewOnceScreen::fetcher() = [&fetches](Json) -> QCoro::Task<QByteArray> {
    ++fetches;
    co_return QByteArray();
  };
  tapViewOnce(page, message);
  ViewOnceScreen* screen = shownScreen<ViewOnceScreen>();
  ASSERT_TRUE(screen);
  EXPECT_EQ(navigator->currentWidget(), screen);
  EXPECT_EQ(screen->status()->text(), QStringLiteral("only once, <b>plain</b>")) << "as written, not as markup";
  EXPECT_EQ(fetches, 0);
  // The phone's inbox is read only once the post has been counted, because && stops at the first
  // false part.
  EXPECT_TRUE(waitUntil([&] { return viewedPosts() == 1 && phoneToldViewed("vo-text"); }, 20s));
  // The message stays in the history and is only marked as viewed, so the lookup still finds it.
  EXPECT_TRUE(held(QStringLiteral("vo-text"))->viewed());
  QTest::keyClick(screen, Qt::Key_Escape);
  ASSERT_TRUE(closed<ViewOnceScreen>());

  // The stale copy the page had opens nothing.
  detached(openViewOnce(page, state.get(), message));
  QDialog* d = notice();
  ASSERT_TRUE(d);
  EXPECT_EQ(labelOf(d, "noticeTitle"), QStringLiteral("Already opened"));
  EXPECT_EQ(labelOf(d, "noticeMessage"), QStringLiteral("This view-once message was already opened."));
  // Along with the notice it must be certain that no screen came up, not even behind the dialog.
  EXPECT_EQ(navigator->findChild<ViewOnceScreen*>(), nullptr);
  d->reject();
  ViewOnceScreen::fetcher() = saved;
}

TEST_F(ViewOnceTest, APictureOpensOnceInMemoryOnly) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  const QByteArray plain = pngOf(300, 200, Qt::darkRed);
  const Json media = putMedia("vo-pic", plain, "image/png");
  const RerazuRoziviv message = sendViewOnce("vo-pic", "IMAGE", media);
  tapViewOnce(page, message);
  ViewOnceScreen* screen = shownScreen<ViewOnceScreen>();
  ASSERT_TRUE(screen);
  // The view can exist while it is still loading, so its state is checked as well.
  ASSERT_TRUE(waitUntil([&] { return screen->picture() && screen->picture()->state() == ZoomView::State::picture; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return viewedPosts() == 1 && phoneToldViewed("vo-pic"); }, 20s));
  // Both places an ordinary picture would leave its bytes are checked: the media store and the
  // views' memory.
  EXPECT_FALSE(MediaStore::peek(media)) << "nothing in the media cache";
  EXPECT_FALSE(MediaViews::instance().bytesAtHand(media));
  // No saving from here.
  saveTo = testRoot() + QStringLiteral("/never.png");
  // The same keys that save a clip in the video viewer. Events are run afterwards, so a dialog
  // opened late would still be counted.
  QTest::keyClick(screen, Qt::Key_S, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(saveDialogs, 0);
}

TEST_F(ViewOnceTest, AChatLeftWhileThePhoneReleasesTheMessageStillShowsIt) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  const Json media = putMedia("vo-left", pngOf(300, 200, Qt::darkCyan), "image/png");
  const RerazuRoziviv message = sendViewOnce("vo-left", "IMAGE", media);
  tapViewOnce(page, message);
  // Gone before the engine's answer can have come back.
  delete page;
  // By now the engine is releasing the message, and it can be opened only once. If the opening
  // ended with the page, its content would be lost unseen.
  ViewOnceScreen* screen = shownScreen<ViewOnceScreen>();
  ASSERT_TRUE(screen) << "the spent message is shown over the window";
  EXPECT_TRUE(waitUntil([&] { return screen->picture() && screen->picture()->state() == ZoomView::State::picture; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return viewedPosts() == 1; }, 20s));
}

TEST_F(ViewOnceTest, AVideosFileIsPrivateWhileOpenAndGoneASecondAfterClose) {
  const QByteArray bytes = makeTestClip(testRoot() + QStringLiteral("/vo-clip.avi"));
  ASSERT_FALSE(bytes.isEmpty()) << "GStreamer made no clip";
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  const RerazuRoziviv message = sendViewOnce("vo-video", "VIDEO", putMedia("vo-video", bytes, "video/x-msvideo"));
  tapViewOnce(page, message);
  ViewOnceScreen* screen = shownScreen<ViewOnceScreen>();
  ASSERT_TRUE(screen);
  // An error also ends the wait, so the next line can report it with its text.
  ASSERT_TRUE(waitUntil([&] { return !screen->file().isEmpty() || screen->error(); }, 20s));
  ASSERT_FALSE(screen->error()) << screen->error()->toStdString();
  // Copied now, because the path is still needed after the screen is gone.
  const QString file = screen->file();
  EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("zq_vo_")));
  // The clip is an AVI, so the ending does not follow the content's type.
  EXPECT_TRUE(file.endsWith(QStringLiteral(".mp4")));
  // Masks out the rights of group and others and expects none of them to be left, so only the
  // owner can read or write the file.
  EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                             QFileDevice::WriteOther), QFileDevice::Permissions());
  EXPECT_TRUE(waitUntil([&] { return screen->video()->framesShown() > 0; }, 30s));
  EXPECT_TRUE(waitUntil([&] { return viewedPosts() == 1 && phoneToldViewed("vo-video"); }, 20s));

  QTest::keyClick(screen, Qt::Key_Escape);
  ASSERT_TRUE(closed<ViewOnceScreen>());
  // The clock has not moved since closing, so the delayed deletion cannot have run yet.
  EXPECT_TRUE(QFile::exists(file)) << "the file waits for the player to let go";
  // One and a half seconds of test time pass the one-second delay with room to spare.
  scheduler.advance(std::chrono::milliseconds(1500));
  EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ViewOnceTest, AFailedDownloadKeepsTheSpentMessageUntilTryAgainShowsIt) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  const Json media = putMedia("vo-retry", pngOf(200, 200, Qt::darkYellow), "image/png");
  const RerazuRoziviv message = sendViewOnce("vo-retry", "IMAGE", media);
  // Only a single answer is scripted, so the first download fails and the one after "Try again"
  // gets the real picture.
  service().scriptOne(QStringLiteral("GET /media/vo-retry"), {{"status", 500}, {"json", {{"error", "boom"}}}});
  tapViewOnce(page, message);
  ViewOnceScreen* screen = shownScreen<ViewOnceScreen>();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(waitUntil([&] { return screen->error().has_value(); }, 20s));
  EXPECT_EQ(screen->status()->text(), QStringLiteral("Could not load: Media download failed (500)"));
  QPushButton* again = screen->status()->actionButton();
  ASSERT_TRUE(again->isVisibleTo(screen));
  EXPECT_EQ(again->text(), QStringLiteral("Try again"));
  // The message was marked as viewed before the download was tried, so a failure does not make it
  // unopened again.
  EXPECT_TRUE(held(QStringLiteral("vo-retry"))->viewed()) << "spent all the same";
  QTest::mouseClick(again, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return screen->picture() && screen->picture()->state() == ZoomView::State::picture; }, 20s));
  // Trying again repeats the download alone. A second report would mean that the message had been
  // opened through the engine twice.
  EXPECT_EQ(viewedPosts(), 1) << "opened once";
}

TEST_F(ViewOnceTest, ContentTheEngineNoLongerHoldsCannotBeOpened) {
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  // A message the engine does not know as view-once (or no longer holds) is refused.
  RerazuRoziviv::Fields f;
  f.id = QStringLiteral("vo-unknown");
  f.senderId = QStringLiteral("u-bob");
  f.viewOnce = true;
  // This message was only built here and never sent, so neither the engine nor the history knows
  // its id.
  detached(openViewOnce(page, state.get(), RerazuRoziviv(f)));
  QDialog* d = notice();
  ASSERT_TRUE(d);
  EXPECT_EQ(labelOf(d, "noticeTitle"), QStringLiteral("Couldn't open this message"));
  EXPECT_EQ(labelOf(d, "noticeMessage"), QStringLiteral("Please try again."));
  EXPECT_EQ(navigator->findChild<ViewOnceScreen*>(), nullptr);
  d->reject();
}

TEST_F(ViewOnceTest, TheSweepRemovesLeftoverFilesOnly) {
  const QString kept = view_once_files::folder() + QStringLiteral("/other.mp4");
  QFile other(kept);
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  // Closing leaves an empty file on disk, in the same folder the sweep goes through but under a
  // name of another form.
  other.close();
  const QString left = view_once_files::write("left by a crash");
  // At least one and not exactly one, since the folder may also hold files from earlier runs.
  EXPECT_GE(view_once_files::sweep(), 1);
  EXPECT_FALSE(QFile::exists(left));
  EXPECT_TRUE(QFile::exists(kept));
  // The sweep leaves this file alone, so the test has to remove it itself.
  QFile::remove(kept);
}

}  // namespace
}  // namespace bw::test
