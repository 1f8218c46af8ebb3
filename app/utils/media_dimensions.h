#pragma once
// Picture sizes without decoding: from the first bytes of a file (PNG, GIF, WebP, BMP, JPEG with
// its EXIF orientation) or a base64 thumbnail, and the size a picture is drawn at in a bubble.
// Nothing here fails or reads past the bytes it is given: malformed input gives none.

#include <QByteArrayView>
#include <QSizeF>
#include <QString>

#include <optional>

namespace bw {

// Width and height in the picture's pixels; none for an unknown format, too few bytes or a side
// that is not above zero.
std::optional<QSizeF> imageSizeFromBytes(QByteArrayView bytes);

// The same for a picture given as base64 (standard or URL-safe); only its first 8000 characters
// are decoded. Answers are cached for the process's life, none included. Thread-safe.
std::optional<QSizeF> base64ImageSize(const QString& text);

// The size in logical pixels a picture of the given natural size is drawn at: 300 wide when not
// too tall, at most 360 high, never below 110 either way; the fallback without a size.
QSizeF mediaBubbleSize(const std::optional<QSizeF>& size, QSizeF fallback);

// The orientation (1 to 8) of the EXIF block at bytes[start, start + length), or none.
std::optional<int> _exifOrientation(QByteArrayView bytes, qsizetype start, qsizetype length);

}  // namespace bw
