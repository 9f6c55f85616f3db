/*
 * Reads the test settings from JSON text and turns their page object into a script for the web
 * view. The keys checked here are optional, but the first one of the wrong type ends parsing with
 * an error, so a caller never gets half-read settings. Other keys pass unchecked into the all
 * member.
 */
#include "shell/test_overrides.hpp"

namespace vorla::shell {

std::expected<TestOverrides, std::string> parse_test_overrides(std::string_view text) {
    TestOverrides out;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // test turns into an error.
    nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object())
        return std::unexpected(std::string(kTestOverridesVariable) + " must be a JSON object");
    if (auto it = v.find("dialogSavePath"); it != v.end()) {
        if (!it->is_string() || it->get<std::string>().empty())
            return std::unexpected("dialogSavePath must be a non-empty text");
        out.dialog_save_path = it->get<std::string>();
    }
    if (auto it = v.find("ignoreTlsErrors"); it != v.end()) {
        if (!it->is_boolean()) return std::unexpected("ignoreTlsErrors must be true or false");
        out.ignore_tls_errors = it->get<bool>();
    }
    if (auto it = v.find("startHtml"); it != v.end()) {
        if (!it->is_string()) return std::unexpected("startHtml must be a text");
        out.start_html = it->get<std::string>();
    }
    if (auto it = v.find("page"); it != v.end()) {
        if (!it->is_object()) return std::unexpected("page must be a JSON object");
        out.page = *it;
    }
    out.all = std::move(v);
    return out;
}

std::string test_overrides_script(const TestOverrides& overrides) {
    if (!overrides.page.is_object()) return {};
    // JSON text is a valid JavaScript expression; dump escapes U+2028/2029 and non-ASCII.
    std::string literal =
        overrides.page.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // Frames inside the page get nothing, since there window.top differs from window.
    // Object.freeze covers the top level only; nested objects stay changeable.
    return "(() => { if (window.top !== window) return; Object.defineProperty(window, "
           "'__VORLA_TEST__', { value: Object.freeze(" +
           literal + "), configurable: false, writable: false }); })();";
}

}  // namespace vorla::shell
