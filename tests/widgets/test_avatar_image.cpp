// The avatar cache: file names, loads from the folder and the network, and what is never kept.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/utils/errors.h"
#include "app/widgets/avatar_image.h"
#include "tests/support/png_bytes.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

QByteArray png(QSize size = {8, 8}) { return test::pngBytes(size, Qt::red); }

// The hash is written as a signed 64-bit number: a value with its top bit set gets a minus sign
// before its magnitude, and a positive one is padded with zeros to sixteen digits, as
// "089c4307b54596b7" shows.
TEST(AvatarCacheName, Fnv1aOverUtf16AsSignedHex) {
  struct Case {
    QString url;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{QString(), "-340d631b7bdddcdb"},
                                         {QStringLiteral("aa"), "089c4307b54596b7"},
                                         {QStringLiteral("haa"), "335805192fef7d79"}}) {
    EXPECT_EQ(avatarCacheName(c.url), QString::fromLatin1(c.name)) << c.url.toStdString();
  }
  // A character outside the BMP counts as its two surrogates.
  EXPECT_NE(avatarCacheName(QStringLiteral("😀")), avatarCacheName(QStringLiteral("\uFFFD")));
  // Sixteen digits, or seventeen characters with the minus sign.
  EXPECT_EQ(avatarCacheName(QStringLiteral("😀")).size() >= 16, true);
}

TEST(AvatarUrl, OnlyHttpAndHttpsWithAHost) {
  EXPECT_TRUE(avatarUrlAllowed(QStringLiteral("https://api.example/avatars/1.jpg")));
  EXPECT_TRUE(avatarUrlAllowed(QStringLiteral("http://127.0.0.1:8080/a")));
  // Refused are other schemes, an address without a host, one that carries a user name and
  // password, a relative path and the empty string.
  for (const char* refused : {"file:///etc/passwd", "ftp://host/a", "https:///nohost", "https://user:pw@host/a",
                              "data:image/png;base64,AAAA", "/avatars/1.jpg", ""}) {
    EXPECT_FALSE(avatarUrlAllowed(QString::fromLatin1(refused))) << refused;
  }
}

TEST(ProcessAvatar, CentredSquareAtMost512) {
  struct Case {
    QSize in;
    QSize out;
  };
  // The 1000 by 600 picture is cut to its middle 600 by 600 and then shrunk to 512. The 300 by 301
  // one loses a single row and is not enlarged.
  for (const Case& c : std::vector<Case>{{{1000, 600}, {512, 512}}, {{300, 301}, {300, 300}}, {{513, 513}, {512, 512}}}) {
    QImage out;
    // Naming the format makes the load fail unless the output is JPEG, although the input was PNG.
    ASSERT_TRUE(out.loadFromData(processAvatar(png(c.in)), "JPEG"));
    EXPECT_EQ(out.size(), c.out);
  }
  try {
    processAvatar("just some text");
    ADD_FAILURE() << "a text file was taken for a picture";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("Not an image"));
  }
}

// Answers every GET with the status and body set at the moment; counts the requests.
class AvatarServer {
 public:
  AvatarServer() {
    // No port is given, so the system picks a free one and url() reads it back.
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      QTcpSocket* socket = server.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // The blank line ends the request headers, and a GET has no body after it, so the answer
        // can be sent at once.
        if (!socket->readAll().contains("\r\n\r\n")) return;
        ++requests;
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the bytes still waiting to be written have gone out.
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
  }
  // `path` follows the port directly, so it has to begin with a slash.
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QLatin1String(path)); }
  QTcpServer server;
  int status = 200;
  QByteArray body;
  int requests = 0;
};

// Folds success and failure into one string, so a test can compare the exact message or just tell
// whether the load succeeded.
std::string failureOf(AvatarImages& images, const QString& url) {
  try {
    test::await(images.load(url));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<loaded>";
}

TEST(AvatarImagesLoad, DownloadsOnceKeepsPicturesAndNothingElse) {
  QTemporaryDir dir;
  AvatarServer server;
  AvatarImages images(dir.path());

  // A picture is stored under its name and read from the folder next time, without a request.
  server.body = png();
  const QString url = server.url("/a.png");
  EXPECT_EQ(test::await(images.load(url)).size(), QSize(8, 8));
  EXPECT_TRUE(QFile::exists(images.pathFor(url)));
  EXPECT_EQ(server.requests, 1);
  // A second object on the same folder has nothing in memory, so an unchanged request count proves
  // that the picture came from the file.
  AvatarImages secondRun(dir.path());
  EXPECT_EQ(test::await(secondRun.load(url)).size(), QSize(8, 8));
  EXPECT_EQ(server.requests, 1);

  // 404 and an empty body fail and leave nothing behind.
  server.status = 404;
  EXPECT_EQ(failureOf(images, server.url("/gone")), "avatar HTTP 404");
  EXPECT_FALSE(QFile::exists(images.pathFor(server.url("/gone"))));
  server.status = 200;
  server.body.clear();
  // Status 200 does not make an empty body a success; the message still carries the status.
  EXPECT_EQ(failureOf(images, server.url("/empty")), "avatar HTTP 200");
  EXPECT_FALSE(QFile::exists(images.pathFor(server.url("/empty"))));

  // A body that is no picture is never stored, so the next load asks again.
  server.body = "<html>not a picture</html>";
  const int before = server.requests;
  EXPECT_NE(failureOf(images, server.url("/page")), "<loaded>");
  EXPECT_FALSE(QFile::exists(images.pathFor(server.url("/page"))));
  EXPECT_NE(failureOf(images, server.url("/page")), "<loaded>");
  // Both loads reached the server: load() does not hold back after a failure, unlike image() in
  // the last test.
  EXPECT_EQ(server.requests, before + 2);

  // A broken cached file is deleted by the load that finds it; the next one downloads.
  const QString broken = server.url("/broken.png");
  QDir().mkpath(dir.path());
  // Puts the garbage at the very path where load() will look for this address.
  QFile file(images.pathFor(broken));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("garbage");
  file.close();
  // The load that meets the bad file fails instead of turning to the network. Removing the file is
  // what lets the next load download the picture.
  EXPECT_NE(failureOf(images, broken), "<loaded>");
  EXPECT_FALSE(QFile::exists(images.pathFor(broken)));
  server.body = png();
  EXPECT_EQ(failureOf(images, broken), "<loaded>");

  // Only http and https are ever fetched.
  const int requests = server.requests;
  EXPECT_NE(failureOf(images, QStringLiteral("file:///etc/hostname")), "<loaded>");
  EXPECT_FALSE(images.image(QStringLiteral("file:///etc/hostname")));
  EXPECT_EQ(server.requests, requests);
}

TEST(AvatarImagesLoad, ViewsGetThePictureOnceItLoaded) {
  QTemporaryDir dir;
  AvatarServer server;
  server.body = png();
  AvatarImages images(dir.path());
  const QString url = server.url("/b.png");
  int loaded = 0;
  // The comparison adds 1 for this address and 0 for another one.
  QObject::connect(&images, &AvatarImages::loaded, [&](const QString& u) { loaded += u == url; });
  EXPECT_FALSE(images.image(url)) << "not loaded yet: the tinted circle";
  // image() answers at once with what it has. The first call started the load, and this one must
  // join it instead of sending a second request.
  EXPECT_FALSE(images.image(url));
  ASSERT_TRUE(test::waitUntil([&] { return loaded == 1; }));
  EXPECT_TRUE(images.image(url));
  EXPECT_EQ(server.requests, 1) << "two asks while loading are one load";
}

// A failed address is asked again, but no more than once a minute.
TEST(AvatarImagesLoad, AFailedAddressIsAskedAgainAfterAMinute) {
  QTemporaryDir dir;
  AvatarServer server;
  AvatarImages images(dir.path());
  std::chrono::steady_clock::time_point now{};
  // The cache reads its time from `now`, so the minute passes by assignment and not by waiting.
  images.clock = [&now] { return now; };
  const QString url = server.url("/c.png");
  int loaded = 0;
  QObject::connect(&images, &AvatarImages::loaded, [&](const QString& u) { loaded += u == url; });
  server.status = 500;
  // The failure happens at time zero, from which the 60 seconds are counted.
  EXPECT_EQ(failureOf(images, url), "avatar HTTP 500");

  server.status = 200;
  server.body = png();
  for (const int seconds : {0, 30, 59}) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds);
    EXPECT_FALSE(images.image(url)) << seconds;
  }
  // Here the time-out is the expected result: 300 ms of real time in which a wrongly started
  // request would show up.
  EXPECT_FALSE(test::waitUntil([&] { return server.requests > 1 || loaded > 0; }, std::chrono::milliseconds(300)))
      << "not asked again within the minute";
  // Exactly 60 seconds is enough. The call that starts the new request still returns nothing; the
  // picture is there once `loaded` has been emitted.
  now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(60);
  EXPECT_FALSE(images.image(url));
  ASSERT_TRUE(test::waitUntil([&] { return loaded == 1; }));
  EXPECT_TRUE(images.image(url)) << "the later request shows the picture";
  // One request for the failure and one after the minute; the asks at 0, 30 and 59 seconds sent
  // none.
  EXPECT_EQ(server.requests, 2);
}

}  // namespace
}  // namespace bw
