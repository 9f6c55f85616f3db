/*
 * Describes a program for a pseudo terminal and turns that into a process spec. A command begins
 * with a copy of the back end's environment, which callers adjust before asking for the spec;
 * later changes do not reach a spec already made.
 */
#include "terminal/command.hpp"

#include <system_error>

#include "platform/process.hpp"

namespace vorla::terminal {

TerminalCommand::TerminalCommand(std::string program) {
    arguments.push_back(std::move(program));
    for (std::string_view entry : platform::environment_entries()) {
        auto eq = entry.find('=');
        // Entries without a name are skipped. Only the first equals sign splits, so "A=b=c" gives
        // A the value "b=c".
        if (eq == std::string_view::npos || eq == 0) continue;
        environment.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
}

std::optional<std::string> TerminalCommand::env(const std::string& name) const {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

platform::ProcessSpec TerminalCommand::process_spec() const {
    platform::ProcessSpec spec;
    spec.arguments = arguments;
    for (const auto& [name, value] : environment) spec.environment.push_back(name + "=" + value);
    spec.working_directory = working_directory;
    if (!spec.working_directory) {
        if (auto home = env("HOME"); home && !home->empty()) {
            // With an error code, a HOME that cannot be examined counts as no directory instead of
            // throwing.
            std::error_code ec;
            if (std::filesystem::is_directory(*home, ec)) spec.working_directory = *home;
        }
    }
    return spec;
}

void apply_terminal_environment(TerminalCommand& command) {
    // Each call overwrites, so these win over values copied from the back end.
    command.set_env("TERM", "xterm-256color");
    command.set_env("COLORTERM", "truecolor");
    command.set_env("TERM_PROGRAM", "Vorla");
    command.set_env("FORCE_COLOR", "1");
    command.set_env("CLICOLOR", "1");
    command.set_env("CLICOLOR_FORCE", "1");
    command.set_env("LSCOLORS", "ExGxFxDxCxegedabagacad");
    command.set_env("LS_COLORS", std::string(kLsColors));
}

}  // namespace vorla::terminal
