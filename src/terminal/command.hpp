// What a pseudo terminal is asked to run, and the environment every such program gets.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pty.hpp"

namespace vorla::terminal {

struct TerminalCommand {
    // The program alone as its argument list, with the back end's environment.
    explicit TerminalCommand(std::string program);

    const std::string& program() const { return arguments.front(); }
    void arg(std::string value) { arguments.push_back(std::move(value)); }
    void set_env(std::string name, std::string value) {
        environment[std::move(name)] = std::move(value);
    }
    std::optional<std::string> env(const std::string& name) const;

    // The program's start directory: `working_directory`, else HOME of `environment` when
    // that is an existing directory, else the back end's own.
    platform::ProcessSpec process_spec() const;

    std::vector<std::string> arguments;  // the program first
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> working_directory;
};

// TERM, COLORTERM, TERM_PROGRAM and the colour variables, replacing any earlier values.
void apply_terminal_environment(TerminalCommand& command);

inline constexpr std::string_view kLsColors =
    "di=1;34:ln=1;36:so=1;35:pi=33:ex=1;32:*.tar=1;31:*.tgz=1;31:*.gz=1;31:*.xz=1;31:*.zip=1;31:"
    "*.7z=1;31:*.bz2=1;31:*.zst=1;31:*.sh=1;32:*.bash=1;32:*.zsh=1;32:*.py=1;33:*.js=1;33:"
    "*.ts=1;36:*.tsx=1;36:*.json=1;35:*.md=1;35:*.log=0;90";

}  // namespace vorla::terminal
