/*
 * Adapts the port-forward functions to the command table: the handlers read what they need from
 * the command context, pass on the shared terminal state and return JSON or the error text.
 */
#include "port_forwarding/commands.hpp"

#include "lib/records.hpp"
#include "port_forwarding/session.hpp"
#include "port_forwarding/start.hpp"

namespace vorla::port_forwarding {

namespace {

using lib::CommandContext;
using lib::CommandResult;

CommandResult start(CommandContext& ctx) {
    VORLA_TRY(payload, lib::parse_start_port_forward_payload_arg(ctx.args));
    VORLA_TRY(id, start_port_forward(ctx.app, *ctx.state, payload));
    return json::Out(id);
}

CommandResult list(CommandContext& ctx) { return list_port_forwards(*ctx.state); }

CommandResult stop(CommandContext& ctx) {
    VORLA_TRY(session_id, ctx.args.text("sessionId"));
    // Success carries no value, so the answer is null, also for an id that is no longer running.
    auto stopped = stop_port_forward(*ctx.state, session_id);
    if (!stopped) return std::unexpected(stopped.error());
    return json::Out(nullptr);
}

}  // namespace

void register_port_forwarding_commands(lib::CommandTable& table) {
    table.add_immediate("start_port_forward", start);
    table.add_immediate("list_port_forwards", list);
    table.add_immediate("stop_port_forward", stop);
    // The lambda leaves out the second argument, so shut-down uses the default grace of five
    // seconds; a plain function pointer could not carry that default.
    table.add_shutdown([](state::TerminalState& state) { stop_all_port_forwards(state); });
}

}  // namespace vorla::port_forwarding
