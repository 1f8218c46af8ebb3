/*
 * Tests the update path from a signed manifest to a started installer. One fixed key pair serves
 * the file: manifest() signs with its secret half and settings() hands the public half to the
 * checker, so a manifest verifies unless a case breaks something on purpose. The tests then follow
 * the order of an update: the signed text, the manifest checks, the version comparison, the
 * cleanup of the download folder and the last digest check before launch. Launch and exit are
 * hooks in the settings, which lets the install test record them instead of starting a program or
 * ending the process.
 */
#include "app/services/update/update_check.h"

#include "app/l10n/tr.h"
#include "app/services/update/update_signature.h"
#include "app/utils/errors.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sodium.h>

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

const QString kOrigin = QStringLiteral("https://api.brindlewik.example");
// The digest contains letters, so toUpper() really yields a different string for the letter-case
// rows.
const QString kDigest = QStringLiteral("a3f1c0de000000000000000000000000000000000000000000000000000000b7");

struct TestKey {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  TestKey() {
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    // Sets the first byte to 7 and the rest to zero. A fixed seed gives the same key pair, and so
    // the same signatures, on each run.
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    crypto_sign_seed_keypair(publicKey, secretKey, seed);
  }
  QByteArray publicBytes() const { return QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey); }
  // Returns the detached signature as base64 text, the form the manifest's "sig" field carries.
  // The length output is null because the signature size is constant.
  QString sign(const QByteArray& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.constData()), message.size(),
                         secretKey);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sig), sizeof sig).toBase64());
  }
};

// Built on first use, so a sodium failure is thrown inside the running test and not during static
// initialisation, where it would end the process.
const TestKey& key() {
  static const TestKey k;
  return k;
}

// `sha` goes into the manifest while `signedSha` goes into the signed bytes. Passing different
// values makes a manifest whose visible digest is not the text that was signed.
Json manifest(const QString& version, qint64 build, const QString& url, const QString& sha, const QString& signedSha) {
  Json m = Json::object();
  m["version"] = version.toStdString();
  m["build"] = build;
  m["url"] = url.toStdString();
  m["sha256"] = sha.toStdString();
  m["sig"] = key().sign(updateSignedBytes(version, build, url, signedSha)).toStdString();
  return m;
}

// Leaves the current version and build at their defaults, so version tests built on these settings
// compare against the running build.
UpdateSettings settings(const QString& dir = QString()) {
  UpdateSettings s;
  s.apiOrigin = kOrigin;
  s.publicKey = key().publicBytes();
  s.updateDir = dir;
  return s;
}

TEST(UpdateSignature, SignedTextIsExact) {
  // The "%1" in the URL must come through untouched; filling the text with chained QString::arg
  // calls would replace it with a later field. The fields are joined by single newlines, with none
  // at the end.
  EXPECT_EQ(updateSignedBytes(QStringLiteral("2.1.0"), 140, QStringLiteral("https://h/download/a%1.exe"), QStringLiteral("ab")),
            QByteArray("brindlewik-windows-update-v1\n2.1.0\n140\nhttps://h/download/a%1.exe\nab"));
}

// The rows with a bad URL, version or short digest are signed over those same bad values, so their
// signatures match and the refusal must come from the value itself. The digest is signed in lower
// case: an upper-case digest passes if the signature covers its lower-case form, and fails if it
// covers the upper-case one.
TEST(UpdateCheck, ManifestVariants) {
  const QString url = kOrigin + QStringLiteral("/download/Brindlewik-2.1.0.exe");
  const QString upper = kDigest.toUpper();
  const struct {
    const char* name;
    Json manifest;
    bool offered;
  } cases[] = {
      {"valid", manifest("2.1.0", 140, url, kDigest, kDigest), true},
      {"digest in upper case, signed over lower", manifest("2.1.0", 140, url, upper, kDigest), true},
      {"digest signed in upper case", manifest("2.1.0", 140, url, upper, upper), false},
      {"foreign host", manifest("2.1.0", 140, "https://evil.example/download/x.exe", kDigest, kDigest), false},
      {"plain http", manifest("2.1.0", 140, "http://api.brindlewik.example/download/x.exe", kDigest, kDigest), false},
      {"outside /download/", manifest("2.1.0", 140, kOrigin + "/files/x.exe", kDigest, kDigest), false},
      {"host as a prefix of another", manifest("2.1.0", 140, kOrigin + ".evil/download/x.exe", kDigest, kDigest), false},
      {"dot dot", manifest("2.1.0", 140, kOrigin + "/download/../x.exe", kDigest, kDigest), false},
      {"short digest", manifest("2.1.0", 140, url, kDigest.left(63), kDigest.left(63)), false},
      {"version with a path", manifest("../../x", 140, url, kDigest, kDigest), false},
      {"pre-release version", manifest("2.1.0-rc1", 140, url, kDigest, kDigest), true},
      {"version with build metadata", manifest("2.1.0+build.7", 140, url, kDigest, kDigest), true},
      {"version with a slash", manifest("2.1/x", 140, url, kDigest, kDigest), false},
      {"version with a backslash", manifest("2.1\\x", 140, url, kDigest, kDigest), false},
      {"version with a drive colon", manifest("C:2.1", 140, url, kDigest, kDigest), false},
      {"version of dots", manifest("..", 140, url, kDigest, kDigest), false},
      {"version with a space", manifest("2.1 0", 140, url, kDigest, kDigest), false},
      {"empty version", manifest("", 140, url, kDigest, kDigest), false},
      {"signature of another build", [&] { Json m = manifest("2.1.0", 140, url, kDigest, kDigest); m["build"] = 141; return m; }(), false},
      {"missing sig", [&] { Json m = manifest("2.1.0", 140, url, kDigest, kDigest); m.erase("sig"); return m; }(), false},
  };
  const UpdateChecker checker(settings());
  for (const auto& c : cases) {
    EXPECT_EQ(checker.verifiedUpdate(c.manifest).has_value(), c.offered) << c.name;
  }
  // The manifest's digest is upper case here, yet the offer must carry it in lower case, the form
  // that QByteArray::toHex() also produces.
  const auto offer = checker.verifiedUpdate(manifest("2.1.0", 140, url, upper, kDigest));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->sha256, kDigest);
  EXPECT_FALSE(offer->notes) << "no notes in the manifest, none in the offer";

  // A wrong JSON type or undecodable base64 throws, unlike the refused rows above, which return an
  // empty optional. A missing "sig" belongs to the second group.
  Json mistyped = manifest("2.1.0", 140, url, kDigest, kDigest);
  mistyped["build"] = "140";
  EXPECT_THROW(checker.verifiedUpdate(mistyped), FormatError);
  Json badBase64 = manifest("2.1.0", 140, url, kDigest, kDigest);
  badBase64["sig"] = "not base64!";
  EXPECT_THROW(checker.verifiedUpdate(badBase64), FormatError);

  UpdateSettings unkeyed = settings();
  unkeyed.publicKey.clear();
  EXPECT_FALSE(UpdateChecker(unkeyed).verifiedUpdate(manifest("2.1.0", 140, url, kDigest, kDigest)))
      << "a build without a signing key accepts nothing";
}

// The host has to match as a whole: "127.0.0.1.evil.example" begins like a loopback address but is
// refused. Loopback hosts may use plain http and a port.
TEST(UpdateCheck, OnlyHttpsOrLoopbackServesUpdates) {
  const struct {
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://api.brindlewik.example/download/windows-latest.json", true},
      {"http://api.brindlewik.example/download/windows-latest.json", false},
      {"http://127.0.0.1:8787/download/windows-latest.json", true},
      {"http://[::1]:8787/download/x.exe", true},
      {"http://localhost:8787/download/x.exe", true},
      {"http://127.0.0.1.evil.example/download/x.exe", false},
      {"ftp://api.brindlewik.example/download/x.exe", false},
      {"file:///download/x.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateChecker::isTrustedOrigin(QUrl(QString::fromLatin1(c.url))), c.trusted) << c.url;

  // A plain-http API host other than this machine is offered nothing, however well signed.
  UpdateSettings plain = settings();
  plain.apiOrigin = QStringLiteral("http://api.brindlewik.example");
  // The URL lies under the configured origin and the signature matches, which leaves the http
  // scheme as the only reason to refuse.
  const QString url = plain.apiOrigin + QStringLiteral("/download/Brindlewik-2.1.0.exe");
  EXPECT_FALSE(UpdateChecker(plain).verifiedUpdate(manifest("2.1.0", 140, url, kDigest, kDigest)));
  EXPECT_FALSE(test::await(UpdateChecker(plain).checkForUpdate()));
  UpdateSettings loopback = settings();
  loopback.apiOrigin = QStringLiteral("http://127.0.0.1:8787");
  const QString local = loopback.apiOrigin + QStringLiteral("/download/Brindlewik-2.1.0.exe");
  EXPECT_TRUE(UpdateChecker(loopback).verifiedUpdate(manifest("2.1.0", 140, local, kDigest, kDigest)));
}

TEST(UpdateCheck, TheRunningVersionIsTheBuildsOwn) {
  const UpdateSettings s;
  EXPECT_EQ(s.currentVersion, QStringLiteral(BW_TEST_VERSION_NAME));
  EXPECT_EQ(s.currentBuild, BW_TEST_BUILD_NUMBER);
}

TEST(UpdateCheck, OnlyTheFirstThreeNumbersOfAVersionCount) {
  const UpdateChecker checker(settings());
  const struct {
    const char* version;
    bool newer;
  } cases[] = {{"2.0.4", false}, {"2.0.4.9", false}, {"2.0.5", true}, {"2.0.10", true}, {"2.1", true},
               {"2.0", false},   {"3.0.0.1", true},  {"2.0.x", false}, {"1.9.9", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(checker.isNewerThanCurrent(QString::fromLatin1(c.version)), c.newer) << c.version;
  EXPECT_EQ(UpdateChecker::parseVersion(QStringLiteral("2.x.7")), (QList<int>{2, 0, 7}));
}

TEST(UpdateCheck, CleanupKeepsOnlyNewerInstallersAndFolders) {
  const QString dir = test::testRoot() + QStringLiteral("/update-cleanup");
  QDir().mkpath(dir + QStringLiteral("/sub"));
  for (const char* name : {"Brindlewik-2.0.4.exe", "Brindlewik-2.0.10.exe", "Brindlewik-2.1.exe", "Brindlewik-2.1.0-rc1.exe",
                           "Brindlewik-3.0.0.1.exe.part", "notes.txt", "Brindlewik-1.0.exe"}) {
    // The file is closed when `f` leaves scope at the end of each pass, so no handle is open when
    // cleanup deletes; Windows can refuse to delete an open file.
    QFile f(dir + u'/' + QString::fromLatin1(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  UpdateChecker checker(settings(dir));
  test::await(checker.cleanupOldInstallers());
  // Sorted by name, "2.1.0-rc1" comes before "2.1.exe" because '0' sorts before 'e'.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{QStringLiteral("Brindlewik-2.0.10.exe"), QStringLiteral("Brindlewik-2.1.0-rc1.exe"),
                         QStringLiteral("Brindlewik-2.1.exe"), QStringLiteral("sub")}));
}

TEST(UpdateCheck, InstallerIsCheckedAgainAndStartedWithTheFourSwitches) {
  const QString dir = test::testRoot() + QStringLiteral("/update-install");
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/Brindlewik-2.1.0.exe");
  {
    // The inner block closes the file, which flushes its bytes to disk before the installer is
    // hashed.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("installer bytes");
  }
  const QString sha = QString::fromLatin1(QCryptographicHash::hash("installer bytes", QCryptographicHash::Sha256).toHex());

  QString launched;
  QStringList arguments;
  std::optional<int> exitCode;
  UpdateSettings s = settings(dir);
  // Both hooks capture locals by reference, so those locals must outlive each installNow() call.
  s.launch = [&](const QString& program, const QStringList& args) {
    launched = program;
    arguments = args;
  };
  s.exit = [&](int code) { exitCode = code; };
  UpdateChecker checker(s);
  test::await(checker.installNow(path, sha));
  EXPECT_EQ(launched, path);
  // List equality also checks the order of the switches.
  EXPECT_EQ(arguments, (QStringList{QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                                    QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/NORESTART")}));
  EXPECT_EQ(exitCode, 0);

  // Replaced after its download: deleted, never started, and the program goes on.
  launched.clear();
  // Clears what the first run recorded; otherwise the later checks would see the old launch and
  // exit code.
  exitCode.reset();
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("tampered");
  }
  // The path and expected digest are unchanged and only the file's bytes differ, so the digest has
  // to be computed from disk on each call.
  EXPECT_THROW(test::await(checker.installNow(path, sha)), FormatError);
  EXPECT_TRUE(launched.isEmpty());
  EXPECT_FALSE(exitCode);
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace bw
