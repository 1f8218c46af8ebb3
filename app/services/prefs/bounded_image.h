#pragma once
// Pictures chosen by the user (chat backgrounds, avatars) decoded with a bound on their size.

#include <QByteArray>
#include <QImage>

namespace bw {

// Decodes a picture with its longer side bounded to `maxSide`. A large photo is decoded at the
// reduced size where the format can (JPEG), which keeps it inside Qt's image allocation limit;
// other formats are scaled after decoding, taking the nearest pixel. Null when it is no picture.
QImage decodeBounded(const QByteArray& bytes, int maxSide);

}  // namespace bw
