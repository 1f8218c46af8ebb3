/*
 * Finds a picture's size by matching its leading signature and reading the width and height fields
 * at that format's fixed offsets. JPEG has no fixed offset, so its segments are walked up to the
 * frame header, picking up the EXIF orientation on the way. The base64 entry point decodes a
 * prefix, runs the same detection and caches the outcome under a mutex. A separate step fits a
 * size into a bubble's limits.
 */
#include "app/utils/media_dimensions.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <cmath>
#include <cstdint>

namespace bw {
namespace {

// Every reader is given positions the caller has checked against the length.
uint32_t be16(QByteArrayView b, qsizetype at) { return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]); }
uint32_t le16(QByteArrayView b, qsizetype at) { return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8); }
uint32_t be32(QByteArrayView b, qsizetype at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le24(QByteArrayView b, qsizetype at) { return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16); }
uint32_t le32(QByteArrayView b, qsizetype at) { return le16(b, at) | (le16(b, at + 2) << 16); }

std::optional<QSizeF> valid(double w, double h) {
  if (!(w > 0) || !(h > 0)) return std::nullopt;  // NaN fails too
  return QSizeF(w, h);
}

bool startsWith(QByteArrayView b, qsizetype at, const char* tag, qsizetype len) {
  return b.size() >= at + len && b.sliced(at, len) == QByteArrayView(tag, len);
}

std::optional<QSizeF> jpegSize(QByteArrayView b) {
  const qsizetype n = b.size();
  int orientation = 1;
  qsizetype i = 2;
  // The furthest direct read below is i + 8, so this bound keeps each one inside the data.
  while (i + 9 < n) {
    if (uint8_t(b[i]) != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = uint8_t(b[i + 1]);
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone, with no length field after them.
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker, hence the - 2 for the payload and
    // the + 2 for the step. Even a zero length moves on by two, so the loop ends.
    const qsizetype length = be16(b, i + 2);
    if (m == 0xE1) {
      if (auto o = _exifOrientation(b, i + 4, length - 2)) orientation = *o;
    }
    // Frame headers hold the size; C4, C8 and CC lie in the same range but are no frame headers.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      const double h = be16(b, i + 5);
      const double w = be16(b, i + 7);
      // Orientations 5 to 8 turn the picture by a quarter, so the sides swap. Only an EXIF block
      // ahead of the frame header counts.
      return orientation >= 5 ? valid(h, w) : valid(w, h);
    }
    i += length + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> _exifOrientation(QByteArrayView b, qsizetype start, qsizetype length) {
  if (start < 0 || length < 0 || start > b.size()) return std::nullopt;
  const qsizetype end = std::min<qsizetype>(b.size(), start + length);
  // Six bytes of "Exif" prefix and eight of TIFF header, which covers the reads up to t + 7.
  if (end - start < 14) return std::nullopt;
  if (!startsWith(b, start, "Exif", 4)) return std::nullopt;
  const qsizetype t = start + 6;
  const bool little = b[t] == 'I';
  auto u16 = [&](qsizetype at) { return little ? le16(b, at) : be16(b, at); };
  auto u32 = [&](qsizetype at) { return little ? le32(b, at) : (be32(b, at)); };
  // 64-bit positions: an offset near 2^32 cannot wrap around.
  const int64_t d = int64_t(t) + u32(t + 4);
  if (end < d + 2) return std::nullopt;
  const uint32_t count = u16(qsizetype(d));
  for (uint32_t k = 0; k < count; ++k) {
    // Directory entries take 12 bytes each after the two-byte count; the value sits 8 bytes into
    // an entry. A count larger than the data ends at the check below.
    const int64_t e = d + 2 + 12 * int64_t(k);
    if (end < e + 12) return std::nullopt;
    if (u16(qsizetype(e)) == 0x0112) {
      const uint32_t v = u16(qsizetype(e + 8));
      if (v >= 1 && v <= 8) return int(v);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<QSizeF> imageSizeFromBytes(QByteArrayView b) {
  const qsizetype n = b.size();
  // Enough for the GIF fields and the WEBP tag; formats that read further check their own minimum.
  if (n < 12) return std::nullopt;
  if (n >= 24 && startsWith(b, 0, "\x89PNG", 4)) return valid(be32(b, 16), be32(b, 20));
  if (startsWith(b, 0, "GIF", 3)) return valid(le16(b, 6), le16(b, 8));
  if (startsWith(b, 0, "RIFF", 4) && startsWith(b, 8, "WEBP", 4) && n >= 30) {
    if (startsWith(b, 12, "VP8X", 4)) return valid(1.0 + le24(b, 24), 1.0 + le24(b, 27));
    if (startsWith(b, 12, "VP8L", 4)) {
      // Two 14-bit fields, each one less than the side: 299 and 199 stand for 300 x 200.
      const uint32_t v = le32(b, 21);
      return valid(1.0 + (v & 0x3FFF), 1.0 + ((v >> 14) & 0x3FFF));
    }
    if (startsWith(b, 12, "VP8 ", 4)) return valid(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    return std::nullopt;
  }
  if (startsWith(b, 0, "BM", 2) && n >= 26) {
    // The fields are signed, and a negative height marks rows stored top-down. Widening to double
    // first keeps the lowest 32-bit value from overflowing in abs.
    const double w = std::abs(double(int32_t(le32(b, 18))));
    const double h = std::abs(double(int32_t(le32(b, 22))));
    return valid(w, h);
  }
  if (uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) return jpegSize(b);
  return std::nullopt;
}

std::optional<QSizeF> base64ImageSize(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  static QMutex mutex;
  static QHash<QString, std::optional<QSizeF>> cache;
  const QString key = QStringLiteral("b64:%1:%2").arg(qHash(text, 0)).arg(text.size());
  {
    // Held only for the lookup, so decoding blocks nobody; two threads may both decode one text
    // and store the same answer.
    QMutexLocker lock(&mutex);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  }
  QString kept = text.left(8000);
  // Cuts to whole groups of four characters: 10 characters become 8. The header comes first, so
  // losing the tail is harmless to it.
  kept.chop(kept.size() % 4);
  const auto decoded = QByteArray::fromBase64Encoding(kept.toLatin1(), QByteArray::Base64Encoding |
                                                                           QByteArray::AbortOnBase64DecodingErrors);
  std::optional<QSizeF> size;
  if (decoded) {
    size = imageSizeFromBytes(*decoded);
  } else if (auto url = QByteArray::fromBase64Encoding(
                 kept.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors)) {
    size = imageSizeFromBytes(*url);
  }
  QMutexLocker lock(&mutex);
  cache.insert(key, size);
  return size;
}

QSizeF mediaBubbleSize(const std::optional<QSizeF>& size, QSizeF fallback) {
  if (!size || !(size->width() > 0) || !(size->height() > 0)) return fallback;
  const double a = size->width() / size->height();
  double w = 300;
  double h = 300 / a;
  // Too tall at full width, so the height leads: 600 x 1200 would be 300 x 600 and becomes 180 x
  // 360. The final clamp can break the proportions: 2000 x 100 gives 300 x 15, raised to 300 x
  // 110.
  if (h > 360) {
    h = 360;
    w = a * 360;
  }
  return QSizeF(std::clamp(w, 110.0, 300.0), std::clamp(h, 110.0, 360.0));
}

}  // namespace bw
