/*
 * Registers the command that opens a Telnet terminal: the handler reads connection, cols and rows
 * in that order, passes them with the app and shared state to start_telnet_terminal and returns
 * the id.
 */
#include "telnet/commands.hpp"

#include "telnet/config.hpp"
#include "telnet/session.hpp"

namespace vorla::telnet {

void register_telnet_commands(lib::CommandTable& table) {
    table.add_immediate(
        "start_telnet_terminal", [](lib::CommandContext& ctx) -> lib::CommandResult {
            VORLA_TRY(connection, parse_telnet_connection_arg(ctx.args));
            VORLA_TRY(cols, ctx.args.u16("cols"));
            VORLA_TRY(rows, ctx.args.u16("rows"));
            VORLA_TRY(id, start_telnet_terminal(ctx.app, *ctx.state, connection, cols, rows));
            return lib::Out(id);
        });
}

}  // namespace vorla::telnet
