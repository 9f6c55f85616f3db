// dispatch_command: matches a request's name, decodes its arguments, runs it, replies once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/command_table.hpp"
#include "lib/runtime.hpp"

namespace vorla::lib {

using Reply = std::function<void(const CommandResult&)>;

struct Request {
    std::string name;
    Payload payload;
    Reply reply;
};

class Dispatcher {
  public:
    Dispatcher(std::shared_ptr<state::App> app, std::shared_ptr<state::TerminalState> state,
               std::shared_ptr<const CommandTable> table, AsyncRuntime& runtime);

    // True when the name is an application command; the request is then answered (now, or
    // later by its task). False leaves the request unanswered for the shell to reject.
    bool dispatch_command(Request request) const;

    bool is_task(std::string_view name) const;
    bool knows(std::string_view name) const { return table_->find(name) != nullptr; }

    AsyncRuntime& runtime() const { return runtime_; }

  private:
    std::shared_ptr<state::App> app_;
    std::shared_ptr<state::TerminalState> state_;
    std::shared_ptr<const CommandTable> table_;
    AsyncRuntime& runtime_;
};

std::string not_found_text(std::string_view name);

}  // namespace vorla::lib
