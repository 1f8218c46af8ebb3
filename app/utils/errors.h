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
