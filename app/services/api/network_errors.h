#pragma once
// Failures of HTTP requests that never produced a reply: the network, and our own time limits.
// Their texts never carry the address, the token or a body.

#include <stdexcept>

#include <QString>

class QNetworkReply;

namespace bw {

// The request could not be sent or its reply could not be read (refused, reset, host unknown...).
class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString text() const { return QString::fromUtf8(what()); }
};

// No reply within the request's time limit, or no bytes moved for its transfer time-out.
class TimeoutError : public NetworkError {
 public:
  TimeoutError() : NetworkError(QStringLiteral("The request timed out")) {}
};

// A path identifier that is empty or could step out of its segment ("/" or "..").
class InvalidIdentifier : public std::invalid_argument {
 public:
  InvalidIdentifier() : std::invalid_argument("Invalid identifier") {}
};

// "Network error: ConnectionRefusedError" for a finished reply without an HTTP status.
QString networkErrorText(const QNetworkReply& reply);

}  // namespace bw
