#pragma once
// The JSON value of every record form. Ordered, because the forms fix their key order.

#include <nlohmann/json.hpp>

namespace bw {

using Json = nlohmann::ordered_json;

}  // namespace bw
