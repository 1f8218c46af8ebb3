#pragma once
// Building request addresses from a host, path segments and a query, without string joining of
// outside input.

#include <initializer_list>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace bw {

// One path segment from an identifier: percent-encoded whole. Throws InvalidIdentifier for an
// empty text or one holding "/" or "..".
QString pathSegment(const QString& id);

// host + encodedPath (which starts with "/"), then the query when it is not empty. The host may
// carry a path of its own ("http://127.0.0.1:8787/prefix"); a trailing "/" on it is dropped.
QUrl joinUrl(const QUrl& host, const QString& encodedPath, const QUrlQuery& query = {});

// Adds key=value with the value escaped as a URI component, "+", "&", "=", "%" and "#" included
// (QUrlQuery alone leaves "+", which servers read as a blank).
void addQueryValue(QUrlQuery& query, const QString& key, const QString& value);

}  // namespace bw
