// The voice player's state over a scripted backend, and the video thumbnail's picture work.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "app/services/media/media_elements.h"
#include "app/services/media/video_thumbnail.h"
#include "app/services/media/voice_player.h"
#include "app/utils/errors.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using test::await;
using Json = nlohmann::ordered_json;

// Behaves like a player: open starts from the beginning; reports what it was told.
class ScriptedBackend final : public VoiceBackend {
 public:
  explicit ScriptedBackend(std::vector<std::string>* log) : _log(log) {}
  // Both signals fire before open returns, so the player's handlers run inside its own call. No
  // duration is announced: it comes from the note, or from a test that emits durationChanged
  // itself.
  void open(const QUrl& file) override {
    _log->push_back("open " + file.fileName().toStdString());
    emit positionChanged(0ms);
    emit playingChanged(true);
  }
  void play() override {
    _log->push_back("play");
    emit playingChanged(true);
  }
  // The position isn't reported here, so a resumed note continues from the last position a test
  // emitted.
  void pause() override {
    _log->push_back("pause");
    emit playingChanged(false);
  }
  void stop() override {
    _log->push_back("stop");
    emit playingChanged(false);
  }
  void setPosition(std::chrono::milliseconds p) override {
    _log->push_back("seek " + std::to_string(p.count()));
    emit positionChanged(p);
  }

 private:
  // Not owned; it points at the fixture's log, which must outlive the backend.
  std::vector<std::string>* _log;
};

// Drives a real VoicePlayer through two lambdas. One builds the backend, counts how often that
// happens and keeps a raw pointer for emitting signals, while ownership passes to the player. The
// other stands in for fetching the file: it waits as long as the delays table says, then throws
// for "gone" or returns a path.
class VoicePlayerTest : public ::testing::Test {
 protected:
  VoicePlayerTest()
      : player([this] { ++made; auto b = std::make_unique<ScriptedBackend>(&log); backend = b.get(); return b; },
               [this](Json media) -> QCoro::Task<QString> {
                 const QString url = QString::fromStdString(media["mediaUrl"].get<std::string>());
                 // A URL without an entry waits 0 ms, so only the notes a test lists are slow.
                 auto wait = QCoro::sleepFor(delays.value(url, 0ms));
                 co_await std::move(wait);
                 if (url == "gone") throw StateError("No longer available");
                 co_return "/tmp/" + url + ".m4a";
               }) {}

  static Json note(const char* url, std::optional<int> durationMs = std::nullopt) {
    Json m{{"mediaUrl", url}};
    // An unknown duration leaves the key out altogether instead of writing null.
    if (durationMs) m["durationMs"] = *durationMs;
    return m;
  }

  std::vector<std::string> log;
  int made = 0;
  ScriptedBackend* backend = nullptr;
  QHash<QString, std::chrono::milliseconds> delays;
  // Declared last so that it is built after the log and delays its lambdas use, and destroyed
  // before them.
  VoicePlayer player;
};

TEST_F(VoicePlayerTest, PlayPauseResumeAndReplayAfterTheEnd) {
  await(player.toggle(note("a", 4000)));
  EXPECT_TRUE(player.isCurrent("a"));
  EXPECT_TRUE(player.playing());
  EXPECT_FALSE(player.loading());
  EXPECT_EQ(player.duration(), 4000ms);

  emit backend->positionChanged(1500ms);
  await(player.toggle(note("a", 4000)));
  EXPECT_FALSE(player.playing());
  await(player.toggle(note("a", 4000)));
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(player.position(), 1500ms);  // resumed, not restarted

  // The end of playback resets the position in the player alone: the log below shows no backend
  // call for it.
  emit backend->completed();
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.position(), 0ms);
  // This late report leaves the backend at the end, so the next toggle has to seek to 0 before it
  // plays.
  emit backend->positionChanged(4000ms);  // a player that stays at the end
  await(player.toggle(note("a", 4000)));
  EXPECT_EQ(log, (std::vector<std::string>{"open a.m4a", "pause", "play", "seek 0", "play"}));
  // One backend serves all the toggles.
  EXPECT_EQ(made, 1);
}

TEST_F(VoicePlayerTest, DurationAndSeek) {
  // No "durationMs": zero until the player tells, and seek waits for it.
  await(player.toggle(note("b")));
  EXPECT_EQ(player.duration(), 0ms);
  // With no duration a fraction can't be turned into a time, so this seek never reaches the
  // backend and is missing from the log below.
  await(player.seek(0.5));
  emit backend->durationChanged(0ms);
  EXPECT_EQ(player.duration(), 0ms);
  emit backend->durationChanged(2000ms);
  EXPECT_EQ(player.duration(), 2000ms);
  // The fraction is limited to 0..1 before it is applied: 0.25 of 2000 ms is 500, 1.5 counts as 1
  // and gives 2000, and -1 gives 0.
  await(player.seek(0.25));
  await(player.seek(1.5));
  await(player.seek(-1));
  EXPECT_EQ(log, (std::vector<std::string>{"open b.m4a", "seek 500", "seek 2000", "seek 0"}));
}

TEST_F(VoicePlayerTest, SwitchingNotesAndLoadsThatLoseTheRace) {
  await(player.toggle(note("a", 1000)));
  // "slow" is toggled, then "fast" before slow's file is ready: only fast opens.
  delays.insert("slow", 200ms);
  // The task starts at once and runs until its sleep, so loading is already true on the next line
  // though nothing has awaited it.
  auto slow = player.toggle(note("slow", 1000));
  EXPECT_TRUE(player.loading());
  await(player.toggle(note("fast", 3000)));
  // Waiting for the loser to finish is what makes the checks below meaningful, since its file
  // arrives only after "fast" has opened.
  await(std::move(slow));
  EXPECT_TRUE(player.isCurrent("fast"));
  EXPECT_EQ(player.duration(), 3000ms);
  EXPECT_FALSE(player.loading());
  EXPECT_EQ(log, (std::vector<std::string>{"open a.m4a", "open fast.m4a"}));

  await(player.stop());
  EXPECT_EQ(player.mediaUrl(), std::nullopt);
  EXPECT_FALSE(player.playing());
}

TEST_F(VoicePlayerTest, FailedFileEndsLoadingAndReachesTheCaller) {
  int changes = 0;
  QObject::connect(&player, &VoicePlayer::changed, &player, [&] { ++changes; });
  EXPECT_THROW(await(player.toggle(note("gone", 1000))), StateError);
  EXPECT_FALSE(player.loading());
  // At least one change for loading starting and one for it ending, so a view that follows the
  // signal doesn't stay on a spinner.
  EXPECT_GE(changes, 2);
  EXPECT_TRUE(log.empty());
}

QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(VideoThumbnail, ShrinkKeepsPicturesSmall) {
  // The width is limited to 220 and the height follows: 1080 * 220 / 1920 = 123.75, rounded to
  // 124. Pictures of 200 or exactly 220 wide keep their size.
  const std::tuple<int, int, int, int> cases[] = {{1920, 1080, 220, 124}, {200, 100, 200, 100}, {220, 50, 220, 50}};
  for (const auto& [w, h, ow, oh] : cases) {
    const auto text = shrinkPicture(pngOf(w, h));
    ASSERT_TRUE(text.has_value());
    QImage back;
    ASSERT_TRUE(back.loadFromData(QByteArray::fromBase64(text->toLatin1()), "JPEG"));
    EXPECT_EQ(back.width(), ow);
    EXPECT_EQ(back.height(), oh);
  }
  EXPECT_EQ(shrinkPicture("not a picture"), std::nullopt);
}

// A file named like a video that holds none; its thumbnail gives nothing.
QString expectNoThumbnailFor(const char* name, const QByteArray& content) {
  const QString path = test::testRoot() + "/" + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  // Closing flushes the content to disk before the thumbnail code opens the file by its path.
  f.close();
  VideoThumbnail out = await(videoThumbnail(path, 1500ms, 200ms), 10s);
  EXPECT_EQ(out.durationMs, std::nullopt);
  EXPECT_EQ(out.thumbnail, std::nullopt);
  return path;
}

TEST(VideoThumbnail, FileThatIsNoVideoGivesNothing) { expectNoThumbnailFor("not-a-video.mp4", "plain text, no video here"); }

TEST(MediaElements, AMissingElementIsNamedAndPlaybackAnswersNone) {
  // Asked for on any machine: the check names what is absent instead of letting Qt crash.
  const QStringList missing = missingMediaElements({QStringLiteral("queue"), QStringLiteral("no-such-element-bw")});
#if defined(__linux__)
  EXPECT_EQ(missing, QStringList{QStringLiteral("no-such-element-bw")});
#else
  EXPECT_TRUE(missing.isEmpty());
#endif

  // Replaces the list that playback checks, so one absent name is enough to make it unavailable.
  setPlaybackMediaElementsForTest({QStringLiteral("queue"), QStringLiteral("no-such-element-bw")});
#if defined(__linux__)
  EXPECT_FALSE(mediaPlaybackAvailable());
  const QString path = expectNoThumbnailFor("unplayable.mp4", "no video");
  // The player's backend stays stopped rather than building a pipeline.
  auto backend = makeMultimediaVoiceBackend();
  bool played = false;
  // Keeps a true once seen, so a brief start followed by a stop would still be caught.
  QObject::connect(backend.get(), &VoiceBackend::playingChanged, [&](bool playing) { played = played || playing; });
  backend->open(QUrl::fromLocalFile(path));
  // Runs the event loop for a while, as a start could be reported after open has returned.
  test::spin(100ms);
  EXPECT_FALSE(played);
#endif
  // The override is shared by the whole process, so it is cleared for the tests that follow.
  setPlaybackMediaElementsForTest({});
}

}  // namespace
}  // namespace bw
