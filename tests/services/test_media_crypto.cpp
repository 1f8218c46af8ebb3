// Media blobs: layout, tampering, the software fallback, and interoperability both ways with an
// independent Node codec (tests/service/src/media_blob.js).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "app/services/media/media_crypto.h"
#include "app/utils/errors.h"
#include "platform/cng/aes_gcm_cng.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

// Checks how media blobs are encrypted and decrypted: their layout, how damage is reported, what
// happens when the CNG backend fails, and whether a separate Node codec agrees. The form, single
// or segmented, is not stored in the blob, so callers carry it from encryption to decryption.
// Backend tests swap a process-wide factory through BackendGuard, and errorOf turns a thrown error
// into text to compare. The plaintext comes from pattern, whose i / 251 term keeps it from
// repeating every 256 bytes, so swapped or shifted segments would show.
QByteArray pattern(qsizetype n) {
  QByteArray out(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) out[i] = char((i * 131 + i / 251) & 0xFF);
  return out;
}

// Gives the bytes 3, 10, 17 and so on up to 220, so the key is the same on every run.
QByteArray fixedKey() {
  QByteArray key(32, 0);
  for (int i = 0; i < 32; ++i) key[i] = char(i * 7 + 3);
  return key;
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<none>";
}

// Counts the system backends made, so a test can tell the fallback ran.
std::atomic<int> g_unavailableCalls{0};
std::unique_ptr<platform::CngBackend> unavailable(platform::ByteView) {
  // Counted before the throw, since this factory never returns a backend.
  ++g_unavailableCalls;
  throw platform::CngUnavailable("open 0xC0000225");
}

// A backend that sets up but fails in the middle of a blob: the whole operation must be redone.
class FailsSecondSeal final : public platform::CngBackend {
 public:
  explicit FailsSecondSeal(platform::ByteView key) : _inner(platform::makeSystemCngBackend(key)) {}
  platform::CngSealed seal(platform::ByteView n, platform::ByteView p) override {
    // The count belongs to one backend object: its first seal succeeds, the second throws, and
    // later ones would succeed again. The throw therefore comes when one segment is already
    // sealed.
    if (++_calls == 2) throw platform::CngUnavailable("encrypt 0xC0000001");
    return _inner->seal(n, p);
  }
  platform::Bytes open(platform::ByteView n, platform::ByteView c, const platform::GcmTag& t) override {
    return _inner->open(n, c, t);
  }

 private:
  std::unique_ptr<platform::CngBackend> _inner;
  int _calls = 0;
};
std::unique_ptr<platform::CngBackend> failsSecondSeal(platform::ByteView key) {
  return std::make_unique<FailsSecondSeal>(key);
}

class BackendGuard {
 public:
  explicit BackendGuard(platform::CngBackendFactory f) { platform::setCngBackendFactory(f); }
  // Sets the factory to null rather than to the one before it, so guards cannot be nested: the end
  // of an inner guard would also end the outer one. Being a destructor, it also runs when a check
  // leaves the scope early.
  ~BackendGuard() { platform::setCngBackendFactory(nullptr); }
};

struct SizeCase {
  qsizetype size;
  bool segmented;
  qsizetype overhead;
};

TEST(MediaCrypto, FormAndLengthFollowThePlaintextSize) {
  // A single blob adds a 12-byte nonce and a 16-byte tag, 28 in all. A segmented one has one nonce
  // and a tag for each segment: one byte over a segment makes two segments and 12 + 32 = 44 bytes,
  // five bytes over two segments makes three and 60. An exact multiple gets no empty last segment.
  const SizeCase cases[] = {
      {0, false, 28},
      {1, false, 28},
      {kMediaSegmentSize, false, 28},
      {kMediaSegmentSize + 1, true, 12 + 2 * 16},
      {2 * kMediaSegmentSize, true, 12 + 2 * 16},
      {2 * kMediaSegmentSize + 5, true, 12 + 3 * 16},
  };
  const QByteArray key = newMediaKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const QByteArray plain = pattern(c.size);
    MediaBlob out = encryptMediaBlob(plain, key);
    EXPECT_EQ(out.segmented, c.segmented);
    EXPECT_EQ(out.blob.size(), c.size + c.overhead);
    EXPECT_EQ(decryptMediaBlob(out.blob, key, out.segmented), plain);
  }
}

// Large results start on a huge-page boundary inside their allocation; they must still behave as
// any byte array: terminated, copied on write, grown, freed.
TEST(MediaCrypto, LargeResultsAreOrdinaryByteArrays) {
  const QByteArray key = fixedKey();
  // Three full segments and a short fourth one, so both the blob and the opened plaintext are
  // large results.
  const QByteArray plain = pattern(3 * kMediaSegmentSize + 9);
  QByteArray blob = encryptMediaBlob(plain, key).blob;
  QByteArray opened = decryptMediaBlob(blob, key, true);
  ASSERT_EQ(opened, plain);
  for (const QByteArray* bytes : {&blob, &opened}) {
    // Reading the byte at size() is allowed for a QByteArray, which keeps a terminator there;
    // C-style readers depend on it.
    EXPECT_EQ(bytes->constData()[bytes->size()], '\0');
#ifdef __linux__
    EXPECT_EQ(quintptr(bytes->constData()) % (2 * 1024 * 1024), 0u);
#endif
  }
  QByteArray copy = opened;
  // The copy shares its data with opened until this write, which must detach it. If it did not,
  // the next check would see the changed byte in opened.
  copy[0] = char(opened[0] ^ 1);
  EXPECT_EQ(opened, plain);
  // Growing at both ends makes the array deal with data that does not begin at the start of its
  // allocation.
  opened.append("tail");
  opened.prepend("head");
  EXPECT_EQ(opened, "head" + plain + "tail");
  blob.truncate(100);
  // squeeze gives up the spare capacity, so the large allocation is replaced by a small one and
  // released.
  blob.squeeze();
  EXPECT_EQ(blob.size(), 100);
}

TEST(MediaCrypto, SegmentNoncesCountFromZeroInTheLastFourBytes) {
  // Open each segment with a nonce built by hand: bytes 0..7 from the stored nonce, 8..11 = i.
  const QByteArray key = fixedKey();
  // One byte over a segment gives a second segment of length 1, the smallest blob with two counts
  // to check.
  const QByteArray plain = pattern(kMediaSegmentSize + 1);
  MediaBlob out = encryptMediaBlob(plain, key);
  ASSERT_TRUE(out.segmented);
  // Uses the cipher directly and not decryptMediaBlob, because a counting mistake shared by
  // encryption and decryption would cancel out in a round trip.
  platform::CngAesGcm gcm(platform::ByteView(reinterpret_cast<const uint8_t*>(key.constData()), 32));
  auto bytes = [&](qsizetype from, qsizetype n) {
    return platform::ByteView(reinterpret_cast<const uint8_t*>(out.blob.constData()) + from, std::size_t(n));
  };
  for (quint32 i = 0; i < 2; ++i) {
    QByteArray nonce = out.blob.left(12);
    // The count is written with its most significant byte first: bytes 8 to 10 stay zero and byte
    // 11 holds 0 or 1. Whatever the stored nonce has in these four places is replaced.
    nonce[8] = 0, nonce[9] = 0, nonce[10] = 0, nonce[11] = char(i);
    // Each earlier segment takes its ciphertext plus a 16-byte tag, so segment 0 starts at 12 and
    // segment 1 at kMediaSegmentSize + 28. The tag follows directly after the ciphertext.
    const qsizetype start = 12 + qsizetype(i) * (kMediaSegmentSize + 16);
    const qsizetype length = i == 0 ? kMediaSegmentSize : 1;
    platform::GcmTag tag;
    std::memcpy(tag.data(), out.blob.constData() + start + length, 16);
    platform::Bytes opened =
        gcm.open(platform::ByteView(reinterpret_cast<const uint8_t*>(nonce.constData()), 12), bytes(start, length), tag);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(opened.data()), qsizetype(opened.size())),
              plain.mid(i * kMediaSegmentSize, length));
  }
}

TEST(MediaCrypto, FreshNonceEveryTime) {
  const QByteArray key = newMediaKey();
  // The same text under the same key must differ through its nonce alone; AES-GCM loses its
  // protection when a nonce is repeated under one key.
  EXPECT_NE(encryptMediaBlob("same", key).blob, encryptMediaBlob("same", key).blob);
  EXPECT_NE(newMediaKey(), newMediaKey());
}

TEST(MediaCrypto, AnyChangedByteFailsAuthentication) {
  const QByteArray key = newMediaKey();
  const QByteArray single = encryptMediaBlob(pattern(100), key).blob;
  // The blob is 12 + 100 + 16 = 128 bytes. Offsets 0 and 11 lie in the nonce, 12 and 60 in the
  // ciphertext, and the last byte in the tag, so each region is covered.
  for (qsizetype at : {qsizetype(0), qsizetype(11), qsizetype(12), qsizetype(60), single.size() - 1}) {
    QByteArray bad = single;
    bad[at] = char(bad[at] ^ 0x01);
    EXPECT_EQ(errorOf([&] { decryptMediaBlob(bad, key, false); }), "Media authentication failed") << at;
  }
  // A wrong key gives the same text as damaged data, so a caller cannot tell the two apart.
  EXPECT_EQ(errorOf([&] { decryptMediaBlob(single, newMediaKey(), false); }), "Media authentication failed");
  // The single blob read as segmented and the other way round fail too.
  EXPECT_EQ(errorOf([&] { decryptMediaBlob(single, key, true); }), "Media authentication failed");
}

TEST(MediaCrypto, ShortAndTruncatedBlobs) {
  const QByteArray key = newMediaKey();
  // 27 is one byte less than a nonce and a tag, the smallest single blob. Read as segmented, 12
  // bytes are a nonce with no segments after it and give an empty result, while 11 bytes do not
  // even hold the nonce.
  EXPECT_EQ(errorOf([&] { decryptMediaBlob(QByteArray(27, 'x'), key, false); }), "Media blob too short");
  EXPECT_EQ(decryptMediaBlob(QByteArray(12, 'x'), key, true), QByteArray());
  EXPECT_THROW(decryptMediaBlob(QByteArray(11, 'x'), key, true), std::out_of_range);
  // The blob is too short as well, so this also fixes the order of the checks: the key length
  // comes first.
  EXPECT_EQ(errorOf([&] { decryptMediaBlob("x", QByteArray(5, 'k'), false); }), "Invalid media key");

  // The last segment takes 36 bytes. Cutting 21 leaves 15, which cannot hold a tag.
  const QByteArray blob = encryptMediaBlob(pattern(kMediaSegmentSize + 20), key).blob;
  // Last segment is 20 + 16 bytes: cut to fewer than 16 -> truncated, else a wrong tag.
  EXPECT_EQ(errorOf([&] { decryptMediaBlob(blob.left(blob.size() - 21), key, true); }), "Media blob truncated");
  // Cutting 5 leaves 31 bytes, of which 15 are read as ciphertext and 16 as a tag that no longer
  // lines up.
  EXPECT_EQ(errorOf([&] { decryptMediaBlob(blob.left(blob.size() - 5), key, true); }), "Media authentication failed");
}

TEST(MediaCrypto, SoftwareFallbackOnlyWhenCngIsUnavailable) {
  const QByteArray key = newMediaKey();
  const QByteArray plain = pattern(kMediaSegmentSize + 3);
  // Made before any guard is in place, so the default backend factory is in use. Opening it later
  // under the failing factory shows that both paths share one format.
  MediaBlob viaCng = encryptMediaBlob(plain, key);
  {
    BackendGuard guard(&unavailable);
    g_unavailableCalls = 0;
    MediaBlob viaSoftware = encryptMediaBlob(plain, key);
    EXPECT_EQ(viaSoftware.blob.size(), viaCng.blob.size());
    EXPECT_EQ(decryptMediaBlob(viaCng.blob, key, true), plain);
    EXPECT_EQ(decryptMediaBlob(encryptMediaBlob({}, key).blob, key, false), QByteArray());
    // Four blob operations ran under the guard. At least three requests to the factory show that
    // the results came after failed attempts and not from a backend kept from earlier.
    EXPECT_GE(g_unavailableCalls.load(), 3);
    // The software path rejects a bad tag with the same text.
    QByteArray bad = viaSoftware.blob;
    // Byte 20 lies behind the 12-byte nonce, in the first segment's ciphertext, so the stored tag
    // no longer matches.
    bad[20] = char(bad[20] ^ 0x40);
    EXPECT_EQ(errorOf([&] { decryptMediaBlob(bad, key, true); }), "Media authentication failed");
  }
  {
    // A failure after the first segment redoes the whole blob: the result is still whole.
    BackendGuard guard(&failsSecondSeal);
    // The plaintext has two segments, so the second seal throws when the first is already done.
    // The decryption below is not disturbed, since this backend passes open through unchanged.
    MediaBlob redone = encryptMediaBlob(plain, key);
    EXPECT_EQ(decryptMediaBlob(redone.blob, key, true), plain);
  }
}

TEST(MediaCrypto, CngUnavailableText) {
  platform::CngUnavailable e("open 0xC0000225");
  // what() carries the prefix, while message() gives only the text passed in.
  EXPECT_STREQ(e.what(), "CNG unavailable: open 0xC0000225");
  EXPECT_EQ(e.message(), "open 0xC0000225");
}

TEST(MediaCrypto, BackgroundWorkersReturnValuesAndErrors) {
  const QByteArray key = newMediaKey();
  MediaBlob out = test::await(encryptMediaInBackground(pattern(1000), key));
  EXPECT_EQ(test::await(decryptMediaInBackground(out.blob, key, out.segmented)), pattern(1000));
  // Three bytes are too few for a single blob. The error arises in the background work and must
  // reach the awaiting caller with its type intact.
  EXPECT_THROW(test::await(decryptMediaInBackground(QByteArray(3, 'x'), key, false)), StateError);
}

// Interoperability with the independent Node codec.
class MediaBlobInterop : public ::testing::TestWithParam<qsizetype> {
 protected:
  // Standard output is the only result: the exit status is not looked at. Without Node the text is
  // "no node", which fails the caller's comparison, so the test is not skipped.
  static QString run(const QStringList& args) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) return QStringLiteral("no node");
    QProcess process;
    process.start(node, QStringList{QStringLiteral(BW_MEDIA_BLOB_JS)} + args);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }
  static QString path(const char* name) { return test::testRoot() + QStringLiteral("/") + QLatin1String(name); }
  static void write(const QString& p, const QByteArray& bytes) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file closes when f goes out of scope, which flushes it before the Node process is
    // started to read it.
    f.write(bytes);
  }
  static QByteArray read(const QString& p) {
    QFile f(p);
    // A file that cannot be opened reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST_P(MediaBlobInterop, BothWays) {
  const qsizetype size = GetParam();
  const QByteArray key = newMediaKey();
  const QString keyHex = QString::fromLatin1(key.toHex());
  const QByteArray plain = pattern(size);

  MediaBlob ours = encryptMediaBlob(plain, key);
  write(path("ours.enc"), ours.blob);
  // The form goes along as a word, since the codec cannot learn it from the blob. The assertion is
  // fatal because ours.out is of use only after "ok".
  ASSERT_EQ(run({"decrypt", keyHex, ours.segmented ? "segmented" : "single", path("ours.enc"), path("ours.out")}),
            QStringLiteral("ok"));
  EXPECT_EQ(read(path("ours.out")), plain);

  write(path("theirs.in"), plain);
  const QString form = run({"encrypt", keyHex, path("theirs.in"), path("theirs.enc")});
  ASSERT_TRUE(form == "single" || form == "segmented") << form.toStdString();
  // Both codecs must choose the same form for the same size, or the flag sent with a blob would
  // mislead the other side.
  EXPECT_EQ(form == "segmented", ours.segmented);
  EXPECT_EQ(decryptMediaBlob(read(path("theirs.enc")), key, form == "segmented"), plain);
}

// The sizes sit on the borders of the layout: empty, one byte, exactly one segment, one byte over,
// exactly two segments, and a partly filled third.
INSTANTIATE_TEST_SUITE_P(Sizes, MediaBlobInterop,
                         ::testing::Values(0, 1, 4096, kMediaSegmentSize, kMediaSegmentSize + 1,
                                           2 * kMediaSegmentSize, 2 * kMediaSegmentSize + 777));

}  // namespace
}  // namespace bw
