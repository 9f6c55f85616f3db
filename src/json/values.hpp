// Readers for the scalar kinds of IPC arguments and record fields, over parsed JSON values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/describe.hpp"

namespace vorla::json {

template <class T>
using Result = std::expected<T, std::string>;

Result<std::string> read_text(const Json& v);
Result<std::optional<std::string>> read_optional_text(const Json& v);
Result<bool> read_bool(const Json& v);
// Unsigned integer no larger than max; `name` is the expected text ("u16", "u64", ...).
Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view name);
Result<std::uint16_t> read_u16(const Json& v);
Result<std::uint32_t> read_u32(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<std::optional<std::uint16_t>> read_optional_u16(const Json& v);
Result<std::optional<std::uint64_t>> read_optional_u64(const Json& v);
Result<std::vector<std::string>> read_text_list(const Json& v);
Result<std::vector<std::uint8_t>> read_bytes(const Json& v);

}  // namespace vorla::json
