/*
 * Makes the terminal functions callable by command name. Each handler reads its arguments from the
 * context, calls the matching session function and turns the outcome into JSON or an error text.
 * The handlers keep no state; sessions are found through the terminal state and the session id.
 */
#include "terminal/commands.hpp"

#include "terminal/local_shell.hpp"
#include "terminal/sessions.hpp"

namespace vorla::terminal {

namespace {

using lib::CommandContext;
using lib::CommandResult;

// Success carries no value, so it is answered with JSON null.
CommandResult null_or_error(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return json::Out(nullptr);
}

// Answers with the new session's id, which the caller passes back as `sessionId` to write, resize
// and stop.
CommandResult start_local(CommandContext& ctx) {
    VORLA_TRY(cols, ctx.args.u16("cols"));
    VORLA_TRY(rows, ctx.args.u16("rows"));
    auto id = start_local_terminal(ctx.app, *ctx.state, cols, rows);
    if (!id) return std::unexpected(id.error());
    return json::Out(*id);
}

CommandResult write_input(CommandContext& ctx) {
    VORLA_TRY(session_id, ctx.args.text("sessionId"));
    VORLA_TRY(data, ctx.args.text("data"));
    return null_or_error(write_to_terminal(*ctx.state, session_id, data));
}

CommandResult resize(CommandContext& ctx) {
    VORLA_TRY(session_id, ctx.args.text("sessionId"));
    VORLA_TRY(cols, ctx.args.u16("cols"));
    VORLA_TRY(rows, ctx.args.u16("rows"));
    return null_or_error(resize_terminal(*ctx.state, session_id, cols, rows));
}

CommandResult stop(CommandContext& ctx) {
    VORLA_TRY(session_id, ctx.args.text("sessionId"));
    return null_or_error(stop_local_terminal(*ctx.state, session_id));
}

}  // namespace

// These strings are the names callers use, so renaming a handler is harmless but changing a string
// breaks them.
void register_terminal_commands(lib::CommandTable& table) {
    table.add_immediate("start_local_terminal", start_local);
    table.add_immediate("write_to_terminal", write_input);
    table.add_immediate("resize_terminal", resize);
    table.add_immediate("stop_local_terminal", stop);
    table.add_shutdown([](state::TerminalState& state) { stop_all_terminal_sessions(state); });
}

}  // namespace vorla::terminal
