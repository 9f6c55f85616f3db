/*
 * Adds one command to the table: it reads the connection from the arguments, passes it to the
 * detector along with the app, and answers with the detected system or the detector's error.
 */
#include "ssh/commands.hpp"

#include "lib/records.hpp"
#include "ssh/ssh.hpp"

namespace vorla::ssh {

void register_ssh_commands(lib::CommandTable& table) {
    table.add_immediate("detect_remote_host_os",
                        [](lib::CommandContext& ctx) -> lib::CommandResult {
                            VORLA_TRY(connection, lib::parse_ssh_connection_arg(ctx.args));
                            auto os = detect_remote_host_os(*ctx.app, connection);
                            if (!os) return std::unexpected(os.error());
                            return json::Out(*os);
                        });
}

}  // namespace vorla::ssh
