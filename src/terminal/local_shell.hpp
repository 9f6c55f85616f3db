// The local shell terminal.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/app.hpp"
#include "state/terminal_state.hpp"

namespace vorla::terminal {

// Searches the back end's own PATH (and on Windows PATHEXT) for an existing file.
std::optional<std::string> find_on_path(std::string_view name);

// $SHELL when it is an executable file, else the login shell of the password database, else
// /bin/sh.
std::string local_shell_program();

// Runs the local shell, without arguments, under a cols x rows pseudo terminal.
std::expected<std::string, std::string> start_local_terminal(const std::shared_ptr<state::App>& app,
                                                             const state::TerminalState& state,
                                                             std::uint16_t cols,
                                                             std::uint16_t rows);

}  // namespace vorla::terminal
