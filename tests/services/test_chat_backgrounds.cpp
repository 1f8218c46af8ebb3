/*
 * Follows a chat background from raw picture bytes to a bounded, upright JPEG, then to a stored
 * choice and back to an image for drawing. The first tests work on bytes and files alone. The
 * fixture tests use the preference store, where a choice sits under chat_bg_ plus the chat key,
 * and a separate picture folder, so they check both places. Their fixture wipes the support folder
 * and resets the store before each test.
 */
#include "app/services/prefs/chat_backgrounds.h"

#include "app/services/prefs/preference_store.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace bw {
namespace {

// The default BMP is lossless, so any loss in a result comes from the processing under test.
QByteArray encode(const QImage& image, const char* format = "bmp") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Bytes that don't decode give a null image of size 0 x 0, which fails the size checks of the
// callers.
QImage decode(const QByteArray& bytes) {
  QImage image;
  image.loadFromData(bytes);
  return image;
}

// A JPEG carrying an EXIF orientation, as a camera held on its side writes it.
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
  QByteArray jpeg = encode(image, "jpeg");
  // Big-endian TIFF header whose last four bytes say that the directory starts at offset 8, right
  // behind it. The explicit length is needed because the literal contains zero bytes.
  QByteArray tiff("MM\0*\0\0\0\x08", 8);
  tiff += QByteArray("\0\x01", 2);  // one entry
  // One 12-byte directory entry: tag 0x0112 (orientation), type 3 (16-bit), count 1, then the
  // value. A 16-bit value fills the first two of the four value bytes, and the rest stay zero.
  QByteArray entry(12, '\0');
  qToBigEndian<quint16>(0x0112, entry.data());
  qToBigEndian<quint16>(3, entry.data() + 2);
  qToBigEndian<quint32>(1, entry.data() + 4);
  qToBigEndian<quint16>(orientation, entry.data() + 8);
  // The four zero bytes are the offset of the next directory, where 0 means there is none.
  tiff += entry + QByteArray(4, '\0');
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray app1("\xFF\xE1", 2);
  QByteArray length(2, '\0');
  // The segment length counts its own two bytes but not the marker: 6 + 8 + 2 + 12 + 4 = 32 bytes
  // of payload give 34.
  qToBigEndian<quint16>(quint16(payload.size() + 2), length.data());
  app1 += length + payload;
  // The segment goes right after the two-byte start marker of the JPEG.
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

TEST(BackgroundPicture, LongerSideIsBoundedTo1920) {
  // Smaller pictures are not enlarged, and the shorter side is rounded: 1000 * 1920 / 3001 is
  // 639.8, so 640 is expected where truncation would give 639.
  const struct {
    int w, h, expectedW, expectedH;
  } cases[] = {{4000, 3000, 1920, 1440}, {3000, 4000, 1440, 1920}, {1920, 1080, 1920, 1080},
               {1000, 1000, 1000, 1000}, {2500, 2500, 1920, 1920}, {3001, 1000, 1920, 640}};
  for (const auto& c : cases) {
    QImage image(c.w, c.h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray jpeg = processBackgroundPicture(encode(image));
    EXPECT_EQ(jpeg.isEmpty(), false);
    const QImage out = decode(jpeg);
    EXPECT_EQ(out.size(), QSize(c.expectedW, c.expectedH)) << c.w << "x" << c.h;
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8")) << "JPEG";
  }
}

TEST(BackgroundPicture, ALargePhotoIsDecodedAtTheReducedSize) {
  // 8000 x 6000 pixels is past Qt's default image allocation limit when decoded whole.
  QImage photo(8000, 6000, QImage::Format_RGB32);
  photo.fill(Qt::darkCyan);
  const QByteArray jpeg = encode(photo, "jpeg");
  // Frees the 192,000,000 bytes of pixels (8000 * 6000 * 4) before the picture is processed.
  photo = QImage();
  const QImage out = decode(processBackgroundPicture(jpeg));
  EXPECT_EQ(out.size(), QSize(1920, 1440));
}

TEST(BackgroundPicture, StoredUprightByItsOrientation) {
  // 40 wide, 20 high, red on the left half; orientation 6 means "turn 90 degrees clockwise to view".
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  const QImage out = decode(processBackgroundPicture(jpegWithOrientation(image, 6)));
  ASSERT_EQ(out.size(), QSize(20, 40));
  // JPEG is lossy, so the colours are compared with a threshold, at points 15 rows from the edge
  // between the halves at row 20.
  EXPECT_GT(qRed(out.pixel(10, 5)), 200) << "the left half is now on top";
  EXPECT_GT(qBlue(out.pixel(10, 35)), 200);
}

TEST(BackgroundPicture, GifNamesAreRefusedButGifBytesUnderAnotherNameDecode) {
  static const unsigned char kGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                       '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  const QByteArray gif(reinterpret_cast<const char*>(kGif), sizeof(kGif));
  const QString dir = test::testRoot();
  // Two files hold the same GIF bytes, so only the name can explain a different outcome. The
  // upper-case suffix shows that the name check ignores case.
  for (const char* name : {"/PHOTO.GIF", "/photo.png", "/notes.txt"}) {
    QFile f(dir + QString::fromLatin1(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(name) == "/notes.txt" ? QByteArray("just text") : gif);
  }
  EXPECT_THROW(test::await(backgroundJpegFromFile(dir + QStringLiteral("/PHOTO.GIF"))), BackgroundGifException);
  EXPECT_EQ(decode(test::await(backgroundJpegFromFile(dir + QStringLiteral("/photo.png")))).size(), QSize(1, 1));
  try {
    test::await(backgroundJpegFromFile(dir + QStringLiteral("/notes.txt")));
    // Without this, a call that throws nothing would pass. The try block is used because the
    // message is checked as well as the type.
    ADD_FAILURE() << "text decoded as a picture";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("Not an image"));
  }
  EXPECT_THROW(test::await(backgroundJpegFromFile(dir + QStringLiteral("/missing.png"))), StateError);
}

class ChatBackgroundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(appSupportDir()).removeRecursively();
    PreferenceStore::resetForTests();
  }
  static QStringList pictures() { return QDir(ChatBackgrounds::folder()).entryList(QDir::Files); }
  // Gives nothing both for no choice and for a preset, so a value means that a custom picture is
  // set.
  static std::optional<QString> pathOf(const std::optional<ChatBackground>& b) {
    if (!b) return std::nullopt;
    if (auto* c = std::get_if<CustomChatBackground>(&*b)) return c->path;
    return std::nullopt;
  }
};

TEST_F(ChatBackgroundsTest, OnePicturePerChatAndPresetsOrClearDeleteIt) {
  const QString key = QStringLiteral("u1");
  // These bytes are no picture, so the test relies on setImage storing them without decoding.
  test::await(ChatBackgrounds::setImage(key, "first"));
  test::spin(std::chrono::milliseconds(2));  // a new millisecond, so a new name
  test::await(ChatBackgrounds::setImage(key, "second"));
  ASSERT_EQ(pictures().size(), 1) << "the second picture replaced the first";
  const auto loaded = test::await(ChatBackgrounds::load(key));
  ASSERT_TRUE(pathOf(loaded));
  EXPECT_TRUE(QFileInfo(*pathOf(loaded)).fileName().startsWith(QStringLiteral("u1-")));

  test::await(ChatBackgrounds::setPreset(key, *ChatBackgroundPresets::byId(QStringLiteral("forest"))));
  EXPECT_TRUE(pictures().isEmpty());
  const auto preset = test::await(ChatBackgrounds::load(key));
  ASSERT_TRUE(preset && std::holds_alternative<PresetChatBackground>(*preset));

  test::await(ChatBackgrounds::setImage(key, "third"));
  test::await(ChatBackgrounds::clear(key));
  EXPECT_TRUE(pictures().isEmpty());
  EXPECT_FALSE(test::await(ChatBackgrounds::load(key)));
}

TEST_F(ChatBackgroundsTest, UnreadableOrVanishedChoicesReadAsNone) {
  PreferenceStore& store = PreferenceStore::instance();
  test::await(store.setString(QStringLiteral("chat_bg_a"), QStringLiteral("not json")));
  test::await(store.setString(QStringLiteral("chat_bg_b"), QStringLiteral(R"({"type":"preset","id":"plaid"})")));
  test::await(store.setString(QStringLiteral("chat_bg_c"), QStringLiteral(R"({"type":"custom","path":"/gone.jpg"})")));
  // A stored web address reads as none here, although loadBackgroundPicture accepts one when it is
  // handed over directly.
  test::await(store.setString(QStringLiteral("chat_bg_d"), QStringLiteral(R"({"type":"custom","path":"https://h/x"})")));
  test::await(store.setString(QStringLiteral("chat_bg_e"), QStringLiteral(R"({"type":5})")));
  for (const char* key : {"a", "b", "c", "d", "e", "never-set"}) {
    EXPECT_FALSE(test::await(ChatBackgrounds::load(QString::fromLatin1(key)))) << key;
  }
  // A vanished picture: a preset is stored without trying to delete anything.
  test::await(ChatBackgrounds::setPreset(QStringLiteral("c"), ChatBackgroundPresets::all().front()));
  // Key c pointed at the missing file until now, so a result shows that the preset replaced that
  // choice.
  EXPECT_TRUE(test::await(ChatBackgrounds::load(QStringLiteral("c"))));
}

TEST_F(ChatBackgroundsTest, AKeyNeverTakesThePictureOutOfItsFolder) {
  for (const char* key : {"../../escaped", "a/b", "..\\x", "/abs"}) {
    SCOPED_TRACE(key);
    test::await(ChatBackgrounds::setImage(QString::fromLatin1(key), "x"));
    // Loading with the same raw key must still find the picture, however its file name was made
    // harmless.
    const auto path = pathOf(test::await(ChatBackgrounds::load(QString::fromLatin1(key))));
    ASSERT_TRUE(path);
    // Equality, not a prefix match, also rules out a subfolder, which a key like a/b could
    // otherwise create.
    EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir(ChatBackgrounds::folder()).absolutePath());
    EXPECT_FALSE(QFileInfo(*path).fileName().contains(u'/'));
    EXPECT_FALSE(QFileInfo(*path).fileName().contains(u'\\'));
  }
  EXPECT_FALSE(QFile::exists(QDir(appSupportDir()).filePath(QStringLiteral("escaped"))));
}

TEST_F(ChatBackgroundsTest, APictureIsLoadedForDrawingFromItsFileOrOverHttp) {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QByteArray jpeg = encode(picture, "jpeg");
  test::await(ChatBackgrounds::setImage(QStringLiteral("u1"), jpeg));
  const auto stored = test::await(ChatBackgrounds::load(QStringLiteral("u1")));
  ASSERT_TRUE(pathOf(stored));
  const auto fromFile = test::await(loadBackgroundPicture(CustomChatBackground{*pathOf(stored)}));
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->size(), QSize(40, 30));
  EXPECT_FALSE(test::await(loadBackgroundPicture(CustomChatBackground{QStringLiteral("/no/such/picture.jpg")})));

  // A one-request HTTP server on loopback.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  // The handler captures body and status by reference, so changing them between awaited requests
  // changes the next reply.
  QByteArray body = jpeg;
  int status = 200;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &body, &status] {
      // The blank line ends the request headers, and nothing is answered before it arrives.
      if (!socket->readAll().contains("\r\n\r\n")) return;
      socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      // Closes once the pending bytes are written, as the Connection: close header announces, so
      // the next request needs a new connection.
      socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  });
  const QString url = QStringLiteral("http://127.0.0.1:%1/bg.jpg").arg(server.serverPort());
  const auto fromHttp = test::await(loadBackgroundPicture(CustomChatBackground{url}));
  ASSERT_TRUE(fromHttp);
  EXPECT_EQ(fromHttp->size(), QSize(40, 30));
  // Status 200 with a body that does not decode must give none rather than throw.
  body = "no picture";
  EXPECT_FALSE(test::await(loadBackgroundPicture(CustomChatBackground{url})));
  body = jpeg;
  // The body is a valid picture again, so only the status can cause the refusal.
  status = 404;
  EXPECT_FALSE(test::await(loadBackgroundPicture(CustomChatBackground{url})));
}

TEST_F(ChatBackgroundsTest, ClearAllRemovesEveryChoiceAndPicture) {
  test::await(ChatBackgrounds::setImage(QStringLiteral("u1"), "x"));
  test::await(ChatBackgrounds::setPreset(QStringLiteral("u2"), ChatBackgroundPresets::all().back()));
  // A preference that is no background choice, which clearAll must leave alone.
  test::await(PreferenceStore::instance().setString(QStringLiteral("draft_dm:u1"), QStringLiteral("kept")));
  test::await(ChatBackgrounds::clearAll());
  EXPECT_FALSE(QDir(ChatBackgrounds::folder()).exists());
  const QStringList keys = test::await(PreferenceStore::instance().keys());
  // Comparing the whole list proves both that the choices of u1 and u2 are gone and that the draft
  // stayed.
  EXPECT_EQ(keys, QStringList{QStringLiteral("draft_dm:u1")});
}

}  // namespace
}  // namespace bw
