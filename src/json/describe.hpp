#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorla::json {

using Json = nlohmann::json;

// How a mismatching value is named in messages: "integer `5`", "string \"x\"", "map", ...
std::string unexpected(const Json& value);

// A float the way the reader prints it: shortest round-trip digits, never an exponent,
// always a decimal point ("22.0", "80.5").
std::string float_text(double value);

// A string quoted with backslash escapes.
std::string debug_quoted(std::string_view text);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string type_error(const Json& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

}  // namespace vorla::json
