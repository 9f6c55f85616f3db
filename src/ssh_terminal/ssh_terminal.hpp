// SSH terminals: the system's ssh client (as ssh_client starts it) under a pseudo terminal,
// with stored passwords typed at its login prompts until its own login marker shows.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/app.hpp"
#include "state/ssh_connection.hpp"
#include "state/terminal_state.hpp"

namespace vorla::ssh_terminal {

// Printed by the client's LocalCommand once the login is complete, with the session's token.
inline constexpr std::string_view kConnectedMarker = "VORLA_CONNECTED";

// The trimmed, lower-cased label, or "utf-8" when absent or blank.
std::string encoding_label(const std::optional<std::string>& encoding);

// Starts the client for `config` under a cols x rows pseudo terminal and returns the session
// id. A start that fails leaves nothing behind: no bridge waiting, no secret file, no session.
// Stored passwords answer prompts only until the client's own login marker has appeared; the
// "terminal-output" event that begins with it carries "loginMarker": true, its token cut out.
std::expected<std::string, std::string> start_ssh_terminal(const std::shared_ptr<state::App>& app,
                                                           const state::TerminalState& state,
                                                           const state::SshConnectionConfig& config,
                                                           std::uint16_t cols, std::uint16_t rows);

}  // namespace vorla::ssh_terminal
