// The command table: every application command by name, immediate or task.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/pretty.hpp"
#include "lib/args.hpp"
#include "state/app.hpp"
#include "state/terminal_state.hpp"

namespace vorla::lib {

using json::Out;
using CommandResult = std::expected<Out, std::string>;

struct CommandContext {
    const std::shared_ptr<state::App>& app;
    const std::shared_ptr<state::TerminalState>& state;
    const Args& args;
};

// Immediate commands run to completion inside the dispatch call.
using ImmediateCommand = std::function<CommandResult(CommandContext&)>;
// Task commands decode and look up on the async run time, then hand one closure to the
// blocking pool; its value is the reply.
using BlockingWork = std::function<CommandResult()>;
using TaskCommand = std::function<std::expected<BlockingWork, std::string>(CommandContext&)>;

struct CommandEntry {
    ImmediateCommand immediate;
    TaskCommand task;
    bool is_task() const { return static_cast<bool>(task); }
};

class CommandTable {
  public:
    void add_immediate(std::string name, ImmediateCommand fn);
    void add_task(std::string name, TaskCommand fn);
    const CommandEntry* find(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }

    // Run at shut-down (end of vorla-ipc's input, window closed) to stop a module's sessions.
    using ShutdownHook = std::function<void(state::TerminalState&)>;
    void add_shutdown(ShutdownHook hook) { shutdown_.push_back(std::move(hook)); }
    const std::vector<ShutdownHook>& shutdown_hooks() const { return shutdown_; }

    // Run by the setup hook at start-up: a module's clean-up of what an earlier run left.
    using StartupHook = std::function<void(const state::App&)>;
    void add_startup(StartupHook hook) { startup_.push_back(std::move(hook)); }
    const std::vector<StartupHook>& startup_hooks() const { return startup_; }

  private:
    std::unordered_map<std::string, CommandEntry> entries_;
    std::vector<ShutdownHook> shutdown_;
    std::vector<StartupHook> startup_;
};

}  // namespace vorla::lib
