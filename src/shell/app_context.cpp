/*
 * Builds the description of the application that the shell starts with, and decides which links
 * may leave it and in what form. application_context fills one value from constants: the window,
 * the granted command names, the link patterns, the updater settings and the embedded assets.
 * Links take two steps that belong together: opener_allows tests the URL as it came, then
 * opener_url rewrites an allowed one before it goes to the system. Neither step changes the
 * context, so the lists built here hold for as long as the caller keeps the value.
 */
#include "shell/app_context.hpp"

#include <cctype>
#include <initializer_list>

namespace vorla::shell {

namespace {

// Joins plugin and command into the name that is looked up, so ("window", "close") becomes
// "plugin:window|close". Names go into a set: repeated grants for one plugin add up, and granting
// a name twice changes nothing.
void grant(AppContext& c, const char* plugin, std::initializer_list<const char*> commands) {
    for (const char* cmd : commands)
        c.allowed_commands.insert(std::string("plugin:") + plugin + "|" + cmd);
}

}  // namespace

AppContext application_context() {
    AppContext c;
    c.product_name = "Vorla";
    c.version = "0.1.0";
    c.identifier = "net.vorla";
    c.description = "现代化服务器运维、终端程序";
    c.authors = "The Vorla developers";
    // One window, described wholly by the defaults in WindowConfig; change its size or title
    // there.
    c.windows.push_back(WindowConfig{});

    // The shell's default sets.
    grant(c, "app",
          {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
           "remove_listener"});
    grant(c, "event", {"listen", "unlisten", "emit", "emit_to"});
    grant(c, "window", {"get_all_windows",    "scale_factor",
                        "inner_position",     "outer_position",
                        "inner_size",         "outer_size",
                        "is_fullscreen",      "is_minimized",
                        "is_maximized",       "is_focused",
                        "is_decorated",       "is_resizable",
                        "is_maximizable",     "is_minimizable",
                        "is_closable",        "is_visible",
                        "is_enabled",         "title",
                        "current_monitor",    "primary_monitor",
                        "monitor_from_point", "available_monitors",
                        "cursor_position",    "theme",
                        "is_always_on_top",   "internal_toggle_maximize"});
    grant(c, "webview",
          {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    grant(c, "path",
          {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
           "is_absolute"});
    grant(c, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
    grant(c, "resources", {"close"});
    grant(c, "menu",
          {"new",
           "append",
           "prepend",
           "insert",
           "remove",
           "remove_at",
           "items",
           "get",
           "popup",
           "create_default",
           "set_as_app_menu",
           "set_as_window_menu",
           "text",
           "set_text",
           "is_enabled",
           "set_enabled",
           "set_accelerator",
           "set_as_windows_menu_for_nsapp",
           "set_as_help_menu_for_nsapp",
           "is_checked",
           "set_checked",
           "set_icon"});
    grant(c, "tray",
          {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
           "set_visible", "set_temp_dir_path", "set_icon_as_template",
           "set_show_menu_on_left_click"});
    // Plugins' default sets.
    grant(c, "dialog", {"message", "open", "save"});
    grant(c, "opener", {"open_url", "reveal_item_in_dir"});
    grant(c, "updater", {"check", "download", "install", "download_and_install"});
    // Window permissions beyond the default set. Title, decorations, size, position, visibility
    // and toggle_maximize stay ungranted.
    grant(c, "window", {"start_dragging", "minimize", "maximize", "unmaximize", "close"});

    c.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
    c.updater_endpoints = {"https://updates.vorla.net/update"};
    // The update-signing public key (minisign public-key file, base64).
    c.updater_pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQ2QkZGRTJBMzQ1MkI1ODgKUldTSXRWSTBLdj"
        "YvUm1aSU"
        "VjeEh0Z2h2b2pGdmVaaElOOHh3cVJBeGUrRjNBRkRwUUNLcnpJcmQK";
    c.assets = embedded_assets();
    return c;
}

bool opener_allows(const AppContext& ctx, std::string_view url) {
    for (const auto& pattern : ctx.opener_url_patterns) {
        std::string_view p = pattern;
        if (!p.empty() && p.back() == '*') p.remove_suffix(1);
        // The URL must be longer than the prefix: a bare "mailto:" is refused, and so is an empty
        // URL.
        if (url.size() > p.size() && url.substr(0, p.size()) == p) return true;
    }
    return false;
}

// Copies the allowed parts instead of deleting the others: "mailto:a@b?subject=Hi&attach=/x&cc=c"
// comes out as "mailto:a@b?subject=Hi&cc=c". Kept fields stay in their order and keep their exact
// spelling and encoding.
std::string opener_url(std::string_view url) {
    constexpr std::string_view scheme = "mailto:";
    if (url.size() < scheme.size()) return std::string(url);
    // The scheme is matched in any letter case. The cast to unsigned char is needed because
    // std::tolower is undefined for negative values.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::string(url);
    // The fragment goes first, so it can't end up inside the last query field. Without a '#', find
    // returns npos and substr keeps the whole text.
    url = url.substr(0, url.find('#'));
    auto question = url.find('?');
    std::string out(url.substr(0, question));
    if (question == std::string_view::npos) return out;
    std::string_view query = url.substr(question + 1);
    char separator = '?';
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view field = query.substr(0, amp);
        // The last field has no '&' after it, and emptying the query there is what ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::string key;
        for (char c : field.substr(0, field.find('=')))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Names are compared without percent-decoding, so an encoded spelling such as "%73ubject"
        // is dropped. A field without '=' is its own name, and the empty field between two '&' is
        // dropped too.
        if (key != "subject" && key != "body" && key != "cc" && key != "bcc") continue;
        out += separator;
        out += field;
        // Only a field that was kept moves the separator on from '?', so the output is well formed
        // even when the first fields are dropped.
        separator = '&';
    }
    return out;
}

}  // namespace vorla::shell
