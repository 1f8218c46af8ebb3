#pragma once
// The app's one log, "app_log.txt" in the application-support folder. Never log message text,
// keys, tokens or QR payloads: the file is plain text.

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

namespace bw {

class AppLog {
 public:
  AppLog() = delete;

  // Queues one entry stamped with the call time and returns at once. The task finishes when the
  // entry is on disk or its write failed; it never fails. Entries land in call order.
  static QCoro::Task<> write(const QString& message, std::optional<QString> error = std::nullopt,
                             std::optional<QString> stackTrace = std::nullopt);

  // Files grow to this many bytes; the first write that finds the file larger empties it first.
  static constexpr qint64 kMaxBytes = 262144;

  // The entry as it stands in the file, for a given stamp.
  static QString formatEntry(const QString& localTime, const QString& message, const std::optional<QString>& error,
                             const std::optional<QString>& stackTrace);

  // Forgets the resolved file, so the next write resolves it again (tests move the folder).
  static void resetForTests();
};

}  // namespace bw
