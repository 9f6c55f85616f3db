// Settings that end-to-end test runs give the shell through VORLA_TEST_OVERRIDES (a JSON object).
// They are read only when the window runs under --automation, so an ordinary start never honours
// them.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::shell {

struct TestOverrides {
    // plugin:dialog|save answers this path without showing a dialog.
    std::optional<std::string> dialog_save_path;
    // The web view accepts any TLS certificate (HTTPS fakes on loop-back).
    bool ignore_tls_errors = false;
    // Shown instead of the application's page, at its origin (start-up benchmarks compare the
    // window against itself showing next to nothing).
    std::optional<std::string> start_html;
    // Handed to the page as window.__VORLA_TEST__ (null: nothing is injected).
    nlohmann::json page;
    // The whole object, for the keys other parts of the shell read.
    nlohmann::json all = nlohmann::json::object();
};

inline constexpr const char* kTestOverridesVariable = "VORLA_TEST_OVERRIDES";

// An empty text gives no overrides; anything but a JSON object is refused.
std::expected<TestOverrides, std::string> parse_test_overrides(std::string_view text);

// The page script that defines window.__VORLA_TEST__, or empty when there is nothing to hand over.
std::string test_overrides_script(const TestOverrides& overrides);

}  // namespace vorla::shell
