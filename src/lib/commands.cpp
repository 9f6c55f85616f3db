// The list of every application command. Each module registers its own commands.
#include "lib/startup.hpp"
#include "keychain/commands.hpp"
#include "known_hosts/commands.hpp"
#include "ssh/commands.hpp"
#include "snippets/commands.hpp"
#include "rdp/commands.hpp"

namespace vorla::lib {

std::shared_ptr<CommandTable> build_command_table() {
    auto table = std::make_shared<CommandTable>();
    keychain::register_keychain_commands(*table);
    known_hosts::register_known_hosts_commands(*table);
    ssh::register_ssh_commands(*table);
    snippets::register_snippets_commands(*table);
    rdp::register_rdp_commands(*table);
    return table;
}

}  // namespace vorla::lib
