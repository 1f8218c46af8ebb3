// The self-update against the service double, whose manifests are signed in Node with a test key.

#include "app/services/core/app_log.h"
#include "app/services/update/update_check.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sodium.h>

namespace bw {
namespace {

using Json = nlohmann::ordered_json;
using test::ServiceDouble;

// The public half of the double's fixed test seed (32 bytes of 0x42).
QByteArray testPublicKey() {
  // sodium_init returns 1 when the library is already set up and -1 on failure, so testing for
  // below zero lets each checker call this again.
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  unsigned char seed[crypto_sign_SEEDBYTES];
  memset(seed, 0x42, sizeof seed);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Key generation from a seed is deterministic, so the same 32 bytes give the public key that
  // matches the double's signatures. The secret half goes unused here.
  crypto_sign_seed_keypair(pk, sk, seed);
  return QByteArray(reinterpret_cast<const char*>(pk), sizeof pk);
}

// A log that can't be opened reads as an empty string, so a check for an absent line also passes
// when no log exists.
QString readLog() {
  QFile f(QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class UpdateDownloadTest : public ::testing::Test {
 protected:
  // The double and the log outlive a single test, so both are reset here. The log file goes
  // together with the support directory. The update directory carries the test's name and is
  // emptied first, because a file kept from an earlier run would upset the exact listings that the
  // tests compare.
  void SetUp() override {
    ServiceDouble::instance().reset();
    QDir(appSupportDir()).removeRecursively();
    AppLog::resetForTests();
    _dir = test::testRoot() + QStringLiteral("/updates-") +
           QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir(_dir).removeRecursively();
  }

  // Each call builds a new checker from the same origin, key and directory. A test that checks and
  // then downloads keeps one in a variable.
  UpdateChecker checker() const {
    UpdateSettings s;
    s.apiOrigin = ServiceDouble::instance().apiHost().toString();
    s.publicKey = testPublicKey();
    s.updateDir = _dir;
    return UpdateChecker(s);
  }

  static void offer(Json update) { ServiceDouble::instance().seed(Json{{"update", std::move(update)}}); }
  // The bytes travel as base64 because JSON has no binary type. The fixed version is what makes
  // the file name Brindlewik-2.1.0.exe below; tests add further fields to the returned object
  // before offering it.
  static Json installer(qint64 build, const QByteArray& bytes) {
    return Json{{"version", "2.1.0"}, {"build", build}, {"installerBase64", bytes.toBase64().toStdString()}};
  }
  // Gives bare names, not paths, and an empty list when the directory doesn't exist.
  QStringList files() const { return QDir(_dir).entryList(QDir::Files); }

  QString _dir;
};

TEST_F(UpdateDownloadTest, TheManifestDecidesTheOffer) {
  const QByteArray bytes(1000, 'i');
  // The comparison is strict: 135 equals the running build and gives no offer, while 136 below is
  // the smallest build that does.
  offer(installer(135, bytes));
  EXPECT_FALSE(test::await(checker().checkForUpdate())) << "build 135 is this build";
  test::await(AppLog::write(QStringLiteral("mark")));
  EXPECT_FALSE(readLog().contains(QStringLiteral("update"))) << "no log line for an update that is not newer";

  Json upper = installer(136, bytes);
  // The digest is offered in upper-case hex but expected back in lower case, so a manifest in
  // either case ends up in one form.
  upper["digest"] = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toUpper()).toStdString();
  upper["notes"] = "Faster start";
  offer(upper);
  const auto update = test::await(checker().checkForUpdate());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, QStringLiteral("2.1.0"));
  EXPECT_EQ(update->notes, QStringLiteral("Faster start"));
  EXPECT_EQ(update->sha256, QString::fromStdString(upper["digest"].get<std::string>()).toLower());
}

TEST_F(UpdateDownloadTest, RefusedManifestsAreLoggedAsTheyFail) {
  Json foreign = installer(136, "x");
  // Only the host of the download address is out of place here. The result is the same log line as
  // for a bad signature, not a failed check.
  foreign["url"] = "https://elsewhere.example/download/Brindlewik-2.1.0.exe";
  offer(foreign);
  EXPECT_FALSE(test::await(checker().checkForUpdate()));
  test::await(AppLog::write(QStringLiteral("mark")));
  EXPECT_TRUE(readLog().contains(QStringLiteral(" update ignored: manifest not signed/valid\n")));

  // The status is 200 but the build is a string instead of a number. This must end as a failed
  // check in the log, with no exception reaching the caller.
  ServiceDouble::instance().scriptOne(QStringLiteral("GET /download/windows-latest.json"),
                                      Json{{"status", 200}, {"json", {{"build", "136"}}}});
  EXPECT_FALSE(test::await(checker().checkForUpdate()));
  test::await(AppLog::write(QStringLiteral("mark")));
  EXPECT_TRUE(readLog().contains(QStringLiteral(" update check failed | ")));

  // A missing manifest also gives no update and no exception.
  ServiceDouble::instance().scriptOne(QStringLiteral("GET /download/windows-latest.json"), Json{{"status", 404}});
  EXPECT_FALSE(test::await(checker().checkForUpdate()));
}

TEST_F(UpdateDownloadTest, DownloadVerifiesAndNeverLeavesAPartialFile) {
  const QByteArray bytes(3 << 20, 'b');
  offer(installer(136, bytes));
  UpdateChecker c = checker();
  const auto update = *test::await(c.checkForUpdate());

  qint64 lastReceived = 0;
  std::optional<qint64> total;
  const QString file = test::await(c.download(
      update, [&](qint64 received, std::optional<qint64> t) { lastReceived = received, total = t; },
      [] { return false; }));
  EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("Brindlewik-2.1.0.exe"));
  EXPECT_EQ(QFileInfo(file).size(), bytes.size());
  EXPECT_EQ(lastReceived, bytes.size());
  // An empty optional never equals a number, so this also proves that the total was known.
  EXPECT_EQ(total, bytes.size());
  // Comparing the whole listing, not just looking for the installer, catches a temporary file left
  // beside it.
  EXPECT_EQ(files(), QStringList{QStringLiteral("Brindlewik-2.1.0.exe")});
  EXPECT_EQ(c.alreadyDownloaded(update), file);
}

TEST_F(UpdateDownloadTest, FailedDownloadsEndWithTheirErrors) {
  const QByteArray bytes(2 << 20, 'c');
  Json swapped = installer(136, bytes);
  // The served bytes have the same length as the announced ones, 2 MiB, so a size check can't tell
  // them apart and only the digest can.
  swapped["served"] = QByteArray(2 << 20, 'd').toBase64().toStdString();
  offer(swapped);
  UpdateChecker c = checker();
  const auto update = *test::await(c.checkForUpdate());
  auto noCancel = [] { return false; };
  try {
    // The empty progress callback is deliberate: a caller may download without listening to
    // progress.
    test::await(c.download(update, {}, noCancel));
    ADD_FAILURE() << "a file with another digest was accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("The downloaded file failed its integrity check."));
  }
  EXPECT_TRUE(files().isEmpty());

  // The update found earlier is reused, so only the installer request meets the 404.
  ServiceDouble::instance().scriptOne(QStringLiteral("GET /download/Brindlewik-2.1.0.exe"), Json{{"status", 404}});
  try {
    test::await(c.download(update, {}, noCancel));
    ADD_FAILURE() << "a 404 was accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("Download failed (404)"));
  }
  EXPECT_TRUE(files().isEmpty());

  // Without "served" the bytes match their digest again, leaving the cancel callback as the only
  // reason to stop.
  offer(installer(136, bytes));
  int chunks = 0;
  // The first question gets 1 > 1, false, and the second 2 > 1, true, so the download is cancelled
  // after it has begun.
  EXPECT_THROW(test::await(c.download(update, {}, [&] { return ++chunks > 1; })), DownloadCancelled);
  EXPECT_TRUE(files().isEmpty());
}

}  // namespace
}  // namespace bw

// The initializer runs before main, which registers the environment in time for the first test.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] static auto* const kDouble =
    ::testing::AddGlobalTestEnvironment(new bw::test::ServiceDoubleEnvironment);
