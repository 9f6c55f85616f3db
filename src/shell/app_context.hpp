// The compiled-in description of the application the shell is given at start.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace vorla::shell {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Vorla";
    int width = 1280;
    int height = 820;
    bool resizable = true;
    bool decorations = true;  // switched off by the setup hook
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string authors;
    std::vector<WindowConfig> windows;
    // "plugin:<plugin>|<command>" names the page may call.
    std::set<std::string, std::less<>> allowed_commands;
    std::vector<std::string> opener_url_patterns;  // "https://*"
    std::vector<std::string> updater_endpoints;
    std::string updater_pubkey;
    std::span<const AssetEntry> assets;
};

AppContext application_context();

// Whether a URL matches one of the opener's patterns ("scheme:*" prefix rules).
bool opener_allows(const AppContext& ctx, std::string_view url);

// What the opener hands to the system for an allowed `url`: a mailto: link keeps only its
// addresses and its subject, body, cc and bcc fields (a mail handler would attach the files
// another field names); any other URL as it is.
std::string opener_url(std::string_view url);

}  // namespace vorla::shell
