// A voice note recorded from a microphone (a private PulseAudio server's sine source) and sent
// through the real central state reaches Bob's scripted phone as a "VOICE" message whose media,
// fetched and decrypted by the double's own blob code, is the recorded file.
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include "app/screens/chat/composer/voice_recorder.h"
#include "app/theme/theme_controller.h"
#include "tests/state/state_fixture.h"
#include "tests/support/private_pulse.h"

namespace bw::test {
namespace {

// Registered while globals are initialised, before the tests run, so GoogleTest sets the
// environment up ahead of the first test. GoogleTest owns the object; nothing here may delete it.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// Adds to the state fixture a paired, connected computer and a way to open a media blob outside
// the application's own code.
class VoiceE2eTest : public StateTest {
 protected:
  // The base class builds what startWith needs, so it runs first. The wait matters because the
  // test sends through the live connection.
  void SetUp() override {
    StateTest::SetUp();
    startWith(pairing("pc-1", true));
    waitConnected();
  }
  // Writes the blob to a file, has node run the decrypt command on it and returns the path of the
  // plain file. An empty string stands for failure: the input could not be written, node was not
  // found or ran too long, or the script printed something other than "ok".
  static QString decryptedByTheDouble(const QByteArray& blob, const QByteArray& key, bool segmented) {
    const QString in = QDir(testRoot()).filePath(QStringLiteral("blob.bin"));
    const QString out = QDir(testRoot()).filePath(QStringLiteral("plain.bin"));
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(blob);
    // Closing flushes the buffered bytes; node opens the file by path and could otherwise read a
    // short blob.
    f.close();
    QProcess node;
    node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
               {QStringLiteral(BW_MEDIA_BLOB_JS), QStringLiteral("decrypt"), QString::fromLatin1(key.toHex()),
                segmented ? QStringLiteral("segmented") : QStringLiteral("single"), in, out});
    node.waitForFinished(60000);
    return QString::fromUtf8(node.readAllStandardOutput()).trimmed() == u"ok" ? out : QString();
  }
};

TEST_F(VoiceE2eTest, ARecordedNoteReachesBobsPhoneAndItsMediaDecryptsToTheRecording) {
  // The sound server has to run before the recorder starts. A machine that cannot start one skips
  // the test, with the reason as the message.
  PrivatePulse pulse;
  const QString problem = pulse.start();
  if (!problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
  ThemeController theme;
  QWidget composer;
  composer.show();
  const QString folder = QDir(testRoot()).filePath(QStringLiteral("voice"));
  QDir().mkpath(folder);
  VoiceRecorderOptions o;
  o.folder = [folder] { return folder; };
  VoiceRecorder recorder(&composer, o);
  std::optional<RecordedVoice> recorded;
  std::optional<QCoro::Task<>> sending;
  // The page's voice action.
  QObject::connect(&recorder, &VoiceRecorder::voiceRecorded, [&](const RecordedVoice& voice) {
    // The signal handler cannot await, so it keeps a copy of the note and the running send task
    // for the test body to wait on.
    recorded = voice;
    MediaSendOptions to;
    to.otherUserId = QStringLiteral("u-bob");
    to.viewOnce = true;  // a voice note never goes out as view-once
    sending.emplace(sendRecordedVoice(*state, voice, std::nullopt, to));
  });
  await(recorder.startRecording(), 30s);
  ASSERT_TRUE(recorder.recording());
  // At 100 ms a level, ten levels are about one second of sound, above the half second a note
  // needs to be sent.
  ASSERT_TRUE(waitUntil([&] { return recorder.levels().size() >= 10; }, 60s));
  await(recorder.stopRecording(true), 60s);
  ASSERT_TRUE(recorded && sending);
  // Moved out because the task is awaited once. The folder is looked at afterwards, when the send
  // is over.
  await(std::move(*sending), 60s);
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << "the temporary file is gone after sending";

  const Json reply = service().control(QStringLiteral("deviceInbox"), {{"userId", "u-bob"}, {"deviceId", "phone"}});
  ASSERT_EQ(reply["messages"].size(), 1u) << reply.dump();
  const Json& entry = reply["messages"][0];
  ASSERT_TRUE(entry.contains("plaintext")) << entry.dump();
  // With exceptions turned off a bad text gives a discarded value, which the next check reports
  // together with the whole entry.
  const Json body = Json::parse(entry["plaintext"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(body.is_object()) << entry.dump();
  EXPECT_EQ(entry.value("mediaType", std::string()), "VOICE") << entry.dump();
  EXPECT_EQ(body.value("mimeType", std::string()), "audio/m4a") << body.dump();
  // The default of -1 cannot match a recorded length, so a missing field fails too.
  EXPECT_EQ(body.value("durationMs", -1), recorded->durationMs);
  ASSERT_TRUE(body.contains("waveform") && body["waveform"].is_array()) << body.dump();
  // The bar count does not depend on the length of the note: with exactly ten levels, each would
  // fill four of the forty bars.
  EXPECT_EQ(body["waveform"].size(), 40u);
  // The flag is looked for in the envelope and in the decrypted body, since the options asked for
  // it and either place could carry it.
  EXPECT_FALSE(entry.value("viewOnce", false) || body.value("viewOnce", false)) << entry.dump();

  // The receiver's road: the blob by its address, opened with the key the message carries.
  QNetworkAccessManager network;
  std::unique_ptr<QNetworkReply> download(
      network.get(QNetworkRequest(QUrl(QString::fromStdString(body["mediaUrl"].get<std::string>())))));
  ASSERT_TRUE(waitUntil([&] { return download->isFinished(); }, 30s));
  // The message carries the key as base64; the helper passes it on to node as hex. A body with no
  // "segmented" field is opened as a single blob.
  const QString plain = decryptedByTheDouble(download->readAll(), QByteArray::fromBase64(QByteArray::fromStdString(body["key"].get<std::string>())),
                                             body.value("segmented", false));
  ASSERT_FALSE(plain.isEmpty());
  QFile file(plain);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), recorded->bytes);
  // An MP4 file begins with a four-byte box size followed by the box type, so bytes 4 to 7 read
  // "ftyp".
  EXPECT_EQ(recorded->bytes.mid(4, 4), QByteArray("ftyp"));
}

}  // namespace
}  // namespace bw::test
