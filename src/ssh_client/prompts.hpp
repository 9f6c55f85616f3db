// The passwords the client's login prompts get: the jump host's, then the host's, each only at
// its own host's prompt, as the client's command line names that host.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ssh_client/command_line.hpp"
#include "state/ssh_connection.hpp"
#include "terminal/session.hpp"

namespace vorla::ssh_client {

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

// The host's password and, behind a jump host, the jump host's, as resolved from the record
// (inline value, else keychain entry); a keychain failure is the store's text.
struct LoginPasswords {
    std::optional<std::string> host;
    std::optional<std::string> jump;
};
std::expected<LoginPasswords, std::string> resolve_login_passwords(
    const state::SshConnectionConfig& config);

// The prompt list for `config` reached by `route`: the jump host's user (trimmed) at its
// address, and the host's user at its address, or behind a bridge at its known_hosts name,
// which is what the client then calls it.
std::vector<terminal::PromptAnswer> login_prompt_list(const state::SshConnectionConfig& config,
                                                      const ProxyRoute& route,
                                                      LoginPasswords passwords);

}  // namespace vorla::ssh_client
