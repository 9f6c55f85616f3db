/*
 * Registers the start_ssh_terminal command, which reads the connection and terminal size from the
 * arguments and replies with the new session's id.
 */
#include "ssh_terminal/commands.hpp"

#include "lib/records.hpp"
#include "ssh_terminal/ssh_terminal.hpp"

namespace vorla::ssh_terminal {

namespace {

lib::CommandResult start(lib::CommandContext& ctx) {
    VORLA_TRY(connection, lib::parse_ssh_connection_arg(ctx.args));
    VORLA_TRY(cols, ctx.args.u16("cols"));
    VORLA_TRY(rows, ctx.args.u16("rows"));
    auto id = start_ssh_terminal(ctx.app, *ctx.state, connection, cols, rows);
    // The start's error text becomes the command's own error, unchanged.
    if (!id) return std::unexpected(id.error());
    return json::Out(*id);
}

}  // namespace

void register_ssh_terminal_commands(lib::CommandTable& table) {
    table.add_immediate("start_ssh_terminal", start);
}

}  // namespace vorla::ssh_terminal
