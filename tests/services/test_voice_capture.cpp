// The voice recorder's parts: the level meter, the AAC encoder writing a file that decodes back,
// and a recording from a microphone (a private PulseAudio server's sine source).
#include <cmath>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "app/services/media/aac_file_encoder.h"
#include "app/services/media/voice_capture.h"
#include "tests/support/decoded_audio.h"
#include "tests/support/private_pulse.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using test::await;

test::PrivatePulse* pulse = nullptr;
QString pulseProblem;

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pulse = new test::PrivatePulse;
    pulseProblem = pulse->start();
  }
  void TearDown() override {
    delete pulse;
    pulse = nullptr;
  }
};
[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Interleaved stereo: a tone of `amplitude` (0..32767) for `ms`.
QByteArray tone(int ms, int amplitude, int frequency = 440) {
  const int frames = VoiceFormat::kSampleRate * ms / 1000;
  QByteArray out(frames * 2 * qsizetype(sizeof(qint16)), Qt::Uninitialized);
  auto* s = reinterpret_cast<qint16*>(out.data());
  for (int i = 0; i < frames; ++i) {
    const auto v = qint16(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / VoiceFormat::kSampleRate)));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return out;
}

QString pathIn(const char* name) { return QDir(test::testRoot()).filePath(QString::fromLatin1(name)); }

TEST(PcmLevelMeter, ReportsThePeakOfEveryWhole100MsBlock) {
  PcmLevelMeter meter(44100, 2);
  const std::size_t block = 8820;  // 100 ms of stereo samples
  std::vector<qint16> samples(block * 3 + 100, 0);
  samples[10] = 16384;             // block 0: half of full scale
  samples[block + 5] = -32768;     // block 1: full scale, negative
  // block 2: silence; the 100 samples after it stay in the meter
  std::vector<double> levels = meter.feed(samples.data(), samples.size() - 50);
  const std::vector<double> rest = meter.feed(samples.data() + samples.size() - 50, 50);
  EXPECT_TRUE(rest.empty()) << "a part block reports nothing";
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], -6.02, 0.01);
  EXPECT_NEAR(levels[1], 0.0, 1e-9);
  EXPECT_LT(levels[2], -100) << "silence is far below anything that shows";
  // A block spread over several feeds reports once, at its end.
  PcmLevelMeter split(44100, 2);
  std::vector<qint16> loud(block, 3277);
  EXPECT_TRUE(split.feed(loud.data(), block / 2).empty());
  const auto one = split.feed(loud.data(), block / 2);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0], -20.0, 0.01);
}

TEST(AacFileEncoder, WritesAnM4aThatDecodesBackWithItsLength) {
  ASSERT_TRUE(AacFileEncoder::available()) << "the AAC encoder and MPEG-4 muxer are installed by scripts/setup";
  const QString path = pathIn("tone.m4a");
  {
    AacFileEncoder encoder(path, VoiceFormat::kSampleRate, VoiceFormat::kChannels, VoiceFormat::kBitRate);
    // In pieces of odd sizes, as the microphone hands them over.
    const QByteArray pcm = tone(1500, 12000);
    for (qsizetype at = 0; at < pcm.size(); at += 7001) encoder.write(pcm.mid(at, 7001));
    encoder.finish(20s);
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_EQ(bytes.mid(4, 4), QByteArray("ftyp")) << "an MPEG-4 file";
  // About 128 kbit/s: 1.5 s make some 24 kB.
  EXPECT_GT(bytes.size(), 12000);
  EXPECT_LT(bytes.size(), 48000);
  EXPECT_NEAR(double(test::decodedDurationMs(path)), 1500.0, 100.0);
}

TEST(AacFileEncoder, AFileThatCannotBeWrittenFailsAndLeavesNothing) {
  const QString path = pathIn("no-such-folder/voice.m4a");
  EXPECT_THROW(
      {
        AacFileEncoder encoder(path, VoiceFormat::kSampleRate, VoiceFormat::kChannels, VoiceFormat::kBitRate);
        encoder.write(tone(200, 1000));
        encoder.finish(20s);
      },
      std::runtime_error);
  EXPECT_FALSE(QFile::exists(path));
}

TEST(VoiceCapture, RecordsTheMicrophoneWithALevelPer100MsOfSound) {
  if (!pulseProblem.isEmpty()) GTEST_SKIP() << pulseProblem.toStdString();
  auto capture = makeVoiceCapture();
  std::vector<double> levels;
  QObject::connect(capture.get(), &VoiceCapture::level, [&](double dbfs) { levels.push_back(dbfs); });
  QString failure;
  QObject::connect(capture.get(), &VoiceCapture::failed, [&](const QString& e) { failure = e; });
  EXPECT_TRUE(await(capture->hasPermission()));
  const QString path = pathIn("zq_voice_1.m4a");
  await(capture->start(path), 30s);
  // A second and a half of sound, however long the machine takes to deliver it.
  ASSERT_TRUE(test::waitUntil([&] { return levels.size() >= 15; }, 60s)) << levels.size();
  const auto stopped = await(capture->stop(), 60s);
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  ASSERT_EQ(stopped, std::optional<QString>(path));
  // The sine source plays well above the -50 dBFS floor of the waveform.
  for (double dbfs : levels) EXPECT_GT(dbfs, -30.0);
  // The file holds the sound the levels were taken from (and the part block after the last).
  const qint64 decoded = test::decodedDurationMs(path);
  EXPECT_GE(decoded, qint64(levels.size()) * 100 - 100);
  EXPECT_LE(decoded, qint64(levels.size()) * 100 + 300);
  EXPECT_EQ(await(capture->stop()), std::nullopt) << "a second stop has nothing to yield";
}

TEST(VoiceCapture, AStartThatFailsLeavesNoFile) {
  if (!pulseProblem.isEmpty()) GTEST_SKIP() << pulseProblem.toStdString();
  auto capture = makeVoiceCapture();
  const QString path = pathIn("missing/zq_voice_2.m4a");
  EXPECT_THROW(await(capture->start(path), 30s), std::runtime_error);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(await(capture->stop()), std::nullopt);
}

}  // namespace
}  // namespace bw
