#pragma once
// The JSON value of every record form. Ordered, because the forms fix their key order.

#include <nlohmann/json.hpp>

namespace bw {

using Json = nlohmann::ordered_json;

// Whether `value` nests arrays and objects at most `maxDepth` levels deep (a scalar is depth 0).
// Parsing and destroying a Json never recurse, but copying, comparing and dumping do: a value
// from outside is checked with this before it is copied, so hostile nesting cannot exhaust the stack.
bool jsonNestingWithin(const Json& value, int maxDepth);

// Json::parse for large texts: the same value, errors and UTF-8 checks, without the copies the
// ordered map makes of its members while it grows.
Json parseOrderedJson(const char* begin, const char* end);

}  // namespace bw
