/*
 * Runs pairing from the computer's side against a test service that also plays the phone. A
 * session registers itself and offers a QR text, the service answers as a phone that scanned it,
 * and polling then yields the pairing data that the store saves in a protected file. Service,
 * network and folder come from the base fixture, and the tests can script one reply or ask the
 * service to misbehave. The order is fixed: start, scan, poll, save; a poll before the scan gives
 * no data. The last test needs no service and checks the encodings, names and comparison used on
 * the way.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/services/api/network_errors.h"
#include "app/services/core/dpapi.h"
#include "app/services/pairing/pairing_session.h"
#include "app/services/pairing/pairing_store.h"
#include "app/services/pairing/pc_relay_crypto.h"
#include "app/utils/errors.h"
#include "tests/services/pairing_keys_fixture.h"

namespace bw::test {
namespace {

class PairingTest : public KeysTest {
 protected:
  QString pairingPath() const { return dir.filePath(QStringLiteral("pairing_v1.bin")); }

  // Blocks until the service has accepted the registration, so the returned session can be polled
  // at once. A refusal or a timeout comes out as an exception.
  std::unique_ptr<PairingSession> start() { return await(PairingSession::start(network.get(), service().apiHost())); }

  // What the pairing screen does: poll, and save only what a successful poll gave.
  std::optional<PairingData> pollAndSave(PairingSession& session) {
    auto data = await(session.poll());
    // An exception from poll() leaves before this line, which is what the tests that expect no
    // file depend on.
    if (data) await(PairingStore(pairingPath()).save(*data));
    return data;
  }

  // Makes the service answer the QR text as a phone would. The reply carries what the phone read
  // and derived, so a test can compare both sides. A tamper value asks for a spoiled answer.
  Json phoneScan(const QString& qr, const char* tamper = nullptr) {
    Json body = {{"qr", qr.toStdString()}};
    if (tamper) body["tamper"] = tamper;
    return service().control(QStringLiteral("phoneScan"), body);
  }
};

TEST_F(PairingTest, FullPairingWritesAFileThatLoadsBack) {
  auto session = start();
  const Json registration = service().onlyRequest();
  EXPECT_EQ(registration["path"], "/pairing/sessions");
  // Compared as a whole object: the service receives the session id and the poll secret and
  // nothing else, so the pair secret and the keys in the QR text do not pass through this request.
  EXPECT_EQ(registration["json"], (Json{{"sid", session->sid.toStdString()}, {"pollSecret", session->pollSecret.toStdString()}}));
  EXPECT_EQ(registration["headers"]["content-type"], "application/json");
  EXPECT_FALSE(registration["headers"].contains("authorization"));
  // 32 bytes are 256 bits, which at 6 bits per character need 43 characters of base64 without
  // padding. The 33-byte identity key in the QR text gives exactly 44.
  EXPECT_EQ(session->pollSecret.size(), 43);

  // The dot works as a separator because the base64url alphabet does not contain it.
  const QStringList fields = session->qrData().split(u'.');
  ASSERT_EQ(fields.size(), 7);
  EXPECT_EQ(fields[0], QStringLiteral("ZQPAIR1"));
  EXPECT_EQ(fields[1], session->sid);
  EXPECT_EQ(fields[2].size(), 43);
  EXPECT_EQ(fields[3].size(), 43);
  EXPECT_EQ(fields[5].size(), 44);
  EXPECT_EQ(fields[6], QString::number(session->identity.registrationId));

  EXPECT_FALSE(pollAndSave(*session));  // 202: the phone has not answered yet
  EXPECT_FALSE(QFile::exists(pairingPath()));

  const Json phone = phoneScan(session->qrData());
  EXPECT_EQ(phone["name"], session->name.toStdString());
  EXPECT_EQ(phone["identityKey"], b64(session->identity.publicKey33()));
  const auto data = pollAndSave(*session);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->token.toStdString(), phone["token"]);
  EXPECT_EQ(data->userId, QStringLiteral("u-me"));
  EXPECT_EQ(data->pcId, session->sid);
  // The phone derived the same relay keys on its own.
  EXPECT_EQ(b64(data->d2p), phone["d2p"]);
  EXPECT_EQ(b64(data->p2d), phone["p2d"]);
  // The two directions must have different keys. A mix-up that used one key for both could still
  // match on each side.
  EXPECT_NE(data->d2p, data->p2d);
  ASSERT_TRUE(data->identity);
  EXPECT_EQ(data->identity->keyPair.pub, session->identity.keyPair.pub);

  const auto loaded = await(PairingStore(pairingPath()).load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token, data->token);
  EXPECT_EQ(loaded->userId, data->userId);
  EXPECT_EQ(loaded->pcId, data->pcId);
  EXPECT_EQ(loaded->d2p, data->d2p);
  EXPECT_EQ(loaded->p2d, data->p2d);
  // The poll returns the identity, but the pairing file does not hold it, so whoever needs it has
  // to take it from the poll result. The list of stored members below confirms this.
  EXPECT_FALSE(loaded->identity);
  QFile file(pairingPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json stored = Json::parse(dpapiUnprotect(file.readAll()).toStdString());
  std::vector<std::string> keys;
  for (const auto& item : stored.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "userId", "pcId", "d2p", "p2d"}));

  await(PairingStore(pairingPath()).clear());
  EXPECT_FALSE(await(PairingStore(pairingPath()).load()));
}

TEST_F(PairingTest, TamperedExpiredAndServerErrorWriteNoFile) {
  // A tampered answer must be told apart from an expired session, hence the separate exception
  // type.
  for (const char* tamper : {"flip", "short"}) {
    SCOPED_TRACE(tamper);
    auto session = start();
    phoneScan(session->qrData(), tamper);
    EXPECT_THROW(pollAndSave(*session), PairingTampered);
  }
  {
    auto session = start();
    service().control(QStringLiteral("pairingExpire"), {{"sid", session->sid.toStdString()}});
    EXPECT_THROW(pollAndSave(*session), PairingExpired);
  }
  {
    auto session = start();
    phoneScan(session->qrData());
    // The scripted reply serves one request. The next poll on the same session reaches the
    // service's normal handling, which is how the 404 case below comes about.
    service().scriptOne(QStringLiteral("POST /pairing/sessions/") + session->sid + QStringLiteral("/poll"),
                        {{"status", 500}, {"json", {{"error", "boom"}}}});
    EXPECT_THROW(pollAndSave(*session), PairingExpired);
    session->pollSecret = QStringLiteral("wrong");  // the service does not know this poller: 404
    EXPECT_THROW(pollAndSave(*session), PairingExpired);
  }
  // The attempts above share one path, so this single check covers them all.
  EXPECT_FALSE(QFile::exists(pairingPath()));

  service().scriptOne(QStringLiteral("POST /pairing/sessions"), {{"status", 503}, {"json", {{"error", "later"}}}});
  try {
    start();
    // Reached only when start() does not throw. Without it, an accepted registration would let the
    // test pass unnoticed.
    ADD_FAILURE() << "a refused registration gave an attempt";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), QStringLiteral("Could not start pairing (503)"));
  }
}

TEST_F(PairingTest, ARequestTheServiceNeverAnswersFailsWithATimeOut) {
  // The default bound, about 15 s, is what the screen uses; a short one keeps the test quick.
  EXPECT_EQ(PairingSession::kTransferTimeout, std::chrono::seconds(15));
  const auto bound = std::chrono::milliseconds(300);
  service().scriptOne(QStringLiteral("POST /pairing/sessions"), {{"hold", true}});
  EXPECT_THROW(await(PairingSession::start(network.get(), service().apiHost(), bound)), TimeoutError);

  // The bound given here is kept by the session, so the poll() calls below use 300 ms without
  // being told.
  auto session = await(PairingSession::start(network.get(), service().apiHost(), bound));
  service().scriptOne(QStringLiteral("POST /pairing/sessions/") + session->sid + QStringLiteral("/poll"), {{"hold", true}});
  EXPECT_THROW(await(session->poll()), TimeoutError);
  // The next poll is answered as usual.
  EXPECT_EQ(await(session->poll()), std::nullopt);
  service().control(QStringLiteral("release"));
}

TEST_F(PairingTest, UnreadablePairingFilesLoadAsNoneAndAreSetAside) {
  auto write = [&](const QByteArray& bytes) {
    QFile file(pairingPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  // "AAAA" is valid base64 for three zero bytes. That is enough here, as loading does not insist
  // on full-length relay keys.
  const std::string good = R"({"token":"t","userId":"u","pcId":"p","d2p":"AAAA","p2d":"AAAA"})";
  EXPECT_FALSE(await(PairingStore(pairingPath()).load()));  // no file
  write(dpapiProtect(QByteArray::fromStdString(good)));
  EXPECT_TRUE(await(PairingStore(pairingPath()).load()));
  // The four fail at different steps: removing the protection, decoding d2p, finding p2d, and
  // parsing the JSON.
  for (const QByteArray& bad :
       {QByteArray("protected by someone else"), dpapiProtect(R"({"token":"t","userId":"u","pcId":"p","d2p":"%%","p2d":"AAAA"})"),
        dpapiProtect(R"({"token":"t","userId":"u","pcId":"p","d2p":"AAAA"})"), dpapiProtect("not json")}) {
    // Clears the copy from the round before, so the comparison below can only see the file set
    // aside in this round.
    QFile::remove(pairingPath() + ".corrupt");
    write(bad);
    EXPECT_FALSE(await(PairingStore(pairingPath()).load()));
    EXPECT_FALSE(QFile::exists(pairingPath()));
    QFile aside(pairingPath() + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bad);
  }

  // Forgetting the pairing removes the set-aside copy too: it may still hold the token.
  write(dpapiProtect(QByteArray::fromStdString(good)));
  // The copy set aside in the last round is still there, so clear() has two files to remove.
  await(PairingStore(pairingPath()).clear());
  EXPECT_FALSE(QFile::exists(pairingPath()));
  EXPECT_FALSE(QFile::exists(pairingPath() + ".corrupt"));

  // A file that cannot be opened (here a folder in its place) is a failure of the disk, not of
  // the file: it stays where it is and nothing is set aside.
  ASSERT_TRUE(QDir().mkpath(pairingPath()));
  EXPECT_FALSE(await(PairingStore(pairingPath()).load()));
  EXPECT_TRUE(QFileInfo(pairingPath()).isDir());
  EXPECT_FALSE(QFile::exists(pairingPath() + ".corrupt"));
  QDir(pairingPath()).removeRecursively();
}

TEST_F(PairingTest, APollReplyMissingAMemberFailsWithATypeError) {
  for (const char* member : {"phonePub", "confirm", "token", "userId"}) {
    SCOPED_TRACE(member);
    auto session = start();
    // The values are placeholders that could not pass the confirmation. Leaving out token or
    // userId still gives a type error instead of PairingTampered, so the members are read before
    // the confirmation is checked.
    Json answer = {{"phonePub", "AAAA"}, {"confirm", "AAAA"}, {"token", "t"}, {"userId", "u"}};
    answer.erase(member);
    service().scriptOne(QStringLiteral("POST /pairing/sessions/") + session->sid + QStringLiteral("/poll"),
                        {{"status", 200}, {"json", answer}});
    EXPECT_THROW(await(session->poll()), nlohmann::ordered_json::type_error);
  }
}

TEST(PairingHelpers, NamesEncodingsAndComparison) {
  const struct {
    QString host;
    QString name;
  } names[] = {
      {QStringLiteral("   "), QStringLiteral("Windows PC")},
      {QStringLiteral("  desk  "), QStringLiteral("desk")},
      {QString(40, u'a'), QString(40, u'a')},
      {QString(41, u'b'), QString(40, u'b')},
  };
  // Spaces at the ends are trimmed, a name with nothing left becomes "Windows PC", and a long name
  // is cut to 40 characters: 40 stay as they are, 41 lose one.
  for (const auto& c : names) EXPECT_EQ(PairingSession::_computerName(c.host), c.name);

  const Bytes bytes = randomBytes(32);
  const QString text = b64u(bytes);
  EXPECT_EQ(text.size(), 43);
  EXPECT_FALSE(text.contains(u'=') || text.contains(u'+') || text.contains(u'/'));
  EXPECT_EQ(unb64u(text), bytes);
  // The characters stand for 63, 62 and 60, or 111111 111110 111100 in bits. The first 16 bits are
  // ff ef and the last two are dropped. Both characters that differ from ordinary base64 are
  // covered, and the ordinary + and / are refused below.
  EXPECT_EQ(unb64u(QStringLiteral("_-8")), (Bytes{0xff, 0xef}));
  EXPECT_THROW(unb64u(QStringLiteral("a+b/")), FormatError);

  // A name with "." and non-ASCII letters stays inside field 5.
  PairingQr qr;
  qr.sid = randomUuidV4();
  qr.publicKey = Bytes(32, 1);
  qr.pairSecret = Bytes(32, 2);
  qr.name = QStringLiteral("Đorđe's P.C. ćao");
  qr.identityKey = Bytes(33, 5);
  qr.registrationId = 16380;
  const QStringList fields = qr.encode().split(u'.');
  ASSERT_EQ(fields.size(), 7);
  EXPECT_EQ(QString::fromStdString(e2ee::toText(unb64u(fields[4]))), qr.name);
  EXPECT_EQ(fields[6], QStringLiteral("16380"));

  // A UUID is random, so one draw could have the right variant digit by chance; fifty make that
  // very unlikely. Index 14 holds the version and index 19 the variant, whose top bits 10 allow
  // only 8, 9, a or b.
  for (int i = 0; i < 50; ++i) {
    const QString uuid = randomUuidV4();
    ASSERT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid[14], u'4');
    EXPECT_TRUE(QStringLiteral("89ab").contains(uuid[19]));
    EXPECT_EQ(uuid, uuid.toLower());
    EXPECT_EQ(uuid.count(u'-'), 4);
  }

  Bytes a(32, 7);
  Bytes lastDiffers = a;
  // Only the last byte differs, 6 instead of 7, so a comparison that stopped early would miss it.
  // The 31-byte array below matches as far as it goes and must still count as unequal.
  lastDiffers.back() ^= 1;
  EXPECT_TRUE(constantTimeEquals(a, a));
  EXPECT_FALSE(constantTimeEquals(a, lastDiffers));
  EXPECT_FALSE(constantTimeEquals(a, Bytes(31, 7)));
}

}  // namespace
}  // namespace bw::test
