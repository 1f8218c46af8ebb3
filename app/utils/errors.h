#pragma once
// Error types shared by every module. Each carries the short text that a notice dialog shows.

#include <stdexcept>
#include <string>

#include <QString>

namespace bw {

// A failure described by a short code or sentence ("Not connected", "not_found", "DPAPI protect failed").
class StateError : public std::runtime_error {
 public:
  explicit StateError(const QString& text) : std::runtime_error(text.toStdString()) {}
  explicit StateError(const char* text) : std::runtime_error(text) {}
  QString text() const { return QString::fromUtf8(what()); }
};

// The text form of any caught exception, for logs and notices.
QString errorText(const std::exception& error);
QString errorText(std::exception_ptr error);

}  // namespace bw

namespace bw {

// Input that does not have the form it must have: a record with a missing or mistyped member,
// a file that is no picture, a downloaded file that failed its check.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString text() const { return QString::fromUtf8(what()); }
};

}  // namespace bw
