#pragma once
// Media blobs for tests against the service double, encrypted by the double's own blob codec
// (not ours), so a shared misreading of the format fails instead of agreeing with itself.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "tests/support/qt_test.h"

namespace bw::test {

// Encrypted by the double's own blob codec, not ours.
inline QByteArray encryptWithNode(const QByteArray& key, const QByteArray& plain) {
  const QString in = testRoot() + QStringLiteral("/plain.bin"), out = testRoot() + QStringLiteral("/blob.bin");
  QFile f(in);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(plain);
  f.close();
  QProcess node;
  node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
             {QStringLiteral(BW_MEDIA_BLOB_JS), QStringLiteral("encrypt"), QString::fromLatin1(key.toHex()), in, out});
  node.waitForFinished(60000);
  if (QString::fromUtf8(node.readAllStandardOutput()).trimmed() != u"single") return {};
  QFile blob(out);
  return blob.open(QIODevice::ReadOnly) ? blob.readAll() : QByteArray();
}

}  // namespace bw::test
