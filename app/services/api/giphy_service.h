#pragma once
// GIF search through the service's GIF proxy on the API host, and the download of the chosen GIF.
// Requests carry the pairing's bearer token but do not go through the REST client's decode rule:
// failures are GiphyError (a status), TimeoutError or NetworkError, never ApiException.

#include <chrono>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "app/services/api/api_client.h"

class QNetworkAccessManager;

namespace bw {

struct GiphyGif {
  QString title;        // "GIF" when the result has none
  QString previewUrl;   // <API host>/giphy/media/<id>/preview
  QString originalUrl;  // <API host>/giphy/media/<id>/original
  bool operator==(const GiphyGif&) const = default;
};

// A refusal by the proxy: "GIF search 401", "GIF download failed (404)".
class GiphyError : public std::runtime_error {
 public:
  GiphyError(const QString& text, int status) : std::runtime_error(text.toStdString()), status(status) {}
  int status;
};

class GiphyService {
 public:
  static constexpr std::chrono::milliseconds kSearchLimit{15000};
  static constexpr std::chrono::milliseconds kDownloadLimit{60000};

  // `client` is not owned and must outlive the requests.
  explicit GiphyService(QNetworkAccessManager* client, QUrl apiHost = defaultApiHost());

  // The limits are fixed; tests shorten them.
  std::chrono::milliseconds searchLimit = kSearchLimit;
  std::chrono::milliseconds downloadLimit = kDownloadLimit;

  // {"Authorization": "Bearer <token>"}: also sent by the panel with each preview image request.
  static std::vector<std::pair<QByteArray, QByteArray>> gifHeaders(const QString& token);

  // The results in the reply's order. A blank query sends no query parameter at all.
  QCoro::Task<std::vector<GiphyGif>> fetchGifs(QString token, QString query);
  // The bytes at `url` (a GIF's originalUrl).
  QCoro::Task<QByteArray> downloadGif(QString url, QString token);

 private:
  QNetworkAccessManager* _client;
  QUrl _apiHost;
};

}  // namespace bw
