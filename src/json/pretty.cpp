/*
 * Writes ordered JSON values as text in an indented and a compact form. The indented form is left
 * to the library's dump, while the compact form walks objects and arrays itself so that a binary
 * value at any depth comes out as plain numbers. Both replace invalid UTF-8 instead of throwing.
 */
#include "json/pretty.hpp"

namespace vorla::json {

std::string pretty(const Out& value) {
    return value.dump(2, ' ', false, Out::error_handler_t::replace);
}

namespace {

void write_compact(const Out& v, std::string& out) {
    switch (v.type()) {
        case Out::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                // The key is wrapped in a value so that dump adds the quotes and escapes.
                out += Out(it.key()).dump(-1, ' ', false, Out::error_handler_t::replace);
                out += ':';
                write_compact(it.value(), out);
            }
            out += '}';
            return;
        }
        case Out::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                write_compact(e, out);
            }
            out += ']';
            return;
        }
        case Out::value_t::binary: {
            // Bytes go out as the array of numbers they stand for.
            const auto& bytes = v.get_binary();
            // A byte needs at most three digits and a comma, so this one reservation covers the
            // loop.
            out.reserve(out.size() + bytes.size() * 4 + 2);
            out += '[';
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i) out += ',';
                unsigned b = bytes[i];
                // For 105 the digits are 1, 105 / 10 % 10 = 0 and 5; the middle zero is kept
                // because b >= 10.
                if (b >= 100) out += static_cast<char>('0' + b / 100);
                if (b >= 10) out += static_cast<char>('0' + b / 10 % 10);
                out += static_cast<char>('0' + b % 10);
            }
            out += ']';
            return;
        }
        default:
            out += v.dump(-1, ' ', false, Out::error_handler_t::replace);
    }
}

}  // namespace

std::string compact(const Out& value) {
    std::string out;
    write_compact(value, out);
    return out;
}

}  // namespace vorla::json
