#include "app/utils/paths.h"

#include "app/utils/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace bw {

void configureApplicationIdentity() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(kProductName));
}

QString appSupportDir() {
  // Read with explicit names so a path never depends on whether the app object was configured yet.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(base).filePath(QString::fromLatin1(kOrganizationName) + u'/' + QString::fromLatin1(kProductName));
}

QString ensureAppSupportDir() {
  const QString dir = appSupportDir();
  if (!QDir().mkpath(dir)) throw StateError("cannot create the application-support folder");
  return dir;
}

QString appSupportPath(const QString& name) { return QDir(ensureAppSupportDir()).filePath(name); }

QString tempDir() { return QDir::tempPath(); }

}  // namespace bw
