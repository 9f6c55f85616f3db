#include "keychain/keychain.hpp"
#include "platform/unicode_text.hpp"

namespace vorla::keychain {

std::string_view trim_white_space(std::string_view text) {
    return platform::trim_white_space(text);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace vorla::keychain
