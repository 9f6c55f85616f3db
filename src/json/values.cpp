/*
 * Checks the type and range of one parsed JSON value and returns it as a C++ value or an error
 * text. The optional readers turn null into an empty optional and pass other values to the plain
 * reader. The sized integer readers share read_unsigned and narrow only after its range check. The
 * list readers also take byte arrays in binary form and stop at the first bad element.
 */
#include "json/values.hpp"

namespace vorla::json {

Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
    return v.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto t = read_text(v);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>{std::move(*t)};
}

Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean"));
    return v.get<bool>();
}

// max itself is allowed: for u16, 65535 passes and 65536 is an invalid value. A number with a
// fraction part, even 5.0, is a type error instead.
Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
    // Must be tested first: is_number_integer is true for unsigned numbers as well, and one above
    // INT64_MAX would not fit the signed branch.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return std::unexpected(invalid_value(unexpected(v), name));
        return n;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // The sign is tested before the cast, since -1 would become UINT64_MAX and pass as a u64.
        if (n < 0 || static_cast<std::uint64_t>(n) > max)
            return std::unexpected(invalid_value(unexpected(v), name));
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(type_error(v, name));
}

Result<std::uint16_t> read_u16(const Json& v) {
    auto n = read_unsigned(v, 0xFFFF, "u16");
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint16_t>(*n);
}

Result<std::uint32_t> read_u32(const Json& v) {
    auto n = read_unsigned(v, 0xFFFFFFFFu, "u32");
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> read_u64(const Json& v) { return read_unsigned(v, UINT64_MAX, "u64"); }

Result<std::optional<std::uint16_t>> read_optional_u16(const Json& v) {
    if (v.is_null()) return std::optional<std::uint16_t>{};
    auto n = read_u16(v);
    if (!n) return std::unexpected(n.error());
    return std::optional<std::uint16_t>{*n};
}

Result<std::optional<std::uint64_t>> read_optional_u64(const Json& v) {
    if (v.is_null()) return std::optional<std::uint64_t>{};
    auto n = read_u64(v);
    if (!n) return std::unexpected(n.error());
    return std::optional<std::uint64_t>{*n};
}

Result<std::vector<std::string>> read_text_list(const Json& v) {
    // Binary elements are numbers, so a non-empty one fails as the loop below would on its first
    // element: [7, 8] is reported as the integer 7.
    if (v.is_binary()) {
        if (v.get_binary().empty()) return std::vector<std::string>{};
        return std::unexpected(
            type_error(Json(static_cast<std::uint64_t>(v.get_binary()[0])), "a string"));
    }
    if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto t = read_text(e);
        if (!t) return std::unexpected(t.error());
        out.push_back(std::move(*t));
    }
    return out;
}

Result<std::vector<std::uint8_t>> read_bytes(const Json& v) {
    if (v.is_binary())
        return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
    // Arrays still reach this point when they are empty or hold an element that is no byte; [1,
    // 256] fails here on 256.
    if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto n = read_unsigned(e, 255, "u8");
        if (!n) return std::unexpected(n.error());
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

}  // namespace vorla::json
