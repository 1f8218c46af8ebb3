#pragma once
// Uploading one large blob to the media host as a session of 8 MiB parts over up to six lanes,
// each lane its own connection; parts retry with back-off under a stall watchdog, stragglers get
// a second lane near the end, and the completion request may ask for a part once more.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "app/services/media/transfer_lanes.h"
#include "app/services/media/transfer_timing.h"

namespace bw {

inline constexpr qint64 kUploadPartSize = 8388608;

// The upload gave up. reason(): "part <index>" or "complete <status>";
// what(): "Upload failed (" + reason + ")".
class PartedUploadFailed : public std::runtime_error {
 public:
  explicit PartedUploadFailed(const QString& reason)
      : std::runtime_error(("Upload failed (" + reason + ")").toStdString()), _reason(reason) {}
  const QString& reason() const { return _reason; }

 private:
  QString _reason;
};

// The upload saw its cancel flag. Never leaves encryptAndUpload, which turns it into
// UploadCancelledException.
class PartedUploadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Upload cancelled"; }
};

// The cancel state of a parted upload: the flag, and the clients of the open lanes.
class PartedUploadCancel {
 public:
  bool cancelled = false;
  std::set<TransferClient*> clients;
  // Sets the flag and aborts the running request of every open lane.
  void cancel();
};

class PartedUpload {
 public:
  using Progress = std::function<void(double)>;
  // The media URL, or none when the host opens no session (the caller then uploads in one
  // request). Fails with PartedUploadFailed, PartedUploadCancelled or a network error of the
  // start request.
  static QCoro::Task<std::optional<QString>> upload(QByteArray blob, std::shared_ptr<PartedUploadCancel> cancel,
                                                    Progress onProgress, QString token, QUrl mediaHost,
                                                    TransferTiming timing = {});
};

}  // namespace bw
