// The composer's voice recording over a scripted recorder and clock: what is sent, what is
// dropped, that no file stays behind, the notices; the recording bar; and one recording from a
// private PulseAudio server's microphone, end to end into a RecordedVoice.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/chat/composer/voice_record_bar.h"
#include "app/screens/chat/composer/voice_recorder.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/scripted_capture.h"
#include "tests/support/decoded_audio.h"
#include "tests/support/private_pulse.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::ScriptedCapture;

// Gives each test a recorder whose microphone, clock, folder and encoder check are replaced. Tests
// steer it through script, capture and clock, and read the results from sent and filesLeft.
class VoiceRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeController::instance()->applyNow(ThemeMode::light);
    owner.resize(500, 300);
    owner.show();
    folder = QDir(test::testRoot()).filePath(QStringLiteral("voice"));
    // Files left from an earlier run would make the checks for an empty folder fail, so the folder
    // is made anew.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
  }
  // The callbacks hold the fixture by pointer and read its fields when called, so a test may
  // change script or clock after this returns. Passing false plays a machine without the encoder.
  std::unique_ptr<VoiceRecorder> make(bool available = true) {
    VoiceRecorderOptions o;
    o.makeCapture = [this] {
      auto c = std::make_unique<ScriptedCapture>(&script);
      // A borrowed pointer to the newest capture, which the recorder owns. It is valid only as
      // long as that recorder keeps the capture, and each new capture replaces it.
      capture = c.get();
      return c;
    };
    o.now = [this] { return clock; };
    o.folder = [this] { return folder; };
    o.available = [available] { return available; };
    auto r = std::make_unique<VoiceRecorder>(&owner, o);
    QObject::connect(r.get(), &VoiceRecorder::voiceRecorded, [this](const RecordedVoice& v) { sent.push_back(v); });
    return r;
  }
  QStringList filesLeft() const { return QDir(folder).entryList(QDir::Files); }
  // The notice over the owner: its title and message, and it is closed.
  std::pair<QString, QString> takeNotice() {
    QDialog* d = nullptr;
    // When no notice comes, the empty pair makes the caller's comparison fail instead of
    // dereferencing a null dialog.
    if (!test::waitUntil([&] { return (d = currentNotice(&owner)) != nullptr; })) return {};
    const auto text = [&](const char* name) { return d->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    std::pair<QString, QString> out{text("noticeTitle"), text("noticeMessage")};
    d->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
    // Waiting until it has gone keeps the next call from finding this same notice again.
    test::waitUntil([&] { return currentNotice(&owner) == nullptr; });
    return out;
  }

  ThemeController theme;
  QWidget owner;
  QString folder;
  ScriptedCapture::Script script;
  ScriptedCapture* capture = nullptr;
  // Stands still until a test moves it, so a note's length is exactly what the test added.
  qint64 clock = 1767225600000;  // 2026-01-01T00:00:00Z
  std::vector<RecordedVoice> sent;
};

TEST_F(VoiceRecorderTest, ANoteOfHalfASecondOrMoreIsSentAndShorterOnesAndCancelsAreDropped) {
  struct Case {
    const char* name;
    qint64 lengthMs;
    bool send;
    bool sent;
  };
  // The limit is 500 ms and counts as long enough: 499 is dropped, 500 is sent. The cancelled case
  // is far above it, so only the cancel can be what drops it.
  for (const Case& c : {Case{"0.4 s", 400, true, false}, Case{"0.499 s", 499, true, false}, Case{"0.5 s", 500, true, true},
                        Case{"12.3 s", 12345, true, true}, Case{"cancelled", 5000, false, false}}) {
    SCOPED_TRACE(c.name);
    sent.clear();
    auto recorder = make();
    // Read before the start because the file name is built from it; the clock does not move during
    // the start.
    const qint64 started = clock;
    await(recorder->startRecording());
    ASSERT_TRUE(recorder->recording());
    const QString name = QStringLiteral("zq_voice_%1.m4a").arg(started);
    EXPECT_EQ(recorder->recordPath(), QDir(folder).filePath(name)) << "named by its start time in milliseconds";
    EXPECT_EQ(filesLeft(), QStringList{name});
    clock += c.lengthMs;
    await(recorder->stopRecording(c.send));
    EXPECT_FALSE(recorder->recording());
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      // The scripted text contains the path, which shows that the bytes were read from this
      // recording's own file before it was deleted.
      EXPECT_EQ(sent[0].bytes, "m4a bytes of " + QDir(folder).filePath(name).toUtf8());
      EXPECT_EQ(sent[0].durationMs, c.lengthMs);
      // With no levels the waveform falls back to forty bars of 0.3.
      EXPECT_EQ(sent[0].waveform, QList<double>(40, 0.3)) << "no level was reported";
    }
    EXPECT_TRUE(filesLeft().isEmpty()) << "the temporary file is deleted in every case";
    // Moves the next case to a new start time and so to a new file name. After the first case the
    // clock stands 1400 ms on.
    clock += 1000;
  }
}

TEST_F(VoiceRecorderTest, LevelsBecomeTheWaveformAndNoneArriveAfterTheStop) {
  auto recorder = make();
  await(recorder->startRecording());
  // The scale runs from -50 dBFS as 0 to 0 dBFS as 1, and values outside are clamped: -25 gives 25
  // / 50 = 0.5, -60 gives 0 and 10 gives 1.
  for (double dbfs : {-60.0, -25.0, 0.0, -50.0, 10.0}) capture->report(dbfs);
  EXPECT_EQ(recorder->levels(), (QList<double>{0, 0.5, 1, 0, 1}));
  clock += 3000;
  // A report that comes while the recorder stops is not taken.
  auto stopping = recorder->stopRecording(true);
  // Had it been taken, -10 would add a sixth level of 0.8 and change the bars compared below.
  capture->report(-10);
  await(std::move(stopping));
  ASSERT_EQ(sent.size(), 1u);
  // Five levels over forty bars: each one fills eight bars in a row.
  EXPECT_EQ(sent[0].waveform, VoiceRecorder::downsample({0, 0.5, 1, 0, 1}));
}

TEST(VoiceWaveform, DownsamplesToFortyBarsOfTheLoudestLevelOfEachSlice) {
  EXPECT_EQ(VoiceRecorder::downsample({}), QList<double>(40, 0.3));
  QList<double> twenty;
  for (int i = 0; i < 20; ++i) twenty.append(i / 20.0);
  const QList<double> doubled = VoiceRecorder::downsample(twenty);
  ASSERT_EQ(doubled.size(), 40);
  // With fewer levels than bars the levels repeat: bars 0 and 1 show level 0, bars 2 and 3 show
  // level 1.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(doubled[i], twenty[i / 2]) << i;
  QList<double> hundred;
  // 37 and 100 share no factor, so the hundred values are all different and out of order. A slice
  // cut in the wrong place then shows up as a wrong maximum.
  for (int i = 0; i < 100; ++i) hundred.append((i * 37 % 100) / 100.0);
  const QList<double> bars = VoiceRecorder::downsample(hundred);
  ASSERT_EQ(bars.size(), 40);
  for (int i = 0; i < 40; ++i) {
    // Integer bounds make slices of two and three in turn: bar 0 covers levels 0 and 1, bar 1
    // covers 2 to 4, bar 2 covers 5 and 6. Each slice starts where the last one ended, so no level
    // is lost.
    const int a = i * 100 / 40, b = (i + 1) * 100 / 40;
    EXPECT_TRUE(b - a == 2 || b - a == 3);
    EXPECT_EQ(bars[i], *std::max_element(hundred.begin() + a, hundred.begin() + b)) << i;
  }
  EXPECT_EQ(VoiceRecorder::downsample({0.7}), QList<double>(40, 0.7));
}

TEST(VoiceWaveform, LevelsAndClock) {
  // Both ends of the scale are tried on the limit and beyond it.
  for (const auto& [dbfs, level] : std::vector<std::pair<double, double>>{{-60, 0}, {-50, 0}, {-25, 0.5}, {0, 1}, {3, 1}}) {
    EXPECT_DOUBLE_EQ(VoiceRecorder::levelOf(dbfs), level) << dbfs;
  }
  // Part seconds are cut off, not rounded, so 59999 ms still reads 0:59. Minutes run on past the
  // hour: 4500000 ms is 4500 s, or 75:00.
  for (const auto& [ms, text] : std::vector<std::pair<qint64, const char*>>{
           {0, "0:00"}, {999, "0:00"}, {7000, "0:07"}, {59999, "0:59"}, {60000, "1:00"}, {65000, "1:05"}, {720000, "12:00"},
           {4500000, "75:00"}}) {
    EXPECT_EQ(VoiceRecorder::clockLabel(ms), QString::fromLatin1(text)) << ms;
  }
}

TEST_F(VoiceRecorderTest, FailuresAreToldAndLeaveNoFile) {
  {
    SCOPED_TRACE("no microphone permission");
    // The cases share one script, so each puts back the setting it changed before the next begins.
    script.permission = false;
    auto recorder = make();
    // The task is awaited only after takeNotice has clicked the notice away, so a start that waits
    // for its notice can finish.
    auto starting = recorder->startRecording();
    EXPECT_EQ(takeNotice(), std::make_pair(QStringLiteral("No microphone access"),
                                           QStringLiteral("Allow it in Windows Settings → Privacy → Microphone.")));
    await(std::move(starting));
    EXPECT_FALSE(recorder->recording());
    // The log belongs to the script, not to one recorder; it can be expected empty because this
    // case comes first.
    EXPECT_EQ(script.log, std::vector<std::string>{}) << "no recording starts";
    script.permission = true;
  }
  {
    SCOPED_TRACE("the recorder does not start");
    script.startFailure = "Device busy";
    auto recorder = make();
    auto starting = recorder->startRecording();
    EXPECT_EQ(takeNotice(), std::make_pair(QStringLiteral("Couldn't start recording"), QStringLiteral("Device busy")));
    await(std::move(starting));
    EXPECT_FALSE(recorder->recording());
    EXPECT_TRUE(filesLeft().isEmpty());
    script.startFailure.reset();
  }
  {
    SCOPED_TRACE("the encoder is missing");
    auto recorder = make(false);
    auto starting = recorder->startRecording();
    // Only the title is held to; the message is left open.
    EXPECT_EQ(takeNotice().first, QStringLiteral("Couldn't start recording"));
    await(std::move(starting));
    EXPECT_FALSE(recorder->recording());
  }
  {
    SCOPED_TRACE("the recording breaks off midway");
    auto recorder = make();
    await(recorder->startRecording());
    int redraws = 0;
    // Connected after the start, so the changes made by starting are not counted.
    QObject::connect(recorder.get(), &VoiceRecorder::changed, [&] { ++redraws; });
    capture->breakOff();
    // Checked without waiting: the state has to change within the break-off itself, before the
    // notice is answered.
    EXPECT_FALSE(recorder->recording()) << "the recording row goes";
    EXPECT_GE(redraws, 1);
    EXPECT_EQ(takeNotice(), std::make_pair(QStringLiteral("Recording failed"), QStringLiteral("device unplugged")));
    EXPECT_TRUE(filesLeft().isEmpty());
    // A stop that comes after the break-off does nothing and must not send the part recorded so
    // far.
    await(recorder->stopRecording(true));
    EXPECT_TRUE(sent.empty());
  }
  {
    SCOPED_TRACE("the composer goes while recording");
    auto recorder = make();
    await(recorder->startRecording());
    // Destroying the recorder in mid-recording counts as a cancel: its file goes and no signal is
    // sent.
    recorder.reset();
    EXPECT_TRUE(filesLeft().isEmpty());
    EXPECT_TRUE(sent.empty());
  }
}

// One recorder and one bar go through a cancel and then a send, so the bar is also shown to come
// back after being hidden.
TEST_F(VoiceRecorderTest, TheBarShowsWhileRecordingAndItsButtonsCancelOrSend) {
  auto recorder = make();
  VoiceRecordBar bar(recorder.get(), &owner);
  owner.show();
  EXPECT_FALSE(bar.isVisible());
  for (bool send : {false, true}) {
    SCOPED_TRACE(send ? "send" : "cancel");
    sent.clear();
    await(recorder->startRecording());
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.clockText(), QStringLiteral("0:00"));
    clock += 61000;
    // The time comes from the scripted clock, but the label redraws in its own time, so the new
    // text is waited for. 61000 ms reads 1:01.
    ASSERT_TRUE(test::waitUntil([&] { return bar.clockText() == QStringLiteral("1:01"); }, 10s)) << "the clock runs";
    EXPECT_EQ(bar.findChildren<QLabel*>().back()->text(), QStringLiteral("Recording…"));
    EXPECT_EQ(bar.sendButton()->toolTip(), QStringLiteral("Send voice message"));
    // The two buttons have different types; the cast gives both branches the common type QWidget
    // pointer.
    QTest::mouseClick(send ? static_cast<QWidget*>(bar.sendButton()) : bar.cancelButton(), Qt::LeftButton);
    // The click only sets the stop going, so its end is waited for before the results are read.
    ASSERT_TRUE(test::waitUntil([&] { return !recorder->recording(); }));
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(sent.size(), send ? 1u : 0u);
    EXPECT_TRUE(filesLeft().isEmpty());
  }
}

TEST_F(VoiceRecorderTest, RecordsTheMicrophoneIntoANoteThatDecodesBackWithItsLength) {
  test::PrivatePulse pulse;
  const QString problem = pulse.start();
  if (!problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
  // Only the folder is set. The capture, the clock and the encoder check stay the real ones.
  VoiceRecorderOptions o;
  o.folder = [this] { return folder; };
  VoiceRecorder recorder(&owner, o);
  QObject::connect(&recorder, &VoiceRecorder::voiceRecorded, [this](const RecordedVoice& v) { sent.push_back(v); });
  await(recorder.startRecording(), 30s);
  ASSERT_TRUE(recorder.recording());
  // Two seconds of sound, however long the machine takes to deliver it.
  ASSERT_TRUE(test::waitUntil([&] { return recorder.levels().size() >= 20; }, 60s));
  await(recorder.stopRecording(true), 60s);
  ASSERT_EQ(sent.size(), 1u);
  const RecordedVoice& voice = sent[0];
  EXPECT_TRUE(filesLeft().isEmpty());
  ASSERT_EQ(voice.waveform.size(), 40);
  // 0.3 is also the bar height of a note without levels, so the strict comparison rejects that
  // fallback as well.
  for (double bar : voice.waveform) EXPECT_GT(bar, 0.3) << "the sine source is loud";
  const QString copy = QDir(test::testRoot()).filePath(QStringLiteral("sent.m4a"));
  QFile out(copy);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(voice.bytes);
  out.close();
  // The file holds the sound the levels were taken from (and the part block after the last). The
  // note's length is the computer's clock from start to stop, which a loaded machine's sound
  // server does not keep pace with, so it is not compared with the sound.
  const qint64 decoded = test::decodedDurationMs(copy);
  // One level stands for 100 ms. With 20 levels heard is 2000, and the decoded length may lie
  // between 1900 and 2300.
  const qint64 heard = qint64(recorder.levels().size()) * 100;
  EXPECT_GE(decoded, heard - 100);
  EXPECT_LE(decoded, heard + 300);
  // The sound server may hand over its buffered sound ahead of the clock, so the clock's length is
  // only held to what a sent note needs.
  EXPECT_GE(voice.durationMs, 500);
}

}  // namespace
}  // namespace bw
