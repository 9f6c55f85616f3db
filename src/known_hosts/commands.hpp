#pragma once

#include "lib/command_table.hpp"

namespace vorla::known_hosts {

// list_known_hosts, remove_known_host_entry
void register_known_hosts_commands(lib::CommandTable& table);

}  // namespace vorla::known_hosts
