/*
 * Builds the wording that reader errors use for a JSON value and for what was expected instead.
 * type_error names the found value through unexpected, which relies on float_text for floats and
 * debug_quoted for strings, and passes that phrase to invalid_type. The functions share no state
 * and add no position; located appends that to a finished message.
 */
#include "json/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vorla::json {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices and
    // the result code needs no check.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
    std::string s(buf, res.ptr);
    // Expand an exponent into plain digits.
    auto e = s.find('e');
    if (e != std::string::npos) {
        // stoi reads the sign as well, so "e+22" gives 22 and "e-07" gives -7.
        int exp = std::stoi(s.substr(e + 1));
        std::string mant = s.substr(0, e);
        bool neg = !mant.empty() && mant[0] == '-';
        if (neg) mant.erase(0, 1);
        auto dot = mant.find('.');
        std::string digits = mant;
        int int_len = static_cast<int>(mant.size());
        if (dot != std::string::npos) {
            digits = mant.substr(0, dot) + mant.substr(dot + 1);
            int_len = static_cast<int>(dot);
        }
        // The place of the decimal point, counted from the start of the digits. For 1.5e-07 the
        // digits are "15" and the point is 1 - 7 = -6, giving "0." plus six zeros plus "15". For
        // 1e+22 it is 23, so 22 zeros follow the "1".
        int point = int_len + exp;
        std::string out;
        if (point <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (point >= static_cast<int>(digits.size())) {
            out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
        } else {
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
                  digits.substr(static_cast<std::size_t>(point));
        }
        s = (neg ? "-" : "") + out;
    }
    // Whole numbers have no point yet, whether to_chars wrote them plainly or the padding above
    // did. NaN and the infinities returned earlier and so never get this suffix.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps those from 0x80 up out of the control range below, so UTF-8
    // sequences pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        // Kept apart from the signed case so that values above the int64 maximum print correctly.
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:  // a compact array of bytes
            return "sequence";
        case Json::value_t::discarded:
            return "unit value";
    }
    // Reached only for a type outside the enumerators; it gives every path a return value.
    return "unit value";
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}
std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string type_error(const Json& found, std::string_view expected) {
    return invalid_type(unexpected(found), expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace vorla::json
