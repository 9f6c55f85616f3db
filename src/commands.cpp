// The list of every application command, at the top of the program: the window and vorla-ipc
// both hand it to the back end. Each module registers its own commands.
#include "commands.hpp"

#include "keychain/commands.hpp"
#include "known_hosts/commands.hpp"
#include "port_forwarding/commands.hpp"
#include "rdp/commands.hpp"
#include "sftp/connection/commands.hpp"
#include "sftp/local/commands.hpp"
#include "sftp/remote/commands.hpp"
#include "snippets/commands.hpp"
#include "ssh/commands.hpp"
#include "ssh_terminal/commands.hpp"
#include "telnet/commands.hpp"
#include "terminal/commands.hpp"

namespace vorla {

std::shared_ptr<lib::CommandTable> build_command_table() {
    auto table = std::make_shared<lib::CommandTable>();
    keychain::register_keychain_commands(*table);
    known_hosts::register_known_hosts_commands(*table);
    ssh::register_ssh_commands(*table);
    snippets::register_snippets_commands(*table);
    rdp::register_rdp_commands(*table);
    terminal::register_terminal_commands(*table);
    ssh_terminal::register_ssh_terminal_commands(*table);
    telnet::register_telnet_commands(*table);
    sftp::local::register_local_commands(*table);
    sftp::register_sftp_connection_commands(*table);
    sftp::register_sftp_remote_commands(*table);
    port_forwarding::register_port_forwarding_commands(*table);
    return table;
}

}  // namespace vorla
