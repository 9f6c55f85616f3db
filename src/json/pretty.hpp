#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vorla::json {

// Written JSON keeps the keys in the order they were set (declaration order of the records).
using Out = nlohmann::ordered_json;

// Two-space indented text, "[]" for empty arrays, non-ASCII as UTF-8, no final line feed.
std::string pretty(const Out& value);
// Compact text: results and events. A binary value is written as its array of byte numbers.
std::string compact(const Out& value);

}  // namespace vorla::json
