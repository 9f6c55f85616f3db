#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vorla::platform {

namespace {

bool ascii16(const unsigned char* p) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080ull) == 0;
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            // Terminal output is mostly ASCII: skip it sixteen bytes at a time.
            ++i;
            while (i + 16 <= n && ascii16(p + i)) i += 16;
            continue;
        }
        // The well-formed sequences: the second byte's range depends on the first, so that no
        // overlong form, surrogate or value above U+10FFFF passes.
        if (c < 0xC2) return false;
        if (c < 0xE0) {
            if (i + 1 >= n || !continuation(p[i + 1])) return false;
            i += 2;
            continue;
        }
        if (c < 0xF0) {
            if (i + 2 >= n) return false;
            unsigned char b = p[i + 1];
            unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            if (b < lo || b > hi || !continuation(p[i + 2])) return false;
            i += 3;
            continue;
        }
        if (c > 0xF4 || i + 3 >= n) return false;
        unsigned char b = p[i + 1];
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (b < lo || b > hi || !continuation(p[i + 2]) || !continuation(p[i + 3])) return false;
        i += 4;
    }
    return true;
}

}  // namespace vorla::platform
