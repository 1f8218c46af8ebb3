#include "app/services/core/app_log.h"

#include "app/utils/instant.h"
#include "app/utils/paths.h"
#include "app/utils/serial_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace bw {
namespace {

SerialQueue& queue() {
  static SerialQueue q;
  return q;
}

QString& resolvedFile() {
  static QString path;
  return path;
}

void writeEntry(const QString& entry) {
  QString& path = resolvedFile();
  if (path.isEmpty()) {
    const QString dir = appSupportDir();
    if (!QDir().mkpath(dir)) return;
    path = QDir(dir).filePath(QStringLiteral("app_log.txt"));
  }
  QFile file(path);
  if (QFileInfo(path).size() > AppLog::kMaxBytes) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.close();
  }
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  file.write(entry.toUtf8());
  file.flush();
#ifndef _WIN32
  ::fsync(file.handle());
#endif
}

}  // namespace

QString AppLog::formatEntry(const QString& localTime, const QString& message, const std::optional<QString>& error,
                            const std::optional<QString>& stackTrace) {
  QString entry = localTime + u' ' + message;
  if (error) entry += QStringLiteral(" | ") + *error;
  if (stackTrace) entry += u'\n' + *stackTrace;
  entry += u'\n';
  return entry;
}

namespace {

QCoro::Task<> queueEntry(QString entry) {
  auto write = [entry = std::move(entry)]() -> QCoro::Task<> {
    try {
      writeEntry(entry);
    } catch (...) {
      // A lost entry must never reach the caller or stop the chain.
    }
    co_return;
  };
  // Built outside the co_await: GCC 12 destroys temporaries of a co_await expression twice.
  auto queued = queue().run(std::move(write));
  co_await std::move(queued);
}

}  // namespace

QCoro::Task<> AppLog::write(const QString& message, std::optional<QString> error, std::optional<QString> stackTrace) {
  // The stamp is the call's time, not the write's. Formatting happens here, outside any coroutine
  // frame, so nothing of the caller's arguments is kept past the call.
  return queueEntry(formatEntry(Instant::nowLocal().toIso8601(), message, error, stackTrace));
}

void AppLog::resetForTests() { resolvedFile().clear(); }

}  // namespace bw
