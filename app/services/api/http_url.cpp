/*
 * Encodes the variable parts of request addresses and words network failures. Ids and query values
 * are encoded first; joinUrl then parses the joined text as already encoded.
 */
#include "app/services/api/http_url.h"

#include <QMetaEnum>
#include <QNetworkReply>

#include "app/services/api/network_errors.h"

namespace bw {

QString pathSegment(const QString& id) {
  // Percent-encoding leaves dots alone, so ".." has to be refused here; "a..b" is refused as well.
  if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1String(".."))) throw InvalidIdentifier();
  return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QUrl joinUrl(const QUrl& host, const QString& encodedPath, const QUrlQuery& query) {
  QString base = host.toString(QUrl::FullyEncoded);
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  QUrl url = QUrl::fromEncoded((base + encodedPath).toUtf8(), QUrl::StrictMode);
  if (!query.isEmpty()) url.setQuery(query);
  return url;
}

void addQueryValue(QUrlQuery& query, const QString& key, const QString& value) {
  // "a+b" is stored as "a%2Bb".
  query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

QString networkErrorText(const QNetworkReply& reply) {
  // valueToKey gives null for a value without an enumerator.
  const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error());
  return QStringLiteral("Network error: ") + QString::fromLatin1(name ? name : "UnknownNetworkError");
}

}  // namespace bw
