/*
 * Chooses the user's shell and starts it in a pseudo terminal session. The command is built first,
 * its environment is then adjusted, and the result is handed over to the shared session start.
 */
#include "terminal/local_shell.hpp"

#include "platform/process.hpp"
#include "terminal/command.hpp"
#include "terminal/sessions.hpp"

namespace vorla::terminal {

std::optional<std::string> find_on_path(std::string_view name) {
    // The search and the file test get the same rules, so both treat names and paths alike.
    auto rules = platform::host_path_rules();
    return platform::find_on_path(name, platform::environment_variable("PATH"),
                                  platform::environment_variable("PATHEXT"), rules,
                                  platform::host_file_test(rules));
}

std::string local_shell_program() {
    // The candidates are passed in order of preference, with the test that decides whether one is
    // usable.
    return platform::choose_login_shell(platform::environment_variable("SHELL"),
                                        platform::password_database_shell(),
                                        platform::host_file_test(platform::PathRules::Posix));
}

std::expected<std::string, std::string> start_local_terminal(const std::shared_ptr<state::App>& app,
                                                             const state::TerminalState& state,
                                                             std::uint16_t cols,
                                                             std::uint16_t rows) {
    TerminalCommand command(local_shell_program());
    // Must follow the constructor, which copies the back end's variables that these values
    // replace.
    apply_terminal_environment(command);
    // The back end's own terminal size would override the tab's in the shell's tools.
    command.environment.erase("COLUMNS");
    command.environment.erase("LINES");
    return spawn_pty_session(app, state, std::move(command), cols, rows, std::nullopt, {}, "utf-8",
                             nullptr);
}

}  // namespace vorla::terminal
