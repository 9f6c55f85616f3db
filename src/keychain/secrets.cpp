/*
 * Turns the credentials of a connection record into values or files that an SSH session can use. A
 * pick function chooses between inline text and the keychain and returns the raw value with a
 * label; prepare_client_key_file normalises such a value and either passes it on as a path or
 * writes the key text to a file. Certificates skip that normalisation. Whatever is written goes
 * through write_runtime_secret_file, which prepares the folder, finds a free name and leaves the
 * finished file to the caller.
 */
#include <cerrno>
#include <optional>
#include <span>

#include "json/store_file.hpp"
#include "keychain/keychain.hpp"
#include "platform/directories.hpp"
#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "state/session_id.hpp"

namespace vorla::keychain {

namespace fs = std::filesystem;
using platform::os_error_text;

std::expected<std::optional<std::string>, std::string> resolve_secret(
    const std::optional<std::string>& inline_value, const std::optional<std::string>& keychain_id) {
    // An inline "" counts as absent, so with the reference "db" the entry "db" is read, while an
    // inline " " is returned as it is.
    if (inline_value && !inline_value->empty()) return inline_value;
    if (keychain_id && !keychain_id->empty()) {
        auto secret = get_keychain_secret(*keychain_id);
        if (!secret) return std::unexpected(std::move(secret.error()));
        return std::optional<std::string>(std::move(*secret));
    }
    return std::optional<std::string>{};
}

std::expected<state::SshProxyConfig, std::string> proxy_with_secret(
    const state::SshProxyConfig& proxy) {
    auto password = resolve_secret(proxy.password, proxy.password_ref);
    if (!password) return std::unexpected(std::move(password.error()));
    state::SshProxyConfig out = proxy;
    // This also replaces an inline "" that has no reference beside it with no password at all.
    out.password = std::move(*password);
    return out;
}

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The two parts are searched for separately, so the words between them do not matter: "BEGIN RSA
// PRIVATE KEY" and "BEGIN OPENSSH PRIVATE KEY" both match.
bool has_key_markers(std::string_view text) {
    return contains(text, "BEGIN ") && contains(text, "PRIVATE KEY");
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Going on after the inserted text keeps the loop finite even if `to` contains `from`.
        at += to.size();
    }
}

}  // namespace

// Escapes are expanded only in text with key markers, so a path such as `C:\new` keeps its
// backslash.
std::optional<std::string> normalize_private_key(std::string_view value) {
    // Trimming comes before the one-line test: a real line feed at the very end would otherwise
    // make an escaped key look like a multi-line one and leave its escapes in place.
    std::string key(trim_white_space(value));
    if (key.empty()) return std::nullopt;
    // A key pasted into a one-line field arrives with its line breaks escaped.
    if (!contains(key, "\n") && (contains(key, "\\n") || contains(key, "\\r")) &&
        has_key_markers(key)) {
        // The pair must go first. If "\n" were replaced before it, an escaped "\r\n" would end as
        // a carriage return plus a line feed instead of one line feed.
        replace_all(key, "\\r\\n", "\n");
        replace_all(key, "\\n", "\n");
        replace_all(key, "\\r", "\r");
    }
    // ssh and libssh2 refuse key text without a final line feed.
    if (has_key_markers(key) && key.back() != '\n') key.push_back('\n');
    return key;
}

bool is_private_key_text(std::string_view value) {
    return has_key_markers(trim_white_space(value));
}

namespace {

// Callers have already ruled out a blank `ref`. The trimmed id is both the name looked up and the
// label, so " prod " reads "prod" and labels the key "prod".
PrivateKeyPick from_keychain(const std::string& ref) {
    std::string id(trim_white_space(ref));
    auto secret = get_keychain_secret(id);
    if (!secret) return std::unexpected(std::move(secret.error()));
    return PrivateKeyChoice{std::move(*secret), std::move(id)};
}

bool not_blank(const std::optional<std::string>& v) { return v && !is_blank(*v); }

// Only an absent reference gets the default. An empty one stays an empty label, which leads to a
// file name such as "5-.key".
std::string inline_label(const state::SshConnectionConfig& c) {
    return c.private_key_ref.value_or("inline-key");
}

}  // namespace

PrivateKeyPick pick_terminal_private_key(const state::SshConnectionConfig& c) {
    // Presence alone decides: an empty `private_key` hides the other two sources, and
    // prepare_client_key_file turns that value into no key.
    if (c.private_key) return PrivateKeyChoice{*c.private_key, inline_label(c)};
    if (not_blank(c.private_key_secret))
        return PrivateKeyChoice{*c.private_key_secret, inline_label(c)};
    if (not_blank(c.private_key_ref)) return from_keychain(*c.private_key_ref);
    return std::optional<PrivateKeyChoice>{};
}

PrivateKeyPick pick_port_forward_private_key(const state::SshConnectionConfig& c) {
    if (c.private_key) return PrivateKeyChoice{*c.private_key, inline_label(c)};
    if (not_blank(c.private_key_ref)) return from_keychain(*c.private_key_ref);
    return std::optional<PrivateKeyChoice>{};
}

PrivateKeyPick pick_session_private_key(const state::SshConnectionConfig& c) {
    // Here a blank value does not hide the later sources, unlike in the two picks above.
    if (not_blank(c.private_key)) return PrivateKeyChoice{*c.private_key, "inline-key"};
    if (not_blank(c.private_key_secret))
        return PrivateKeyChoice{*c.private_key_secret, "inline-key"};
    if (not_blank(c.private_key_ref)) return from_keychain(*c.private_key_ref);
    return std::optional<PrivateKeyChoice>{};
}

std::expected<std::optional<ClientKeyFile>, std::string> prepare_client_key_file(
    const state::App& app, std::string_view label, std::string_view value) {
    auto key = normalize_private_key(value);
    if (!key) return std::optional<ClientKeyFile>{};
    // The path is not opened or checked here. `written` is false so that the caller does not
    // delete the user's own key file.
    if (!is_private_key_text(*key)) return ClientKeyFile{fs::path(*key), false};
    auto path = write_runtime_secret_file(app, label, *key, "key");
    if (!path) return std::unexpected(std::move(path.error()));
    return ClientKeyFile{std::move(*path), true};
}

std::expected<std::optional<fs::path>, std::string> write_terminal_certificate_file(
    const state::App& app, const state::SshConnectionConfig& c) {
    if (not_blank(c.certificate_secret)) {
        // The string made by value_or lives until the end of this statement, long enough for the
        // view passed to the call.
        auto path = write_runtime_secret_file(app, c.certificate_ref.value_or("inline-cert"),
                                              trim_white_space(*c.certificate_secret), "pub");
        if (!path) return std::unexpected(std::move(path.error()));
        return std::optional<fs::path>(std::move(*path));
    }
    if (not_blank(c.certificate_ref)) {
        std::string id(trim_white_space(*c.certificate_ref));
        auto secret = get_keychain_secret(id);
        if (!secret) return std::unexpected(std::move(secret.error()));
        auto path = write_runtime_secret_file(app, id, *secret, "pub");
        if (!path) return std::unexpected(std::move(path.error()));
        return std::optional<fs::path>(std::move(*path));
    }
    return std::optional<fs::path>{};
}

// The trimmed reference names both the keychain entry and the file.
std::expected<std::optional<fs::path>, std::string> write_port_forward_certificate_file(
    const state::App& app, const state::SshConnectionConfig& c) {
    if (!not_blank(c.certificate_ref)) return std::optional<fs::path>{};
    auto path = write_keychain_secret_file(app, trim_white_space(*c.certificate_ref), "pub");
    if (!path) return std::unexpected(std::move(path.error()));
    return std::optional<fs::path>(std::move(*path));
}

namespace {

// Only characters no file system, path expansion or option parser of ssh treats specially:
// ssh expands "%" tokens and "${...}" in key paths, and splits option values at spaces.
std::string file_name_part(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and stay. A replacement is one
        // byte for one byte, so the length never changes: "my key$1" becomes "my_key_1".
        bool plain = c >= 0x80 || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                     (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_';
        if (!plain) ch = '_';
    }
    return out;
}

// A file name part holds at most 255 bytes; the id is cut well before, at a character start.
constexpr std::size_t kMaxPrefixBytes = 64;

std::string_view cut_prefix(std::string_view prefix) {
    if (prefix.size() <= kMaxPrefixBytes) return prefix;
    // UTF-8 continuation bytes have the top bits 10. If byte 64 is one, the cut moves back to the
    // start of that character and drops it whole: a three-byte character starting at byte 63
    // leaves a prefix of 63 bytes.
    std::size_t cut = kMaxPrefixBytes;
    while (cut > 0 && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80) --cut;
    return prefix.substr(0, cut);
}

// The runtime-secrets folder is private to the user whatever the umask says.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
    if (auto r = json::ensure_parent_directory(folder); !r) return r;
    // An existing folder is no failure, since all runtime secret files share it.
    if (int e = platform::make_directory_with_mode(folder.string(), 0700); e != 0 && e != EEXIST)
        return std::unexpected(os_error_text(e));
    return {};
}

constexpr unsigned kMaxNameAttempts = 1000;

}  // namespace

// Millis 5, prefix "a b", extension " .pub" and attempt 2 give "5-a_b-2.pub"; attempt 0 adds no
// number.
std::string runtime_secret_file_name(std::uint64_t millis, std::string_view prefix,
                                     std::string_view extension, unsigned attempt) {
    std::string_view ext = trim_white_space(extension);
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    std::string name = std::to_string(millis) + "-" + file_name_part(cut_prefix(prefix));
    if (attempt > 0) name += "-" + std::to_string(attempt);
    if (!ext.empty()) name += "." + file_name_part(ext);
    return name;
}

std::expected<fs::path, std::string> write_runtime_secret_file(const state::App& app,
                                                               std::string_view prefix,
                                                               std::string_view secret,
                                                               std::string_view extension) {
    // The time is read once, so the names tried below differ only in their attempt number.
    std::uint64_t millis = state::now_millis();
    fs::path folder;
    std::string lead;
    if (auto cache = resolve_app_cache_path(app, kRuntimeSecretsFolder)) {
        folder = std::move(*cache);
        if (auto r = ensure_private_folder(folder); !r) return std::unexpected(r.error());
    } else {
        // Only an unknown cache folder leads here. A cache folder that is known but cannot be
        // prepared is an error, not a reason to use the temporary folder.
        folder = platform::temp_dir();
        lead = "vorla-";
        if (auto r = json::ensure_parent_directory(folder / "x"); !r)
            return std::unexpected(r.error());
    }

    // A fresh file every time: an existing one (or a link planted under the name) is never
    // opened, so the key cannot end up in a file someone else can read.
    fs::path path;
    std::optional<platform::File> file;
    std::string failure;
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        path = folder / (lead + runtime_secret_file_name(millis, prefix, extension, attempt));
        auto made = platform::create_new_file(path.string(), 0600);
        if (made) {
            file = std::move(*made);
            break;
        }
        failure = made.error();
        // Only a taken name is worth another try. The error arrives as text, so it is compared
        // with the system's text for EEXIST; after the last attempt that text is what the caller
        // gets.
        if (failure != os_error_text(EEXIST)) break;
    }
    if (!file) return std::unexpected(failure);
    (void)platform::change_mode(file->fd(), 0600);

    if (auto written = file->write_all(std::span<const char>(secret.data(), secret.size()));
        !written)
        return std::unexpected(written.error());
    // A write error can surface as late as the close, so the path is returned only once that has
    // succeeded.
    if (auto closed = file->close(); !closed) return std::unexpected(closed.error());
    return path;
}

std::expected<fs::path, std::string> write_keychain_secret_file(const state::App& app,
                                                                std::string_view id,
                                                                std::string_view extension) {
    // The secret is read before any file is made, so a missing entry leaves no empty file behind.
    auto secret = get_keychain_secret(id);
    if (!secret) return std::unexpected(std::move(secret.error()));
    return write_runtime_secret_file(app, id, *secret, extension);
}

}  // namespace vorla::keychain
