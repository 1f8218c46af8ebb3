/*
 * Encrypts a plaintext under a new key, uploads the result and returns its URL together with the
 * key text and the segmented flag. Blobs above the single-upload limit go in parts first; if that
 * yields no URL, or the blob is smaller, one multipart POST carries it. A shared UploadCancel
 * connects the caller to whichever transfer is running.
 */
#include "app/services/media/media_upload.h"

#include <QHttpMultiPart>
#include <nlohmann/json.hpp>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

#include "app/l10n/tr.h"
#include "app/services/api/api_client.h"
#include "app/services/api/http_url.h"
#include "app/services/api/network_errors.h"
#include "app/services/media/upload_body.h"
#include "app/utils/errors.h"

namespace bw {

namespace {
constexpr qint64 kSinglePiece = 262144;
}

UploadCancelledException::UploadCancelledException() : _text(l10n().uploadCancelled().toStdString()) {}

// The flag is set before the connection closes, so singleUpload can tell a cancellation from a
// network failure when its reply ends. client is null unless a single upload is waiting for its
// reply; parted must exist.
void UploadCancel::cancel() {
  cancelled = true;
  if (client) client->close();
  parted->cancel();
}

namespace {

QCoro::Task<QString> singleUpload(QByteArray blob, QString token, std::shared_ptr<UploadCancel> cancel,
                                  std::function<void(double)> onProgress, QUrl host) {
  TransferClient client;
  cancel->client = &client;
  const qint64 total = blob.size();
  auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart file;
  file.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QByteArrayLiteral("form-data; name=\"file\"; filename=\"blob.enc\""));
  file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
  // Progress is the share of bytes handed over, for example 262144 of 1048576 gives 0.25; an empty
  // blob reports 1.0 instead of dividing by zero.
  auto* body = new SlicedBody(
      blob, 0, total, kSinglePiece, [onProgress, total](qint64 handed) { onProgress(total ? double(handed) / double(total) : 1.0); },
      [cancel] { return cancel->cancelled; });
  // setBodyDevice takes no ownership. The body belongs to the multipart and that to the reply, so
  // deleting the reply frees all three, and not before sending is over.
  body->setParent(multipart);
  file.setBodyDevice(body);
  multipart->append(file);

  QNetworkRequest request(joinUrl(host, QStringLiteral("/media/upload")));
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  QNetworkReply* reply = client.network->post(request, multipart);
  multipart->setParent(reply);
  client.current = reply;
  if (!reply->isFinished()) co_await reply;
  // client lives in this coroutine's frame, so the pointer is cleared before any of the throws
  // below can end it.
  cancel->client = nullptr;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QByteArray answer = reply->readAll();
  const QString networkText = networkErrorText(*reply);
  reply->deleteLater();
  // Without a status no answer arrived. Once there is one, it decides the outcome, even if a
  // cancel came late.
  if (!status.isValid()) {
    if (cancel->cancelled) throw UploadCancelledException();
    throw NetworkError(networkText);
  }
  if (status.toInt() < 200 || status.toInt() > 299)
    throw StateError(QStringLiteral("Upload failed (%1)").arg(status.toInt()));
  // With exceptions off, malformed text gives a discarded value, which fails the is_object test.
  const auto json = nlohmann::json::parse(answer.toStdString(), nullptr, false);
  if (!json.is_object() || !json.contains("url") || !json["url"].is_string()) throw StateError("Upload failed (200)");
  co_return QString::fromStdString(json["url"].get<std::string>());
}

}  // namespace

QCoro::Task<UploadedMedia> encryptAndUpload(QString token, QByteArray plaintext, std::shared_ptr<UploadCancel> cancel,
                                            std::function<void(double)> onProgress, UploadSettings settings) {
  // Both upload paths call it without a check, and calling an empty std::function throws.
  if (!onProgress) onProgress = [](double) {};
  const QUrl host = settings.mediaHost.isEmpty() ? defaultMediaHost() : settings.mediaHost;
  const QByteArray key = newMediaKey();
  auto encrypting = encryptMediaInBackground(std::move(plaintext), key);
  MediaBlob blob = co_await std::move(encrypting);
  // Catches a cancel that came during encryption, before anything is sent.
  if (cancel->cancelled) throw UploadCancelledException();
  const QString keyText = QString::fromLatin1(key.toBase64());

  bool cancelledParted = false;
  if (blob.blob.size() > kSingleUploadLimit) {
    std::optional<QString> url;
    try {
      auto uploading = PartedUpload::upload(blob.blob, cancel->parted, onProgress, token, host, settings.timing);
      url = co_await std::move(uploading);
    } catch (const PartedUploadCancelled&) {
      cancelledParted = true;
    }
    if (cancelledParted) throw UploadCancelledException();
    // No URL and no exception falls through to the single upload with the same blob and key.
    if (url) co_return UploadedMedia{*url, keyText, blob.segmented};
  }
  auto uploading = singleUpload(blob.blob, token, cancel, onProgress, host);
  QString url = co_await std::move(uploading);
  co_return UploadedMedia{url, keyText, blob.segmented};
}

}  // namespace bw
