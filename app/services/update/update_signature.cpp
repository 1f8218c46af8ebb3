/*
 * Builds the exact bytes an update signature covers, five lines parted by newlines with none after
 * the digest, and checks an Ed25519 signature with libsodium.
 */
#include "app/services/update/update_signature.h"

#include <sodium.h>

namespace bw {

QByteArray updateSignedBytes(const QString& version, qint64 build, const QString& url, const QString& sha256) {
  // Joined, not formatted: a "%1" inside the url must stay as it is.
  return (QStringLiteral("brindlewik-windows-update-v1\n") + version + u'\n' + QString::number(build) + u'\n' + url +
          u'\n' + sha256)
      .toUtf8();
}

bool verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey) {
  // libsodium reads a fixed 64 and 32 bytes through these pointers, so a shorter array would be
  // read past its end. An empty key is refused here too.
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  // Returns 1 when the library is already initialised, so repeated calls pass and only -1 counts
  // as failure.
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     static_cast<unsigned long long>(message.size()),
                                     reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

}  // namespace bw
