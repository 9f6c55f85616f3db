// SSH terminals: the system's ssh client under a pseudo terminal with fixed options, reaching
// its host directly, through a loop-back proxy bridge (HTTP or SOCKS5) or through a jump host
// (-J), with key and certificate files and stored passwords typed at the login prompts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app.hpp"
#include "state/ssh_connection.hpp"
#include "state/terminal_state.hpp"
#include "terminal/session.hpp"

namespace vorla::ssh_terminal {

// Printed by the client's LocalCommand once the login is complete, with the session's token.
inline constexpr std::string_view kConnectedMarker = "VORLA_CONNECTED";

// The alias the host key is looked up and stored under: the host, or "[host]:port".
std::string host_key_alias(std::string_view host, std::uint16_t port);

// "user@host:port" for -J, the user trimmed; fails when the user is absent or blank.
std::expected<std::string, std::string> jump_argument(const state::SshProxyConfig& proxy);

// The trimmed, lower-cased label, or "utf-8" when absent or blank.
std::string encoding_label(const std::optional<std::string>& encoding);

// The client's arguments after the program: the fixed options (its LocalCommand prints the
// marker and `login_token`), the route (the bridge's port when `bridge_port` is set, else -J
// for a jump host), the port, `key_arguments` (-i and CertificateFile) and user@host. The
// proxy, when present, must already be checked.
std::vector<std::string> ssh_client_arguments(const state::SshConnectionConfig& config,
                                              std::optional<std::uint16_t> bridge_port,
                                              const std::vector<std::string>& key_arguments,
                                              std::string_view login_token);

// A stored password and the account it belongs to, as the client's command line names it.
struct StoredPassword {
    std::string user;
    std::string host;  // the address, or the host key alias the client was given
    std::string password;
};

// The passwords to type, each only at its own host's prompt and once: the jump host's entry
// first (it comes first where both prompts read the same), then the host's. Empty passwords
// are left out.
std::vector<terminal::PromptAnswer> login_prompt_list(const std::optional<StoredPassword>& jump,
                                                      const std::optional<StoredPassword>& host);

// Adds "-i" and the key to `arguments`: key text goes to a runtime secret file (named after
// `label`, else "inline-key"), which is appended to `secret_files`; any other value is a key
// file's path. A blank value adds nothing.
std::expected<void, std::string> add_private_key_argument(
    std::vector<std::string>& arguments, const state::App& app,
    std::vector<std::filesystem::path>& secret_files, std::string_view label,
    std::string_view value);

// Starts the client for `config` under a cols x rows pseudo terminal and returns the session
// id. A start that fails leaves nothing behind: no bridge waiting, no secret file, no session.
// Stored passwords answer prompts only until the client's own login marker has appeared; the
// "terminal-output" event that begins with it carries "loginMarker": true, its token cut out.
std::expected<std::string, std::string> start_ssh_terminal(const std::shared_ptr<state::App>& app,
                                                           const state::TerminalState& state,
                                                           const state::SshConnectionConfig& config,
                                                           std::uint16_t cols, std::uint16_t rows);

}  // namespace vorla::ssh_terminal
