#pragma once

#include <stdexcept>
#include <string>

namespace bw::e2ee {

// The one refusal type of the protocol and of the device sessions. `message()` begins with the kind and a colon
// ("InvalidMessageException: Bad Mac"); what() is the same text, which callers search for the kind.
class E2eeException : public std::runtime_error {
 public:
  explicit E2eeException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace bw::e2ee
