// Request payloads and results with byte arrays kept compact: an array of integers 0..255
// is held as one byte per element (a binary value) instead of one JSON node per byte.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace vorla::json {

// Parses request text. Non-empty arrays whose elements are all integers from 0 to 255 become
// binary values; everything else is as nlohmann::json::parse gives it. Readers treat a binary
// value exactly like the array it came from.
std::expected<Json, std::string> parse_payload(std::string_view text);

// The array a binary value stands for.
Json binary_as_array(const Json& v);

}  // namespace vorla::json
