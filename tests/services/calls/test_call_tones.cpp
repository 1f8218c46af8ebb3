/*
 * Checks which sounds the call tones ask a player for, in what order, and which of them loop. A
 * recording player takes the place of a real one and appends each request to a log held by the
 * fixture, while the factory that builds it counts the players made. The fixture gives each test
 * its own media and data folders, so the ring lookup depends on the files the test creates.
 */
#include "app/services/calls/call_tones.h"

#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace bw {
namespace {

using namespace std::chrono_literals;

struct Played {
  QUrl source;
  bool loop = false;
};

// Records what the tones ask of the player.
class RecordingPlayer : public TonePlayer {
 public:
  // The log is borrowed from the fixture and must outlive the player; its entries stay readable
  // after the player is gone.
  explicit RecordingPlayer(std::vector<QString>* log) : _log(log) {}
  void play(const QUrl& source, bool loop) override {
    _log->push_back(QStringLiteral("play ") + source.fileName() + (loop ? QStringLiteral(" loop") : QString()));
  }
  void stop() override { _log->push_back(QStringLiteral("stop")); }

 private:
  std::vector<QString>* _log;
};

class CallTonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _root = test::testRoot() + QStringLiteral("/tones-") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(_root + QStringLiteral("/media"));
    QDir().mkpath(_root + QStringLiteral("/data"));
  }
  // An empty file is enough, as the lookup is tested on existence. A failed assertion leaves this
  // helper but does not end the calling test.
  void touch(const QString& name) {
    QFile f(_root + QStringLiteral("/media/") + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  CallTones make() {
    // The factory captures the fixture, so the returned tones must not outlive the test.
    return CallTones([this] { ++_made; return std::make_unique<RecordingPlayer>(&_log); },
                     {_root + QStringLiteral("/media/"), _root + QStringLiteral("/data")});
  }
  QString _root;
  std::vector<QString> _log;
  int _made = 0;
};

TEST_F(CallTonesTest, TheIncomingRingIsTheFirstSystemRingThatExistsElseTheRingback) {
  struct Case {
    std::vector<QString> present;
    QString expected;
  };
  // Together the cases fix the search order: Ring05 goes before Ring01 (fourth case) and Ring01
  // before Ring10 (third case).
  const std::vector<Case> cases = {
      {{}, QStringLiteral("ringback.wav")},
      {{QStringLiteral("Ring10.wav")}, QStringLiteral("Ring10.wav")},
      {{QStringLiteral("Ring01.wav"), QStringLiteral("Ring10.wav")}, QStringLiteral("Ring01.wav")},
      {{QStringLiteral("Ring05.wav"), QStringLiteral("Ring01.wav")}, QStringLiteral("Ring05.wav")},
  };
  for (const Case& c : cases) {
    // Files left from the case before would still count as present.
    QDir(_root + QStringLiteral("/media")).removeRecursively();
    QDir().mkpath(_root + QStringLiteral("/media"));
    for (const QString& name : c.present) touch(name);
    CallTones tones = make();
    _log.clear();
    test::await(tones.playIncomingRing());
    // Entry 0 is the stop that comes before a sound, entry 1 the play request.
    ASSERT_EQ(_log.size(), 2u);
    EXPECT_EQ(_log[1], QStringLiteral("play ") + c.expected + QStringLiteral(" loop")) << c.expected.toStdString();
  }
  // The ringback asset sits under the data folder's sounds.
  CallTones tones = make();
  EXPECT_EQ(tones.assetSource(QStringLiteral("asset:///assets/sounds/busy.wav")).toLocalFile(),
            _root + QStringLiteral("/data/assets/sounds/busy.wav"));
}

TEST_F(CallTonesTest, EachSoundStopsTheLastOnOnePlayerAndOnlyRingsLoop) {
  CallTones tones = make();
  test::await(tones.playRingback());
  test::await(tones.playBusy());
  test::await(tones.playFailed());
  test::await(tones.stop());
  EXPECT_EQ(_made, 1);
  const std::vector<QString> expected = {
      QStringLiteral("stop"), QStringLiteral("play ringback.wav loop"), QStringLiteral("stop"),
      QStringLiteral("play busy.wav"), QStringLiteral("stop"), QStringLiteral("play call_failed.wav"),
      QStringLiteral("stop")};
  EXPECT_EQ(_log, expected);
}

TEST_F(CallTonesTest, StopWithoutAnySoundMakesNoPlayer) {
  CallTones tones = make();
  test::await(tones.stop());
  EXPECT_EQ(_made, 0);
  EXPECT_FALSE(tones.hasPlayer());
}

TEST_F(CallTonesTest, OurOwnSoundsShipInTheDataFolder) {
  CallTones::Folders folders = CallTones::defaultFolders();
  EXPECT_EQ(folders.systemSounds, QStringLiteral("C:\\Windows\\Media\\"));
  for (const char* name : {"ringback.wav", "busy.wav", "call_failed.wav"}) {
    QFile f(QStringLiteral(BW_DATA_DIR "/assets/sounds/") + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    // A WAV file starts with the tag RIFF, so an empty or wrongly encoded asset fails here.
    EXPECT_TRUE(f.read(4) == "RIFF") << name;
  }
}

}  // namespace
}  // namespace bw
