#pragma once
// Fetching one URL into one file by HTTP ranges: 8 MiB parts over up to six lanes, each lane its
// own connection. Part 0 is a probe that learns the size; each part resumes where it stopped,
// stalled requests are aborted and retried, and parts far slower than the rest get a second lane.
// No credentials are sent: a blob is fetched by its address alone.

#include <functional>
#include <optional>
#include <stdexcept>

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "app/services/media/transfer_timing.h"

namespace bw {

inline constexpr qint64 kDownloadPartSize = 8388608;

// The download gave up: with the HTTP status that ended it, or none for lack of progress.
// what(): "Download failed (404)" or "Download failed (network)".
class PartedDownloadFailed : public std::runtime_error {
 public:
  explicit PartedDownloadFailed(std::optional<int> status);
  std::optional<int> status() const { return _status; }

 private:
  std::optional<int> _status;
};

class PartedDownload {
 public:
  using Progress = std::function<void(double)>;

  // Completes when `destination` holds the whole content. onProgress gets rising fractions, at
  // most one per whole percent, then 1.0. Fails only with PartedDownloadFailed; a partly written
  // file is left for the caller to remove.
  static QCoro::Task<void> download(QUrl url, QString destination, Progress onProgress, TransferTiming timing = {});
};

}  // namespace bw
