// Every linked page a preview fetches is read for its OpenGraph tags.

#include "app/utils/og_tags.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const bw::OgTags tags = bw::readOgTags(page);
  // One pass and the single reads agree.
  if (tags.title != bw::ogTag(page, u"title")) __builtin_trap();
  if (tags.image != bw::ogTag(page, u"image")) __builtin_trap();
  bw::decodeCharacterReferences(page);
  return 0;
}
