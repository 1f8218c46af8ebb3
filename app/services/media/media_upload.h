#pragma once
// Encrypting one media item under a fresh key and putting the blob on the media host: up to
// 8 MiB in one multipart POST, larger through a parted upload session.

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "app/services/media/media_crypto.h"
#include "app/services/media/parted_upload.h"
#include "app/services/media/transfer_timing.h"

namespace bw {

inline constexpr qint64 kSingleUploadLimit = 8388608;

// The user cancelled the upload. what(): "Upload cancelled" in the language current when thrown.
class UploadCancelledException : public std::exception {
 public:
  UploadCancelledException();
  const char* what() const noexcept override { return _text.c_str(); }

 private:
  std::string _text;
};

// The cancel handle of one upload, kept by the caller while the upload runs.
class UploadCancel {
 public:
  bool cancelled = false;
  TransferClient* client = nullptr;  // the running single upload's client
  std::shared_ptr<PartedUploadCancel> parted = std::make_shared<PartedUploadCancel>();
  // Stops the upload: running requests fail at once and the upload ends in UploadCancelledException.
  void cancel();
};

struct UploadSettings {
  QUrl mediaHost;  // empty: the build's media host
  TransferTiming timing;
};

// Fails with UploadCancelledException, PartedUploadFailed, StateError "Upload failed (<status>)",
// NetworkError, or an encryption error. onProgress gets fractions from 0 to 1.
QCoro::Task<UploadedMedia> encryptAndUpload(QString token, QByteArray plaintext, std::shared_ptr<UploadCancel> cancel,
                                            std::function<void(double)> onProgress, UploadSettings settings = {});

}  // namespace bw
