#include "app/utils/private_temp_dir.h"

#include <cerrno>

#include <QDir>
#include <QFile>

#include "app/utils/errors.h"
#include "app/utils/paths.h"

#if defined(__unix__)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bw {

QString privateTempDir(const QString& name) {
#if defined(__unix__)
  // The temporary folder is shared between users here: another user must not be able to place a
  // folder or link of their own under our name.
  const QString path = QDir(tempDir()).filePath(name + u'-' + QString::number(geteuid()));
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) throw StateError(QStringLiteral("cannot create ") + path);
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    throw StateError(path + QStringLiteral(" is not a private folder"));
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
    throw StateError(QStringLiteral("cannot make ") + path + QStringLiteral(" private"));
  }
  return path;
#else
  // The temporary folder is the user's own.
  const QString path = QDir(tempDir()).filePath(name);
  if (!QDir().mkpath(path)) throw StateError(QStringLiteral("cannot create ") + path);
  return path;
#endif
}

}  // namespace bw
