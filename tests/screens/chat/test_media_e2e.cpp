// Media on a chat page over the real central state against the service double: a picture the
// contact sends is downloaded, decrypted and drawn; a document being sent is cancelled from
// its sending card.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_store.h"
#include "app/theme/theme_controller.h"
#include "tests/screens/chat/chat_e2e_fixture.h"
#include "tests/screens/chat/media_blob_fixture.h"
#include "tests/screens/chat/picture_fixtures.h"

namespace bw::test {
namespace {

class MediaE2eTest : public ChatE2eTest {
 protected:
  void SetUp() override {
    MediaViews::instance().reset();
    ChatE2eTest::SetUp();
    // The media store fetches from the double's media host.
    MediaStoreSettings settings{service().apiHost(), testRoot() + QStringLiteral("/media_enc"), testRoot() + QStringLiteral("/tmp")};
    QDir().mkpath(settings.tempDir);
    MediaStore::configure(settings);
  }
  void TearDown() override {
    ChatE2eTest::TearDown();
    MediaViews::instance().reset();
  }
};

TEST_F(MediaE2eTest, APictureTheContactSendsIsDrawnInItsBubbleAfterDownload) {
  const QColor teal(20, 150, 140);
  const QByteArray plain = pngOf(400, 300, teal);
  QByteArray key(32, Qt::Uninitialized);
  for (int i = 0; i < 32; ++i) key[i] = char(i * 7 + 3);
  const QByteArray blob = encryptWithNode(key, plain);
  ASSERT_FALSE(blob.isEmpty()) << "the double's codec encrypted the picture";
  service().control(QStringLiteral("media"), {{"id", "bob-pic"}, {"dataBase64", blob.toBase64().toStdString()}});
  const std::string url = service().apiHost().toString().toStdString() + "/media/bob-pic";

  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  const Json media = {{"mediaUrl", url}, {"key", key.toBase64().toStdString()}, {"segmented", false}, {"mimeType", "image/png"}};
  const Json reply = service().control(QStringLiteral("deviceSend"),
                                       {{"userId", "u-bob"}, {"id", "pic-1"}, {"mediaType", "IMAGE"}, {"body", media}});
  ASSERT_EQ(reply["delivered"], true) << reply.dump();
  ASSERT_TRUE(waitUntil([&] {
    const auto& rows = page->list()->rows();
    return !rows.empty() && rows.front().message && rows.front().message->id() == u"pic-1";
  }, 20s));
  // Downloaded, decrypted, decoded on a worker and drawn at the picture's size (300 x 225), as
  // the list paints the row.
  const auto drawn = [&] {
    const MessageBubble bubble{.message = *page->list()->rows().front().message};
    const BubbleLayout layout = layoutBubble(bubble, 1100);
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintBubble(painter, bubble, layout, QPointF(0, 0), appColors());
    painter.end();
    return layout.contentRect.size() == QSizeF(300, 225) && pixelsNear(image, teal) > int(300 * 225 * 0.8);
  };
  ASSERT_TRUE(waitUntil(drawn, 20s)) << "load " << int(MediaViews::instance().pictureLoad(media));
  EXPECT_EQ(MediaViews::instance().pictureLoad(media), MediaViews::Load::ready);
}

TEST_F(MediaE2eTest, TheSendingCardsCancelWithdrawsTheDocumentBeingUploaded) {
  // The upload is held at its start, so the card stays cancellable.
  service().script(QStringLiteral("POST /media/upload"), Json::array({{{"hold", true}, {"status", 500}, {"json", {{"error", "held"}}}}}));
  const QString file = testRoot() + QStringLiteral("/report.pdf");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1536, 'x'));
  }
  ConversationDetailScreen* page = openBob();
  ASSERT_TRUE(page);
  BatchItem doc;
  doc.file = file;
  doc.fileName = QStringLiteral("report.pdf");
  doc.mediaType = QStringLiteral("DOCUMENT");
  doc.mimeType = QStringLiteral("application/pdf");
  auto sending = state->sendMediaBatch(std::nullopt, {doc}, QStringLiteral("u-bob"), std::nullopt, false);
  const RerazuRoziviv* made = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    const auto& rows = page->list()->rows();
    made = !rows.empty() && rows.front().message && rows.front().message->mediaType() == u"DOCUMENT" ? rows.front().message : nullptr;
    return made && state->isUploading(made->id());
  }, 20s));
  const QString id = made->id();
  // The card with its file row, then a click on its close button.
  std::optional<QRectF> row;
  const MessageBubble* bubble = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page->list()->viewport()->repaint();
    row = page->list()->visibleRect(id);
    bubble = page->list()->rows().front().bubble.get();
    return row && bubble && bubble->onCancelUpload;
  }, 10s));
  const BubbleLayout layout = layoutBubble(*bubble, page->window()->width());
  ASSERT_EQ(layout.content, BubbleLayout::Content::sending);
  const SendingCard card = sendingCardOf(*bubble);
  EXPECT_EQ(card.name, QStringLiteral("report.pdf"));
  EXPECT_TRUE(card.statusLine.startsWith(QStringLiteral("2 KB · "))) << card.statusLine.toStdString();
  // Own rows stand at the right edge, 12 px in; the row's bubble starts 2 px below its top.
  const double left = page->list()->viewport()->width() - 12 - layout.size.width();
  const double top = row->bottom() - 2 - layout.size.height();
  const QPointF at = QPointF(left, top) + sendingCancelRect(*bubble, layout.contentRect).center();
  QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, at.toPoint());
  ASSERT_TRUE(waitUntil([&] { return !state->isUploading(id); }, 10s));
  service().control(QStringLiteral("release"));
  await(std::move(sending), 30s);
  ASSERT_TRUE(waitUntil([&] {
    for (const ChatRow& r : page->list()->rows()) {
      if (r.key == id) return false;
    }
    return true;
  }, 10s)) << "the withdrawn document left the chat";
}

}  // namespace
}  // namespace bw::test
