/*
 * Writes a file so that its content reaches the disk before its name does. The order carries the
 * guarantee: write, sync, close, rename, then sync the folder. Failures up to the rename remove
 * the temp file and throw; the folder sync is best effort and reports nothing. Moving a bad file
 * aside uses the same rename.
 */
#include "app/utils/atomic_file.h"

#include "app/utils/errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace bw {
namespace {

bool syncFile(QFile& file) {
  // Qt's own buffer must reach the system first, since the sync below covers only what the system
  // has been given.
  if (!file.flush()) return false;
#ifdef _WIN32
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
  return ::fsync(file.handle()) == 0;
#endif
}

// A rename is durable only once the folder entry is on disk too.
void syncFolder(const QString& folder) {
#ifndef _WIN32
  const QByteArray native = QFile::encodeName(folder);
  int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  Q_UNUSED(folder);
#endif
}

}  // namespace

bool replaceFile(const QString& from, const QString& to) {
#ifdef _WIN32
  return MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  std::error_code ec;
  std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), ec);
  return !ec;
#endif
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  const QString temp = path + QStringLiteral(".tmp-") +
                       QString::number(QRandomGenerator::global()->generate64(), 16);
  QFile file(temp);
  // NewOnly refuses an existing file, so a name clash fails here instead of overwriting another
  // writer's data.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw StateError("cannot create temp file");
  const bool written = file.write(bytes) == bytes.size() && syncFile(file);
  // Closed before the rename, because Windows does not normally let an open file be moved.
  file.close();
  if (!written) {
    QFile::remove(temp);
    throw StateError("cannot write temp file");
  }
  if (!replaceFile(temp, path)) {
    QFile::remove(temp);
    throw StateError("cannot replace file");
  }
  syncFolder(QFileInfo(path).absolutePath());
}

QString setFileAside(const QString& path, const QString& suffix) {
  const QString aside = path + (suffix.isEmpty() ? QStringLiteral(".bad-") + QString::number(QDateTime::currentMSecsSinceEpoch())
                                                 : suffix);
  // An existing file under the aside name is replaced, which can happen when a fixed suffix is
  // used twice.
  return replaceFile(path, aside) ? aside : QString();
}

}  // namespace bw
