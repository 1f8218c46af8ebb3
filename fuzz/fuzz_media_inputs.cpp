// Media inputs from other people and the media host: the media address and the file name of a
// media map, and the blob bytes themselves.

#include <exception>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "app/services/media/media_crypto.h"
#include "app/services/media/media_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const QString text = QString::fromUtf8(bytes);
  switch (data[0] % 3) {
    case 0: {
      static const QUrl host(QStringLiteral("http://127.0.0.1:8787/media-host"));
      try {
        const QUrl address = bw::MediaStore::mediaAddress(host, text);
        // Whatever is accepted stays on the media host, under its path.
        if (address.scheme() != host.scheme() || address.host() != host.host() || address.port() != host.port() ||
            !address.userInfo().isEmpty() || !address.path().startsWith(QStringLiteral("/media-host/")) ||
            address.path(QUrl::FullyDecoded).contains(QStringLiteral("..")))
          __builtin_trap();
      } catch (const std::exception&) {
      }
      break;
    }
    case 1: {
      const QString name = bw::MediaStore::cleanFileName(text);
      if (name.isEmpty() || name.size() > 100 || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
          name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        __builtin_trap();
      for (QChar c : name)
        if (c.unicode() < 0x20) __builtin_trap();
      break;
    }
    default: {
      static const QByteArray key(32, '\x5a');
      for (bool segmented : {false, true}) {
        try {
          bw::decryptMediaBlob(bytes, key, segmented);
        } catch (const std::exception&) {
        }
      }
    }
  }
  return 0;
}
