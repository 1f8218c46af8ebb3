/*
 * Keeps a video as a file for as long as a player needs it. write() creates the file under a
 * time-based name, removeLater() deletes it on a timer with retries, and sweep() deletes what is
 * still in the folder. The name prefix ties writing and sweeping together: were it changed, files
 * written under the old one would no longer be found.
 */
#include "app/screens/media/view_once_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/state/state_scheduler.h"
#include "app/utils/errors.h"
#include "app/utils/private_temp_dir.h"

namespace bw::view_once_files {
namespace {

constexpr int kTries = 10;
const QString kPrefix = QStringLiteral("zq_vo_");

StateScheduler*& given() {
  static StateScheduler* scheduler = nullptr;
  return scheduler;
}

StateScheduler& scheduler() {
  if (given()) return *given();
  static const std::unique_ptr<StateScheduler> loop = makeEventLoopScheduler();
  return *loop;
}

void tryRemove(const QString& path, int left) {
  // With kTries at 10 the attempts come about 1, 2 and so on up to 10 seconds after the request;
  // after that the file is left for sweep().
  scheduler().after(std::chrono::seconds(1), [path, left] {
    if (!QFile::exists(path) || QFile::remove(path)) return;
    if (left > 1) tryRemove(path, left - 1);
  });
}

}  // namespace

QString folder() { return privateTempDir(QStringLiteral("zq_view_once")); }

QString write(const QByteArray& bytes) {
  const QDir dir(folder());
  // Milliseconds times 1000 end in 000, so the 100 attempts use the endings 000 to 099.
  qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
  for (int attempt = 0; attempt < 100; ++attempt, ++micros) {
    const QString path = dir.filePath(kPrefix + QString::number(micros) + QStringLiteral(".mp4"));
    QFile file(path);
    // Exclusive: a file that is there already (or a link planted under the name) is never reused.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      if (QFile::exists(path) || QFileInfo(path).isSymLink()) continue;
      throw StateError(file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
      const QString error = file.errorString();
      file.close();
      // The half-written file goes before the error is thrown, since the caller gets no path to
      // remove it by.
      QFile::remove(path);
      throw StateError(error);
    }
    file.close();
    return path;
  }
  throw StateError(QStringLiteral("no free file name"));
}

void removeLater(const QString& path) { tryRemove(path, kTries); }

int sweep() {
  QString dirPath;
  try {
    dirPath = folder();
  } catch (...) {
    return 0;
  }
  int removed = 0;
  const QDir dir(dirPath);
  for (const QString& name : dir.entryList({kPrefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System)) {
    if (QFile::remove(dir.filePath(name))) ++removed;
  }
  return removed;
}

void setScheduler(StateScheduler* s) { given() = s; }

}  // namespace bw::view_once_files
