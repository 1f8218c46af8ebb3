// The composer end to end: what the user types and sends, edits and drops reaches Bob's scripted
// phone through the real engine, and Bob's answer comes back into the open chat.
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/composer/send_files.h"
#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {
namespace {

// Types, drops and sends in the chat page, then asks the service double what Bob's device
// received, so both ends of a message are checked. The tests start with openReady, act on the
// page, and poll the inbox until the expected messages are there, because delivery runs on while
// events are processed. They read the inbox by count and index and so need it empty at the start.
// The double is registered during static initialisation, which puts its set-up before the first
// test; googletest owns it.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

class ComposeE2eTest : public ChatE2eTest {
 protected:
  // What Bob's phone decrypted, in order.
  static std::vector<Json> bobInbox() {
    const Json reply = service().control(QStringLiteral("deviceInbox"), {{"userId", "u-bob"}, {"deviceId", "phone"}});
    return reply["messages"].get<std::vector<Json>>();
  }
  static std::vector<std::string> bobTexts() {
    std::vector<std::string> out;
    // A message that carries no plaintext becomes "error" and still counts, so it fails the
    // comparison instead of vanishing from it.
    for (const Json& m : bobInbox()) out.push_back(m.value("plaintext", std::string("error")));
    return out;
  }
  // Leaves one stored message from Bob and a visible composer. It uses EXPECT because ASSERT needs
  // a void function; the null result lets the caller's ASSERT stop the test.
  ConversationDetailScreen* openReady() {
    storeFromBob(1);
    ConversationDetailScreen* page = openBob();
    EXPECT_TRUE(page);
    if (!page) return nullptr;
    EXPECT_TRUE(waitUntil([&] { return page->area() == ConversationDetailScreen::Area::timeline; }, 20s));
    EXPECT_TRUE(waitUntil([&] { return page->composerSlot()->isVisible(); }, 20s));
    return page;
  }
  // The list keeps the newest row at the front, which is the bottom on screen. The pointer leads
  // into the list's own rows, so it is fetched anew for each look and not kept while events run.
  const RerazuRoziviv* bottom(ConversationDetailScreen* page) {
    const auto& rows = page->list()->rows();
    return rows.empty() || !rows.front().message ? nullptr : &*rows.front().message;
  }
  static QByteArray download(const QString& url) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    // Blocks in a local loop until the reply finishes or 20 seconds pass; on a timeout the body is
    // whatever has arrived, perhaps nothing. The loop is the timer's context, so a timer left over
    // goes away with it.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
  }
  // The double's own blob codec, written apart from ours.
  static QByteArray decryptWithReference(const QByteArray& blob, const QByteArray& key, bool segmented) {
    const QString in = testRoot() + QStringLiteral("/blob.enc");
    const QString out = testRoot() + QStringLiteral("/blob.out");
    QFile f(in);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(blob);
    f.close();
    QProcess node;
    node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
               {QStringLiteral(BW_MEDIA_BLOB_JS), QStringLiteral("decrypt"), QString::fromLatin1(key.toHex()),
                segmented ? QStringLiteral("segmented") : QStringLiteral("single"), in, out});
    node.waitForFinished(60000);
    QFile result(out);
    // With no output file, for instance when node is not found, this marker is returned; it equals
    // no picture, so the caller's comparison fails.
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray("<not decrypted>");
  }
};

TEST_F(ComposeE2eTest, ATypedTextReachesBobHisAnswerAppearsAndAnEditReachesHimAsAnEdit) {
  ConversationDetailScreen* page = openReady();
  ASSERT_TRUE(page);
  Composer* composer = page->composer();
  ASSERT_TRUE(composer);
  composer->input()->setFocus();
  // No space follows the emoticon, so it is still plain when Return is pressed and is converted by
  // the send.
  QTest::keyClicks(composer->input(), QStringLiteral("see you at 8 :)"));
  QTest::keyClick(composer->input(), Qt::Key_Return);
  EXPECT_TRUE(composer->input()->toPlainText().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !bobTexts().empty(); }, 20s));
  EXPECT_EQ(bobTexts(), std::vector<std::string>{"see you at 8 🙂"});

  // Bob answers; the answer stands at the bottom.
  const Json sent = service().control(QStringLiteral("deviceSend"), {{"userId", "u-bob"}, {"id", "r-1"}, {"body", "deal"}});
  ASSERT_EQ(sent["delivered"], true) << sent.dump();
  ASSERT_TRUE(waitUntil([&] { return bottom(page) && bottom(page)->text() == QStringLiteral("deal"); }, 20s));

  // The own message, once stored, is edited as the menu starts it.
  std::optional<RerazuRoziviv> own;
  ASSERT_TRUE(waitUntil([&] {
    for (const RerazuRoziviv& m : *DedaroRarod::listOf(state->history, QStringLiteral("u-bob"))) {
      // An own message counts as stored once it is neither pending nor under a temporary id. The
      // edit names its target by this id, which is compared with what Bob gets.
      if (m.senderId() == QStringLiteral("u-me") && !m.pending() && !m.id().startsWith(QStringLiteral("pc-tmp-"))) own = m;
    }
    return own.has_value();
  }, 20s));
  page->actions().startEdit(*own);
  EXPECT_EQ(composer->input()->toPlainText(), QStringLiteral("see you at 8 🙂"));
  // The first Backspace takes the emoji, the second the space before it, which leaves "see you at
  // 8" for ":30" to follow.
  QTest::keyClick(composer->input(), Qt::Key_Backspace);
  QTest::keyClick(composer->input(), Qt::Key_Backspace);
  QTest::keyClicks(composer->input(), QStringLiteral(":30"));
  QTest::keyClick(composer->input(), Qt::Key_Return);
  // The edit arrives as a second message beside the first; its plaintext is JSON with the target
  // id and the new text.
  ASSERT_TRUE(waitUntil([&] { return bobTexts().size() == 2; }, 20s));
  const Json copy = bobInbox()[1];
  EXPECT_EQ(copy.value("mediaType", std::string()), "EDIT") << copy.dump();
  // Parsed without exceptions: bad JSON gives a discarded value, which the next check reports with
  // the whole message.
  const Json edit = Json::parse(copy.value("plaintext", std::string()), nullptr, false);
  ASSERT_TRUE(edit.is_object()) << copy.dump();
  EXPECT_EQ(edit.value("target", std::string()), own->id().toStdString());
  EXPECT_EQ(edit.value("text", std::string()), "see you at 8:30");
  EXPECT_EQ(page->actions()._composer.text(), QString()) << "the text from before the edit is back";
}

TEST_F(ComposeE2eTest, APictureDroppedOnTheChatReachesBobWhoDecryptsItsBytes) {
  ConversationDetailScreen* page = openReady();
  ASSERT_TRUE(page);
  const QByteArray picture = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8BQz0AEYBxVSF+FAP5FDvcfRYWgAAAAAElFTkSuQmCC");
  const QString path = testRoot() + QStringLiteral("/dropped.png");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(picture);
  f.close();

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  // As a drag does: it enters the page, then drops there.
  QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(page, &enter);
  QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(page, &drop);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dialog = navigator->findChild<QDialog*>(QString::fromLatin1(kSendFilesDialogName));
    return dialog && dialog->isVisible();
  }));
  dialog->findChild<QPushButton*>(QStringLiteral("sendFilesSend"))->click();

  ASSERT_TRUE(waitUntil([&] { return !bobTexts().empty(); }, 30s));
  const Json media = Json::parse(bobTexts()[0], nullptr, false);
  ASSERT_TRUE(media.is_object() && media.contains("mediaUrl")) << bobTexts()[0];
  EXPECT_EQ(media.value("mimeType", std::string()), "image/png");
  // The key travels as base64 in the JSON and is 32 bytes once decoded; the reference codec takes
  // it as hex.
  const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(media.value("key", std::string())));
  ASSERT_EQ(key.size(), 32) << media.dump();
  const QByteArray blob = download(QString::fromStdString(media["mediaUrl"].get<std::string>()));
  ASSERT_FALSE(blob.isEmpty());
  // Byte equality with the dropped file also shows that the picture was not encoded anew on the
  // way.
  EXPECT_EQ(decryptWithReference(blob, key, media.value("segmented", false)), picture);
}

// The page closes right after "Send": the batch belongs to the state and still reaches Bob.
TEST_F(ComposeE2eTest, ABatchConfirmedJustBeforeThePageClosesStillReachesBob) {
  ConversationDetailScreen* page = openReady();
  ASSERT_TRUE(page);
  const QByteArray picture = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8BQz0AEYBxVSF+FAP5FDvcfRYWgAAAAAElFTkSuQmCC");
  QStringList paths;
  for (const char* name : {"first.png", "second.png"}) {
    paths << testRoot() + QLatin1Char('/') + QString::fromLatin1(name);
    QFile f(paths.back());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file closes at the end of each turn, so both are complete on disk before they are sent.
    f.write(picture);
  }
  page->actions().sendFiles(paths, false);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dialog = navigator->findChild<QDialog*>(QString::fromLatin1(kSendFilesDialogName));
    return dialog && dialog->isVisible();
  }));
  dialog->findChild<QPushButton*>(QStringLiteral("sendFilesSend"))->click();
  // Deleted at once and not with deleteLater, so the page is gone before the test runs events
  // again and the sends cannot lean on it.
  delete page;

  // One message per file, and both have to carry an albumId.
  ASSERT_TRUE(waitUntil([&] { return bobTexts().size() == 2; }, 30s));
  for (const std::string& text : bobTexts()) {
    const Json media = Json::parse(text, nullptr, false);
    ASSERT_TRUE(media.is_object() && media.contains("mediaUrl")) << text;
    EXPECT_EQ(media.value("mimeType", std::string()), "image/png");
    EXPECT_TRUE(media.contains("albumId")) << text;
  }
}

}  // namespace
}  // namespace bw::test
