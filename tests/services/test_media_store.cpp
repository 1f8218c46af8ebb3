// The media store against the media host of the service double.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "app/services/api/api_client.h"
#include "app/services/media/media_crypto.h"
#include "app/services/media/media_store.h"
#include "app/utils/errors.h"
#include "tests/services/media_test_fixture.h"

namespace bw {
namespace {

using test::await;
using Json = nlohmann::ordered_json;
// Puts encrypted blobs on a local media host and checks how MediaStore gives the plaintext back:
// from memory, from the encrypted copy on disk, or by download. The store is used through static
// calls, so its state is shared by the whole process, and SetUp configures and empties it before
// each fixture test. upload makes the map that loads start from, with address, base64 key and
// segmented flag. Calling configure again plays a restart: memory is emptied while the encrypted
// files stay. The last two tests check addresses and names without a host.
constexpr qint64 MiB = 1048576;

class MediaStoreTest : public test::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    settings = MediaStoreSettings{service().mediaHost(), test::testRoot() + "/support/media_enc",
                                  test::testRoot() + "/tmp", fastTiming()};
    // Only the temporary directory is made here. The directory for encrypted copies is left to the
    // store, which creates it when it first saves one.
    QDir().mkpath(settings.tempDir);
    MediaStore::configure(settings);
    // Comes after configure, because clearAll removes the directories named in the current
    // settings.
    MediaStore::clearAll();
    // A callback from an earlier test may hold references to that test's local variables, so it
    // must be gone before the next load.
    MediaStore::setMediaFromPhone(nullptr);
  }

  // Encrypts `plain` under a fresh key, puts the blob on the host and gives the media map.
  Json upload(const QString& id, const QByteArray& plain) {
    const QByteArray key = newMediaKey();
    MediaBlob blob = encryptMediaBlob(plain, key);
    const QUrl url = putMedia(id, blob.blob);
    // The segmented flag travels in the map because the blob itself does not record its form.
    return Json{{"mediaUrl", url.toString().toStdString()},
                {"key", QString::fromLatin1(key.toBase64()).toStdString()},
                {"segmented", blob.segmented}};
  }
  static QString urlOf(const Json& media) { return QString::fromStdString(media["mediaUrl"].get<std::string>()); }
  static QString encFile(const Json& media) {
    // Follows the store's own naming, the safeId of the address plus ".bin". If that naming
    // changes, this helper must change with it.
    return test::testRoot() + "/support/media_enc/" + MediaStore::safeId(urlOf(media)) + ".bin";
  }
  template <typename F>
  static std::string errorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<none>";
  }

  MediaStoreSettings settings;
};

TEST_F(MediaStoreTest, ConcurrentLoadsShareOneDownloadAndRestartsReadTheEncryptedCopy) {
  const QByteArray plain = pattern(9 * MiB + 3);
  const Json media = upload("shared", plain);
  std::vector<std::pair<QString, bool>> seen;
  // Declared after seen and so destroyed before it: the connection is cut while the vector it
  // writes to still exists.
  QObject context;
  QObject::connect(&MediaStore::progress(), &MediaProgress::changed, &context,
                   [&] { seen.emplace_back(urlOf(media), MediaStore::progress().value().contains(urlOf(media))); });

  // Both loads are started before either is awaited, so the second one finds the first still under
  // way and has to join it.
  auto first = MediaStore::bytes(media);
  auto second = MediaStore::bytes(media);
  EXPECT_EQ(await(std::move(first)), plain);
  EXPECT_EQ(await(std::move(second)), plain);
  EXPECT_EQ(rangesAsked("shared").size(), 2u);  // one download: the probe and one more part
  EXPECT_EQ(MediaStore::peek(media), plain);
  ASSERT_FALSE(seen.empty());
  // The address is in the progress map at the first signal and gone once the load has ended.
  EXPECT_TRUE(seen.front().second);
  EXPECT_FALSE(MediaStore::progress().value().contains(urlOf(media)));
  EXPECT_TRUE(QFile::exists(encFile(media)));
  // The ".part" file belongs to a running download and must not outlive it.
  EXPECT_FALSE(QFile::exists(encFile(media) + ".part"));

  // A restart: nothing in memory, the host down; the copy in media_enc serves.
  MediaStore::configure(settings);
  EXPECT_EQ(MediaStore::peek(media), std::nullopt);
  // With the host answering 500, a load that went to the network would fail instead of quietly
  // passing.
  scriptGet("shared", Json::array({{{"status", 500}}}));
  // The log is emptied here, so the ranges counted below belong to the load after the restart.
  service().requests(true);
  EXPECT_EQ(await(MediaStore::bytes(media)), plain);
  EXPECT_TRUE(rangesAsked("shared").empty());
}

TEST_F(MediaStoreTest, DamagedCopyOnDiskIsFetchedOnceMore) {
  const QByteArray plain = pattern(5000);
  const Json media = upload("damaged", plain);
  await(MediaStore::bytes(media));
  QByteArray stored = readFile(encFile(media));
  // Byte 40 lies past the 12-byte nonce, within the ciphertext, so only authentication can notice
  // the change.
  stored[40] = char(stored[40] ^ 1);
  {
    QFile f(encFile(media));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(stored);
  }
  // Drops the plaintext held in memory; otherwise the damaged file would not be read at all.
  MediaStore::configure(settings);
  service().requests(true);
  EXPECT_EQ(await(MediaStore::bytes(media)), plain);
  EXPECT_EQ(rangesAsked("damaged").size(), 1u);
  // The fresh download must also replace the file, or each restart would meet the same damage
  // again.
  EXPECT_NE(readFile(encFile(media)), stored);

  // A blob that is bad on the host fails, and the next call loads again.
  Json wrongKey = media;
  // Only the key differs, while memory and disk are looked up by address. Both are emptied next,
  // so that the wrong key meets the blob from the host.
  wrongKey["key"] = QString::fromLatin1(newMediaKey().toBase64()).toStdString();
  MediaStore::configure(settings);
  QFile::remove(encFile(media));
  EXPECT_EQ(errorOf([&] { await(MediaStore::bytes(wrongKey)); }), "Media authentication failed");
  EXPECT_EQ(await(MediaStore::bytes(media)), plain);
}

TEST_F(MediaStoreTest, GoneMediaAsksThePhone) {
  // The map has no "segmented" entry, so a load must cope without one. Nothing was uploaded under
  // this address.
  const Json media{{"mediaUrl", (service().mediaHost().toString() + "/media/missing").toStdString()},
                   {"key", QString::fromLatin1(newMediaKey().toBase64()).toStdString()}};
  EXPECT_THROW(await(MediaStore::bytes(media)), MediaGoneException);
  EXPECT_EQ(MediaGoneException().toString(), "No longer available - ask the sender to send it again");

  int asked = 0;
  MediaStore::setMediaFromPhone([&](QString) -> QCoro::Task<std::optional<QByteArray>> {
    ++asked;
    // An empty answer from the phone leaves the media gone, and it is not remembered: the next
    // load asks again, which makes asked 2 in the end.
    co_return std::nullopt;
  });
  EXPECT_THROW(await(MediaStore::bytes(media)), MediaGoneException);
  MediaStore::setMediaFromPhone([&](QString) -> QCoro::Task<std::optional<QByteArray>> {
    ++asked;
    co_return QByteArray("from the phone");
  });
  // The phone's bytes are plaintext: they are returned without decryption and kept in memory for
  // peek.
  EXPECT_EQ(await(MediaStore::bytes(media)), "from the phone");
  EXPECT_EQ(MediaStore::peek(media), QByteArray("from the phone"));
  EXPECT_EQ(asked, 2);
}

TEST_F(MediaStoreTest, OtherFailuresNameTheStatusOrTheNetwork) {
  const Json media = upload("fails", pattern(100));
  // A 403 keeps its number in both the text and the status field.
  scriptGet("fails", Json::array({{{"status", 403}}}));
  try {
    await(MediaStore::bytes(media));
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.message, "Media download failed (403)");
    EXPECT_EQ(e.status, 403);
  }
  Json errors = Json::array();
  // Twelve 503 replies outlast the retries, after which the text says "network" and no longer
  // names the status.
  for (int i = 0; i < 12; ++i) errors.push_back({{"status", 503}});
  scriptGet("fails", errors);
  EXPECT_EQ(errorOf([&] { await(MediaStore::bytes(media)); }), "Media download failed (network)");
  EXPECT_FALSE(QFile::exists(encFile(media) + ".part"));
}

TEST_F(MediaStoreTest, MemoryCacheLimitsAndAccounting) {
  const QByteArray item(60 * MiB, 'a');
  // An item of exactly 60 MiB is kept, and one byte more is not stored at all.
  MediaStore::remember("u-big", QByteArray(60 * MiB + 1, 'b'));
  EXPECT_EQ(MediaStore::memoryBytes(), 0);
  MediaStore::remember("u1", item);
  MediaStore::remember("u1", item);  // counted once
  EXPECT_EQ(MediaStore::memoryBytes(), 60 * MiB);
  MediaStore::remember("u2", item);
  MediaStore::remember("u3", item);
  // Four items would make 240 MiB, so the oldest, u1, is dropped and three of 60 MiB remain. u2 is
  // still there, which shows that no more than needed was removed.
  MediaStore::remember("u4", item);
  EXPECT_EQ(MediaStore::memoryBytes(), 180 * MiB);
  EXPECT_EQ(MediaStore::peek(Json{{"mediaUrl", "u1"}}), std::nullopt);
  EXPECT_TRUE(MediaStore::peek(Json{{"mediaUrl", "u2"}}).has_value());
  // A map without an address finds nothing and does not throw.
  EXPECT_EQ(MediaStore::peek(Json::object()), std::nullopt);
  MediaStore::clearAll();
  EXPECT_EQ(MediaStore::memoryBytes(), 0);
}

TEST_F(MediaStoreTest, PlainCopiesArePrivateAndSafelyNamed) {
  Json document = upload("doc", pattern(700));
  // The name mixes parent directories, a colon, a control character and a trailing dot and blank.
  // What is left is "re_port.pdf": the last path part, with the colon replaced and the rest
  // removed.
  document["fileName"] = "../../evil/re:port\x01.pdf. ";
  const QString path = await(MediaStore::file(document));
  const QFileInfo info(path);
  EXPECT_EQ(readFile(path), pattern(700));
  EXPECT_TRUE(info.fileName().endsWith("_re_port.pdf")) << info.fileName().toStdString();
  // A prefix of 12 characters, an underscore and the 11 characters of "re_port.pdf" make 24.
  EXPECT_EQ(info.fileName().size(), 12 + 1 + 11);
  EXPECT_EQ(info.absolutePath(), QDir(settings.tempDir).absoluteFilePath(
                                     "Brindlewik-media-" + QString::number(QCoreApplication::applicationPid())));
  // In Qt's permission bits 0x0077 covers group and others, so only the owner may enter the
  // directory of plain copies.
  EXPECT_EQ(QFileInfo(info.absolutePath()).permissions() & 0x0077, 0);
  // The copy is reused by name.
  EXPECT_EQ(await(MediaStore::file(document)), path);

  Json video = upload("vid", pattern(10));
  // There is no file name here, so the extension comes from the type, and the store maps
  // video/webm to mp4.
  video["mimeType"] = "video/webm";
  EXPECT_TRUE(await(MediaStore::file(video)).endsWith(".mp4"));
}

TEST_F(MediaStoreTest, ViewOnceKeepsNothing) {
  const Json media = upload("once", pattern(300));
  // Neither memory nor disk may hold anything afterwards, so another view has to go to the host,
  // as the 410 below shows.
  EXPECT_EQ(await(MediaStore::bytesOnce(media)), pattern(300));
  EXPECT_EQ(MediaStore::peek(media), std::nullopt);
  EXPECT_FALSE(QFile::exists(encFile(media)));
  scriptGet("once", Json::array({{{"status", 410}}}));
  EXPECT_EQ(errorOf([&] { await(MediaStore::bytesOnce(media)); }), "Media download failed (410)");
}

TEST_F(MediaStoreTest, ClearAllAndWipeOldSessions) {
  const Json media = upload("wipe", pattern(100));
  // Loading through file creates this process's own directory, which the wipe must then leave
  // alone.
  await(MediaStore::file(media));
  const QString mine = settings.tempDir + "/Brindlewik-media-" + QString::number(QCoreApplication::applicationPid());
  const QString other = settings.tempDir + "/Brindlewik-media-99999999";
  const QString unrelated = settings.tempDir + "/someone-else";
  // The subdirectory makes the old session non-empty, so removing it has to be recursive.
  QDir().mkpath(other + "/x");
  QDir().mkpath(unrelated);
  await(MediaStore::wipeOldSessions());
  EXPECT_FALSE(QFileInfo::exists(other));
  EXPECT_TRUE(QFileInfo::exists(mine));
  EXPECT_TRUE(QFileInfo::exists(unrelated));

  // Unlike the wipe, this also removes the current session's directory and the encrypted copies.
  // The next load downloads again and recreates the directory.
  MediaStore::clearAll();
  EXPECT_FALSE(QFileInfo::exists(mine));
  EXPECT_FALSE(QFileInfo::exists(settings.encDir));
  EXPECT_EQ(await(MediaStore::bytes(media)), pattern(100));
  EXPECT_TRUE(QFileInfo::exists(settings.encDir));
}

TEST(MediaStoreNames, MediaAddressStaysOnTheMediaHost) {
  // The host has a path of its own. "/media/m1" is appended to that path, whereas ordinary URL
  // resolution would replace it.
  const QUrl host("http://127.0.0.1:8787/media-host");
  const std::pair<const char*, const char*> good[] = {
      {"/media/m1", "http://127.0.0.1:8787/media-host/media/m1"},
      {"http://127.0.0.1:8787/media-host/media/m1", "http://127.0.0.1:8787/media-host/media/m1"},
      {"/media/a%20b", "http://127.0.0.1:8787/media-host/media/a%20b"},
  };
  // FullyEncoded keeps "%20" as it is; the default form would show a blank and the comparison
  // would fail.
  for (const auto& [in, out] : good) EXPECT_EQ(MediaStore::mediaAddress(host, in).toString(QUrl::FullyEncoded).toStdString(), out) << in;
  // Each entry breaks one part of the rule: scheme, host, port, user info or path prefix must
  // match, and the path may not hold dot segments, even percent-encoded, double slashes,
  // backslashes, "@" or control characters. A relative path needs its leading slash.
  for (const char* bad : {"", "//evil.example/x", "http://evil.example/media-host/media/m1",
                          "https://127.0.0.1:8787/media-host/media/m1", "http://127.0.0.1:9999/media-host/media/m1",
                          "http://user@127.0.0.1:8787/media-host/media/m1", "/media/../../__control/reset",
                          "/media/%2e%2e/x", "\\\\evil\\x", "/media/x@evil", "media/m1", "http://127.0.0.1:8787/other/m1",
                          "/media/a\nb", "/media//x", "javascript:alert(1)"}) {
    EXPECT_THROW(MediaStore::mediaAddress(host, bad), StateError) << bad;
  }
}

TEST(MediaStoreNames, FileNamesAndIds) {
  // Slashes and backslashes both end a directory, so "..\..\x*?.doc" keeps "x*?.doc" and becomes
  // "x__.doc". Control characters are dropped, not replaced, and trailing dots and blanks go. When
  // nothing is left, as with "..", the name is "file".
  const std::pair<QString, QString> names[] = {
      {"report.pdf", "report.pdf"}, {"a/b:c.txt", "b_c.txt"},      {"..\\..\\x*?.doc", "x__.doc"},
      {"name. . ", "name"},         {"..", "file"},                {"", "file"},
      {QString("a\tb\x7f.txt"), "ab.txt"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(MediaStore::cleanFileName(in), out) << in.toStdString();
  // 304 characters are cut to 100 from the middle part, so 96 times x and ".pdf" remain.
  const QString longName = QString(300, 'x') + ".pdf";
  EXPECT_EQ(MediaStore::cleanFileName(longName).size(), 100);
  EXPECT_TRUE(MediaStore::cleanFileName(longName).endsWith(".pdf"));
  // A cap that lands on blanks must not leave a trailing blank.
  EXPECT_EQ(MediaStore::cleanFileName("a" + QString(150, ' ') + "b"), "a");

  // URL-safe base64 without padding: the four bytes of "/m/1" give "L20vMQ", with the usual "=="
  // left off.
  EXPECT_EQ(MediaStore::safeId("/m/1"), "L20vMQ");
  const QString longUrl = "/media/" + QString(200, 'z');
  const QString full = QString::fromLatin1(longUrl.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  // The end is kept, not the beginning, since addresses on one host begin alike and would collide.
  EXPECT_EQ(MediaStore::safeId(longUrl), full.right(120));

  // An extension in the file name wins over the type, so "a.tar.gz" with image/png gives "gz".
  // Without a name the type decides, and an unknown or missing type gives "bin".
  const std::tuple<std::optional<QString>, std::optional<QString>, QString> ext[] = {
      {"image/png", std::nullopt, "png"}, {"video/webm", std::nullopt, "mp4"}, {std::nullopt, std::nullopt, "bin"},
      {"audio/ogg", std::nullopt, "m4a"}, {"image/heic", std::nullopt, "jpg"}, {"text/plain", std::nullopt, "bin"},
      {"image/png", "a.tar.gz", "gz"},    {"audio/aac", std::nullopt, "aac"},  {"video/quicktime", std::nullopt, "mov"},
  };
  for (const auto& [mime, file, out] : ext) EXPECT_EQ(MediaStore::extensionForMime(mime, file), out);
}

}  // namespace
}  // namespace bw
