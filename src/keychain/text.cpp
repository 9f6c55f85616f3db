/*
 * Trims text by the platform's white space rule and refuses keychain ids that hold control
 * characters.
 */
#include "keychain/keychain.hpp"
#include "platform/unicode_text.hpp"

namespace vorla::keychain {

std::string_view trim_white_space(std::string_view text) {
    return platform::trim_white_space(text);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::expected<void, std::string> check_keychain_id(std::string_view id) {
    for (std::size_t i = 0; i < id.size(); ++i) {
        auto c = static_cast<unsigned char>(id[i]);
        // UTF-8 writes C1 controls as 0xC2 followed by 0x80 to 0x9F; 0xC2 0xA0, a no-break space,
        // is allowed.
        bool c1 = c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(id[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1)
            return std::unexpected(std::string(kControlCharacterIdText));
    }
    return {};
}

}  // namespace vorla::keychain
