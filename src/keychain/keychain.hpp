// The secret store: credentials in the system's store, the keychain index beside them, secret
// resolution for sessions and the short-lived files that hand keys to the external ssh.
//
// Session code needs only this header. Every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "keychain/runtime_secrets.hpp"
#include "state/app.hpp"
#include "state/ssh_connection.hpp"

namespace vorla::keychain {

// Every credential of the program belongs to this service; the keychain id is the user name.
inline constexpr std::string_view kServiceName = "Vorla";

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);
// Empty after trimming.
bool is_blank(std::string_view text);

// --- Credentials ---------------------------------------------------------------------------

inline constexpr std::string_view kControlCharacterIdText =
    "secret id must not contain control characters";
// The store cuts an id at a NUL, so "prod\0x" would name the entry "prod": ids holding a
// control character (C0, DEL or C1) are refused with `kControlCharacterIdText`.
std::expected<void, std::string> check_keychain_id(std::string_view id);

// The secret stored under `id`, used exactly as given (no trimming). Reads only the
// credential store, never the index. The three calls refuse ids `check_keychain_id` refuses.
// Failures are the store's texts, among them "No matching entry found in secure storage" and "Data
// is not UTF-8 encoded".
std::expected<std::string, std::string> get_keychain_secret(std::string_view id);
// Stores or replaces the credential of `id` (the caller trims).
std::expected<void, std::string> set_keychain_secret(std::string_view id, std::string_view secret);
// Deletes the credential of `id` (the caller trims).
std::expected<void, std::string> delete_keychain_secret(std::string_view id);

// --- Resolution ----------------------------------------------------------------------------

// The inline value when it is present and not empty (white space alone counts), else the
// keychain entry named by `keychain_id` when that is present and not empty (looked up
// untrimmed), else none. Only the second case reads the store; the index is never read.
std::expected<std::optional<std::string>, std::string> resolve_secret(
    const std::optional<std::string>& inline_value, const std::optional<std::string>& keychain_id);

// The proxy with its password resolved as above (the inline value, else the entry its
// passwordRef names), ready for the proxy handshake.
std::expected<state::SshProxyConfig, std::string> proxy_with_secret(
    const state::SshProxyConfig& proxy);

// --- Private keys --------------------------------------------------------------------------

// Trims; none when blank. Key text pasted as one line with "\n" / "\r" escapes gets real line
// breaks, and key text gets a final line feed when it has none. Paths come back trimmed.
std::optional<std::string> normalize_private_key(std::string_view value);
// Key text (contains "BEGIN " and "PRIVATE KEY"); any other value is a key file's path.
bool is_private_key_text(std::string_view value);

// A private key picked from a connection record: the raw value (key text or a path, not yet
// normalised) and the prefix a runtime file of it gets.
struct PrivateKeyChoice {
    std::string value;
    std::string label;
};
using PrivateKeyPick = std::expected<std::optional<PrivateKeyChoice>, std::string>;

// Each caller picks its key by its own rule; a keychain read failure is the store's text.
// SSH terminal: `privateKey` when present (even empty or blank; label `privateKeyRef` as
// given, else "inline-key"), else `privateKeySecret` when not blank (same label), else the
// keychain entry of the trimmed `privateKeyRef` (label the trimmed id).
PrivateKeyPick pick_terminal_private_key(const state::SshConnectionConfig& config);
// Port forward: `privateKey` when present (even empty; same label rule), else the keychain
// entry of the trimmed `privateKeyRef`. `privateKeySecret` is never read.
PrivateKeyPick pick_port_forward_private_key(const state::SshConnectionConfig& config);
// The back end's own SSH set-up: `privateKey` when not blank, else `privateKeySecret` when not
// blank, else the keychain entry of the trimmed `privateKeyRef`. None: the caller fails with
// its "private key is required" text. Labels are unused (nothing is written to disk).
PrivateKeyPick pick_session_private_key(const state::SshConnectionConfig& config);

// What the external ssh gets after "-i".
struct ClientKeyFile {
    std::filesystem::path path;
    bool written = false;  // a runtime secret file the caller must delete later
};
// Normalises `value`; none when blank (no "-i"). Key text is written to a runtime secret file
// named after `label` with extension "key"; any other value is passed on as the key's path.
std::expected<std::optional<ClientKeyFile>, std::string> prepare_client_key_file(
    const state::App& app, std::string_view label, std::string_view value);

// --- Certificates --------------------------------------------------------------------------

// SSH terminal (key login only): the trimmed `certificateSecret` when not blank (label
// `certificateRef` as given, else "inline-cert"), else the keychain entry of the trimmed
// `certificateRef` as stored; written with extension "pub". None when neither is set.
std::expected<std::optional<std::filesystem::path>, std::string> write_terminal_certificate_file(
    const state::App& app, const state::SshConnectionConfig& config);
// Port forward (key login only): the keychain entry of the trimmed `certificateRef`.
std::expected<std::optional<std::filesystem::path>, std::string>
write_port_forward_certificate_file(const state::App& app,
                                    const state::SshConnectionConfig& config);

// --- Runtime secret files ------------------------------------------------------------------

// Writes `secret` byte for byte to a new file "<millis>-<prefix>[.<extension>]" in the
// runtime-secrets folder (0700), or "vorla-" + that name in the temporary folder when the
// cache folder is unknown. The file is created exclusively with mode 0600 and never follows
// a link; a name already taken gets a "-N" suffix after the prefix. The caller owns the file
// and deletes it with `remove_runtime_secret_file`.
std::expected<std::filesystem::path, std::string> write_runtime_secret_file(
    const state::App& app, std::string_view prefix, std::string_view secret,
    std::string_view extension);
// Reads the keychain entry `id` (untrimmed) and writes it with `id` as the prefix.
std::expected<std::filesystem::path, std::string> write_keychain_secret_file(
    const state::App& app, std::string_view id, std::string_view extension);

// The file name part of a runtime secret file (pure): the stamp, "-", the prefix, then "."
// and the extension when the extension (trimmed, leading full stops dropped) is not empty.
// Every character but letters, digits, ".", "-", "_" and non-ASCII text becomes "_" (ssh
// expands "%" and "$" in key paths and splits option values at spaces and quotes), and the
// prefix is cut to at most 64 bytes, so every accepted id gives a name ssh reads as given.
std::string runtime_secret_file_name(std::uint64_t millis, std::string_view prefix,
                                     std::string_view extension, unsigned attempt = 0);

}  // namespace vorla::keychain
