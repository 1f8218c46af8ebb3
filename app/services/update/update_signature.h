#pragma once

#include <QByteArray>
#include <QString>

namespace bw {

// The text an update manifest's signature covers. `sha256` must already be lower case.
QByteArray updateSignedBytes(const QString& version, qint64 build, const QString& url, const QString& sha256);

// Ed25519 verification of `signature` over `message` under a 32-byte public key.
bool verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

}  // namespace bw
