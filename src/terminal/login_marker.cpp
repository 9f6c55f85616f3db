#include "terminal/login_marker.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

namespace vorla::terminal {

namespace {

// 128 bits from the system's random source, as hex: only letters and digits, so neither the
// shell nor the client's % expansion touches it.
std::string random_token() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        auto word = static_cast<std::uint32_t>(source());
        for (int n = 0; n < 8; ++n, word >>= 4) token.push_back(kHex[word & 0xf]);
    }
    return token;
}

}  // namespace

LoginMarker::LoginMarker(std::string_view text)
    : text_(text), token_(random_token()), line_(text_ + " " + token_) {}

std::vector<LoginMarker::Piece> LoginMarker::feed(std::string_view text) {
    std::vector<Piece> pieces;
    if (seen_) {
        if (!text.empty()) pieces.push_back({std::string(text), false});
        return pieces;
    }
    std::string window = std::move(held_) + std::string(text);
    held_.clear();
    // The line counts only where it ends (echo's own line end), not inside other text that
    // quotes the command, such as a debug log of it.
    std::size_t hold = window.size();
    for (auto at = window.find(line_); at != std::string::npos; at = window.find(line_, at + 1)) {
        std::size_t after = at + line_.size();
        // Cut before its line end is whole: wait, so the page gets the line in one piece.
        if (after == window.size() || (window[after] == '\r' && after + 1 == window.size())) {
            hold = at;
            break;
        }
        if (window[after] != '\r' && window[after] != '\n') continue;
        seen_ = true;
        if (at > 0) pieces.push_back({window.substr(0, at), false});
        pieces.push_back({text_ + window.substr(after), true});
        return pieces;
    }
    // Otherwise hold back the longest end that the line could continue from.
    if (hold == window.size()) {
        std::size_t keep = std::min(window.size(), line_.size() - 1);
        while (keep > 0 && std::string_view(window).substr(window.size() - keep) !=
                               std::string_view(line_).substr(0, keep))
            --keep;
        hold = window.size() - keep;
    }
    held_ = window.substr(hold);
    window.resize(hold);
    if (!window.empty()) pieces.push_back({std::move(window), false});
    return pieces;
}

std::string LoginMarker::finish() { return std::exchange(held_, std::string()); }

}  // namespace vorla::terminal
