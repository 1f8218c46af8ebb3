/*
 * Checks that a picture's size is read from its first bytes, without decoding it, and then fitted
 * to a chat bubble. Real image files cover the common path; headers built byte by byte cover the
 * field layouts, the EXIF turn and damaged input. A size that cannot be read must come back as
 * none, which mediaBubbleSize answers with its fallback.
 */
#include "app/utils/media_dimensions.h"

#include <gtest/gtest.h>

#include <QFile>

namespace bw {
namespace {

// Throws instead of returning nothing, because an empty array would also give none and let the
// checks on cut headers pass.
QByteArray fixture(const char* name) {
  QFile f(QStringLiteral(BW_IMAGE_FIXTURES "/") + QLatin1String(name));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("missing fixture ") + name);
  return f.readAll();
}

// Taking ints allows values above 127 in the braces, which would be a narrowing error for a signed
// char.
QByteArray bytes(std::initializer_list<int> list) {
  QByteArray out;
  for (int b : list) out.append(char(b));
  return out;
}

// A header of n zero bytes with `head` at the start and `patch` bytes at their offsets.
QByteArray header(const QByteArray& head, qsizetype n, std::initializer_list<std::pair<qsizetype, QByteArray>> patch = {}) {
  QByteArray out = head;
  out.resize(std::max(n, head.size()), '\0');
  // A patch has to lie inside the n bytes; past the end it would make the header longer than the
  // case says.
  for (const auto& [at, b] : patch) out.replace(at, b.size(), b);
  return out;
}

std::string show(const std::optional<QSizeF>& s) {
  return s ? std::to_string(s->width()) + "x" + std::to_string(s->height()) : "none";
}

// An EXIF APP1 segment with one orientation entry after an unrelated one.
QByteArray exifSegment(bool little, int orientation) {
  auto u16 = [&](int v) { return little ? bytes({v & 0xFF, v >> 8}) : bytes({v >> 8, v & 0xFF}); };
  auto u32 = [&](int v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
  // The explicit length keeps the two zero bytes after "Exif". The offset 8 counts from the byte
  // order mark, so the directory follows straight after this eight-byte TIFF header.
  QByteArray body = QByteArray("Exif\0\0", 6) + (little ? "II" : "MM") + u16(42) + u32(8) + u16(2);
  body += u16(0x010F) + u16(2) + u32(4) + u32(0);
  // The value field is four bytes wide; a 16-bit orientation fills the first two in either byte
  // order, and zeros fill the rest.
  body += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
  body += u32(0);
  // The length field counts its own two bytes: a body of 44 gives 46.
  return bytes({0xFF, 0xE1}) + bytes({int(body.size() + 2) >> 8, int(body.size() + 2) & 0xFF}) + body;
}

QByteArray jpeg(const QByteArray& segments, int width, int height) {
  // A frame header stores height before width. Its length of 17 covers eight bytes up to the
  // component count and nine component bytes, which the zeros supply.
  return bytes({0xFF, 0xD8}) + segments +
         bytes({0xFF, 0xC0, 0, 17, 8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3}) + QByteArray(14, '\0');
}

TEST(ImageSize, ReadsRealHeadersOfEveryFormat) {
  const char* files[] = {"img_40x30.png",           "img_40x30.gif",         "img_40x30.bmp",
                         "img_40x30.jpg",           "img_40x30_lossy.webp",  "img_40x30_lossless.webp",
                         "img_40x30_alpha.webp"};
  for (const char* f : files) EXPECT_EQ(show(imageSizeFromBytes(fixture(f))), show(QSizeF(40, 30))) << f;
  // Orientation 6 turns the picture by a quarter, in either byte order of the EXIF block.
  EXPECT_EQ(show(imageSizeFromBytes(fixture("img_40x30_exif6_le.jpg"))), show(QSizeF(30, 40)));
  EXPECT_EQ(show(imageSizeFromBytes(fixture("img_40x30_exif6_be.jpg"))), show(QSizeF(30, 40)));
}

TEST(ImageSize, TruncatedHeadersGiveNone) {
  const char* files[] = {"img_40x30.png", "img_40x30.gif", "img_40x30.bmp", "img_40x30.jpg",
                         "img_40x30_lossy.webp", "img_40x30_exif6_le.jpg"};
  for (const char* f : files) {
    const QByteArray whole = fixture(f);
    const auto full = imageSizeFromBytes(whole);
    ASSERT_TRUE(full) << f;
    // Each prefix (a copy of its own, so ASan sees any read past it) gives none or the true size.
    for (qsizetype n = 0; n < whole.size(); ++n) {
      const QByteArray prefix(whole.constData(), n);
      const auto size = imageSizeFromBytes(prefix);
      if (size) EXPECT_EQ(show(size), show(full)) << f << " " << n;
    }
  }
  // The height of a PNG ends at byte 24 and a WebP header needs 30, so these two are one byte
  // short.
  EXPECT_EQ(imageSizeFromBytes(fixture("img_40x30.png").left(23)), std::nullopt);
  EXPECT_EQ(imageSizeFromBytes(fixture("img_40x30_lossless.webp").left(29)), std::nullopt);
  const QByteArray jpg = fixture("img_40x30.jpg");
  EXPECT_EQ(imageSizeFromBytes(jpg.left(jpg.indexOf("\xFF\xC0"))), std::nullopt);
}

// Byte order differs by format. PNG is big-endian, so 0x02 0x80 is 640. GIF is little-endian, so
// 0x40 0x01 is 320. A BMP height may be negative for rows stored from the top: 0xFFFFFFCE is -50
// and reads as 50.
TEST(ImageSize, HeaderTable) {
  const QByteArray png = bytes({0x89, 'P', 'N', 'G'});
  const QByteArray riff = QByteArray("RIFF\0\0\0\0WEBP", 12);
  struct Case {
    const char* what;
    QByteArray bytes;
    std::optional<QSizeF> size;
  };
  // VP8X stores each side less one in 24 bits: 0x027F + 1 = 640. VP8L packs both sides less one
  // into 14 bits each: 0x77C27F has 639 in its low bits and 479 above them. VP8 has 14 bits of
  // size under two scale bits, so 0x4280 is 640.
  const Case cases[] = {
      {"11 bytes of a PNG", header(png, 11), std::nullopt},
      {"PNG 640x480", header(png, 24, {{16, bytes({0, 0, 2, 0x80})}, {20, bytes({0, 0, 1, 0xE0})}}), QSizeF(640, 480)},
      {"PNG width 0", header(png, 24, {{20, bytes({0, 0, 1, 0xE0})}}), std::nullopt},
      {"GIF 320x240", header("GIF89a", 12, {{6, bytes({0x40, 0x01, 0xF0, 0x00})}}), QSizeF(320, 240)},
      {"VP8X", header(riff + "VP8X", 30, {{24, bytes({0x7F, 0x02, 0x00, 0xDF, 0x01, 0x00})}}), QSizeF(640, 480)},
      {"VP8L", header(riff + "VP8L", 30, {{21, bytes({0x7F, 0xC2, 0x77, 0x00})}}), QSizeF(640, 480)},
      {"VP8 ", header(riff + "VP8 ", 30, {{26, bytes({0x80, 0x42, 0xE0, 0x01})}}), QSizeF(640, 480)},
      {"WebP of 29 bytes", header(riff + "VP8X", 29, {{24, bytes({0x7F, 0x02, 0x00, 0xDF})}}), std::nullopt},
      {"WebP other tag", header(riff + "ALPH", 30, {{24, bytes({1, 1, 1, 1, 1, 1})}}), std::nullopt},
      {"BMP top-down", header("BM", 26, {{18, bytes({100, 0, 0, 0})}, {22, bytes({0xCE, 0xFF, 0xFF, 0xFF})}}),
       QSizeF(100, 50)},
      {"BMP of 25 bytes", header("BM", 25, {{18, bytes({100, 0, 0, 0})}}), std::nullopt},
      {"JPEG orientation 6", jpeg(exifSegment(true, 6), 4032, 3024), QSizeF(3024, 4032)},
      {"JPEG orientation 3", jpeg(exifSegment(true, 3), 4032, 3024), QSizeF(4032, 3024)},
      {"JPEG orientation 9", jpeg(exifSegment(true, 9), 4032, 3024), QSizeF(4032, 3024)},
      {"JPEG big-endian EXIF", jpeg(exifSegment(false, 8), 4032, 3024), QSizeF(3024, 4032)},
      {"JPEG last EXIF wins", jpeg(exifSegment(true, 6) + exifSegment(false, 1), 4032, 3024), QSizeF(4032, 3024)},
      {"JPEG fill bytes and restart markers", jpeg(bytes({0xFF, 0xFF, 0xFF, 0xD0}), 10, 20), QSizeF(10, 20)},
      {"JPEG huffman table is no frame", jpeg(bytes({0xFF, 0xC4, 0, 4, 0, 0}), 10, 20), QSizeF(10, 20)},
      {"JPEG without frame", bytes({0xFF, 0xD8}) + exifSegment(true, 6), std::nullopt},
      {"unknown", QByteArray(40, 'x'), std::nullopt},
  };
  // Of the JPEG orientations tried, 6 and 8 swap the sides, while 1, 3 and the undefined 9 leave
  // them.
  for (const Case& c : cases) EXPECT_EQ(show(imageSizeFromBytes(c.bytes)), show(c.size)) << c.what;
}

TEST(ImageSize, HostileExifStaysInsideItsBytes) {
  // A directory offset far past the end, a count of 65535 entries and a segment length past the
  // end: each gives the plain frame size, never a read outside the buffer (ASan checks in CI).
  QByteArray exif = exifSegment(true, 6);
  QByteArray farOffset = exif;
  // The sum skips the marker and length, "Exif" with its zeros, then the byte order mark and the
  // 42, and lands on the directory offset.
  farOffset.replace(4 + 6 + 4, 4, bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  QByteArray manyEntries = exif;
  manyEntries.replace(4 + 6 + 8, 2, bytes({0xFF, 0xFF}));
  // The tag of the second entry is cleared, so the search cannot stop early at an orientation and
  // has to run into the end of the data.
  manyEntries.replace(4 + 6 + 10 + 12, 2, bytes({0, 0}));  // no orientation tag any more
  EXPECT_EQ(show(imageSizeFromBytes(jpeg(farOffset, 40, 30))), show(QSizeF(40, 30)));
  EXPECT_EQ(show(imageSizeFromBytes(jpeg(manyEntries, 40, 30))), show(QSizeF(40, 30)));
  QByteArray longSegment = exif;
  longSegment[2] = char(0xFF);
  longSegment[3] = char(0xFF);
  EXPECT_EQ(imageSizeFromBytes(bytes({0xFF, 0xD8}) + longSegment), std::nullopt);
  EXPECT_EQ(_exifOrientation(exif, 4, exif.size() - 4), 6);
  // Thirteen bytes cut the block inside its TIFF header, since 6 + 8 = 14 are needed.
  EXPECT_EQ(_exifOrientation(exif, 4, 13), std::nullopt);
  EXPECT_EQ(_exifOrientation(exif, exif.size() + 10, 100), std::nullopt);
}

TEST(Base64ImageSize, DecodesTheStartAndCaches) {
  EXPECT_EQ(base64ImageSize(QString()), std::nullopt);
  EXPECT_EQ(base64ImageSize(u"not base64 at all!"_qs), std::nullopt);
  // The same text again: a repeated call must give none as well.
  EXPECT_EQ(base64ImageSize(u"not base64 at all!"_qs), std::nullopt);
  const QByteArray png = fixture("img_40x30.png");
  EXPECT_EQ(show(base64ImageSize(QString::fromLatin1(png.toBase64()))), show(QSizeF(40, 30)));
  // URL-safe, and longer than the 8000 characters that are decoded.
  const QByteArray bmp = fixture("img_40x30.bmp") + QByteArray(9000, '\xFB');
  // Runs of 0xFB encode to groups holding the values 62 and 63, the two that the URL-safe alphabet
  // writes as "-" and "_". The 9000 bytes add 12000 characters.
  const QString url = QString::fromLatin1(bmp.toBase64(QByteArray::Base64UrlEncoding));
  ASSERT_TRUE(url.contains(u'-') || url.contains(u'_'));
  EXPECT_EQ(show(base64ImageSize(url)), show(QSizeF(40, 30)));
}

TEST(MediaBubbleSize, FitsTheBubble) {
  struct Case {
    std::optional<QSizeF> size;
    QSizeF want;
  };
  // The picture is scaled to touch a box of 300 by 360, then a side under 110 is raised to 110.
  // 3000x4000 scales by 360/4000 to 270x360; 1000x100 would be 300x30 and becomes 300x110. No
  // size, or a side of zero, gives the fallback.
  const Case cases[] = {
      {QSizeF(4000, 3000), QSizeF(300, 225)}, {QSizeF(3000, 4000), QSizeF(270, 360)},
      {QSizeF(500, 500), QSizeF(300, 300)},   {QSizeF(1000, 100), QSizeF(300, 110)},
      {QSizeF(100, 1000), QSizeF(110, 360)},  {std::nullopt, QSizeF(260, 200)},
      {QSizeF(0, 100), QSizeF(260, 200)},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaBubbleSize(c.size, QSizeF(260, 200)), c.want) << show(c.size);
}

}  // namespace
}  // namespace bw
