// Calling the proxy's commands the way the dispatcher does.
#pragma once

#include <memory>
#include <string>

#include "lib/command_table.hpp"
#include "rdp/commands.hpp"

namespace vorla::rdp::test {

// Owns its application object, state and table, so two instances share no session maps. The
// destructor runs the shutdown hooks.
class Commands {
  public:
    Commands() { register_rdp_commands(table_); }
    ~Commands() { stop_all(); }

    // "ok:<compact json>" or "error:<text>".
    std::string call(const std::string& name, json::Json args) {
        auto r = call_result(name, std::move(args));
        return r ? "ok:" + json::compact(*r) : "error:" + r.error();
    }
    // Runs the handler on the calling thread. The name must be registered, because the result of
    // find() is dereferenced unchecked.
    lib::CommandResult call_result(const std::string& name, json::Json args) {
        lib::Args a(name, lib::Payload{std::move(args)});
        lib::CommandContext ctx{app, state, a};
        return table_.find(name)->immediate(ctx);
    }
    json::Out start(const std::string& host, int port) {
        auto r = call_result("start_rdp_proxy",
                             json::Json{{"connection", {{"host", host}, {"port", port}}}});
        // An error comes back as a JSON string, so is_object() tells callers whether the start
        // succeeded.
        return r ? *r : json::Out(r.error());
    }
    void stop_all() {
        for (const auto& hook : table_.shutdown_hooks()) hook(*state);
    }

    std::shared_ptr<state::App> app = std::make_shared<state::App>(nullptr);
    std::shared_ptr<state::TerminalState> state = std::make_shared<state::TerminalState>();

  private:
    lib::CommandTable table_;
};

}  // namespace vorla::rdp::test
