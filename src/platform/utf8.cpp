#include "platform/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorla::platform {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The first byte in memory of eight loaded as a word with its high bits masked.
std::size_t first_high(std::uint64_t high) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(high)) >> 3;
    else
        return static_cast<std::size_t>(std::countl_zero(high)) >> 3;
}

// Where the ASCII that starts at `i` ends: sixteen bytes at a time, then straight to the first
// byte with its high bit set.
std::size_t end_of_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
    for (; i + 16 <= n; i += 16) {
        std::uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        if (((a | b) & kHighBits) == 0) continue;
        return (a & kHighBits) != 0 ? i + first_high(a & kHighBits)
                                    : i + 8 + first_high(b & kHighBits);
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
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
            // Terminal output is mostly ASCII, often with a few other characters in each line.
            i = end_of_ascii(p, i + 1, n);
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
