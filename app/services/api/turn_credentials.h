#pragma once
// The last TURN credentials fetched from the service ({urls, username, credential, expiresAt}),
// kept for the run by the call layer while they are valid. A secret of the pairing: forgetting
// the pairing drops them with the rest of its traces.
#include <optional>

#include <nlohmann/json.hpp>

namespace bw {

std::optional<nlohmann::ordered_json>& turnCredentialsCache();

}  // namespace bw
