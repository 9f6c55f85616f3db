// Starting pty sessions and the operations every terminal session offers, whatever its kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/app.hpp"
#include "state/terminal_state.hpp"
#include "terminal/command.hpp"
#include "terminal/session.hpp"

namespace vorla::terminal {

using TerminalSessions = state::SessionMap<std::shared_ptr<TerminalSession>>;

// Opens a pseudo terminal of cols x rows, runs `command` under it, registers the session and
// starts its reader thread; returns the new "term-" id. Takes ownership of everything: when
// the start fails, nothing is registered, the secret files are deleted and the stop flag is
// set before the error is returned. When the session ends, its reader deletes the secret
// files, sets the stop flag and emits "terminal-exit".
std::expected<std::string, std::string> spawn_pty_session(
    const std::shared_ptr<state::App>& app, const state::TerminalState& state,
    TerminalCommand command, std::uint16_t cols, std::uint16_t rows,
    std::optional<std::vector<PromptAnswer>> prompt_list,
    std::vector<std::filesystem::path> secret_files, std::string encoding_label,
    StopFlag bridge_stop_flag);

// The commands on any session. Unknown ids: "terminal session not found" from write and
// resize; stop succeeds without effect.
std::expected<void, std::string> write_to_terminal(const state::TerminalState& state,
                                                   const std::string& session_id,
                                                   std::string_view data);
std::expected<void, std::string> resize_terminal(const state::TerminalState& state,
                                                 const std::string& session_id, std::uint16_t cols,
                                                 std::uint16_t rows);
std::expected<void, std::string> stop_local_terminal(const state::TerminalState& state,
                                                     const std::string& session_id);

// Removes and ends every session, then waits up to `grace` for their readers to finish.
void stop_all_terminal_sessions(const state::TerminalState& state,
                                std::chrono::milliseconds grace = std::chrono::seconds(5));

// Waits until no session reader thread runs any more, at most `timeout`; true when none does.
bool wait_for_reader_threads(std::chrono::milliseconds timeout);

}  // namespace vorla::terminal
