/*
 * Holds one process-wide value, empty at first, that callers change by reference.
 */
#include "app/services/api/turn_credentials.h"

namespace bw {

std::optional<nlohmann::ordered_json>& turnCredentialsCache() {
  static std::optional<nlohmann::ordered_json> cached;
  return cached;
}

}  // namespace bw
