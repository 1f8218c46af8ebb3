// Picture headers arrive from peers' files and thumbnails; the readers must stay inside the bytes.

#include "app/utils/media_dimensions.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so ASan stops any read past the end.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const QByteArrayView bytes(copy.get(), qsizetype(size));
  if (auto s = bw::imageSizeFromBytes(bytes)) {
    if (!(s->width() > 0) || !(s->height() > 0)) __builtin_trap();
  }
  if (size >= 2) bw::_exifOrientation(bytes, data[0], data[1]);
  const QString b64 = QString::fromLatin1(QByteArray(copy.get(), qsizetype(size)).toBase64());
  if (bw::base64ImageSize(b64) != bw::imageSizeFromBytes(bytes.first(std::min<qsizetype>(bytes.size(), 6000)))) {
    __builtin_trap();
  }
  return 0;
}
