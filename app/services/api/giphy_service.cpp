/*
 * Runs GIF search and GIF download as coroutines. Both take their headers and redirect rule from
 * one request helper, hand the started request to awaitReply with a limit of their own, and turn a
 * status other than 200 into a GiphyError before the body is used. Once the reply lands, only
 * parameters and locals are read.
 */
#include "app/services/api/giphy_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include "app/services/api/http_transport.h"
#include "app/services/api/http_url.h"
#include "app/services/core/json_read.h"

namespace bw {

namespace {

QNetworkRequest gifRequest(const QUrl& url, const QString& token) {
  QNetworkRequest request(url);
  for (const auto& [name, value] : GiphyService::gifHeaders(token)) request.setRawHeader(name, value);
  // A redirect is handed back, not followed, so the bearer token goes to the requested address
  // alone; a 302 then fails the check for 200.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  return request;
}

}  // namespace

GiphyService::GiphyService(QNetworkAccessManager* client, QUrl apiHost) : _client(client), _apiHost(std::move(apiHost)) {}

std::vector<std::pair<QByteArray, QByteArray>> GiphyService::gifHeaders(const QString& token) {
  return {{"Authorization", "Bearer " + token.toUtf8()}};
}

QCoro::Task<std::vector<GiphyGif>> GiphyService::fetchGifs(QString token, QString query) {
  const QString trimmed = query.trimmed();
  QUrlQuery params;
  if (!trimmed.isEmpty()) addQueryValue(params, QStringLiteral("q"), trimmed);
  const QUrl url = joinUrl(_apiHost, QStringLiteral("/giphy/search"), params);
  // The media addresses are made from the host now: this service may be gone when the reply lands.
  QString media = _apiHost.toString(QUrl::FullyEncoded);
  while (media.endsWith(QLatin1Char('/'))) media.chop(1);
  media += QStringLiteral("/giphy/media/");

  const HttpReply reply = co_await awaitReply(_client->get(gifRequest(url, token)), searchLimit);
  if (reply.status != 200) throw GiphyError(QStringLiteral("GIF search %1").arg(reply.status), reply.status);

  const json::Json decoded = json::Json::parse(reply.body.begin(), reply.body.end());
  std::vector<GiphyGif> gifs;
  for (const json::Json& result : json::array(decoded, "gifs")) {
    // An id that pathSegment refuses throws out of the loop, so the whole search fails, not just
    // that result.
    const QString id = json::text(result, "id");
    // The id fills a path segment of the media address.
    const QString segment = pathSegment(id);
    // A missing, null or numeric title becomes "GIF"; an empty string is kept as it is.
    const auto title = result.find("title");
    GiphyGif gif;
    gif.title = title != result.end() && title->is_string() ? json::toQString(*title) : QStringLiteral("GIF");
    // The id "a b" gives a path ending in /giphy/media/a%20b/preview.
    gif.previewUrl = media + segment + QStringLiteral("/preview");
    gif.originalUrl = media + segment + QStringLiteral("/original");
    gifs.push_back(std::move(gif));
  }
  co_return gifs;
}

QCoro::Task<QByteArray> GiphyService::downloadGif(QString url, QString token) {
  const HttpReply reply = co_await awaitReply(_client->get(gifRequest(QUrl(url), token)), downloadLimit);
  if (reply.status != 200) {
    throw GiphyError(QStringLiteral("GIF download failed (%1)").arg(reply.status), reply.status);
  }
  co_return reply.body;
}

}  // namespace bw
